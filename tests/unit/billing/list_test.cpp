#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "billing/invoice_list.h"
#include "billing/invoices.h"
#include "billing/payments.h"
#include "billing_scene.h"
#include "core/schema.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Four invoices (ids 1 to 4) and one without items (id 5).
struct SearchScene {
  TestEnv env;
  SearchScene() {
    auto ayesha = make_patient(*env.db, "Ayesha Khan");
    auto muller = make_patient(*env.db, "M\xC3\xBCller Zahid");
    make_invoice(*env.db, {.patient_id = ayesha,
                           .invoice_no = "INV-20260314-00001",
                           .items = {{"MRI Brain Plain", 15000}, {"X-Ray Chest PA View", 1500}, {"CD Charges", 300}}});
    make_invoice(*env.db, {.patient_id = muller, .invoice_no = "INV-20260314-00002", .items = {{"MRI-Brain", 9000}}});
    make_invoice(*env.db, {.patient_id = ayesha,
                           .invoice_no = "INV-20260315-00003",
                           .date = "2026-03-15",
                           .items = {{"Ultrasound Abdomen", 3500}}});
    make_invoice(*env.db, {.patient_id = muller,
                           .invoice_no = "INV-20260315-00004",
                           .date = "2026-03-15",
                           .items = {{"CT Scan Brain Plain", 8000}, {"CT 50% Offer", 1}}});
    make_invoice(*env.db,
                 {.patient_id = ayesha, .invoice_no = "INV-20260315-00005", .date = "2026-03-15", .items = {}});
  }
};

std::string listed(const std::vector<billing::InvoiceListRow>& rows) {
  std::string s;
  for (const auto& r : rows) s += r.invoice_no.substr(13) + "[" + r.tests + "] ";
  return s;
}

}  // namespace

TEST(InvoiceSearch, MatchingRules) {
  SearchScene s;
  struct Case {
    const char* search;
    const char* date;
    const char* expected;
  } cases[] = {
      {"", "",
       "00004[CT Scan Brain Plain, CT 50% Offer] 00003[Ultrasound Abdomen] 00002[MRI-Brain] "
       "00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      // Only the tests that matched are listed when only tests matched.
      {"mri", "", "00002[MRI-Brain] 00001[MRI Brain Plain] "},
      {"  xray  ", "", ""},
      {"x-ray", "", "00001[X-Ray Chest PA View] "},
      // A match on the invoice itself lists every test.
      {"20260314", "", "00002[MRI-Brain] 00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      {"ayesha KHAN", "", "00003[Ultrasound Abdomen] 00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      {"mr-000002", "", "00004[CT Scan Brain Plain, CT 50% Offer] 00002[MRI-Brain] "},
      // Letters beyond A to Z match only in their own case.
      {"m\xC3\xBCller", "", "00004[CT Scan Brain Plain, CT 50% Offer] 00002[MRI-Brain] "},
      {"M\xC3\x9CLLER", "", ""},
      // "_" stands for any one character, "%" for any run.
      {"MRI_Brain", "", "00002[MRI-Brain] 00001[MRI Brain Plain] "},
      {"brain%plain", "", "00004[CT Scan Brain Plain] 00001[MRI Brain Plain] "},
      {"50%", "", "00004[CT 50% Offer] "},
      // The date must equal the stored date exactly.
      {"", "2026-03-15", "00004[CT Scan Brain Plain, CT 50% Offer] 00003[Ultrasound Abdomen] "},
      {"", " 2026-03-14 ", "00002[MRI-Brain] 00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      {"", "14/03/2026", ""},
      {"brain", "2026-03-15", "00004[CT Scan Brain Plain] "},
      // The invoice without items is never found, not even by its own number.
      {"00005", "", ""},
      // Whole numbers, and parts of them in any case; a run the index holds but in another order.
      {"INV-20260315-00003", "", "00003[Ultrasound Abdomen] "},
      {"inv-20260314-0000_", "", "00002[MRI-Brain] 00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      {"Mr-000001", "", "00003[Ultrasound Abdomen] 00001[MRI Brain Plain, X-Ray Chest PA View, CD Charges] "},
      {"plain%brain", "", ""},
      {"nothing like it", "", ""},
      // One and two characters, and runs too short for the index between wildcards.
      {"T", "", "00004[CT Scan Brain Plain, CT 50% Offer] 00003[Ultrasound Abdomen] 00001[X-Ray Chest PA View] "},
      {"ct", "", "00004[CT Scan Brain Plain, CT 50% Offer] "},
      {"m_i%b", "", "00002[MRI-Brain] 00001[MRI Brain Plain] "},
      // Beyond A to Z the index folds case but LIKE does not; a quote is only a character.
      {"\xC3\xBCller zahid", "", "00004[CT Scan Brain Plain, CT 50% Offer] 00002[MRI-Brain] "},
      {"\xC3\x9Cller", "", ""},
      {"\"mri", "", ""},
  };
  // Every way of searching (the plain LIKE walk over the newest invoices, collecting the matches
  // through the search index or table by table, and the automatic choice) finds the same rows.
  for (auto way : {SearchWay::walk, SearchWay::collect, SearchWay::automatic})
    for (const auto& c : cases)
      EXPECT_EQ(listed(billing::list_invoices(*s.env.db, c.search, c.date, 0, -1, way)), c.expected)
          << "search '" << c.search << "' date '" << c.date << "' way " << static_cast<int>(way);
  EXPECT_EQ(listed(billing::search_invoices(*s.env.db, "mri")), "00002[MRI-Brain] 00001[MRI Brain Plain] ");
  // The count asked for at the end of the list counts the same rows.
  for (const auto& c : cases) {
    std::string_view rows = c.expected;
    const auto found = std::count(rows.begin(), rows.end(), '[');
    EXPECT_EQ(billing::count_invoices(*s.env.db, c.search, c.date), found)
        << "search '" << c.search << "' date '" << c.date << "'";
    // And a slice at a time, two ids a slice, from the newest down.
    std::int64_t key = 0, counted = 0;
    do {
      auto [slice, next] = billing::count_invoices_step(*s.env.db, c.search, c.date, key, 2);
      counted += slice;
      key = next;
      // The rest at once, from wherever the slices stopped.
      if (key != 0) {
        EXPECT_EQ(counted + billing::count_invoices(*s.env.db, c.search, c.date, key), found) << key;
      }
    } while (key != 0);
    EXPECT_EQ(counted, found) << "in slices: search '" << c.search << "' date '" << c.date << "'";
  }
}

TEST(InvoiceSearch, PagesByKeyGiveEveryRowOnceInOrder) {
  SearchScene s;
  auto& db = *s.env.db;
  for (const char* term : {"", "brain", "ay"}) {
    std::string whole = listed(billing::list_invoices(db, term, ""));
    // Down from the top, and up from the end, two rows a page.
    std::string down, up;
    std::int64_t key = 0;
    for (;;) {
      auto page = billing::list_invoices_before(db, term, "", key, 2);
      down += listed(page);
      if (page.size() < 2) break;
      key = page.back().id;
    }
    key = 0;
    for (;;) {
      auto page = billing::list_invoices_above(db, term, "", key, 2);
      up = listed(page) + up;
      if (page.size() < 2) break;
      key = page.front().id;
    }
    EXPECT_EQ(down, whole) << term;
    EXPECT_EQ(up, whole) << term;
  }
  EXPECT_EQ(billing::count_invoices(db, ""), 4);
  EXPECT_EQ(billing::count_invoices(db, "2026-03-15"), 2);
}

// Pages by key found through the index: a term that the invoice numbers hold in their runs far
// more often than as a whole ("2024" beside "20261024"), an older invoice matched by an item
// added after the newer ones, newer ones matched only by items whose ids are below their
// invoices', one matched by its patient, some without items. Every page size
// gives the rows of the plain walk, in its order.
TEST(InvoiceSearch, PagesThroughTheIndexMatchThePlainWalk) {
  TestEnv env;
  auto& db = *env.db;
  auto plain = make_patient(db, "Sana Iqbal");
  auto named = make_patient(db, "Ward 2024 Annex");
  auto invoice = [&](std::int64_t patient, const char* no) {
    return make_invoice(db, {.patient_id = patient, .invoice_no = no, .items = {{"MRI Brain", 100}}});
  };
  invoice(plain, "INV-20240101-00001");
  invoice(plain, "INV-20241231-00002");
  auto late = invoice(plain, "INV-20251024-00003");
  invoice(plain, "INV-20261024-00004");
  invoice(named, "INV-20260101-00005");
  auto later = invoice(plain, "INV-20261024-00006");
  invoice(plain, "INV-20260103-02024");
  for (int k = 0; k < 20; ++k)
    make_invoice(db, {.patient_id = plain, .invoice_no = "INV-20240808-" + std::to_string(100 + k), .items = {}});
  invoice(plain, "INV-20261024-00012");
  // After the invoices without items each item's id is twenty below its invoice's; only the
  // items find every other one.
  for (int k = 13; k < 40; ++k)
    make_invoice(db, {.patient_id = plain,
                      .invoice_no = (k % 2 ? "INV-20260101-000" : "INV-20261024-000") + std::to_string(k),
                      .items = {{k % 2 ? "Film 2024" : "MRI Brain", 100}}});
  for (auto id : {late, later})
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (?, 'Film 2024', 1, 10, 10)",
        {id});
  for (const char* term : {"2024", "024", "20261024", "2024%a", "ward"}) {
    const std::string whole = listed(billing::list_invoices(db, term, "", 0, -1, SearchWay::walk));
    for (auto way : {SearchWay::collect, SearchWay::automatic})
      for (int size : {1, 2, 3, 5}) {
        std::string down;
        std::int64_t key = 0;
        for (;;) {
          auto page = billing::list_invoices_before(db, term, "", key, size, way);
          down += listed(page);
          if (static_cast<int>(page.size()) < size) break;
          key = page.back().id;
        }
        EXPECT_EQ(down, whole) << term << " pages of " << size << " way " << static_cast<int>(way);
      }
  }
  std::string newest;
  for (int k = 39; k >= 13; k -= 2) newest += "000" + std::to_string(k) + "[Film 2024] ";
  EXPECT_EQ(listed(billing::list_invoices(db, "2024", "", 0, -1, SearchWay::walk)),
            newest +
                "02024[MRI Brain] 00006[Film 2024] 00005[MRI Brain] 00003[Film 2024] 00002[MRI Brain] "
                "00001[MRI Brain] ");
}

// The server's choice of collecting counts a term's texts of every kind, up to the bound.
TEST(InvoiceSearch, RareTermCountsEveryKindOfTextUpToTheBound) {
  SearchScene s;
  struct Case {
    const char* term;
    int texts;
  } cases[] = {{"brain", 3}, {"20260315", 3}, {"ayesha", 1}, {"MR-00000", 2}, {"b%plain", 2}, {"nothing", 0}};
  for (const auto& c : cases) {
    EXPECT_FALSE(server_search_is_rare(*s.env.db, c.term, c.texts)) << c.term;
    EXPECT_TRUE(server_search_is_rare(*s.env.db, c.term, c.texts + 1)) << c.term;
  }
  // Too short for the trigrams: taken as common, whatever its count.
  EXPECT_FALSE(server_search_is_rare(*s.env.db, "ct", 1000));
}

TEST(InvoiceSearch, PagesFollowOneAnother) {
  SearchScene s;
  auto first = billing::list_invoices(*s.env.db, "", "", 0, 3);
  auto rest = billing::list_invoices(*s.env.db, "", "", 3, 3);
  EXPECT_EQ(listed(first).substr(0, 5), "00004");
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].invoice_no, "INV-20260314-00001");
}

TEST(InvoiceList, RowsCarryBalanceAndStatus) {
  TestEnv env;
  auto id = make_invoice(*env.db, {.total = 1000, .paid = 600, .items = {{"Mammography", 1000}}});
  env.db->execute(
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "VALUES (?, '2026-03-14', 'BAD_DEBT_WRITE_OFF', 400, '', '2026-03-14T10:00:00')",
      {id});
  for (const auto& rows : {billing::list_invoices(*env.db, "", ""), billing::recent_invoices(*env.db)}) {
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].adjustments, 400);
    EXPECT_EQ(rows[0].balance, 0);
    EXPECT_EQ(rows[0].status, "Bad Debt");
    EXPECT_EQ(rows[0].patient, "Ayesha Khan");
  }
}

TEST(Dashboard, FiguresOfTheDay) {
  TestEnv env;
  env.clock.set("2026-03-14T18:00:00");
  auto today_patient = make_patient(*env.db, "Today");
  env.db->execute("UPDATE patients SET created_at = '2026-03-14T08:15:00' WHERE id = ?", {today_patient});
  auto yesterday_patient = make_patient(*env.db, "Yesterday");
  env.db->execute("UPDATE patients SET created_at = '2026-03-13T23:59:59' WHERE id = ?", {yesterday_patient});
  make_patient(*env.db, "Later");
  env.db->execute("UPDATE patients SET created_at = '2026-03-15' WHERE name = 'Later'");

  auto yesterday = make_invoice(*env.db, {.date = "2026-03-13", .paid = 100, .items = {{"Mammography", 5000}}});
  make_invoice(*env.db, {.date = "2026-03-14", .paid = 1000, .items = {{"Mammography", 5000}}});
  auto second = make_invoice(*env.db, {.date = "2026-03-14", .paid = 0, .items = {{"CD Charges", 300}}});
  billing::receive_payment(*env.db, yesterday, 900, "Cash");  // today, but on yesterday's invoice
  billing::receive_payment(*env.db, second, 200, "Cash");     // today on today's invoice
  billing::duplicate_invoice(*env.db, second);                // dated today, counted with its total
  const char* statuses[] = {"Printed", "Delivered", "WhatsApp Sent", "Email Sent"};
  auto reports = env.db->q("SELECT id FROM reports ORDER BY id");
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    env.db->execute("UPDATE reports SET status = ? WHERE id = ?", {statuses[i], reports[i].integer(0)});
  make_invoice(*env.db, {.date = "2026-03-12", .items = {{"A", 1}, {"B", 1}}});  // two more pending

  auto f = billing::dashboard_figures(*env.db);
  EXPECT_EQ(f.patients_today, 1);
  EXPECT_EQ(f.billing_today, 5000 + 300 + 300);
  EXPECT_EQ(f.received_today, 1000 + 200);
  EXPECT_EQ(f.reports_pending, 1 + 2);
}

TEST(Dashboard, RecentInvoicesAreTheTwelveNewest) {
  TestEnv env;
  for (int i = 0; i < 13; ++i) make_invoice(*env.db, {});
  auto rows = billing::recent_invoices(*env.db);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.front().id, 13);
  EXPECT_EQ(rows.back().id, 2);
}
