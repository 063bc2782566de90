#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <limits>
#include <memory>

#include "accounting/chart_figures.h"
#include "accounting/receivables.h"
#include "accounting/report_charts.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/billing/billing_screens.h"
#include "app/widgets/bar_chart.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

const char* RECEIVABLES_TITLE = "Accounts Receivable / Aging";
const char* RECEIVABLES_PREFIX = "Receivables_Aging";

struct ReceivablesScreen {
  ReportState state;
};

RecordRow receivable_row(const accounting::Receivable& r) {
  return {r.invoice_id,
          {qs(r.invoice_no), qs(r.invoice_date), qs(r.patient), qs(r.phone), qs(money_text(r.balance)),
           qs(accounting::band_label(r.band))},
          {},
          {}};
}

std::vector<RecordRow> receivable_rows(const std::vector<accounting::Receivable>& lines) {
  std::vector<RecordRow> rows;
  rows.reserve(lines.size());
  for (const auto& r : lines) rows.push_back(receivable_row(r));
  return rows;
}

std::string date_of(const RecordRow* row) {
  return row && row->cells.size() > 1 ? row->cells[1].toStdString() : std::string();
}

std::string days_before(const std::string& today, int days) {
  return QDate::fromString(qs(today), Qt::ISODate).addDays(-days).toString(Qt::ISODate).toStdString();
}

// The lines of one age band, in list order. The bands are runs of invoice dates, the youngest
// (future dates too) at the end of the list, so the list read by key from the band's first date
// and cut where another band begins is the band.
std::vector<accounting::Receivable> in_band(std::vector<accounting::Receivable> lines, int band) {
  std::erase_if(lines, [band](const accounting::Receivable& r) { return r.band != band; });
  return lines;
}

// The key just ahead of the band's first line, as (date, id) of receivables_after: after every
// line of the day before its oldest date. The oldest band starts the list.
std::pair<std::string, std::int64_t> before_band(const std::string& today, int band) {
  if (band == accounting::AGE_BANDS - 1) return {"", 0};
  return {days_before(today, 30 * (band + 1) + 1), std::numeric_limits<std::int64_t>::max()};
}

// The key just after the band's last line, as (date, id) of receivables_before: ahead of every
// line of its youngest date's next day. The youngest band ends the list.
std::pair<std::string, std::int64_t> after_band(const std::string& today, int band) {
  if (band == 0) return {"", 0};
  return {days_before(today, 30 * band), 1};
}

}  // namespace

void AccountingScreens::show_receivables() {
  clear("Accounts Receivable / Outstanding Aging");
  auto s = std::make_shared<ReceivablesScreen>();
  std::string today = clock().today_text();
  s->state = {{today, today}};

  // Above the list: what is owed in each band; a bar clicked lists that band's invoices.
  auto* chart = new BarChart(BarChart::Shape::columns);
  chart->setObjectName("agingChart");
  chart->setAccessibleName("Owed by age");
  chart->set_waiting_text(calculating_text());
  chart->set_empty_text("No outstanding balances.");
  chart->set_clickable(true);
  chart->setFixedHeight(170);
  content_layout()->addWidget(chart);
  content_layout()->addSpacing(8);
  auto* table = tree({{"invoice", "Invoice"},
                      {"date", "Date"},
                      {"patient", "Patient"},
                      {"phone", "Phone"},
                      {"balance", "Balance"},
                      {"band", "Age Bucket"}},
                     {{"patient", 200}});
  table->setObjectName("receivablesTable");
  table->set_empty_text("No outstanding balances.");
  // The rows are read by key around the rows shown. Counting the open invoices costs more than
  // the first page, so the list learns its length right after the screen is up; from then on
  // Ctrl+End reads the last rows rather than every row above them. The totals line and the chart
  // come from one grouped query, before the count: they are what the screen is opened for.
  // A jump far into the list (a drag of the scroll bar) finds its rows through the dates' counts,
  // which come with the count from the reading thread.
  auto days = std::make_shared<std::vector<accounting::ReceivableDay>>();
  // The whole list, or the lines of one band (a bar of the chart clicked).
  auto show_lines = [this, today, days, table = QPointer<RecordTable>(table)](int band) {
    if (!table) return;
    KeyedRows source;
    if (band < 0) {
      source.after = [this, today](const RecordRow* row, int limit) {
        return receivable_rows(accounting::receivables_after(db(), today, date_of(row), row ? row->id : 0, limit));
      };
      source.before = [this, today](const RecordRow* row, int limit) {
        return receivable_rows(accounting::receivables_before(db(), today, date_of(row), row ? row->id : 0, limit));
      };
      source.from_position = [this, today, days](std::int64_t first, int limit) {
        if (days->empty()) return receivable_rows(accounting::receivables_from(db(), today, first, limit));
        return receivable_rows(accounting::receivables_at(db(), today, *days, first, limit));
      };
    } else {
      source.after = [this, today, band](const RecordRow* row, int limit) {
        auto [date, id] = row ? std::pair{date_of(row), row->id} : before_band(today, band);
        return receivable_rows(in_band(accounting::receivables_after(db(), today, date, id, limit), band));
      };
      source.before = [this, today, band](const RecordRow* row, int limit) {
        auto [date, id] = row ? std::pair{date_of(row), row->id} : after_band(today, band);
        return receivable_rows(in_band(accounting::receivables_before(db(), today, date, id, limit), band));
      };
      source.from_position = [this, today, days, band](std::int64_t first, int limit) {
        std::vector<accounting::ReceivableDay> band_days;
        for (const auto& day : *days)
          if (accounting::age_band(day.date, today) == band) band_days.push_back(day);
        return receivable_rows(in_band(accounting::receivables_at(db(), today, band_days, first, limit), band));
      };
    }
    table->records()->set_source(std::move(source));
    if (days->empty()) return;
    std::int64_t n = 0;
    for (const auto& day : *days)
      if (band < 0 || accounting::age_band(day.date, today) == band) n += day.lines;
    table->records()->learn_count(n);
  };
  auto chosen = std::make_shared<int>(-1);
  show_lines(-1);

  auto* totals = add_summary_line(app_, content_layout(), 11);
  totals->setObjectName("bandTotals");
  QPalette normal = totals->palette();
  QPalette muted = normal;
  muted.setColor(QPalette::WindowText, normal.color(QPalette::PlaceholderText));
  totals->setPalette(muted);
  totals->setText(calculating_text());
  app_.read_later(
      "receivables:totals", [today](Database& reader) { return accounting::receivable_totals(reader, today); },
      [line = QPointer<QLabel>(totals), chart = QPointer<BarChart>(chart), normal](accounting::ReceivableTotals t) {
        if (line) {
          line->setPalette(normal);
          line->setText(qs(accounting::band_totals_line(t.bands)));
        }
        if (!chart) return;
        QStringList labels;
        ChartSeries owed{"Owed", owed_colour(), {}};
        for (const auto& bar : accounting::aging_bars(t)) {
          labels << qs(bar.label);
          owed.values.push_back(bar.amount);
        }
        chart->set_figures(labels, {owed});
      });
  app_.read_later(
      "receivables:count", [](Database& reader) { return accounting::receivable_days(reader); },
      [table = QPointer<RecordTable>(table), days, chosen, today](std::vector<accounting::ReceivableDay> read) {
        *days = std::move(read);
        std::int64_t n = 0;
        for (const auto& day : *days)
          if (*chosen < 0 || accounting::age_band(day.date, today) == *chosen) n += day.lines;
        if (table) table->records()->learn_count(n);
      });
  // A bar clicked lists its band's invoices; clicked again, every invoice.
  connect(chart, &BarChart::bar_clicked, this, [chart, chosen, show_lines](int band) {
    *chosen = band == *chosen ? -1 : band;
    chart->set_chosen(*chosen);
    show_lines(*chosen);
  });

  auto* row = add_button_row(app_, 0);
  // The row is checked here too, so that the refusal is the same whatever the invoice actions ask.
  add_button(app_, row, "Write Off Bad Debt", [this, table] {
    if (selected_id(table)) app_.billing_screens().write_off_bad_debt(table, [this] { show_receivables(); });
  });
  add_button(
      app_, row, "Receive Payment",
      [this, table] {
        if (selected_id(table)) app_.billing_screens().receive_payment(table);
      },
      6);
  row->addStretch(1);
  auto print = add_report_outputs(
      app_, row, RECEIVABLES_TITLE, RECEIVABLES_PREFIX, [s] { return s->state; },
      [today] {
        return ReportRows([today](Database& reader) { return accounting::receivables_content(reader, today); });
      });
  connect(table, &RecordTable::row_activated, this, [this, table](std::int64_t, int) {
    run_action([this, table] { app_.billing_screens().open_selected_invoice(table); });
  });
  current_print_action = print;
}

}  // namespace kelvane::app
