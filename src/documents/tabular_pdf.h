#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {
class Database;
}

#include "documents/chart_drawing.h"

namespace kelvane::documents {

// Rows of cell texts, all of one length; the first row is the heading row. Cells arrive
// formatted (money, dates, quantities) by the screen that made them.
using TableData = std::vector<std::vector<std::string>>;

// What a tabular report shows: its table and, for the reports that have one, the chart of the
// same figures drawn before it. A table alone converts to it.
struct ReportContent {
  TableData table;
  std::optional<Chart> chart;
  ReportContent(TableData t, std::optional<Chart> c = std::nullopt) : table(std::move(t)), chart(std::move(c)) {}
};

// The tabular report document: centre name and address from the settings, the title, the chart
// when there is one, and the table with its heading row repeated on every page. Written whole
// under a temporary name and renamed over `path`; throws kelvane::Error naming the file and the
// reason when it cannot.
void simple_pdf(Database& db, const std::filesystem::path& path, const std::string& title, const TableData& data,
                const std::optional<Chart>& chart = std::nullopt);

}  // namespace kelvane::documents
