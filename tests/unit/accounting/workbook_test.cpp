/*
 * Checks the grouped sales summaries and the Excel workbook made from them. financial_summaries()
 * reads the database and returns titled groups of label, count and amount;
 * export_management_excel() takes such groups and a target path and needs no database. An xlsx
 * file is a ZIP archive of XML parts, so the tests unpack it and search the raw XML instead of
 * going through a spreadsheet library. Replacing an older file and cleaning up after a failure are
 * checked by counting what is left in the target folder.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <functional>
#include <map>

#include "accounting/financial_summaries.h"
#include "core/error.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;
namespace fs = std::filesystem;

namespace {

// Every entry of the workbook's archive, by name.
std::map<std::string, std::string> unzip(const fs::path& path) {
  int err = 0;
  // ZIP_CHECKCONS makes libzip run stricter consistency checks on the archive and refuse it if
  // they fail, so a file with a damaged directory does not pass as a workbook.
  zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    // ADD_FAILURE records the failure without leaving the test, and the empty map then makes the
    // searches for expected text fail too.
    ADD_FAILURE() << "not a zip archive: " << path;
    return {};
  }
  std::map<std::string, std::string> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so the buffer holds the whole entry and one read is asked
    // to fill it.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

std::vector<std::string> labels(const Summary& s) {
  std::vector<std::string> out;
  for (const auto& r : s.rows) out.push_back(r.label);
  return out;
}

}  // namespace

TEST(FinancialSummaries, GroupsAndOrder) {
  TestEnv env;
  auto& db = *env.db;
  auto direct1 = test::make_patient(db, "A");
  auto direct2 = test::make_patient(db, "B");
  auto referred = test::make_patient(db, "C");
  // An empty referring doctor and a NULL one must both end up in the group Direct.
  db.execute("UPDATE patients SET referring_doctor = '' WHERE id = ?", {direct1});
  db.execute("UPDATE patients SET referring_doctor = NULL WHERE id = ?", {direct2});
  // Payment rows are switched off for these invoices so that the three payments added below are
  // the only ones in the payment summary.
  auto i1 = test::make_invoice(db, {.patient_id = direct1,
                                    .items = {{"CT", 8000}, {"Film", 500}},
                                    .with_payment_row = false,
                                    .with_reports = false});
  test::make_invoice(
      db, {.patient_id = direct2, .items = {{"CT", 8000.25}}, .with_payment_row = false, .with_reports = false});
  test::make_invoice(
      db, {.patient_id = referred, .items = {{"MRI", 15000}}, .with_payment_row = false, .with_reports = false});
  test::add_payment(db, i1, "2026-03-14", 100, "Cash");
  test::add_payment(db, i1, "2026-03-14", 200, "cash");
  test::add_payment(db, i1, "2026-03-14", 50, "Cash");

  auto s = financial_summaries(db);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].title, "Test-wise Sales");
  // Largest amount first: CT 8000 + 8000.25, MRI 15000, Film 500.
  EXPECT_EQ(labels(s[0]), (std::vector<std::string>{"CT", "MRI", "Film"}));
  EXPECT_DOUBLE_EQ(s[0].rows[0].count, 2);
  EXPECT_DOUBLE_EQ(s[0].rows[0].amount, 16000.25);
  // Methods are grouped by exact spelling. One payment of 200 as cash comes before two as Cash
  // that make 150, so the amount decides the order and not the count.
  EXPECT_EQ(labels(s[1]), (std::vector<std::string>{"cash", "Cash"}));
  EXPECT_DOUBLE_EQ(s[1].rows[1].count, 2);
  EXPECT_EQ(labels(s[2]), (std::vector<std::string>{"Direct", "Dr. Rehman"}));
  EXPECT_DOUBLE_EQ(s[2].rows[0].count, 2);
  // 8000 + 500 from the first patient and 8000.25 from the second, which puts Direct ahead of the
  // 15000 that was referred.
  EXPECT_DOUBLE_EQ(s[2].rows[0].amount, 16500.25);
  // The test summary has a column heading of its own; the payment summary uses its title as it
  // stands.
  EXPECT_EQ(summary_heading("Test-wise Sales"), "Test");
  EXPECT_EQ(summary_heading("Payment Methods"), "Payment Methods");
}

TEST(FinancialSummaries, WorkbookAsWritten) {
  TestEnv env;
  // The middle summary has no rows, and 1.0 / 3 has no exact decimal form; both are looked at
  // again in the second and third sheets.
  std::vector<Summary> data = {{"Test-wise Sales", {{"CT Scan", 3, 24000.75}, {"X-Ray", 1, 1500}}},
                               {"Payment Methods", {}},
                               {"Referring Doctors", {{"Direct", 2, 1.0 / 3}}}};
  auto path = env.dir.path() / "out" / "Radiology_Reports_2026-03-14.xlsx";
  fs::create_directories(path.parent_path());
  test::write_file(path, "an older file that is replaced");
  export_management_excel(data, path);
  auto files = unzip(path);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);  // no leftovers

  // Indexing the map with a part that is not in the archive adds an empty string, so a missing
  // part fails the searches that expect text. The references taken here stay valid, because
  // inserting into a std::map does not move its elements.
  const auto& book = files["xl/workbook.xml"];
  auto a = book.find("name=\"Test-wise Sales\""), b = book.find("name=\"Payment Methods\""),
       c = book.find("name=\"Referring Doctors\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  // The sheets must stand in the order of the summaries passed in.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(book.find("Sheet1"), std::string::npos);

  const auto& styles = files["xl/styles.xml"];
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(styles.find("rgb=\"FFFFFFFF\""), std::string::npos);
  EXPECT_NE(styles.find("patternType=\"solid\""), std::string::npos);
  EXPECT_NE(styles.find("rgb=\"FF173F5F\""), std::string::npos);

  const auto& strings = files["xl/sharedStrings.xml"];
  for (const char* s : {"Test-wise Sales", "Count / Qty", "Amount", "CT Scan", "Referring Doctors"})
    EXPECT_NE(strings.find(s), std::string::npos) << s;

  const auto& sheet1 = files["xl/worksheets/sheet1.xml"];
  // t="s" marks a cell that points into the shared strings, and s="1" is the style index carried
  // by the heading cells.
  EXPECT_NE(sheet1.find("<c r=\"A1\" s=\"1\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"C1\" s=\"1\" t=\"s\">"), std::string::npos);
  // No t attribute, so the amount is stored as a number and not as text. Row 1 is the heading,
  // which puts the first summary row in row 2.
  EXPECT_NE(sheet1.find("<c r=\"C2\"><v>24000.75</v></c>"), std::string::npos);
  EXPECT_NE(sheet1.find("<c r=\"B2\"><v>3</v></c>"), std::string::npos);
  for (const char* width : {"width=\"35.7109375\"", "width=\"15.7109375\"", "width=\"18.7109375\""})
    EXPECT_NE(sheet1.find(width), std::string::npos) << width;
  EXPECT_EQ(sheet1.find("<pane"), std::string::npos);
  EXPECT_EQ(sheet1.find("autoFilter"), std::string::npos);
  const auto& sheet2 = files["xl/worksheets/sheet2.xml"];
  EXPECT_EQ(sheet2.find("r=\"A2\""), std::string::npos);  // the header row only
  // All sixteen digits must be there: an amount rounded for display before writing would not
  // match.
  EXPECT_NE(files["xl/worksheets/sheet3.xml"].find("<v>0.3333333333333333</v>"), std::string::npos);
}

TEST(FinancialSummaries, UnwritableWorkbookNamesTheFileAndLeavesNothing) {
  TestEnv env;
  auto blocker = env.dir.path() / "not-a-folder";
  // A plain file stands where the parent folder should be, so nothing can be created beneath it
  // whatever rights the test runs with.
  test::write_file(blocker, "x");
  auto path = blocker / "Radiology_Reports.xlsx";
  try {
    export_management_excel({{"Payment Methods", {}}}, path);
    FAIL() << "written under a file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  // A folder standing under the final name is not replaced, and the working file goes.
  auto dir = env.dir.path() / "out";
  fs::create_directories(dir / "Radiology_Reports.xlsx");
  EXPECT_THROW(export_management_excel({{"Payment Methods", {}}}, dir / "Radiology_Reports.xlsx"), Error);
  EXPECT_TRUE(fs::is_directory(dir / "Radiology_Reports.xlsx"));
  // The single entry is the folder made above; a leftover working file would be a second one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}
