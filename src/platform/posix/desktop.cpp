#include "platform/desktop.h"

#include "platform/process.h"

namespace kelvane::platform {

void XdgDesktop::open_file(const std::string& path) { start_program("xdg-open", {path}, true, "xdg-open"); }
void XdgDesktop::open_url(const std::string& url) { start_program("xdg-open", {url}, true, "xdg-open"); }

}  // namespace kelvane::platform
