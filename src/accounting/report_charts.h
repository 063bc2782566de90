#pragma once
#include <string>
#include <vector>

#include "accounting/chart_figures.h"
#include "accounting/periods.h"
#include "accounting/profit_loss.h"
#include "core/database.h"
#include "documents/chart_drawing.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

// The charts the report PDFs draw before their tables, from the figures the screens' charts
// draw: the same bars, labels and order.

// Money received and spent per month, quarter or year, with the net as a line.
documents::Chart cash_chart(const CashFigures& figures);
// Where the money went, one horizontal bar per category, largest first.
documents::Chart expense_chart(const std::vector<ChartBar>& bars);
// What is owed in each age band.
documents::Chart aging_chart(const std::vector<ChartBar>& bars);

// What the PDFs of the cash book, the receivables and the profit and loss hold: each table with
// the chart of its own figures, for the same period.
documents::ReportContent cashbook_content(Database& db, const Period& period);
// The bars are the bands of the very lines the table lists.
documents::ReportContent receivables_content(Database& db, const std::string& today);
documents::ReportContent pl_content(const ProfitLoss& pl);

}  // namespace kelvane::accounting
