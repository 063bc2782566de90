/*
 * Exercises the center settings page and the support page. The settings test follows a logo from
 * the file picker to its copy in the data folder, and shows that the path reaches the database
 * when the settings are saved, not before. The support test checks the version labels, the opened
 * address and the text placed on the clipboard.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>

#include "platform/os_facts.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;

namespace {
// Finds a field by object name, which for most settings is a plain caption such as "Center Name".
// It gives null when the current page has no such field.
QLineEdit* edit(GuiHarness& h, const char* name) { return h.app().content_area()->findChild<QLineEdit*>(name); }
}  // namespace

TEST(CenterSettings, SaveTrimsAndTheLogoIsCopied) {
  GuiHarness h;
  // Stored before the page opens, because the fields are filled from the database at that moment.
  h.db().set_setting("center_name", "Old Name");
  h.app().settings();
  EXPECT_EQ(h.app().screen_title(), "Center Settings & Print Branding");
  ASSERT_TRUE(edit(h, "Center Name"));
  EXPECT_EQ(edit(h, "Center Name")->text(), "Old Name");

  fs::path jpg = h.dir.path() / "Logo.JPG";
  test::write_file(jpg, "jpeg bytes");
  h.prompter.file(QString::fromStdString(jpg.string()));
  h.click("Choose Logo");
  // The copy gets a fixed name and a lower-case extension: "Logo.JPG" becomes "center_logo.jpg".
  fs::path copy = h.paths.root / "center_logo.jpg";
  EXPECT_EQ(test::read_file(copy), "jpeg bytes");
  // The copy keeps the modification time of its source along with the bytes.
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(jpg));
  EXPECT_EQ(edit(h, "centerLogoPath")->text().toStdString(), copy.string());
  // Leaving without saving keeps the setting; the copy stays on disk.
  h.app().universal_support();
  EXPECT_EQ(h.db().setting("center_logo"), "");
  EXPECT_TRUE(fs::exists(copy));

  h.app().settings();
  h.prompter.file(QString::fromStdString(copy.string()));  // the copy itself: nothing to copy
  h.click("Choose Logo");
  fs::path png = h.dir.path() / "logo.png";
  test::write_file(png, "png bytes");
  h.prompter.file(QString::fromStdString(png.string()));
  h.click("Choose Logo");
  // The outer spaces must be gone from the stored value, and likewise for the user name below.
  edit(h, "Center Name")->setText("  Bright Scan Centre  ");
  edit(h, "Phone")->setText("");
  edit(h, "Current User")->setText(" Sana ");
  h.prompter.forget();
  h.click("Save Settings");
  EXPECT_EQ(h.db().setting("center_name"), "Bright Scan Centre");
  EXPECT_EQ(h.db().setting("center_phone"), "");
  EXPECT_EQ(h.db().setting("user_name"), "Sana");
  // The last logo chosen is the one saved. Its extension differs, so it stands beside the JPG copy
  // instead of replacing it.
  EXPECT_EQ(h.db().setting("center_logo"), (h.paths.root / "center_logo.png").string());
  EXPECT_TRUE(fs::exists(copy));  // the JPG copy stays
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Saved");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Settings have been saved. Restart the software to refresh the header.");
  // Later audit entries carry the new user name at once, although the header needs a restart.
  h.db().audit("TEST_ACTION");
  EXPECT_EQ(h.db().one("SELECT user_name FROM audit ORDER BY id DESC")->text(0), "Sana");
}

TEST(SupportPage, DetailsAndClipboard) {
  GuiHarness h;
  h.app().navigate("Universal Support", [&] { h.app().universal_support(); });
  EXPECT_EQ(h.app().screen_title(), "TAVRO Universal Support");
  auto* version = h.app().content_area()->findChild<QLabel*>("supportVersion");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text(), app::APP_VERSION);
  EXPECT_TRUE(h.app().findChild<QLabel*>("footerText")->text().contains(QString("v") + app::APP_VERSION));
  EXPECT_TRUE(h.button(QString("Check for Updates (v%1)").arg(app::APP_VERSION)));

  h.click("Open Universal Support");
  EXPECT_EQ(h.desktop.opened_urls, std::vector<std::string>{app::SUPPORT_URL});

  h.click("Copy Support Details");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Support Details Copied");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Diagnostic details have been copied. Paste them into your support request.");
  h.app().show_patients();  // the text stays after the page is left
  // The copied text must be exactly three lines, so a trailing line break would already fail the
  // count.
  QStringList lines = QGuiApplication::clipboard()->text().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "Product: TAVRO Kelvane");
  EXPECT_EQ(lines[1], QString("Version: ") + app::APP_VERSION);
  // The operating system's own version record ("linux" on Linux).
  EXPECT_EQ(lines[2], QString::fromStdString("Windows: " + platform::os_version_text()));
}
