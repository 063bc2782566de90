// The charts of Financial Reports, Profit & Loss, Receivables / Aging and the Dashboard, read as
// a screen reader or a test reads them (their series and labels) and held against the tables
// and cards beside them, on a small centre with money in every place a chart looks.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <map>

#include "app/widgets/bar_chart.h"
#include "app/widgets/record_table.h"
#include "core/formats.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"
#include "support/ledger_fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
using app::BarChart;

namespace {

const QString CALCULATING = QString::fromUtf8("Calculating\xE2\x80\xA6");

template <class W>
W* live(GuiHarness& h, const QString& name) {
  for (auto* w : h.app().content_area()->findChildren<W*>(name))
    if (w->isVisibleTo(h.app().content_area())) return w;
  return nullptr;
}

// The chart of that name just built, before the event loop has run (and so before it shows):
// the one not hidden by the screen left.
BarChart* just_built(GuiHarness& h, const QString& name) {
  for (auto* w : h.app().content_area()->findChildren<BarChart*>(name))
    if (!w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return w;
  return nullptr;
}

// The chart of that name once its figures are in.
BarChart* chart_in(GuiHarness& h, const QString& name) {
  BarChart* chart = nullptr;
  bool in = QTest::qWaitFor(
      [&] {
        h.settle();
        chart = live<BarChart>(h, name);
        return chart && chart->has_figures();
      },
      10000);
  if (!in) ADD_FAILURE() << name.toStdString() << " has no figures";
  return in ? chart : nullptr;
}

QString money(double v) { return QString::fromStdString(money_text(v)); }

std::vector<QString> shown(const std::vector<double>& values) {
  std::vector<QString> out;
  for (double v : values) out.push_back(money(v));
  return out;
}

std::vector<QString> column(app::RecordTable* t, const QString& key) {
  std::vector<QString> out;
  for (int r = 0; r < t->row_count(); ++r) out.push_back(t->cell(r, key));
  return out;
}

double amount_of(const QString& cell) { return QString(cell).remove(',').remove("Rs. ").toDouble(); }

// What hovering over a bar shows.
QString hover(BarChart* chart, int index) {
  chart->window()->show();
  QPoint at = chart->centre_of(index);
  QHelpEvent e(QEvent::ToolTip, at, chart->mapToGlobal(at));
  QApplication::sendEvent(chart, &e);
  return QToolTip::text();
}

// Today is 2026-03-14. One open invoice in each age band and one paid in full; payments on the
// invoices' days and later; expenses of eleven categories this month, one typed in Urdu and one
// without a category; a write-off this month.
void small_centre(GuiHarness& h) {
  auto p = make_patient(h.db(), "Sara", "0300-1111111");
  auto q = make_patient(h.db(), QString::fromUtf8("\xD8\xB3\xD8\xA7\xD8\xB1\xDB\x81").toStdString());
  struct Open {
    const char* date;
    double total, paid;
    std::int64_t patient;
  };
  for (const Open& o :
       {Open{"2026-03-10", 4000, 1000, p}, Open{"2026-03-14", 2500, 500, q}, Open{"2026-02-01", 6000, 2000, p},
        Open{"2026-01-01", 9000, 0, q}, Open{"2025-11-01", 15000, 5000, p}, Open{"2026-03-12", 3000, 3000, q}})
    make_invoice(
        h.db(),
        {.patient_id = o.patient, .date = o.date, .paid = o.paid, .items = {{"MRI", o.total}}, .with_reports = false});
  // A later payment on the February invoice, written off in part this month.
  auto feb = h.db().one("SELECT id FROM invoices WHERE invoice_date = '2026-02-01'")->integer(0);
  add_payment(h.db(), feb, "2026-03-05", 1000, "Card");
  h.db().execute("UPDATE invoices SET paid = paid + 1000 WHERE id = ?", {feb});
  add_adjustment(h.db(), feb, "2026-03-06", 700);
  const std::pair<const char*, double> spent[] = {{"Salaries", 30000},
                                                  {"Rent", 20000},
                                                  {"Film", 9000},
                                                  {"Power", 8000},
                                                  {"Repairs", 7000},
                                                  {"Water", 600},
                                                  {"\xDA\x86\xD8\xA7\xD8\xA6\xDB\x92", 500},
                                                  {"Fuel", 400},
                                                  {"Paper", 300},
                                                  {"", 200},
                                                  {"Ink", 100}};
  for (const auto& [category, amount] : spent) add_expense_row(h.db(), "2026-03-03", amount, "Cash", category);
  add_expense_row(h.db(), "2026-01-20", 5000, "Cash", "Rent");
}

}  // namespace

TEST(ProfitLossChart, BarsAreTheTableRowsWithTheRestAsOther) {
  GuiHarness h;
  small_centre(h);
  h.app().show_profit_loss();
  BarChart* chart = chart_in(h, "plChart");
  ASSERT_TRUE(chart);
  auto* table = live<app::RecordTable>(h, "plCategories");
  ASSERT_TRUE(table);
  // Twelve rows: eleven categories ("General" for the blank one) and the bad debt, last.
  auto categories = column(table, "category");
  auto amounts = column(table, "amount");
  ASSERT_EQ(categories.size(), 12u);
  ASSERT_EQ(categories.back(), "Bad Debt Expense");
  // The eight largest by name, the three smallest as "Other", the bad debt last.
  ASSERT_EQ(chart->labels().size(), 10);
  ASSERT_EQ(chart->bars().size(), 1u);
  const auto values = shown(chart->bars()[0].values);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(chart->labels()[k], categories[static_cast<size_t>(k)]);
    EXPECT_EQ(values[static_cast<size_t>(k)], amounts[static_cast<size_t>(k)]);
  }
  double rest = 0;
  for (size_t k = 8; k < 11; ++k) rest += amount_of(amounts[k]);
  EXPECT_EQ(chart->labels()[8], "Other");
  EXPECT_EQ(values[8], money(rest));
  EXPECT_EQ(chart->labels()[9], "Bad Debt Expense");
  EXPECT_EQ(values[9], amounts[11]);
  // Largest first, and the exact figure in the money format on hover.
  EXPECT_EQ(chart->labels()[0], "Salaries");
  EXPECT_EQ(hover(chart, 0), "Salaries\nExpenses: Rs. 30,000");
  EXPECT_TRUE(chart->accessibleDescription().contains("Other: Expenses: Rs. 600"));

  // A day without expenses says so rather than drawing an empty frame.
  h.click("Daily");
  chart = chart_in(h, "plChart");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(chart->shows_empty());
  EXPECT_EQ(chart->shown_text(), "No expenses in this period.");
  EXPECT_EQ(chart->accessibleDescription(), "No expenses in this period.");
}

TEST(AgingChart, BarsAreTheBandsOfTheListAndAClickListsOneBand) {
  GuiHarness h;
  small_centre(h);
  h.app().show_receivables();
  BarChart* chart = chart_in(h, "agingChart");
  ASSERT_TRUE(chart);
  auto* table = live<app::RecordTable>(h, "receivablesTable");
  ASSERT_TRUE(table);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->row_count() == 5; }, 5000)) << table->row_count();
  std::map<QString, double> per_band;
  for (int r = 0; r < table->row_count(); ++r) per_band[table->cell(r, "band")] += amount_of(table->cell(r, "balance"));
  ASSERT_EQ(chart->labels().size(), 4);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(chart->labels()[k].toStdString());
    EXPECT_EQ(money(chart->bars()[0].values[static_cast<size_t>(k)]), money(per_band[chart->labels()[k]]));
    EXPECT_GT(chart->bars()[0].values[static_cast<size_t>(k)], 0);
  }
  EXPECT_EQ(chart->labels()[3], "90+ Days");
  EXPECT_EQ(hover(chart, 3), "90+ Days\nOwed: Rs. 10,000");

  // Each bar clicked lists that band's invoices alone; the same bar again, every invoice.
  const std::vector<int> lines_in_band = {2, 1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->centre_of(k));
    h.settle();
    EXPECT_EQ(chart->chosen(), k);
    EXPECT_EQ(table->row_count(), lines_in_band[static_cast<size_t>(k)]);
    for (int r = 0; r < table->row_count(); ++r) EXPECT_EQ(table->cell(r, "band"), chart->labels()[k]);
  }
  QTest::mouseClick(chart, Qt::LeftButton, {}, chart->centre_of(3));
  h.settle();
  EXPECT_EQ(chart->chosen(), -1);
  EXPECT_EQ(table->row_count(), 5);
  // From the keyboard: the first bar marked by an arrow, chosen by Enter.
  chart->setFocus();
  QTest::keyClick(chart, Qt::Key_Right);
  QTest::keyClick(chart, Qt::Key_Return);
  h.settle();
  EXPECT_EQ(chart->chosen(), 0);
  EXPECT_EQ(table->row_count(), 2);
}

TEST(AgingChart, NothingOwedSaysSo) {
  GuiHarness h;
  make_invoice(h.db(), {.date = "2026-03-01", .paid = 1500, .with_reports = false});
  h.app().show_receivables();
  BarChart* chart = chart_in(h, "agingChart");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(chart->shows_empty());
  EXPECT_EQ(chart->shown_text(), "No outstanding balances.");
}

TEST(CashChart, MonthsOfThePeriodWithTheNetAndLongPeriodsByQuarter) {
  GuiHarness h;
  small_centre(h);
  h.app().show_financial_reports();
  // While the figures are read the chart says so.
  auto* waiting = just_built(h, "cashChart");
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->has_figures());
  EXPECT_EQ(waiting->shown_text(), CALCULATING);
  BarChart* chart = chart_in(h, "cashChart");
  ASSERT_TRUE(chart);
  // The last twelve months, this one included.
  ASSERT_EQ(chart->labels().size(), 12);
  EXPECT_EQ(chart->labels().front(), "Apr 2025");
  EXPECT_EQ(chart->labels().back(), "Mar 2026");
  ASSERT_EQ(chart->bars().size(), 2u);
  ASSERT_TRUE(chart->line());
  const auto& received = chart->bars()[0].values;
  const auto& spent = chart->bars()[1].values;
  EXPECT_EQ(chart->bars()[0].name, "Received");
  EXPECT_EQ(chart->bars()[1].name, "Expenses");
  EXPECT_EQ(chart->line()->name, "Net");
  // Every payment lies in the period: the bars add up to the "Payment Methods" tab.
  auto* tabs = live<QTabWidget>(h, "financialTabs");
  ASSERT_TRUE(tabs);
  auto* methods = tabs->findChild<app::RecordTable*>("Payment Methods");
  ASSERT_TRUE(methods);
  double by_method = 0, by_month = 0;
  for (const auto& cell : column(methods, "amount")) by_method += amount_of(cell);
  for (double v : received) by_month += v;
  EXPECT_EQ(money(by_month), money(by_method));
  // November: the first payment of the oldest invoice; March: this month's payments and expenses.
  EXPECT_EQ(money(received[7]), "5,000");
  EXPECT_EQ(money(received[11]), "5,500");
  EXPECT_EQ(money(spent[11]), "76,100");
  EXPECT_EQ(money(chart->line()->values[11]), "-70,600");
  EXPECT_EQ(money(spent[9]), "5,000");
  EXPECT_EQ(hover(chart, 11), "Mar 2026\nReceived: Rs. 5,500\nExpenses: Rs. 76,100\nNet: Rs. -70,600");

  // Over 24 months a bar is a quarter; a period without money says so.
  auto set_period = [&](const char* from, const char* to) {
    live<QLineEdit>(h, "periodFrom")->setText(from);
    live<QLineEdit>(h, "periodTo")->setText(to);
    h.click("Refresh");
    return chart_in(h, "cashChart");
  };
  chart = set_period("2024-01-01", "2026-03-14");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->labels().size(), 9);
  EXPECT_EQ(chart->labels().front(), "Q1 2024");
  EXPECT_EQ(money(chart->bars()[0].values[7]), "5,000");
  chart = set_period("2020-01-01", "2020-12-31");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(chart->shows_empty());
  EXPECT_EQ(chart->shown_text(), "No payments or expenses in this period.");
}

TEST(DashboardTrend, ThirtyDaysEndingWithTheReceivedCardAndTheCardsFirst) {
  GuiHarness h;
  small_centre(h);
  h.app().show_dashboard();
  // The cards are there before the line's figures are read.
  auto* trend = just_built(h, "receivedTrend");
  ASSERT_TRUE(trend);
  EXPECT_FALSE(trend->has_figures());
  QString received_card;
  for (auto* card : h.app().content_area()->findChildren<QWidget*>("figureCard"))
    if (card->accessibleName() == "Today's Received") received_card = card->findChild<QLabel*>("cardValue")->text();
  EXPECT_EQ(received_card, "Rs. 500");
  trend = chart_in(h, "receivedTrend");
  ASSERT_TRUE(trend);
  ASSERT_TRUE(trend->line());
  ASSERT_EQ(trend->labels().size(), 30);
  EXPECT_EQ(trend->labels().front(), "2026-02-13");
  EXPECT_EQ(trend->labels().back(), "2026-03-14");
  const auto& days = trend->line()->values;
  EXPECT_EQ("Rs. " + money(days.back()), received_card);
  EXPECT_EQ(money(days[25]), "1,000");  // 2026-03-10
  EXPECT_EQ(money(days[27]), "3,000");  // 2026-03-12
  EXPECT_EQ(hover(trend, 29), "2026-03-14\nReceived: Rs. 500");
}

TEST(DashboardTrend, NothingReceivedSaysSo) {
  GuiHarness h;
  h.app().show_dashboard();
  BarChart* trend = chart_in(h, "receivedTrend");
  ASSERT_TRUE(trend);
  EXPECT_TRUE(trend->shows_empty());
  EXPECT_EQ(trend->shown_text(), "Nothing received in the last 30 days.");
}
