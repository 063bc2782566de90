#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/database.h"

namespace kelvane::accounting {

struct SummaryRow {
  std::string label;
  double count = 0;  // count of records, or the quantity billed
  double amount = 0;
};

struct Summary {
  std::string title;             // the tab title, also the sheet name
  std::vector<SummaryRow> rows;  // largest amount first
};

// "Test-wise Sales", "Payment Methods", "Referring Doctors", over everything ever recorded.
std::vector<Summary> financial_summaries(Database& db);
// One of them alone, by its place in tab order (0 to 2): each reads every row of its own table,
// so a screen can show each as soon as its own read ends.
Summary financial_summary(Database& db, std::size_t which);
// The titles of the summaries, in tab order.
std::vector<std::string> summary_titles();

// The label column's heading on screen: the title without "-wise Sales".
std::string summary_heading(const std::string& title);

// One sheet per summary: a bold white header on 173F5F, the figures unrounded, widths 35/15/18.
// Written whole under a temporary name beside `path`, then renamed over it; throws
// kelvane::Error naming the file and the reason when it cannot be written.
void export_management_excel(const std::vector<Summary>& summaries, const std::filesystem::path& path);

}  // namespace kelvane::accounting
