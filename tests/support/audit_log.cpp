/*
 * Reads the audit table back through plain queries and writes nothing. Order rests on the id
 * column alone, so first and last mean the lowest and highest id.
 */
#include "support/audit_log.h"

namespace kelvane::test {

std::int64_t audit_count(Database& db, const std::string& action) {
  // COUNT(*) gives one row even when nothing matches, so the row is used unchecked and an unknown
  // action counts as 0.
  return db.one("SELECT COUNT(*) FROM audit WHERE action = ?", {action})->integer(0);
}

std::vector<std::string> audit_details(Database& db, const std::string& action) {
  std::vector<std::string> out;
  for (const auto& r : db.q("SELECT details FROM audit WHERE action = ? ORDER BY id", {action}))
    out.push_back(r.text(0));
  return out;
}

std::optional<std::string> first_audit_details(Database& db, const std::string& action) {
  auto row = db.one("SELECT details FROM audit WHERE action = ? ORDER BY id LIMIT 1", {action});
  // No match gives no row here, which keeps it apart from a row with empty details.
  if (!row) return std::nullopt;
  return row->text(0);
}

std::optional<std::string> last_audit_details(Database& db, const std::string& action) {
  auto row = db.one("SELECT details FROM audit WHERE action = ? ORDER BY id DESC LIMIT 1", {action});
  if (!row) return std::nullopt;
  return row->text(0);
}

std::vector<std::string> audit_actions(Database& db) {
  std::vector<std::string> out;
  for (const auto& r : db.q("SELECT action FROM audit ORDER BY id")) out.push_back(r.text(0));
  return out;
}

}  // namespace kelvane::test
