// The figures of the charts on a centre file: each query's plan and the median of three runs of
// each figure, over the longest period a screen offers (the file's first to its last invoice
// date, ten years on the ten-year centre). Usage: bench_chart_figures FILE.db (a copy: the file
// is upgraded when it is opened).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/chart_figures.h"
#include "accounting/profit_loss.h"
#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "core/money.h"

using namespace kelvane;
using namespace kelvane::accounting;

namespace {

// Runs the work three times and takes the middle time, so one slow run, such as a first one with
// cold caches, does not count: 90, 12 and 14 ms give 14. What the work stores in captured
// variables is left from the last run.
double median_ms(const std::function<void()>& run) {
  std::vector<double> times;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// Prints how SQLite would carry out a statement without running it. Column 3 of each plan row is
// the readable detail; the ones before it are node numbers.
void plan(Database& db, const char* what, const std::string& sql, const Params& params) {
  std::printf("plan of %s:\n", what);
  for (const auto& r : db.q("EXPLAIN QUERY PLAN " + sql, params)) std::printf("    %s\n", r.text(3).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.db\n", argv[0]);
    return 2;
  }
  std::filesystem::path file = argv[1];
  // A fixed name, so the key file is found again by later runs. The same folder is handed to the
  // database below, keeping the run's side files away from FILE.db.
  auto dir = std::filesystem::temp_directory_path() / "bench-chart-figures";
  std::filesystem::create_directories(dir);
  KeyFileSecretStore secrets(dir / "settings.key");
  SystemClock clock;
  auto t0 = std::chrono::steady_clock::now();
  Database db(file, clock, secrets, dir);
  std::printf("opening (and preparing on the first start): %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());

  // MIN and MAX without GROUP BY yield one row even from an empty table, so there is a row to
  // dereference. Taking the last invoice date as today keeps the figures independent of the day
  // the benchmark is run.
  auto first = db.one("SELECT MIN(invoice_date) FROM invoices")->text(0);
  auto today = db.one("SELECT MAX(invoice_date) FROM invoices")->text(0);
  Period ten_years{first, today};
  std::printf("period %s to %s, %d months\n", first.c_str(), today.c_str(), months_touched(ten_years));

  const Params period{ten_years.start, ten_years.end};
  // Steps from one method to the next larger one instead of reading every payment, which pays off
  // with an index on the method. With Card and Cash the steps are Card, Cash, NULL; the NULL ends
  // the recursion and the outer WHERE drops it.
  plan(db, "payment methods",
       "WITH RECURSIVE m(method) AS (SELECT MIN(payment_method) FROM payments UNION ALL"
       " SELECT (SELECT MIN(payment_method) FROM payments WHERE payment_method > m.method)"
       " FROM m WHERE m.method IS NOT NULL) SELECT method FROM m WHERE method IS NOT NULL",
       {});
  // The end date is exclusive here, unlike in the BETWEEN queries. Only the plan is printed, so no
  // sum depends on that last day.
  plan(db, "received per method and group",
       "SELECT SUM(amount), COUNT(*) FROM payments WHERE payment_method = ? AND payment_date >= ? AND payment_date < ?",
       {"Cash", ten_years.start, ten_years.end});
  plan(db, "expenses per day",
       "SELECT expense_date, SUM(amount) FROM expenses WHERE expense_date BETWEEN ? AND ? GROUP BY expense_date",
       period);
  plan(db, "profit and loss: income", "SELECT COALESCE(SUM(total), 0) FROM invoices WHERE invoice_date BETWEEN ? AND ?",
       period);
  plan(db, "profit and loss: categories",
       "SELECT COALESCE(NULLIF(category, ''), 'General') AS cat, SUM(amount) AS total FROM expenses WHERE expense_date "
       "BETWEEN ? AND ? GROUP BY cat ORDER BY total DESC, cat",
       period);
  plan(db, "profit and loss: bad debt",
       "SELECT COALESCE(SUM(amount), 0) FROM invoice_adjustments WHERE adjustment_date BETWEEN ? AND ?", period);
  // INDEXED BY makes SQLite refuse the statement when it cannot use that index, so a missing index
  // shows up as an error, not as a slow plan. Adjustments are summed per invoice before the join;
  // otherwise an invoice with two of them would be counted twice. The owed test is applied first
  // without adjustments, then again with them: 5000 less 2000 paid is 3000, less 1000 written off
  // is 2000.
  plan(db, "owed per invoice date (receivable_totals)",
       "SELECT invoice_date, SUM(total - paid - adj), COUNT(*) FROM ( SELECT i.invoice_date, i.total, i.paid, "
       "COALESCE(a.s, 0) AS adj FROM invoices i INDEXED BY idx_invoices_open LEFT JOIN (SELECT invoice_id, "
       "SUM(amount) AS s FROM invoice_adjustments GROUP BY invoice_id) a ON a.invoice_id = i.id WHERE " +
           owed_sql("i.total - i.paid") + ") WHERE " + owed_sql("total - paid - adj") +
           " GROUP BY invoice_date ORDER BY invoice_date",
       {});
  plan(db, "Dashboard days",
       "SELECT invoice_date, SUM(paid) FROM invoices WHERE invoice_date BETWEEN ? AND ? GROUP BY invoice_date",
       {today, today});

  // Declared outside the timed work so that the sizes can be printed after the last run.
  CashFigures cash;
  ProfitLoss pl;
  std::vector<ChartBar> categories, aging, days;
  std::printf("\n| figure | median of 3 | result |\n|---|---|---|\n");
  double t = median_ms([&] { cash = cash_figures(db, ten_years); });
  std::printf("| income and expenses per group (cash_figures) | %.1f ms | %zu groups |\n", t, cash.groups.size());
  // These two periods are fixed dates, not taken from the file: 24 months here and 32 quarters
  // below. "By month" and "by quarter" are plain text in the printed lines and have to be changed
  // by hand if cash_figures groups differently.
  Period two_years{"2025-01-01", "2026-12-31"};
  t = median_ms([&] { cash = cash_figures(db, two_years); });
  std::printf("| the same over 24 months, by month | %.1f ms | %zu groups |\n", t, cash.groups.size());
  Period eight_years{"2019-01-01", "2026-12-31"};
  t = median_ms([&] { cash = cash_figures(db, eight_years); });
  std::printf("| the same over 8 years, by quarter | %.1f ms | %zu groups |\n", t, cash.groups.size());
  t = median_ms([&] { pl = profit_loss(db, ten_years); });
  // Works on the pl left by the runs above, so it has to come after them. It is given no database,
  // which is why its time is shown apart and to a thousandth of a millisecond.
  double t_bars = median_ms([&] { categories = expense_category_bars(pl); });
  std::printf("| expenses by category (profit_loss + expense_category_bars) | %.1f ms + %.3f ms | %zu bars |\n", t,
              t_bars, categories.size());
  t = median_ms([&] { aging = aging_bars(db, today); });
  std::printf("| owed per age band (aging_bars over receivable_totals) | %.1f ms | %zu bars |\n", t, aging.size());
  t = median_ms([&] { days = received_by_day(db, today); });
  std::printf("| Dashboard's last 30 days (received_by_day) | %.1f ms | %zu days |\n", t, days.size());
  return 0;
}
