#include <gtest/gtest.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounting/cash_book.h"
#include "accounting/profit_loss.h"
#include "accounting/receivables.h"
#include "accounting/report_charts.h"
#include "core/formats.h"
#include "documents/pdf_reader.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::accounting;
namespace fs = std::filesystem;

namespace {

const std::string URDU_RENT = "\u06A9\u0631\u0627\u06CC\u06C1";  // "rent", typed as a category
const char* TODAY = "2026-03-14";

std::int64_t paisa(double amount) { return std::llround(amount * 100); }

// Today is 2026-03-14. Invoices in every age band (one dated ahead), payments on the day and
// later, a write-off and a reversal, expenses of several categories over three months.
void fill_centre(Database& db) {
  db.set_setting("center_name", "Kelvane Imaging Centre");
  auto patient = test::make_patient(db, "Ayesha Khan");
  struct Visit {
    const char* date;
    double total, paid;
  } visits[] = {
      {"2026-03-10", 3000, 1000}, {"2026-02-28", 2500.5, 0.25}, {"2026-02-01", 8000, 0},
      {"2026-01-05", 15000, 0},   {"2025-06-01", 20000, 500},   {"2026-03-20", 500, 0},
  };
  for (const auto& v : visits)
    test::make_invoice(
        db, {.patient_id = patient, .date = v.date, .total = v.total, .paid = v.paid, .with_reports = false});
  test::add_payment(db, 1, "2026-03-12", 500, "Card", "INV-1");
  db.execute("UPDATE invoices SET paid = paid + 500 WHERE id = 1");
  test::add_adjustment(db, 4, "2026-01-20", 5000);
  test::add_adjustment(db, 4, "2026-02-03", -2000);
  const char* categories[] = {"Staff Salary", "Film Purchase", "Electricity", ""};
  double amount = 4000;
  for (const char* date : {"2026-01-09", "2026-02-11", "2026-03-03"}) {
    for (const char* category : categories) test::add_expense_row(db, date, amount += 250, "Cash", category);
    test::add_expense_row(db, date, 1234.5, "Cash", URDU_RENT);
  }
}

// The image objects a page draws, directly or through the forms it draws, and its inline images.
int images_on_page(const fs::path& pdf, int index) {
  QPDF q;
  q.processFile(pdf.string().c_str());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  int images = 0;
  std::set<std::string> seen;
  std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle resources) {
    if (!resources.isDictionary() || !resources.hasKey("/XObject")) return;
    auto xobjects = resources.getKey("/XObject");
    for (const auto& key : xobjects.getKeys()) {
      auto x = xobjects.getKey(key);
      if (!x.isStream() || !seen.insert(x.unparse()).second) continue;
      auto subtype = x.getDict().getKey("/Subtype");
      if (subtype.isName() && subtype.getName() == "/Image") ++images;
      if (subtype.isName() && subtype.getName() == "/Form") walk(x.getDict().getKey("/Resources"));
    }
  };
  auto page = pages.at(static_cast<size_t>(index));
  walk(page.getAttribute("/Resources", false));
  Pl_Buffer buffer("contents");
  page.pipeContents(&buffer);
  auto bytes = buffer.getBufferSharedPointer();
  auto input = std::make_shared<BufferInputSource>("contents", bytes.get());
  QPDFTokenizer tokens;
  for (;;) {
    auto t = tokens.readToken(input, "contents", true);
    if (t.getType() == QPDFTokenizer::tt_eof || t.getType() == QPDFTokenizer::tt_bad) break;
    if (t.getType() == QPDFTokenizer::tt_word && t.getValue() == "BI") ++images;
  }
  return images;
}

class ReportChartPdf : public ::testing::Test {
 protected:
  void SetUp() override { fill_centre(db); }

  // The report written as its screen writes it, and its pages' text read back by MuPDF.
  std::vector<std::string> write(const std::string& title, const documents::ReportContent& content) {
    documents::simple_pdf(db, path, title, content.table, content.chart);
    return documents::pdf_page_texts(path);
  }

  test::TestEnv env;
  Database& db = *env.db;
  fs::path path = env.paths.documents_dir / "report.pdf";
};

// Every text of the table after the chart, in the order of the rows.
void expect_table_follows(const std::string& page_text, const documents::TableData& table,
                          const std::string& chart_last) {
  std::vector<std::string> parts{chart_last};
  for (const auto& row : table)
    for (const auto& cell : row)
      if (!cell.empty()) parts.push_back(cell);
  EXPECT_TRUE(test::in_order(test::one_spaced(page_text), parts));
}

}  // namespace

// The three reports' first pages: the chart's title, legend, group labels and values read back
// before the table, the table whole after it, and no image anywhere on the page.
TEST_F(ReportChartPdf, ChartTextIsReadBackBeforeTheTableAndThePageHasNoImage) {
  struct Case {
    std::string name;
    std::string title;
    documents::ReportContent content;
    std::vector<std::string> chart_texts;
  };
  auto pl = profit_loss(db, {"2026-01-01", "2026-03-14"});
  std::vector<Case> cases;
  cases.push_back({"cash book",
                   "Cash & Bank Book",
                   cashbook_content(db, {"2026-01-01", "2026-03-14"}),
                   {"Received and Spent", "Received", "Expenses", "Net", "Jan 2026", "Feb 2026", "Mar 2026"}});
  cases.push_back(
      {"profit and loss",
       pl_title(pl),
       pl_content(pl),
       {"Where the Money Went", "Expenses / Bad Debt", "Staff Salary", URDU_RENT, "General", "Bad Debt Expense"}});
  cases.push_back({"receivables",
                   "Accounts Receivable / Aging",
                   receivables_content(db, TODAY),
                   {"Owed by Age", "Outstanding", band_label(0), band_label(1), band_label(2), band_label(3)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.content.chart && c.content.chart->has_data);
    auto pages = write(c.title, c.content);
    ASSERT_FALSE(pages.empty());
    std::string text = test::one_spaced(pages[0]);
    for (const auto& t : c.chart_texts) EXPECT_NE(text.find(t), std::string::npos) << t;
    // Every bar's value as drawn, in the money format.
    for (const auto& series : c.content.chart->bars)
      for (double v : series.values) EXPECT_NE(text.find(money_text(v)), std::string::npos) << v;
    // Page text: title, chart, then the table (the heading row first).
    EXPECT_TRUE(test::in_order(text, {c.title, c.chart_texts.front(), c.content.table.front().front()}));
    std::string all;
    for (const auto& p : pages) all += p + "\n";
    expect_table_follows(all, c.content.table, c.chart_texts.back());
    EXPECT_EQ(images_on_page(path, 0), 0);
  }
}

// A period with nothing in it: the chart's place is one line saying so, and the table follows.
TEST_F(ReportChartPdf, EmptyPeriodPrintsTheNoDataLine) {
  struct Case {
    std::string name;
    documents::ReportContent content;
    std::string line;
  };
  Case cases[] = {
      {"cash book", cashbook_content(db, {"2025-01-01", "2025-03-31"}), "No payments or expenses in this period."},
      {"profit and loss", pl_content(profit_loss(db, {"2025-01-01", "2025-03-31"})), "No expenses in this period."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.content.chart);
    EXPECT_FALSE(c.content.chart->has_data);
    auto pages = write("Report", c.content);
    ASSERT_EQ(pages.size(), 1u);
    std::string text = test::one_spaced(pages[0]);
    // Between the report's title and the table's heading row: that one line and nothing else.
    auto from = text.find("Report") + std::string("Report").size();
    auto to = text.find(c.content.table.front().front(), from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from, to - from), " " + c.content.chart->title + ": " + c.line + " ");
  }
  // Nothing owed at all: the receivables' chart says so above the heading row alone.
  db.execute("UPDATE invoices SET paid = total");
  db.execute("DELETE FROM invoice_adjustments");
  auto content = receivables_content(db, TODAY);
  auto pages = write("Accounts Receivable / Aging", content);
  EXPECT_TRUE(test::in_order(test::one_spaced(pages.at(0)), {"No outstanding balances.", "Age Bucket"}));
}

// Each bar is the sum of the table rows it stands for: a month's receipts and expenses the cash
// book's entries of its days, a category its statement row, a band the balances listed in it.
TEST_F(ReportChartPdf, BarsEqualTheTablesTotals) {
  const Period period{"2026-01-01", "2026-03-14"};
  auto cash = cashbook_content(db, period);
  const auto& chart = *cash.chart;
  ASSERT_EQ(chart.groups.size(), 3u);
  const char* months[][2] = {{"2026-01-01", "2026-01-31"}, {"2026-02-01", "2026-02-28"}, {"2026-03-01", "2026-03-14"}};
  double all_in = 0, all_out = 0;
  for (size_t g = 0; g < 3; ++g) {
    double in = 0, out = 0;
    for (const auto& e : cash_entries(db, {months[g][0], months[g][1]})) (e.kind == "Receipt" ? in : out) += e.amount;
    EXPECT_EQ(paisa(chart.bars.at(0).values.at(g)), paisa(in)) << chart.groups[g];
    EXPECT_EQ(paisa(chart.bars.at(1).values.at(g)), paisa(-out)) << chart.groups[g];
    EXPECT_EQ(paisa(chart.line->values.at(g)), paisa(in + out)) << chart.groups[g];
    all_in += in;
    all_out += out;
  }
  EXPECT_GT(all_in, 0);
  EXPECT_EQ(cash.table.size(), cash_entries(db, period).size() + 1);

  auto pl = profit_loss(db, period);
  auto expenses = pl_content(pl);
  ASSERT_EQ(expenses.chart->groups.size(), pl.categories.size());
  for (size_t i = 0; i < pl.categories.size(); ++i) {
    EXPECT_EQ(expenses.chart->groups[i], pl.categories[i].first);
    EXPECT_EQ(paisa(expenses.chart->bars.at(0).values[i]), paisa(pl.categories[i].second));
  }
  EXPECT_EQ(expenses.chart->groups.back(), "Bad Debt Expense");
  EXPECT_EQ(paisa(expenses.chart->bars[0].values.back()), paisa(3000));

  auto lines = receivables(db, TODAY);
  auto aging = receivables_content(db, TODAY);
  std::array<double, AGE_BANDS> owed{};
  for (const auto& r : lines) owed[static_cast<size_t>(r.band)] += r.balance;
  ASSERT_EQ(aging.chart->groups.size(), static_cast<size_t>(AGE_BANDS));
  for (size_t b = 0; b < owed.size(); ++b) {
    EXPECT_GT(owed[b], 0) << "every band has an invoice";
    EXPECT_EQ(aging.chart->groups[b], band_label(static_cast<int>(b)));
    EXPECT_EQ(paisa(aging.chart->bars.at(0).values[b]), paisa(owed[b]));
  }
  EXPECT_EQ(aging.table.size(), lines.size() + 1);
}

// A heading too tall for the chart to fit under it: the chart starts the next page, whole, and
// the table follows it there.
TEST_F(ReportChartPdf, ChartThatDoesNotFitStartsTheNextPage) {
  std::string address;
  for (int i = 0; i < 55; ++i) address += "Line " + std::to_string(i) + " of the address\n";
  db.set_setting("center_address", address);
  auto content = receivables_content(db, TODAY);
  auto pages = write("Accounts Receivable / Aging", content);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(pages[0].find("Owed by Age"), std::string::npos);
  EXPECT_TRUE(test::in_order(test::one_spaced(pages[1]), {"Owed by Age", band_label(3), "Age Bucket"}));
  EXPECT_EQ(images_on_page(path, 1), 0);
}
