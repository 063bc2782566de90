// "Center Settings": the centre's identity on the header, the documents and the messages.
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <filesystem>

#include "app/admin/admin_screens.h"
#include "app/admin/server_section.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/database.h"
#include "core/files.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// Shows the centre's stored settings as a form and writes them back together when the user saves.
// One table of labels and keys drives both the loading and the saving of the text fields. The logo
// goes another way: choosing one copies the image into the data folder at once, but its path
// becomes a setting only on saving. The centre server part is added below with its own buttons,
// and the whole page is placed in a scroll area.
struct Field {
  const char* label;
  const char* key;
};
// A row added here is shown, loaded and saved without further code. The label also becomes the
// edit's object name, so changing a label changes that name too.
const Field FIELDS[] = {{"Center Name", "center_name"},
                        {"Phone", "center_phone"},
                        {"Address", "center_address"},
                        {"Current User", "user_name"}};

// Copies the chosen image into the data folder as "center_logo" + its extension in lower case.
QString choose_logo(App& app) {
  auto chosen = app.prompter().open_file_name("Choose Center Logo", "Image (*.png *.jpg *.jpeg)");
  // An empty result means the dialog was closed without a choice, and the caller then keeps the
  // path it shows.
  if (!chosen) return {};
  namespace fs = std::filesystem;
  fs::path from = chosen->toStdString();
  // The name is fixed apart from the extension: "Photo.PNG" is stored as "center_logo.png".
  fs::path dest = app.paths().root / ("center_logo" + to_lower_ascii(from.extension().string()));
  std::error_code ec;
  // Choosing the stored logo itself skips the copy, so the file is not copied onto itself. With
  // `ec` an error does not throw but counts as "not the same file", and the copy goes ahead.
  if (!(fs::exists(dest, ec) && fs::equivalent(from, dest, ec))) copy_file_atomically(from, dest, FileTimes::kept);
  return QString::fromStdString(dest.string());
}

}  // namespace

void AdminScreens::settings() {
  clear("Center Settings & Print Branding");
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // Pairs each key with its edit for the save button. The keys point to string literals, so they
  // stay valid after this method returns.
  std::vector<std::pair<const char*, QLineEdit*>> edits;
  for (const auto& f : FIELDS) {
    v->addSpacing(7);
    v->addWidget(new QLabel(f.label));
    v->addSpacing(2);
    auto* e = new QLineEdit(QString::fromStdString(db().setting(f.key)));
    e->setObjectName(f.label);
    e->setFixedWidth(e->fontMetrics().averageCharWidth() * 70);
    v->addWidget(e, 0, Qt::AlignLeft);
    edits.emplace_back(f.key, e);
  }
  v->addSpacing(9);
  v->addWidget(new QLabel("Center Logo (PNG/JPG)"));
  v->addSpacing(2);
  auto* logo_row = new QHBoxLayout;
  auto* logo = new QLineEdit(QString::fromStdString(db().setting("center_logo")));
  logo->setObjectName("centerLogoPath");
  logo->setReadOnly(true);
  logo->setFixedWidth(logo->fontMetrics().averageCharWidth() * 60);
  logo_row->addWidget(logo);
  logo_row->addSpacing(6);
  logo_row->addWidget(new ModernButton("Choose Logo", page, [this, logo] {
    run_action([&] {
      QString copy = choose_logo(app_);
      // Only the path on the form changes here; leaving without "Save Settings" keeps the stored
      // setting.
      if (!copy.isEmpty()) logo->setText(copy);
    });
  }));
  logo_row->addStretch(1);
  v->addLayout(logo_row);
  v->addSpacing(10);
  auto* hint = new QLabel(
      "The center name and logo appear at the top and on professional reports. TAVRO branding "
      "remains in the software footer.");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  v->addWidget(hint);
  v->addSpacing(28);
  // `edits` and `logo` are copied because the click comes long after these locals are gone.
  v->addWidget(new ModernButton("Save Settings", page,
                                [this, edits, logo] {
                                  run_action([&] {
                                    Transaction tx(db());  // the form is saved whole or not at all
                                    for (const auto& [key, e] : edits)
                                      db().set_setting(key, trim(e->text().toStdString()));
                                    db().set_setting("center_logo", logo->text().toStdString());
                                    tx.commit();
                                    // Comes after the commit, so the message appears only when the
                                    // settings are stored.
                                    prompter().info("Saved",
                                                    "Settings have been saved. Restart the software to refresh the "
                                                    "header.");
                                  });
                                }),
               0, Qt::AlignLeft);
  v->addSpacing(18);
  // Saved by its own button, outside the transaction above: neither save button stores the other's
  // fields.
  add_centre_server_section(app_, page, v);
  v->addSpacing(18);
  v->addStretch(1);
  // Taller than a small window's content area: the form scrolls, with its bar at the right.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("settingsScroll");
  // Lets the page grow with the scroll area; otherwise it would keep its own size in a wider
  // window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Done once the page has its layout and contents, as Qt asks; the scroll area then owns the
  // page.
  scroll->setWidget(page);
  content_layout()->addWidget(scroll, 1);
}

}  // namespace kelvane::app
