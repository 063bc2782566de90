/*
 * Builds the settings form for the patient portal, mail, WhatsApp and SMS from two tables of keys
 * and labels. Each input is filled from the stored setting and kept beside its key, and the save
 * handler walks those same pairs to write the values back. Adding a table row is therefore enough
 * to show, load and save a new setting.
 */
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/database.h"

namespace kelvane::app {

namespace {

// The key names the stored setting and also becomes the widget's object name.
struct Field {
  const char* key;
  const char* label;
};

const Field ENTRIES[] = {
    {"portal_public_url", "Patient Portal Public URL"},
    {"portal_api_url", "Portal API URL"},
    {"portal_api_key", "Portal API Key"},
    {"smtp_host", "SMTP Host"},
    {"smtp_port", "SMTP Port"},
    {"smtp_user", "SMTP User"},
    {"smtp_password", "SMTP Password"},
    {"smtp_sender", "Sender Email"},
    {"whatsapp_webhook_url", "WhatsApp Provider Webhook URL"},
    {"whatsapp_api_token", "WhatsApp API Token"},
    {"sms_webhook_url", "SMS Provider Webhook URL"},
    {"sms_api_token", "SMS API Token"},
};

const Field SWITCHES[] = {
    {"auto_invoice_send", "Auto-send receipt after invoice"},
    {"auto_report_send", "Auto-send when report ready"},
    {"auto_portal_publish", "Auto-publish report to portal"},
};

// Works on the key's wording: "smtp_password" and "portal_api_key" are hidden, "smtp_user" stays
// readable. A new secret needs one of these words in its key.
bool masked(const QString& key) { return key.contains("password") || key.contains("token") || key.contains("api_key"); }

}  // namespace

void ReportScreens::communication_settings() {
  clear("Communication & Patient Portal Settings");
  auto* scroll = new QScrollArea;
  scroll->setObjectName("communicationScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* form = new QWidget;
  form->setObjectName("communicationForm");
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(0, 0, 12, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);

  std::vector<std::pair<QString, QLineEdit*>> entries;
  int row = 0;
  for (const auto& f : ENTRIES) {
    QString key = f.key;
    grid->addWidget(new QLabel(f.label), row, 0);
    auto* edit = new QLineEdit(QString::fromStdString(db().setting(f.key)));
    edit->setObjectName(key);
    // Room for about 65 average characters plus 12 pixels; at 8 pixels a character that is 532.
    edit->setFixedWidth(edit->fontMetrics().averageCharWidth() * 65 + 12);
    if (masked(key)) {
      edit->setEchoMode(QLineEdit::Password);
      edit->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // one "*" per character
    }
    // The label used the same row number, so the counter may advance only here.
    grid->addWidget(edit, row++, 1);
    entries.emplace_back(key, edit);
  }
  std::vector<std::pair<QString, QCheckBox*>> switches;
  for (const auto& s : SWITCHES) {
    auto* box = new QCheckBox(s.label);
    box->setObjectName(s.key);
    // Any stored value but "1", including none, shows as unticked.
    box->setChecked(db().setting(s.key) == "1");
    grid->addWidget(box, row++, 1);
    switches.emplace_back(s.key, box);
  }
  // The pairs are captured by value, since the local vectors are gone when the button is clicked.
  auto* save = new ModernButton("Save Communication Settings", form, [this, entries, switches] {
    run_action([&] {
      // The form is saved whole or not at all: half a set of mail settings sends nothing that works.
      Transaction tx(db());
      for (const auto& [key, edit] : entries) db().set_setting(key.toStdString(), edit->text().trimmed().toStdString());
      for (const auto& [key, box] : switches) db().set_setting(key.toStdString(), box->isChecked() ? "1" : "0");
      // An exception before this line skips both the commit and the confirmation.
      tx.commit();
      prompter().info("Saved", "Communication settings have been saved.");
    });
  });
  save->setObjectName("saveCommunication");
  grid->addWidget(save, row++, 1, Qt::AlignRight);
  // Twelve entries, three switches and the button fill rows 0 to 15, so row 16 takes the spare
  // height and keeps the form at the top.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(2, 1);
  // Qt wants the layout in place before this call, after which the scroll area owns the form.
  scroll->setWidget(form);
  content_layout()->addWidget(scroll, 1);
}

}  // namespace kelvane::app
