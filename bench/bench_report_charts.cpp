// The report PDFs that carry a chart, each written with and without it on a centre file: the
// cash book and the profit and loss for a period, the receivables as of its last day. Median of
// three runs, reading the figures included. Usage: bench_report_charts FILE.db START END (a copy:
// the file is upgraded when it is opened). The PDFs are left in bench-report-charts in the
// temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "accounting/profit_loss.h"
#include "accounting/receivables.h"
#include "accounting/report_charts.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE.db START END\n", argv[0]);
    return 2;
  }
  auto dir = std::filesystem::temp_directory_path() / "bench-report-charts";
  std::filesystem::create_directories(dir);
  KeyFileSecretStore secrets(dir / "settings.key");
  SystemClock clock;
  Database db(argv[1], clock, secrets, dir);
  const Period period{argv[2], argv[3]};
  const std::string today = period.end;
  std::filesystem::path pdf;
  auto size_kb = [&pdf] { return static_cast<double>(std::filesystem::file_size(pdf)) / 1024; };
  std::printf("period %s to %s\n", period.start.c_str(), period.end.c_str());
  std::printf("%-16s %10s %12s %12s %8s %10s %10s\n", "report", "table ms", "+ chart ms", "chart alone", "rows",
              "table KB", "chart KB");

  auto row = [&](const char* name, const std::function<documents::ReportContent()>& table,
                 const std::function<documents::ReportContent()>& charted,
                 const std::function<documents::Chart()>& chart_only) {
    // Each report is left in the folder as written with its chart, to be looked at.
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');
    pdf = dir / (file + ".pdf");
    size_t rows = 0;
    double plain_kb = 0, chart_kb = 0;
    double plain = median_ms([&] {
      auto c = table();
      rows = c.table.size() - 1;
      documents::simple_pdf(db, pdf, name, c.table);
    });
    plain_kb = size_kb();
    double with_chart = median_ms([&] {
      auto c = charted();
      documents::simple_pdf(db, pdf, name, c.table, c.chart);
    });
    chart_kb = size_kb();
    // The chart's own share: its figures read on their own and drawn above an empty table.
    double alone = median_ms([&] { documents::simple_pdf(db, dir / "chart_alone.pdf", name, {{"-"}}, chart_only()); });
    std::printf("%-16s %10.1f %12.1f %12.1f %8zu %10.0f %10.0f\n", name, plain, with_chart, alone, rows, plain_kb,
                chart_kb);
  };
  row(
      "cash book", [&] { return documents::ReportContent(cashbook_data(cash_entries(db, period))); },
      [&] { return cashbook_content(db, period); }, [&] { return cash_chart(cash_figures(db, period)); });
  row(
      "profit and loss", [&] { return documents::ReportContent(pl_data(profit_loss(db, period))); },
      [&] { return pl_content(profit_loss(db, period)); },
      [&] { return expense_chart(expense_category_bars(profit_loss(db, period))); });
  row(
      "receivables", [&] { return documents::ReportContent(receivables_data(receivables(db, today))); },
      [&] { return receivables_content(db, today); }, [&] { return aging_chart(aging_bars(db, today)); });
  return 0;
}
