// "TAVRO Universal Support": where to get help, and the details a support request needs.
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/admin/admin_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "platform/desktop.h"
#include "platform/os_facts.h"

namespace kelvane::app {

// Builds the screen from top to bottom into the layout that clear() has just emptied. The button
// actions go through run_action(), so a browser that cannot be opened or a failed query ends in a
// message instead of an exception leaving the click handler.
void AdminScreens::universal_support() {
  clear("TAVRO Universal Support");
  auto* box = new QGroupBox("Help and Customer Support");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(20, 20, 20, 20);
  v->setSpacing(0);
  auto* head = new QLabel("Need help with Kelvane?");
  head->setFont(ui_font(15, true));
  head->setStyleSheet("QLabel { font-size: 15pt; font-weight: bold; }");
  v->addWidget(head);
  v->addSpacing(5);
  auto* invite = new QLabel(
      "Contact TAVRO Universal Support for help with installation, backup, printing and "
      "software assistance.");
  invite->setStyleSheet("QLabel { color: #52616b; }");
  v->addWidget(invite);
  v->addSpacing(16);
  // Adds one caption and value row to the box. The lambda refers to the local v, so it can be used
  // only while this method runs. The fixed caption width, 18 average characters, makes the values
  // of all rows start at the same place.
  auto detail = [&](const QString& caption, const QString& value, const char* name) {
    auto* row = new QHBoxLayout;
    auto* c = new QLabel(caption);
    c->setFont(ui_font(9, true));
    c->setFixedWidth(c->fontMetrics().averageCharWidth() * 18);
    row->addWidget(c);
    auto* val = new QLabel(value);
    val->setObjectName(name);
    row->addWidget(val);
    row->addStretch(1);
    v->addLayout(row);
  };
  detail("Product:", APP_NAME, "supportProduct");
  v->addSpacing(4);
  detail("Version:", APP_VERSION, "supportVersion");
  v->addSpacing(18);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(new ModernButton("Open Universal Support", box,
                                      [this] { run_action([this] { context().desktop.open_url(SUPPORT_URL); }); }));
  buttons->addWidget(new ModernButton("Copy Support Details", box, [this] { run_action([this] { copy_details(); }); }));
  // The manual update check stands where people look for the version.
  buttons->addWidget(new ModernButton(QString("Check for Updates (v%1)").arg(APP_VERSION), box,
                                      [this] { run_action([this] { check_for_updates(true); }); }));
  buttons->addStretch(1);
  v->addLayout(buttons);
  content_layout()->addWidget(box);
  content_layout()->addSpacing(14);

  auto* privacy = new QLabel(
      "Privacy: Backups and patient records are not sent to TAVRO automatically. Share files "
      "only when you choose to do so.");
  privacy->setObjectName("privacyNotice");
  privacy->setWordWrap(true);
  privacy->setStyleSheet("QLabel { background: #eaf4fb; color: #315d7d; padding: 12px 14px; }");
  content_layout()->addWidget(privacy);
  content_layout()->addSpacing(14);
  content_layout()->addStretch(1);
}

// Puts the product, the version and the Windows description on the clipboard as three lines.
// Nothing is read from the database, so no centre or patient data gets into the text.
void AdminScreens::copy_details() {
  // The three values go into one arg() call, which fills the places in a single pass; a percent
  // sign inside a value is therefore not taken for another place.
  QString text = QString("Product: %1\nVersion: %2\nWindows: %3")
                     .arg(APP_NAME, APP_VERSION, QString::fromStdString(platform::os_version_text()));
  QClipboard* clip = QGuiApplication::clipboard();
  clip->clear();
  clip->setText(text);
  // Events already waiting are handled before the message box opens.
  QCoreApplication::processEvents();
  prompter().info("Support Details Copied",
                  "Diagnostic details have been copied. Paste them into your support request.");
}

}  // namespace kelvane::app
