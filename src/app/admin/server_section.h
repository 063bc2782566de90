#pragma once

class QVBoxLayout;
class QWidget;

namespace kelvane::app {

class App;

// The "Centre Server" part of Center Settings: where this desk reaches the centre's server
// (kept beside the data folder by core/desk_connection, used from the next start), a check of
// that connection on the network thread, and saving it. Added to `layout` on `page`.
void add_centre_server_section(App& app, QWidget* page, QVBoxLayout* layout);

}  // namespace kelvane::app
