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

using namespace kelvane;
using namespace kelvane::accounting;

namespace {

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
  auto dir = std::filesystem::temp_directory_path() / "bench-chart-figures";
  std::filesystem::create_directories(dir);
  KeyFileSecretStore secrets(dir / "settings.key");
  SystemClock clock;
  auto t0 = std::chrono::steady_clock::now();
  Database db(file, clock, secrets, dir);
  std::printf("opening (and preparing on the first start): %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());

  auto first = db.one("SELECT MIN(invoice_date) FROM invoices")->text(0);
  auto today = db.one("SELECT MAX(invoice_date) FROM invoices")->text(0);
  Period ten_years{first, today};
  std::printf("period %s to %s, %d months\n", first.c_str(), today.c_str(), months_touched(ten_years));

  const Params period{ten_years.start, ten_years.end};
  plan(db, "received per day",
       "SELECT payment_date, SUM(amount) FROM payments WHERE payment_date BETWEEN ? AND ? GROUP BY payment_date",
       period);
  plan(db, "expenses per day",
       "SELECT expense_date, SUM(amount) FROM expenses WHERE expense_date BETWEEN ? AND ? GROUP BY expense_date",
       period);
  plan(db, "Dashboard days",
       "SELECT invoice_date, SUM(paid) FROM invoices WHERE invoice_date BETWEEN ? AND ? GROUP BY invoice_date",
       {today, today});

  CashFigures cash;
  ProfitLoss pl;
  std::vector<ChartBar> categories, aging, days;
  std::printf("\n| figure | median of 3 | result |\n|---|---|---|\n");
  double t = median_ms([&] { cash = cash_figures(db, ten_years); });
  std::printf("| income and expenses per group (cash_figures) | %.1f ms | %zu groups |\n", t, cash.groups.size());
  t = median_ms([&] { pl = profit_loss(db, ten_years); });
  double t_bars = median_ms([&] { categories = expense_category_bars(pl); });
  std::printf("| expenses by category (profit_loss + expense_category_bars) | %.1f ms + %.3f ms | %zu bars |\n", t,
              t_bars, categories.size());
  t = median_ms([&] { aging = aging_bars(db, today); });
  std::printf("| owed per age band (aging_bars over receivable_totals) | %.1f ms | %zu bars |\n", t, aging.size());
  t = median_ms([&] { days = received_by_day(db, today); });
  std::printf("| Dashboard's last 30 days (received_by_day) | %.1f ms | %zu days |\n", t, days.size());
  return 0;
}
