// A restore at a desk of a centre server, from the window, against the run's own PostgreSQL
// server: the backup's data replaces the centre's in one transaction, or nothing changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/postgres_connection.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;

namespace {

class ServerDeskRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* conninfo = std::getenv("KELVANE_TEST_PG_CONNINFO");
    if (!conninfo || !*conninfo) {
      const char* services = std::getenv("KELVANE_SERVICES_RUN");
      if (services && *services) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    centre = std::make_unique<test::ServerCentre>();
    h = std::make_unique<GuiHarness>([this](app::AppContext& ctx) { ctx.server = centre->address(); });
    ASSERT_TRUE(h->db().on_server());
  }
  void TearDown() override { h.reset(); }

  // The centre's patients as another desk sees them.
  std::int64_t patients_on_server() {
    PostgresConnection other(centre->address());
    return other.one("SELECT count(*) FROM patients")->integer(0);
  }
  QString today_file() {
    return QString::fromStdString((h->paths.backups_dir / "TAVRO_Kelvane_Backup_2026-03-14.json").string());
  }
  void restore(const QString& file) {
    h->app().backup();
    h->prompter.forget();
    h->prompter.file(file);
    h->prompter.yes();
    h->click("Recover / Restore Backup");
  }

  std::unique_ptr<test::ServerCentre> centre;  // outlives the window's connections
  std::unique_ptr<GuiHarness> h;
};

TEST_F(ServerDeskRestore, TheBackupsDataReplacesTheCentresAndItsFilesComeBack) {
  test::make_patient(h->db(), "In The Backup");
  test::write_file(h->paths.reports_dir / "r.pdf", "%PDF report");
  h->app().backup();
  h->click("Create Full Backup Now");
  fs::path chosen = h->dir.path() / "chosen.json";
  fs::copy_file(today_file().toStdString(), chosen);
  test::make_patient(h->db(), "Added Later");
  test::write_file(h->paths.reports_dir / "r.pdf", "%PDF changed");
  const bool desk_file_before = fs::exists(h->paths.db_path);
  ASSERT_EQ(patients_on_server(), 2);

  restore(QString::fromStdString(chosen.string()));
  ASSERT_FALSE(h->prompter.boxes().empty());
  EXPECT_EQ(h->prompter.boxes().back().title, "Restore Complete") << h->prompter.boxes().back().text.toStdString();
  EXPECT_EQ(patients_on_server(), 1);
  EXPECT_TRUE(h->db().on_server());
  EXPECT_EQ(test::count(h->db(), "patients"), 1);
  EXPECT_EQ(h->db().one("SELECT name FROM patients")->text(0), "In The Backup");
  EXPECT_EQ(test::read_file(h->paths.reports_dir / "r.pdf"), "%PDF report");
  EXPECT_EQ(fs::exists(h->paths.db_path), desk_file_before);  // the desk's own file is not the centre's
  EXPECT_EQ(h->app().screen_title(), "Dashboard");
  // The desk goes on writing on the restored centre, its numbers past the backup's.
  test::make_patient(h->db(), "After The Restore");
  EXPECT_EQ(patients_on_server(), 2);

  // The safety backup holds the centre as it was before: restoring it brings that back.
  restore(today_file());
  ASSERT_FALSE(h->prompter.boxes().empty());
  EXPECT_EQ(h->prompter.boxes().back().title, "Restore Complete");
  EXPECT_EQ(patients_on_server(), 2);
  EXPECT_EQ(h->db().one("SELECT count(*) FROM patients WHERE name = 'Added Later'")->integer(0), 1);
  EXPECT_EQ(test::read_file(h->paths.reports_dir / "r.pdf"), "%PDF changed");
}

TEST_F(ServerDeskRestore, AFailureLeavesTheServerAsItWasAndSaysWhy) {
  test::make_patient(h->db(), "In The Backup");
  h->app().backup();
  h->click("Create Full Backup Now");
  fs::path good = h->dir.path() / "good.json";
  fs::copy_file(today_file().toStdString(), good);
  test::make_patient(h->db(), "Added Later");
  const std::int64_t audit_rows = test::count(h->db(), "audit");

  // A damaged backup is refused after the safety backup, before the server is touched.
  fs::path junk = h->dir.path() / "junk.zip";
  test::write_file(junk, "this is no archive");
  restore(QString::fromStdString(junk.string()));
  ASSERT_EQ(h->prompter.boxes().size(), 1u);
  EXPECT_EQ(h->prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h->prompter.boxes()[0].text.contains("cannot be opened"));
  EXPECT_EQ(patients_on_server(), 2);

  // The server refuses a row half-way through the copy: its transaction is undone whole.
  test::refuse_writes(h->db(), "refuse_restored_patients", "INSERT ON patients", "no patients today");
  restore(QString::fromStdString(good.string()));
  ASSERT_EQ(h->prompter.boxes().size(), 1u);
  EXPECT_EQ(h->prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h->prompter.boxes()[0].text.contains("no patients today")) << h->prompter.boxes()[0].text.toStdString();
  EXPECT_EQ(patients_on_server(), 2);
  EXPECT_EQ(test::count(h->db(), "patients"), 2);
  // The other tables kept their rows too (the failed restores wrote no audit row of their own).
  EXPECT_GE(test::count(h->db(), "audit"), audit_rows);
}

// The server's transaction has committed when the files are switched in: a file that cannot be
// put in place is said to be the one thing not restored, the desk's old files kept.
TEST_F(ServerDeskRestore, AFileThatCannotBePlacedIsNamedAfterTheServerWasRestored) {
  test::make_patient(h->db(), "In The Backup");
  test::write_file(h->paths.reports_dir / "r.pdf", "%PDF report");
  h->app().backup();
  h->click("Create Full Backup Now");
  fs::path chosen = h->dir.path() / "chosen.json";
  fs::copy_file(today_file().toStdString(), chosen);
  test::make_patient(h->db(), "Added Later");
  fs::remove(h->paths.reports_dir / "r.pdf");
  test::write_file(h->paths.reports_dir / "r.pdf" / "in-the-way", "x");  // a folder where the file goes
  restore(QString::fromStdString(chosen.string()));
  ASSERT_EQ(h->prompter.boxes().size(), 1u);
  EXPECT_EQ(h->prompter.boxes()[0].title, "Restore Failed");
  EXPECT_TRUE(h->prompter.boxes()[0].text.startsWith("The centre's data on the server was restored from the backup"));
  EXPECT_TRUE(h->prompter.boxes()[0].text.contains("Cannot restore reports/r.pdf"));
  EXPECT_EQ(patients_on_server(), 1);
  EXPECT_EQ(test::count(h->db(), "patients"), 1);  // the window reopened on the restored centre
  EXPECT_EQ(test::read_file(h->paths.reports_dir / "r.pdf" / "in-the-way"), "x");
}

}  // namespace
