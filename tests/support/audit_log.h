#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/database.h"

namespace kelvane::test {

// What the audit log holds, as a test checks it: rows of one action, in the order recorded.
std::int64_t audit_count(Database& db, const std::string& action);
std::vector<std::string> audit_details(Database& db, const std::string& action);
// The details of the first and of the last row of the action; nothing when there is none.
std::optional<std::string> first_audit_details(Database& db, const std::string& action);
std::optional<std::string> last_audit_details(Database& db, const std::string& action);
// Every action recorded, oldest first.
std::vector<std::string> audit_actions(Database& db);

}  // namespace kelvane::test
