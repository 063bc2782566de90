/*
 * Fills in and saves the communication settings form of the running application, then compares the
 * widgets with the settings table behind them. The first test seeds the table before navigating,
 * because the form takes its values from there, then edits fields, saves and reads the results
 * back. The second makes one write of the save fail and expects the earlier writes of that save to
 * be gone. Both reach the fields by object name, and for the entries and switches that name is
 * also the settings key.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include "support/gui_harness.h"

using namespace kelvane;
using namespace kelvane::test;

TEST(CommunicationSettings, FormShowsMaskedCredentialsAndSavesTrimmedProtectedValues) {
  GuiHarness h;
  h.db().set_setting("smtp_password", "p4ss");
  h.db().set_setting("smtp_host", "mail.centre.test");
  h.db().set_setting("auto_report_send", "1");
  // An earlier version kept this token in clear; saving protects it.
  h.db().execute("UPDATE settings SET value = 'old-clear-token' WHERE key = 'sms_api_token'");
  h.app().navigate("Communication Settings", [&] { h.app().communication_settings(); });
  h.settle();
  EXPECT_EQ(h.app().screen_title(), "Communication & Patient Portal Settings");
  auto* area = h.app().content_area();
  ASSERT_TRUE(area->findChild<QScrollArea*>("communicationScroll"));

  QStringList labels;
  // Labels are kept when their direct parent is the form, so a caption elsewhere in the content
  // area cannot upset the list. The comparison also fixes the order of the captions.
  for (auto* l : area->findChildren<QLabel*>())
    if (l->parent() == area->findChild<QWidget*>("communicationForm")) labels << l->text();
  EXPECT_EQ(labels,
            (QStringList{"Patient Portal Public URL", "Portal API URL", "Portal API Key", "SMTP Host", "SMTP Port",
                         "SMTP User", "SMTP Password", "Sender Email", "WhatsApp Provider Webhook URL",
                         "WhatsApp API Token", "SMS Provider Webhook URL", "SMS API Token"}));
  auto entry = [&](const char* key) { return area->findChild<QLineEdit*>(key); };
  auto box = [&](const char* key) { return area->findChild<QCheckBox*>(key); };
  // text() gives the real content and displayText() what the user sees, so the pair shows that the
  // value is loaded but masked. The token 'old-clear-token' has 15 characters, hence 15 stars.
  EXPECT_EQ(entry("smtp_password")->text(), "p4ss");
  EXPECT_EQ(entry("smtp_password")->displayText(), "****");
  EXPECT_EQ(entry("sms_api_token")->displayText(), QString(15, '*'));
  for (const char* key : {"portal_api_key", "whatsapp_api_token"})
    EXPECT_EQ(entry(key)->echoMode(), QLineEdit::Password) << key;
  EXPECT_EQ(entry("smtp_host")->displayText(), "mail.centre.test");
  EXPECT_EQ(entry("smtp_port")->text(), "465");
  EXPECT_FALSE(box("auto_invoice_send")->isChecked());
  EXPECT_TRUE(box("auto_report_send")->isChecked());
  EXPECT_EQ(box("auto_portal_publish")->text(), "Auto-publish report to portal");

  entry("portal_api_url")->setText("  https://portal.test/api  ");
  entry("whatsapp_api_token")->setText(" wa-tok ");
  box("auto_invoice_send")->setChecked(true);
  box("auto_report_send")->setChecked(false);
  h.click("Save Communication Settings");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Saved");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Communication settings have been saved.");
  auto& db = h.db();
  EXPECT_EQ(db.setting("portal_api_url"), "https://portal.test/api");
  EXPECT_EQ(db.setting("whatsapp_api_token"), "wa-tok");
  // This field was not edited, yet its value still passes through the save; the raw column is
  // checked further down.
  EXPECT_EQ(db.setting("sms_api_token"), "old-clear-token");
  EXPECT_EQ(db.setting("auto_invoice_send"), "1");
  EXPECT_EQ(db.setting("auto_report_send"), "0");
  EXPECT_EQ(db.setting("auto_portal_publish"), "0");
  // db.setting() returned the clear values above, so the column is read directly here to see what
  // is really stored. rfind with position 0 is a prefix test: 0 means the stored text starts with
  // the marker.
  for (const char* key : {"smtp_password", "whatsapp_api_token", "sms_api_token"}) {
    std::string stored = db.one("SELECT value FROM settings WHERE key = ?", {key})->text(0);
    EXPECT_EQ(stored.rfind("kvsec1:", 0), 0u) << key;
  }
}

TEST(CommunicationSettings, ASaveThatFailsPartWayKeepsEveryEarlierValue) {
  GuiHarness h;
  h.app().communication_settings();
  h.settle();
  auto* area = h.app().content_area();
  area->findChild<QLineEdit*>("portal_public_url")->setText("https://portal.new");
  area->findChild<QLineEdit*>("smtp_host")->setText("mail.new");
  // The last switch cannot be written (a full disk, say): nothing of the form may stay saved.
  h.db().exec_script(
      "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'auto_portal_publish' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  h.click("Save Communication Settings");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  // One box must still appear, because a failed save has to be reported; its wording is left open.
  EXPECT_NE(h.prompter.boxes()[0].title, "Saved");
  EXPECT_EQ(h.db().setting("portal_public_url"), "");
  EXPECT_EQ(h.db().setting("smtp_host"), "");
  // A transaction left open after the failure would swallow later writes, so the rollback must
  // also have ended it.
  EXPECT_FALSE(h.db().in_transaction());
}
