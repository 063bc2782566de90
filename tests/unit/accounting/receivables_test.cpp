/*
 * Checks which invoices count as owed, how old they are, and that the different ways of reading
 * the list agree. Invoices are built with payments and adjustments, then read through receivables,
 * whose order of oldest date first, then order of entry, is the reference for the rest. Totals,
 * day counts and the paged readers are compared with that full list. The date for ageing is passed
 * in as text rather than taken from the clock.
 */
#include "accounting/receivables.h"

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

TEST(Receivables, AgeBands) {
  // Today is 2026-03-14 in every test environment.
  struct Case {
    const char* date;
    int band;
  } cases[] = {{"2026-03-14", 0}, {"2026-02-12", 0}, {"2026-02-11", 1}, {"2026-01-13", 1}, {"2026-01-12", 2},
               {"2025-12-14", 2}, {"2025-12-13", 3}, {"2020-01-01", 3}, {"2026-04-30", 0}};
  // The dates sit on both sides of each limit: 2026-02-12 is 30 days back and still band 0, 02-11
  // is 31 and band 1. Likewise 60 and 61 days, then 90 and 91, part the later bands. A date ahead
  // of today falls in band 0.
  for (const auto& c : cases) EXPECT_EQ(age_band(c.date, "2026-03-14"), c.band) << c.date;
  // The literal is split because a hex escape takes in every hex digit that follows; joined up,
  // the 30 would become part of \x93.
  EXPECT_EQ(band_label(0),
            "0\xE2\x80\x93"
            "30 Days");
  EXPECT_EQ(band_label(3), "90+ Days");
}

TEST(Receivables, OnlyWhatIsStillOwedOldestFirst) {
  TestEnv env;
  auto& db = *env.db;
  auto p = test::make_patient(db, "Sara", "0300-1111111");
  auto newer =
      test::make_invoice(db, {.patient_id = p, .date = "2026-03-10", .items = {{"CT", 8000}}, .with_reports = false});
  auto older_b = test::make_invoice(
      db, {.patient_id = p, .date = "2026-01-01", .paid = 500, .items = {{"X", 1500}}, .with_reports = false});
  auto paid = test::make_invoice(
      db, {.patient_id = p, .date = "2025-11-01", .paid = 1500, .items = {{"X", 1500}}, .with_reports = false});
  // 1500 less 500 paid and 1000 written off leaves nothing owed.
  auto written = test::make_invoice(
      db, {.patient_id = p, .date = "2025-11-01", .paid = 500, .items = {{"X", 1500}}, .with_reports = false});
  test::add_adjustment(db, written, "2025-12-01", 1000);
  // Written off in full, then paid in part: the payment turns the same amount of the write-off back.
  auto turned =
      test::make_invoice(db, {.patient_id = p, .date = "2025-10-01", .items = {{"X", 1000}}, .with_reports = false});
  test::add_adjustment(db, turned, "2025-11-01", 1000);
  db.execute("UPDATE invoices SET paid = 400 WHERE id = ?", {turned});
  // The balance is 1000 - 400 - (1000 - 400) = 0. Without this negative adjustment the invoice
  // would look overpaid by 400.
  test::add_adjustment(db, turned, "2025-12-01", -400);
  // In binary 0.1 + 0.2 - 0.3 is about 5.6e-17, which must not count as a debt.
  auto dust = test::make_invoice(
      db,
      {.patient_id = p, .date = "2025-10-01", .paid = 0.3, .items = {{"X", 0.1}, {"Y", 0.2}}, .with_reports = false});
  // Shares its date with older_b but is entered later, so it tests the order within a day.
  auto same_day =
      test::make_invoice(db, {.patient_id = p, .date = "2026-01-01", .items = {{"MRI", 15000}}, .with_reports = false});
  (void)paid;
  (void)dust;

  auto lines = receivables(db, "2026-03-14");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].invoice_id, older_b);
  EXPECT_EQ(lines[1].invoice_id, same_day);
  EXPECT_EQ(lines[2].invoice_id, newer);
  EXPECT_DOUBLE_EQ(lines[0].balance, 1000);
  EXPECT_EQ(lines[0].band, 2);
  EXPECT_EQ(lines[0].patient, "Sara");
  EXPECT_EQ(lines[0].phone, "0300-1111111");
  // Both invoices of 2026-01-01 are 72 days old, so the 61 to 90 band holds 1000 + 15000.
  EXPECT_EQ(band_totals_line(band_totals(lines)),
            "0\xE2\x80\x93"
            "30 Days: Rs. 8,000   31\xE2\x80\x93"
            "60 Days: Rs. 0   61\xE2\x80\x93"
            "90 Days: Rs. 16,000   90+ Days: Rs. 0");
  auto grouped = receivable_totals(db, "2026-03-14");
  EXPECT_EQ(grouped.bands, band_totals(lines));
  EXPECT_EQ(grouped.lines, 3);
  auto data = receivables_data(lines);
  EXPECT_EQ(data[0], (std::vector<std::string>{"Invoice", "Date", "Patient", "Phone", "Balance", "Age Bucket"}));
  EXPECT_EQ(data[3][4], "8,000");
}

// With nothing owed the table still has its header row and the totals line still shows all four
// bands.
TEST(Receivables, NoneAtAll) {
  TestEnv env;
  auto lines = receivables(*env.db, "2026-03-14");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(receivables_data(lines).size(), 1u);
  EXPECT_EQ(band_totals_line(band_totals(lines)),
            "0\xE2\x80\x93"
            "30 Days: Rs. 0   31\xE2\x80\x93"
            "60 Days: Rs. 0   61\xE2\x80\x93"
            "90 Days: Rs. 0   90+ Days: Rs. 0");
}

// Pages by key across dates shared by several invoices: every line once, in the list's order.
TEST(Receivables, PagesByKeyGiveEveryLineOnce) {
  TestEnv env;
  auto& db = *env.db;
  auto p = test::make_patient(db, "Sara");
  for (const char* d :
       {"2026-01-05", "2026-01-01", "2026-01-05", "2026-01-05", "2026-01-01", "2026-02-01", "2026-01-05"})
    test::make_invoice(db, {.patient_id = p, .date = d, .items = {{"X", 100}}, .with_reports = false});
  // Settled in full on the busiest date, so it must take no place in a page or in that day's
  // count.
  test::make_invoice(
      db, {.patient_id = p, .date = "2026-01-05", .paid = 100, .items = {{"X", 100}}, .with_reports = false});
  std::vector<std::int64_t> whole, paged;
  for (const auto& l : receivables(db, "2026-03-14")) whole.push_back(l.invoice_id);
  // Seven lines are owed: sizes 1 and 7 divide them evenly, so the end shows only as an empty
  // page, while 10 holds them all at once.
  for (int size : {1, 2, 3, 7, 10}) {
    paged.clear();
    std::string date;
    std::int64_t id = 0;
    for (;;) {
      auto page = receivables_after(db, "2026-03-14", date, id, size);
      for (const auto& l : page) paged.push_back(l.invoice_id);
      if (static_cast<int>(page.size()) < size) break;
      // The key needs both parts. With pages of 3 the first page ends on the first of four lines
      // dated 2026-01-05; the date alone would skip or repeat the others.
      date = page.back().invoice_date;
      id = page.back().invoice_id;
    }
    EXPECT_EQ(paged, whole) << "after, page " << size;

    // Backwards from the end, each page in list order.
    paged.clear();
    date.clear();
    id = 0;
    for (;;) {
      auto page = receivables_before(db, "2026-03-14", date, id, size);
      std::vector<std::int64_t> ids;
      for (const auto& l : page) ids.push_back(l.invoice_id);
      // Pages arrive from the end of the list, so each goes in front of those already gathered,
      // and its first line is the key for the next.
      paged.insert(paged.begin(), ids.begin(), ids.end());
      if (static_cast<int>(page.size()) < size) break;
      date = page.front().invoice_date;
      id = page.front().invoice_id;
    }
    EXPECT_EQ(paged, whole) << "before, page " << size;

    paged.clear();
    // Starts beyond the seventh line must add nothing, as happens with size 1 at 7, 8 and 9.
    for (std::int64_t first = 0; first < 10; first += size)
      for (const auto& l : receivables_from(db, "2026-03-14", first, size)) paged.push_back(l.invoice_id);
    EXPECT_EQ(paged, whole) << "from, page " << size;

    // By position through the dates' counts: the same pages, without reading the lines above.
    auto days = receivable_days(db);
    // The dates hold 2, 4 and 1 lines, so position 3 is the second line of 2026-01-05. Positions 7
    // and 8 lie past the end, where both readers must still agree.
    for (std::int64_t first = 0; first < 9; ++first) {
      std::vector<std::int64_t> at, from;
      for (const auto& l : receivables_at(db, "2026-03-14", days, first, size)) at.push_back(l.invoice_id);
      for (const auto& l : receivables_from(db, "2026-03-14", first, size)) from.push_back(l.invoice_id);
      EXPECT_EQ(at, from) << "at " << first << ", page " << size;
    }
  }
  std::int64_t counted = 0;
  for (const auto& day : receivable_days(db)) counted += day.lines;
  // The day counts, the grouped totals and the plain count must each leave out the paid eighth
  // invoice.
  EXPECT_EQ(counted, 7);
  EXPECT_EQ(whole.size(), 7u);
  EXPECT_EQ(receivable_totals(db, "2026-03-14").lines, 7);
  EXPECT_EQ(count_receivables(db), 7);
}
