/*
 * Fills one database with awkward invoices, payments, write-offs and expenses, then works out the
 * same totals twice and compares them by name. One side asks the program's own accounting
 * functions, the other loops over the stored rows in C++. Both return a map from a spelled-out
 * label to an amount, so the labels built on the two sides must match letter for letter. The test
 * then drops a list of indexes and asks the program again, expecting the figures it gave at first.
 * The fixture must be complete before the first reading, since the later readings are held against
 * the same rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "accounting/financial_summaries.h"
#include "accounting/profit_loss.h"
#include "accounting/receivables.h"
#include "core/money.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;

namespace {

using Figures = std::map<std::string, double>;

// A centre with every kind of money movement: payments in every account and one in no account,
// part and whole payments, overpayment, write-offs whole and in part, reversals, a write-off
// later paid back, decimals, a duplicate, a future date, and invoices in every age band.
void fill_centre(Database& db) {
  auto doctor = test::make_patient(db, "Ayesha Khan");
  // Given a doctor here so that one group in the referring doctors' summary has a name; its
  // invoices are 1, 2, 7 and 10, and the duplicate of invoice 1 joins them.
  db.execute("UPDATE patients SET referring_doctor = 'Dr. Rana' WHERE id = ?", {doctor});
  auto direct = test::make_patient(db, "Bilal");
  auto blank = test::make_patient(db, "Chand");
  // An empty doctor has to land under "Direct" in the summary, which plain_figures spells out by
  // hand.
  db.execute("UPDATE patients SET referring_doctor = '' WHERE id = ?", {blank});
  // One invoice to be made. The rate is the price before the discount, and each adjustment is
  // positive for a write-off and negative for a reversal. The order of the rows matters, because
  // the statements below reach invoices 1 and 4 by id.
  struct Visit {
    std::int64_t patient;
    const char* date;
    double rate, discount, paid;
    const char* method;
    std::vector<double> adjustments;
  } visits[] = {
      {doctor, "2026-03-14", 1500, 0, 1500, "Cash", {}},              // paid in full today
      {doctor, "2026-03-01", 3500, 500, 1000, "Card", {}},            // part paid
      {direct, "2026-02-10", 8000, 0, 0, "Credit", {}},               // unpaid, 31-60 days
      {direct, "2025-12-20", 11000, 0, 3000, "Easypaisa", {8000}},    // written off whole
      {blank, "2025-12-14", 15000, 0, 0, "JazzCash", {5000, -2000}},  // write-off, part reversed
      {blank, "2025-06-01", 20000, 0, 500.25, "Bank Transfer", {}},   // 90+ days, paisa
      {doctor, "2026-01-13", 300.1, 0, 0.2, "cash", {}},              // method in no account
      {direct, "2026-03-20", 500, 0, 0, "Cash", {}},                  // dated after today
      {blank, "2026-02-11", 2500, 3000, 0, "Cash", {}},               // discount above the total
      {doctor, "2026-01-12", 5000, 0, 5000, "Card", {300}},           // paid and written off
  };
  for (const auto& v : visits) {
    // The total stops at zero: a rate of 2,500 with a discount of 3,000 gives 0, not -500, so that
    // invoice owes nothing and adds nothing to income. The item keeps the full rate, so test-wise
    // sales differ from invoice totals wherever there is a discount: invoice 2 sells 3,500 and
    // totals 3,000.
    auto id = test::make_invoice(db, {.patient_id = v.patient,
                                      .date = v.date,
                                      .discount = v.discount,
                                      .total = std::max(0.0, v.rate - v.discount),
                                      .paid = v.paid,
                                      .method = v.method,
                                      .items = {{v.rate > 5000 ? "MRI Brain" : "X-Ray Chest", v.rate}},
                                      .with_reports = false});
    // Dated with the invoice, so a write-off falls in the same period as the invoice it belongs
    // to.
    for (double a : v.adjustments) test::add_adjustment(db, id, v.date, a);
  }
  // A later payment that turns part of a write-off back, and a duplicate of the first invoice.
  test::add_payment(db, 4, "2026-03-02", 1000, "Cash", "INV-4");
  // Balances are worked out from invoices.paid and account figures from the payments rows, so a
  // later payment has to show in both. Invoice 4 still owes nothing afterwards: 11,000 less 4,000
  // paid less 7,000 written off.
  db.execute("UPDATE invoices SET paid = paid + 1000 WHERE id = 4");
  test::add_adjustment(db, 4, "2026-03-02", -1000);
  // The copy gets paid = 0 and no items or payments of its own. It therefore owes 1,500 and counts
  // in income and under its doctor, but adds nothing to test-wise sales or payment methods.
  db.execute(
      "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, payment_method, "
      "notes, created_by, created_at, is_duplicate, duplicate_of) SELECT invoice_no || '-D', patient_id, "
      "invoice_date, subtotal, discount, total, 0, payment_method, notes, created_by, created_at, 1, id "
      "FROM invoices WHERE id = 1");
  // The last row is dated the day before the period that starts on 2026-01-01, so only the widest
  // period takes it in. Its method is "cash" in small letters, which is not the account "Cash".
  for (const auto& [date, amount, method, category] :
       std::vector<std::tuple<const char*, double, const char*, const char*>>{{"2026-03-14", 300, "Cash", "Rent"},
                                                                              {"2026-02-01", 120.5, "Card", ""},
                                                                              {"2026-01-05", 99.99, "Cash", "General"},
                                                                              {"2025-12-31", 50, "cash", "Rent"}})
    test::add_expense_row(db, date, amount, method, category);
  // An opening balance other than zero, so that a total which forgot to add it would differ.
  db.execute("UPDATE financial_accounts SET opening_balance = 2500.5 WHERE name = 'Cash'");
}

// Every total the screens show, by name, as the program computes it.
Figures program_figures(Database& db) {
  Figures f;
  const std::string today = "2026-03-14";
  auto totals = receivable_totals(db, today);
  // These labels are the contract with plain_figures: a new total here needs the same name there,
  // or the size check fails.
  for (int b = 0; b < AGE_BANDS; ++b) f["band " + std::to_string(b)] = totals.bands.at(static_cast<size_t>(b));
  f["receivables"] = static_cast<double>(count_receivables(db));
  // The figures are labelled by the start date alone, so no two periods here may share one. The
  // widest runs past today and takes in the invoice dated 2026-03-20.
  for (const Period& p :
       {Period{"2026-03-01", "2026-03-14"}, Period{"2026-01-01", "2026-03-14"}, Period{"2015-01-01", "2026-12-31"}}) {
    auto pl = profit_loss(db, p);
    f["income " + p.start] = pl.income;
    f["expenses " + p.start] = pl.expenses;
  }
  for (const auto& b : account_balances(db, today)) f["balance " + b.name] = b.balance;
  for (const char* day : {"2026-03-14", "2026-03-02"})
    for (const auto& l : with_openings(closing_movements(db, day), closing_openings(db, day))) {
      f[std::string("closing ") + day + " opening " + l.account] = l.opening;
      f[std::string("closing ") + day + " received " + l.account] = l.received;
      f[std::string("closing ") + day + " expenses " + l.account] = l.expenses;
    }
  // Title and label come from the program, so plain_figures has to repeat the titles and group
  // names as shown.
  for (const auto& s : financial_summaries(db))
    for (const auto& r : s.rows) {
      f[s.title + " count " + r.label] = r.count;
      f[s.title + " amount " + r.label] = r.amount;
    }
  return f;
}

// The same totals summed here row by row from the stored rows, by their definitions.
Figures plain_figures(Database& db) {
  Figures f;
  // Each band starts at zero because the program side names all of them, also one in which nothing
  // is owed.
  for (int b = 0; b < AGE_BANDS; ++b) f["band " + std::to_string(b)] = 0;
  f["receivables"] = 0;
  for (const auto& r : db.q("SELECT id, invoice_date, total, paid FROM invoices")) {
    // The rules for balance and age are called here, not written out again. What ties them to
    // known numbers is the pair of fixed band figures in the test.
    double owed = outstanding_balance(r.real(2), r.real(3), adjustments_sum(db, r.integer(0)));
    // An invoice paid or written off beyond its total is left out and does not lower its band:
    // invoice 10 has 5,000 paid and 300 written off against 5,000.
    if (owed <= 0) continue;
    f["band " + std::to_string(age_band(r.text(1), "2026-03-14"))] += owed;
    f["receivables"] += 1;
  }
  // The same three periods as in program_figures. Dates are compared as text, which works because
  // year, month and day stand in that order at fixed widths.
  for (const std::string start : {"2026-03-01", "2026-01-01", "2015-01-01"}) {
    std::string end = start == "2015-01-01" ? "2026-12-31" : "2026-03-14";
    double income = 0, expenses = 0;
    for (const auto& r : db.q("SELECT invoice_date, total FROM invoices"))
      if (r.text(0) >= start && r.text(0) <= end) income += r.real(1);
    for (const auto& r : db.q("SELECT expense_date, amount FROM expenses"))
      if (r.text(0) >= start && r.text(0) <= end) expenses += r.real(1);
    // Write-offs count as an expense on their own date and reversals take away from it. From
    // 2026-03-01 to 2026-03-14 that is 300 of rent less 1,000 turned back, so expenses are -700.
    for (const auto& r : db.q("SELECT adjustment_date, amount FROM invoice_adjustments"))
      if (r.text(0) >= start && r.text(0) <= end) expenses += r.real(1);
    f["income " + start] = income;
    f["expenses " + start] = expenses;
  }
  for (const auto& a : db.q("SELECT name, opening_balance FROM financial_accounts WHERE active = 1")) {
    double balance = a.real(1);
    // The method must equal the account's name exactly, so rows paid by "cash" reach no account.
    for (const auto& r : db.q("SELECT payment_method, payment_date, amount FROM payments"))
      if (r.text(0) == a.text(0) && r.text(1) <= "2026-03-14") balance += r.real(2);
    for (const auto& r : db.q("SELECT payment_method, expense_date, amount FROM expenses"))
      if (r.text(0) == a.text(0) && r.text(1) <= "2026-03-14") balance -= r.real(2);
    f["balance " + a.text(0)] = balance;
  }
  for (const std::string day : {"2026-03-14", "2026-03-02"})
    for (const auto& a : db.q("SELECT name, opening_balance FROM financial_accounts WHERE active = 1")) {
      double opening = a.real(1), received = 0, spent = 0;
      for (const auto& r : db.q("SELECT payment_method, payment_date, amount FROM payments")) {
        if (r.text(0) != a.text(0)) continue;
        // Earlier rows go into the opening, rows of the day into received or spent, later rows
        // nowhere. The 1,000 paid on 2026-03-02 is received on that day and part of the opening on
        // 2026-03-14.
        if (r.text(1) < day) opening += r.real(2);
        if (r.text(1) == day) received += r.real(2);
      }
      for (const auto& r : db.q("SELECT payment_method, expense_date, amount FROM expenses")) {
        if (r.text(0) != a.text(0)) continue;
        if (r.text(1) < day) opening -= r.real(2);
        if (r.text(1) == day) spent += r.real(2);
      }
      f["closing " + day + " opening " + a.text(0)] = opening;
      f["closing " + day + " received " + a.text(0)] = received;
      f["closing " + day + " expenses " + a.text(0)] = spent;
    }
  for (const auto& r : db.q("SELECT description, qty, amount FROM invoice_items")) {
    // The count adds up quantities, not item rows; a label seen for the first time starts from
    // zero in the map.
    f["Test-wise Sales count " + r.text(0)] += r.real(1);
    f["Test-wise Sales amount " + r.text(0)] += r.real(2);
  }
  for (const auto& r : db.q("SELECT payment_method, amount FROM payments")) {
    f["Payment Methods count " + r.text(0)] += 1;
    f["Payment Methods amount " + r.text(0)] += r.real(1);
  }
  for (const auto& r :
       db.q("SELECT p.referring_doctor, i.total FROM invoices i JOIN patients p ON p.id = i.patient_id")) {
    std::string doctor = r.text(0).empty() ? "Direct" : r.text(0);
    f["Referring Doctors count " + doctor] += 1;
    f["Referring Doctors amount " + doctor] += r.real(1);
  }
  return f;
}

// With equal sizes and every wanted name found, neither side can hold a name the other lacks.
// Amounts are rounded to whole paisa first, because adding doubles in another order may change
// their last digits.
void expect_same_to_the_paisa(const Figures& got, const Figures& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (const auto& [name, value] : want) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << what << ": " << name;
    EXPECT_EQ(std::llround(it->second * 100), std::llround(value * 100)) << what << ": " << name;
  }
}

}  // namespace

// The totals read through the indexes made for them are the totals of the rows: the same as the
// rows summed one by one, and the same as the plans without those indexes gave.
TEST(TotalsAgreement, IndexedTotalsMatchTheRowsToThePaisa) {
  test::TestEnv env;
  Database& db = *env.db;
  fill_centre(db);
  Figures indexed = program_figures(db);
  expect_same_to_the_paisa(indexed, plain_figures(db), "row by row");
  EXPECT_EQ(std::llround(indexed.at("band 2") * 100), 1200000);  // 15,000 less 5,000 written off, 2,000 back
  EXPECT_EQ(std::llround(indexed.at("band 3") * 100), 1949975);  // 20,000 less 500.25
  // Comes to 4,600.51. The expense of 50 and the payment of 0.2 made by "cash" are not in it.
  EXPECT_DOUBLE_EQ(indexed.at("balance Cash"), 2500.5 + 1500 + 1000 - 300 - 99.99);
  // SQLite reports an error for DROP INDEX on a name that does not exist, so an index renamed in
  // the schema has to be renamed here too.
  for (const char* index :
       {"idx_invoices_date_total", "idx_invoice_items_description", "idx_invoices_patient_total",
        "idx_payments_method_date", "idx_expenses_method_date", "idx_adjustments_date", "idx_invoices_patient_balance"})
    db.exec_script(std::string("DROP INDEX ") + index);
  expect_same_to_the_paisa(program_figures(db), indexed, "without the indexes");
}
