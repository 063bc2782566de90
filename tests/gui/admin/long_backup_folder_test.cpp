// A backup folder whose path leaves no room for the backup's own names on this system (on Windows
// past 203 characters; SQLite and the folder walks reach no longer ones): picked, it is refused
// with the reason and nothing is saved; typed or stored, the backup says why and writes nothing.
// A folder just short enough is taken and backed up into.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "core/data_paths.h"
#include "platform/file_lock.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;

namespace {

// A folder of exactly `length` characters (in the system's units) under the test's folder, not made.
fs::path folder_of_length(GuiHarness& h, std::size_t length) {
  fs::path base = fs::absolute(h.dir.path()) / "b";
  return base += std::string(length - base.native().size(), 'x');
}

}  // namespace

TEST(LongBackupFolder, PickedTypedAndJustShortEnough) {
  // The longest the default backup folder of the longest data folder has.
  const std::size_t longest = platform::longest_path() - DataPaths::ROOM_FOR_NAMES_INSIDE + 8;
  if (longest > 1000) GTEST_SKIP() << "this system's paths are long enough for any folder a user picks";
  GuiHarness h;
  QTest::mouseClick(h.app().nav_button("Backup"), Qt::LeftButton);
  h.settle();
  auto* dir = h.app().content_area()->findChild<QLineEdit*>("backupDir");
  ASSERT_TRUE(dir);
  const QString before = dir->text();
  const std::string stored = h.db().setting("backup_dir");

  const fs::path too_long = folder_of_length(h, longest + 1);
  h.prompter.folder(QString::fromStdString(too_long.string()));
  h.click("Browse");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Folder Path Too Long");
  const std::string text = h.prompter.boxes()[0].text.toStdString();
  EXPECT_NE(text.find(too_long.string() + " has a path of " + std::to_string(longest + 1) + " characters"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::to_string(longest) + " characters at most. Nothing was changed."), std::string::npos)
      << text;
  EXPECT_EQ(dir->text(), before);
  EXPECT_EQ(h.db().setting("backup_dir"), stored);

  // Typed into the field instead: the backup says the same and writes nothing.
  h.prompter.forget();
  dir->setText(QString::fromStdString(too_long.string()));
  h.click("Create Full Backup Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Folder Path Too Long");
  EXPECT_FALSE(fs::exists(too_long));

  // One character less is taken, and the backup is written there.
  const fs::path fits = folder_of_length(h, longest);
  h.prompter.forget();
  h.prompter.folder(QString::fromStdString(fits.string()));
  h.click("Browse");
  EXPECT_TRUE(h.prompter.boxes().empty());
  EXPECT_EQ(h.db().setting("backup_dir"), fits.string());
  h.click("Create Full Backup Now");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Backup Complete") << h.prompter.boxes()[0].text.toStdString();
  EXPECT_TRUE(fs::exists(fits / "TAVRO_Kelvane_Backup_2026-03-14.json"));
}
