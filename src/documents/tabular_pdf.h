#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane {
class Database;
}

namespace kelvane::documents {

// Rows of cell texts, all of one length; the first row is the heading row. Cells arrive
// formatted (money, dates, quantities) by the screen that made them.
using TableData = std::vector<std::vector<std::string>>;

// The tabular report document: centre name and address from the settings, the title, and the
// table with its heading row repeated on every page. Written whole under a temporary name and
// renamed over `path`; throws kelvane::Error naming the file and the reason when it cannot.
void simple_pdf(Database& db, const std::filesystem::path& path, const std::string& title, const TableData& data);

}  // namespace kelvane::documents
