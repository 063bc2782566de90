/*
 * Checks the account statement of one patient, from choosing the patient to the figures and the
 * refusal to write an empty PDF. statement_lines() gives one line per invoice of that patient,
 * with write-offs summed per invoice; statement_totals() adds the lines up, and
 * statement_summary() and statement_data() turn the results into text. The expected sums depend on
 * each balance being floored at 0 before it is added.
 */
#include "accounting/statements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/error.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
using kelvane::test::TestEnv;

TEST(Statements, PatientsByNameThenRegistration) {
  TestEnv env;
  auto& db = *env.db;
  // Zara is registered first and so takes MR-000001, which is why the first Ali is labelled
  // MR-000002 below. The two patients named Ali show that equal names keep the order of
  // registration.
  auto zara = test::make_patient(db, "Zara");
  auto ali1 = test::make_patient(db, "Ali");
  auto ali2 = test::make_patient(db, "Ali");
  auto list = statement_patients(db);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, ali1);
  EXPECT_EQ(list[1].id, ali2);
  EXPECT_EQ(list[2].id, zara);
  EXPECT_EQ(list[0].label(), "MR-000002 \xE2\x80\x94 Ali");
}

TEST(Statements, LinesCarryTheirOwnInvoiceFigures) {
  TestEnv env;
  auto& db = *env.db;
  auto p = test::make_patient(db);
  // Recorded out of date order; the same date keeps the order of creation.
  auto late =
      test::make_invoice(db, {.patient_id = p, .date = "2026-03-10", .items = {{"MRI", 5000}}, .with_reports = false});
  auto first = test::make_invoice(
      db, {.patient_id = p, .date = "2026-03-01", .paid = 400, .items = {{"CT", 1000}}, .with_reports = false});
  auto second = test::make_invoice(
      db, {.patient_id = p, .date = "2026-03-01", .paid = 1500, .items = {{"X", 1500}}, .with_reports = false});
  test::add_adjustment(db, first, "2026-03-05", 200);  // part written off
  test::add_adjustment(db, late, "2026-03-11", 6000);  // more than owed: the balance floors at 0
  test::add_adjustment(db, late, "2026-03-12", -500);  // a reversal counts against it
  test::make_invoice(db, {.date = "2026-03-01"});      // someone else's

  auto lines = statement_lines(db, p);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].invoice_id, first);
  EXPECT_EQ(lines[1].invoice_id, second);
  EXPECT_EQ(lines[2].invoice_id, late);
  EXPECT_DOUBLE_EQ(lines[0].written_off, 200);
  // 1000 billed less 400 received less 200 written off.
  EXPECT_DOUBLE_EQ(lines[0].balance(), 400);
  EXPECT_DOUBLE_EQ(lines[1].balance(), 0);
  EXPECT_DOUBLE_EQ(lines[2].written_off, 5500);
  // 5000 billed less 5500 written off would be -500; the line shows 0 instead.
  EXPECT_DOUBLE_EQ(lines[2].balance(), 0);

  auto totals = statement_totals(lines);
  // Outstanding is the sum of the floored balances, 400 + 0 + 0. Working it out from the totals,
  // 7,500 - 1,900 - 5,700, would give -100 and let one invoice's excess write-off hide another's
  // debt.
  EXPECT_EQ(statement_summary(totals), "Total Billing: Rs. 7,500    Received: Rs. 1,900    Outstanding: Rs. 400");
  auto data = statement_data(lines);
  // A heading, three invoices and the closing TOTAL row, whose date cell stays empty.
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[0], (std::vector<std::string>{"Date", "Invoice", "Billing", "Received", "Written Off", "Balance"}));
  EXPECT_EQ(data[1], (std::vector<std::string>{"2026-03-01", lines[0].invoice_no, "1,000", "400", "200", "400"}));
  EXPECT_EQ(data[4], (std::vector<std::string>{"", "TOTAL", "7,500", "1,900", "5,700", "400"}));
}

TEST(Statements, NoPdfForAMissingPatientOrOneWithoutInvoices) {
  TestEnv env;
  auto& db = *env.db;
  auto p = test::make_patient(db, "No Invoices");
  // A patient who exists but has no invoices and an id that does not exist are refused alike, by a
  // false result and not by an exception.
  EXPECT_FALSE(patient_statement_pdf(db, env.paths.documents_dir, p));
  EXPECT_FALSE(patient_statement_pdf(db, env.paths.documents_dir, 999));
  EXPECT_FALSE(std::filesystem::exists(env.paths.documents_dir / "Statement_MR-000001.pdf"));
  // The patient can still be looked up and titled without any invoice; the refusal concerns the
  // PDF alone.
  auto patient = statement_patient(db, p);
  ASSERT_TRUE(patient);
  EXPECT_EQ(statement_title(*patient), "Patient Account Statement \xE2\x80\x94 No Invoices (MR-000001)");
}
