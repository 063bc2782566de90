#include <gtest/gtest.h>

#include "branding/stamp.h"
#include "core/error.h"
#include "documents/pdf_reader.h"
#include "reports/register.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/test_env.h"
#include "support/text_pdf.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

std::int64_t first_report(Database& db, std::int64_t invoice_id) {
  return db
      .one(
          "SELECT r.id FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id WHERE ii.invoice_id = ? "
          "ORDER BY r.id",
          {invoice_id})
      ->integer(0);
}

}  // namespace

TEST(ReportRegister, SearchMatchesAnyOfFourTextsAndTheExactDate) {
  TestEnv env;
  auto& db = *env.db;
  auto p1 = make_patient(db, "Zara 12 Ahmed");
  auto p2 = make_patient(db, "Omar Farooq");
  make_invoice(
      db, {.patient_id = p1, .invoice_no = "INV-20260301-00001", .date = "2026-03-01", .items = {{"CT Brain", 1}}});
  make_invoice(db, {.patient_id = p2,
                    .invoice_no = "INV-20260305-00002",
                    .date = "2026-03-05",
                    .items = {{"MRI Knee 12 Slices", 1}, {"X-Ray Hand", 1}}});
  make_invoice(
      db, {.patient_id = p2, .invoice_no = "INV-20260312-00003", .date = "2026-03-12", .items = {{"Ultrasound", 1}}});
  // Both ways of searching a term must find the same rows in the same order.
  auto tests_of = [&](const std::string& term, const std::string& date) {
    std::vector<std::string> narrow, wide;
    for (const auto& r : reports::list_reports(db, term, date)) narrow.push_back(r.test);
    for (const auto& r : reports::list_reports(db, term, date, 0, -1, SearchWay::collect)) wide.push_back(r.test);
    EXPECT_EQ(narrow, wide) << term;
    // The count asked for at the end of the list counts the same rows.
    EXPECT_EQ(reports::count_reports(db, term, date), static_cast<std::int64_t>(narrow.size())) << term;
    std::int64_t key = 0, counted = 0;
    do {
      auto [slice, next] = reports::count_reports_step(db, term, date, key, 1);
      counted += slice;
      key = next;
      if (key != 0) {
        EXPECT_EQ(counted + reports::count_reports(db, term, date, key), static_cast<std::int64_t>(narrow.size()));
      }
    } while (key != 0);
    EXPECT_EQ(counted, static_cast<std::int64_t>(narrow.size())) << "in slices: " << term;
    return narrow;
  };
  using V = std::vector<std::string>;
  // Newest report first; "12" finds a name, a description and an invoice number.
  EXPECT_EQ(tests_of("", ""), (V{"Ultrasound", "X-Ray Hand", "MRI Knee 12 Slices", "CT Brain"}));
  EXPECT_EQ(tests_of("12", ""), (V{"Ultrasound", "MRI Knee 12 Slices", "CT Brain"}));
  EXPECT_EQ(tests_of("mr-000002", ""), (V{"Ultrasound", "X-Ray Hand", "MRI Knee 12 Slices"}));
  EXPECT_EQ(tests_of("x-ray", ""), (V{"X-Ray Hand"}));
  EXPECT_EQ(tests_of("", "2026-03-05"), (V{"X-Ray Hand", "MRI Knee 12 Slices"}));
  EXPECT_EQ(tests_of("", "2026-3-5"), V{});
  EXPECT_EQ(tests_of("omar", "2026-03-12"), (V{"Ultrasound"}));
  // Paging reads on from where the last page stopped.
  auto page = reports::list_reports(db, "", "", 1, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].test, "X-Ray Hand");
  EXPECT_EQ(page[1].invoice_no, "INV-20260305-00002");
  EXPECT_EQ(page[1].mr_no, "MR-000002");
}

TEST(ReportRegister, UploadCopiesWithStampAndTimesAndTheLockGuardsReplacing) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.created_at = "2026-03-14T09:00:00"});
  auto id = first_report(db, inv);
  auto chosen = env.dir.path() / "final.pdf";
  write_report_pdf(chosen);
  fs::last_write_time(chosen, fs::last_write_time(chosen) - std::chrono::hours(48));

  auto r = *reports::find_report(db, id);
  reports::check_may_attach(db, r);
  auto first = reports::attach_report_pdf(db, env.paths, r, chosen);
  EXPECT_EQ(first, env.paths.reports_dir / ("report_" + std::to_string(id) + "_20260314100000.pdf"));
  EXPECT_EQ(read_file(first), read_file(chosen));
  EXPECT_EQ(fs::last_write_time(first), fs::last_write_time(chosen));
  auto row = db.one("SELECT status, pdf_path, updated_at FROM reports WHERE id = ?", {id});
  EXPECT_EQ(row->text("status"), "Report Ready");
  EXPECT_EQ(row->text("pdf_path"), first.string());
  EXPECT_EQ(row->text("updated_at"), "2026-03-14T10:00:00");
  EXPECT_EQ(first_audit_details(db, "REPORT_PDF_UPLOADED"), std::to_string(id));

  // A second upload within the day keeps the first file; the record points to the second.
  env.clock.set("2026-03-14T11:30:05");
  r = *reports::find_report(db, id);
  reports::check_may_attach(db, r);
  auto second = reports::attach_report_pdf(db, env.paths, r, chosen);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(stored_report_path(db, id), second.string());

  // 24 hours after creation the attached report can no longer be replaced or removed.
  env.clock.set("2026-03-15T09:00:00");
  r = *reports::find_report(db, id);
  EXPECT_EQ(error_title([&] { reports::check_may_attach(db, r); }), "Record Locked");
  EXPECT_EQ(error_title([&] { reports::check_may_remove(db, r); }), "Record Locked");
}

TEST(ReportRegister, LockedRecordWithoutFileTakesOneAndRefusalsChangeNothing) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.created_at = "2026-03-13T09:00:00"});  // 25 hours ago
  auto id = first_report(db, inv);
  auto r = *reports::find_report(db, id);
  // The lock protects an attached file, not the record: past the 24 hours a report that has none
  // may still receive its first.
  EXPECT_NO_THROW(reports::check_may_attach(db, r));

  // Only the last content starts like a PDF, and it fails later, when it is parsed, hence the
  // different title. The others are refused as not being PDFs at all.
  struct Case {
    std::string name, bytes, title;
  } cases[] = {
      {"fake.pdf", "PK\x03\x04 not a pdf", "Invalid File"},
      {"empty.pdf", "", "Invalid File"},
      {"broken.pdf", "%PDF-1.4 and then garbage", "Invalid PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = env.dir.path() / c.name;
    write_file(file, c.bytes);
    EXPECT_EQ(error_title([&] { reports::attach_report_pdf(db, env.paths, r, file); }), c.title);
  }
  EXPECT_EQ(error_title([&] { reports::attach_report_pdf(db, env.paths, r, env.dir.path() / "missing.pdf"); }),
            "Invalid File");
  // After four refusals there must be no copy in the folder and no change of status, which is why
  // the same row `r` can still be used for the good file below.
  EXPECT_TRUE(fs::is_empty(env.paths.reports_dir));
  EXPECT_EQ(db.one("SELECT status FROM reports WHERE id = ?", {id})->text(0), "Test Pending");

  auto good = env.dir.path() / "good.pdf";
  write_report_pdf(good);
  reports::attach_report_pdf(db, env.paths, r, good);
  EXPECT_EQ(db.one("SELECT status FROM reports WHERE id = ?", {id})->text(0), "Report Ready");
}

// The lock is decided by the record as it stands when the change is written: another desk may
// have attached a report while this one chose its file, and the day may have passed.
TEST(ReportRegister, TheLockIsCheckedAgainWhenTheChangeIsWritten) {
  TestEnv env;
  auto& db = *env.db;
  auto id = first_report(db, make_invoice(db, {.created_at = "2026-03-13T09:00:00"}));  // 25 hours ago
  auto chosen = env.dir.path() / "final.pdf";
  write_report_pdf(chosen);
  auto seen = *reports::find_report(db, id);  // no file yet: may take one at any age
  ASSERT_NO_THROW(reports::check_may_attach(db, seen));
  auto other_desk = reports::attach_report_pdf(db, env.paths, *reports::find_report(db, id), chosen);

  EXPECT_EQ(error_title([&] { reports::attach_report_pdf(db, env.paths, seen, chosen); }), "Record Locked");
  EXPECT_EQ(db.one("SELECT pdf_path FROM reports WHERE id = ?", {id})->text(0), other_desk.string());
  EXPECT_EQ(file_names(env.paths.reports_dir), std::vector<std::string>{other_desk.filename().string()});

  EXPECT_EQ(error_title([&] { reports::remove_report_pdf(db, *reports::find_report(db, id)); }), "Record Locked");
  EXPECT_EQ(read_file(other_desk), read_file(chosen));
  EXPECT_EQ(db.one("SELECT status FROM reports WHERE id = ?", {id})->text(0), "Report Ready");
}

TEST(ReportRegister, RemovalClearsTheFileAndAMissingFileIsNoError) {
  TestEnv env;
  auto& db = *env.db;
  auto id = first_report(db, make_invoice(db, {.created_at = "2026-03-14T08:00:00"}));
  auto chosen = env.dir.path() / "final.pdf";
  write_report_pdf(chosen);
  auto stored = reports::attach_report_pdf(db, env.paths, *reports::find_report(db, id), chosen);
  reports::remove_report_pdf(db, *reports::find_report(db, id));
  EXPECT_FALSE(fs::exists(stored));
  auto row = db.one("SELECT status, pdf_path FROM reports WHERE id = ?", {id});
  EXPECT_EQ(row->text("status"), "Reporting Pending");
  EXPECT_TRUE(row->is_null("pdf_path"));

  stored = reports::attach_report_pdf(db, env.paths, *reports::find_report(db, id), chosen);
  fs::remove(stored);
  EXPECT_NO_THROW(reports::remove_report_pdf(db, *reports::find_report(db, id)));
  EXPECT_EQ(audit_count(db, "REPORT_PDF_DELETED"), 2);

  // A removal the database refuses keeps the file where the row still points.
  stored = reports::attach_report_pdf(db, env.paths, *reports::find_report(db, id), chosen);
  test::refuse_writes(db, "refuse", "INSERT ON audit", "disk full");
  EXPECT_ANY_THROW(reports::remove_report_pdf(db, *reports::find_report(db, id)));
  EXPECT_EQ(read_file(stored), read_file(chosen));
  EXPECT_EQ(stored_report_path(db, id), stored.string());
  EXPECT_EQ(std::distance(fs::directory_iterator(env.paths.reports_dir), fs::directory_iterator()), 1);
}

TEST(ReportRegister, StatusChoiceAndDeliveryRecord) {
  TestEnv env;
  auto& db = *env.db;
  auto id = first_report(db, make_invoice(db, {}));
  reports::set_report_status(db, id, "Printed");
  EXPECT_EQ(first_audit_details(db, "REPORT_STATUS"), std::to_string(id) + ": Printed");
  EXPECT_EQ(error_title([&] { reports::set_report_status(db, id, "Lost"); }), "Report Status");

  struct Case {
    std::string method, want;
  } cases[] = {{"Printed", "Delivered"},
               {"via WhatsApp", "WhatsApp Sent"},
               {"EMAIL", "Email Sent"},
               {"Portal", "Delivered"},
               {"email and whatsapp", "WhatsApp Sent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    env.clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(reports::record_delivery(db, id, c.method, "Brother"), c.want);
    auto row = db.one(
        "SELECT status, delivery_method, delivered_to, delivered_at, updated_at FROM reports WHERE id = ?", {id});
    EXPECT_EQ(row->text("status"), c.want);
    EXPECT_EQ(row->text("delivery_method"), c.method);
    EXPECT_EQ(row->text("delivered_to"), "Brother");
    EXPECT_EQ(row->text("delivered_at"), env.clock.moment_text());
    EXPECT_EQ(row->text("updated_at"), env.clock.moment_text());
  }
  EXPECT_EQ(last_audit_details(db, "REPORT_DELIVERED"), std::to_string(id) + ": email and whatsapp to Brother");
}

TEST(ReportRegister, AnInvoiceIsNeverTakenForAReportButMayBeReplacedAtAnyAge) {
  TestEnv env;
  auto& db = *env.db;
  // The record is 26 hours old by the test clock, so the lock would apply to an ordinary attached
  // report.
  auto inv = make_invoice(db, {.invoice_no = "INV-20260313-00001", .created_at = "2026-03-13T08:00:00"});
  auto id = first_report(db, inv);
  auto invoice = env.dir.path() / "receipt.pdf";
  write_invoice_lookalike_pdf(invoice);
  auto r = *reports::find_report(db, id);
  // The refusal depends on what the PDF contains, and it comes before anything is copied to the
  // reports folder.
  EXPECT_EQ(error_title([&] { reports::attach_report_pdf(db, env.paths, r, invoice); }), "Invoice PDF Not Allowed");
  EXPECT_TRUE(fs::is_empty(env.paths.reports_dir));

  // An invoice attached by an older version, on a record older than a day.
  auto attached = env.paths.reports_dir / "report_1_old.pdf";
  write_invoice_lookalike_pdf(attached);
  // The path is written straight into the row because attach_report_pdf refuses such a file, as
  // just shown.
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {attached.string(), id});
  r = *reports::find_report(db, id);
  EXPECT_EQ(error_title([&] { reports::duplicate_report(db, env.paths, r); }), "Invalid Report File");
  EXPECT_EQ(error_title([&] { reports::report_file_to_open(r); }), "Invalid Report File");
  // Age still blocks the removal, while replacing is allowed because the attached file is an
  // invoice. Once a real report has taken its place, the lock holds for replacing as well.
  EXPECT_EQ(error_title([&] { reports::check_may_remove(db, r); }), "Record Locked");
  EXPECT_NO_THROW(reports::check_may_attach(db, r));
  auto good = env.dir.path() / "final.pdf";
  write_report_pdf(good);
  reports::attach_report_pdf(db, env.paths, r, good);
  r = *reports::find_report(db, id);
  EXPECT_EQ(error_title([&] { reports::check_may_attach(db, r); }), "Record Locked");

  // An attached file that cannot be read stops before any change.
  write_file(r.pdf_path, "%PDF-1.4 and then garbage");
  // On a locked record the attached file must be read to find out whether it is an invoice. When
  // that fails the error is passed on, and the file is neither taken for an invoice nor for a
  // report.
  EXPECT_EQ(error_title([&] { reports::check_may_attach(db, r); }), "Invalid PDF");
  EXPECT_EQ(error_title([&] { reports::duplicate_report(db, env.paths, r); }), "Invalid PDF");
}

TEST(ReportRegister, DuplicateIsTheStoredReportWatermarkedAtAnyAge) {
  TestEnv env;
  auto& db = *env.db;
  auto inv = make_invoice(db, {.invoice_no = "INV-20260301-00004", .created_at = "2026-03-01T08:00:00"});
  auto id = first_report(db, inv);
  auto stored = env.paths.reports_dir / "report_1.pdf";
  write_report_pdf(stored);
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {stored.string(), id});
  auto before = read_file(stored);
  auto dup = reports::duplicate_report(db, env.paths, *reports::find_report(db, id));
  std::string name = "DUPLICATE_INV-20260301-00004_report_" + std::to_string(id) + "_20260314100000.pdf";
  EXPECT_EQ(dup, env.paths.reports_dir / name);
  auto text = documents::pdf_page_texts(dup)[0];
  EXPECT_NE(text.find("Findings: the lungs are clear."), std::string::npos) << text;
  EXPECT_NE(text.find("DUPLICATE"), std::string::npos) << text;
  EXPECT_EQ(read_file(stored), before);
  EXPECT_EQ(first_audit_details(db, "REPORT_DUPLICATE_CREATED"), std::to_string(id) + ": " + name);
  for (const auto& e : fs::directory_iterator(env.paths.reports_dir))
    EXPECT_EQ(e.path().extension(), ".pdf") << e.path();  // no working file left behind

  // A duplicate whose audit row is refused is shown as failed and leaves no file.
  fs::remove(dup);
  test::refuse_writes(db, "refuse", "INSERT ON audit", "disk full");
  EXPECT_ANY_THROW(reports::duplicate_report(db, env.paths, *reports::find_report(db, id)));
  EXPECT_EQ(std::distance(fs::directory_iterator(env.paths.reports_dir), fs::directory_iterator()), 1);
}

// A restored row may name any file of the computer: removing "its" PDF touches nothing outside
// the data folder, and the file is not taken for the report.
TEST(ReportRegister, AStoredPathOutsideTheDataFolderIsNeverTouched) {
  TestEnv env;
  auto& db = *env.db;
  auto id = first_report(db, make_invoice(db, {.created_at = "2026-03-14T08:00:00"}));
  fs::path outside = env.dir.path() / "not-ours.pdf";
  write_report_pdf(outside);
  db.execute("UPDATE reports SET pdf_path = ? WHERE id = ?", {outside.string(), id});
  auto r = reports::find_report(db, id);
  // The file exists and is a valid report PDF, so only its location can make has_file say no.
  EXPECT_FALSE(reports::has_file(*r));
  reports::remove_report_pdf(db, *r);
  EXPECT_TRUE(fs::exists(outside));
  // Removal still clears the path in the row, so the record no longer points to the foreign file,
  // which stays on disk.
  EXPECT_TRUE(db.one("SELECT pdf_path FROM reports WHERE id = ?", {id})->is_null(0));
}

// Pages by key found through the index: a term the invoice numbers hold in their runs far more
// often than as a whole ("2024" beside "20261024"), older invoices whose newest reports come
// from items added after the newer invoices, newer reports matched only by items whose ids are
// below their invoices', one matched by its patient, items without reports. Every page size gives
// the rows of the plain walk, in its order.
TEST(ReportRegister, PagesThroughTheIndexMatchThePlainWalk) {
  SKIP_ON_SERVER("it pages through the file's search index");
  TestEnv env;
  auto& db = *env.db;
  auto plain = make_patient(db, "Sana Iqbal");
  auto named = make_patient(db, "Ward 2024 Annex");
  auto invoice = [&](std::int64_t patient, const std::string& no, const char* test = "MRI Brain",
                     bool reported = true) {
    return make_invoice(db,
                        {.patient_id = patient, .invoice_no = no, .items = {{test, 100}}, .with_reports = reported});
  };
  invoice(plain, "INV-20240101-00001");
  invoice(plain, "INV-20241231-00002");
  auto late = invoice(plain, "INV-20241024-00003");
  invoice(plain, "INV-20261024-00004");
  invoice(named, "INV-20260101-00005");
  invoice(plain, "INV-20261024-00006", "Film 2024", false);
  invoice(plain, "INV-20260103-02024");
  for (int k = 0; k < 20; ++k)
    make_invoice(db, {.patient_id = plain, .invoice_no = "INV-20240808-" + std::to_string(100 + k), .items = {}});
  // After the invoices without items each item's id is twenty below its invoice's; only the items
  // find every other one.
  for (int k = 13; k < 40; ++k)
    invoice(plain, (k % 2 ? "INV-20260101-000" : "INV-20261024-000") + std::to_string(k),
            k % 2 ? "Film 2024" : "MRI Brain");
  // Items added to older invoices after the newer ones: one found by its invoice's number only,
  // one by its own text only. Then the newest invoices, none of them a match.
  for (auto [owner, test] : {std::pair{late, "CD Charges"}, std::pair{late + 1, "Film 2024"}}) {
    auto item = db.execute(
                      "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (?, ?, 1, 10, 10) "
                      "RETURNING id",
                      {owner, std::string(test)})
                    .last_id;
    db.execute(
        "INSERT INTO reports (invoice_item_id, status, updated_at, created_at, is_duplicate) "
        "VALUES (?, 'Test Pending', '', '', 0)",
        {item});
  }
  for (int k = 0; k < 20; ++k) invoice(plain, "INV-20261024-1" + std::to_string(10 + k));
  auto listed = [](const std::vector<reports::ReportListRow>& rows) {
    std::string out;
    for (const auto& r : rows) out += r.invoice_no.substr(13) + "[" + r.test + "] ";
    return out;
  };
  // As the triggers keep the reports out of order, and as an earlier version's file finds them.
  for (int opening = 0; opening < 2; ++opening) {
    if (opening == 1) {
      env.db->exec_script("DROP TABLE reports_out_of_order; PRAGMA user_version = 0;");
      env.reopen();
    }
    Database& opened = *env.db;
    for (const char* term : {"2024", "024", "20261024", "2024%a", "ward"}) {
      const std::string whole = listed(reports::list_reports(opened, term, "", 0, -1, SearchWay::walk));
      for (auto way : {SearchWay::collect, SearchWay::automatic})
        for (int size : {1, 2, 3, 5}) {
          std::string down;
          std::int64_t key = 0;
          for (;;) {
            auto page = reports::list_reports_before(opened, term, "", key, size, way);
            down += listed(page);
            if (static_cast<int>(page.size()) < size) break;
            key = page.back().id;
          }
          EXPECT_EQ(down, whole) << term << " pages of " << size << " way " << static_cast<int>(way) << " opening "
                                 << opening;
        }
    }
  }
  std::string newest = "00004[Film 2024] 00003[CD Charges] ";
  for (int k = 39; k >= 13; k -= 2) newest += "000" + std::to_string(k) + "[Film 2024] ";
  EXPECT_EQ(listed(reports::list_reports(*env.db, "2024", "", 0, -1, SearchWay::walk)),
            newest + "02024[MRI Brain] 00005[MRI Brain] 00003[MRI Brain] 00002[MRI Brain] 00001[MRI Brain] ");
}
