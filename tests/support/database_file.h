#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::test {

// What `sql` gives on the SQLite file `file`, opened read-only beside the program (a Database
// would upgrade the file): the first column of its first row, nothing when the file cannot be
// opened, the query fails or it gives no row or NULL.
std::optional<std::string> value_in_file(const std::filesystem::path& file, const std::string& sql);
// The same as a number; -1 when there is none.
std::int64_t number_in_file(const std::filesystem::path& file, const std::string& sql);

}  // namespace kelvane::test
