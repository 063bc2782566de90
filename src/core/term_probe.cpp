/*
 * Counts LIKE matches in three tables, stopping at the first count above the limit.
 */
#include "core/term_probe.h"

#include "core/database.h"

namespace kelvane {

bool term_matches_few(Database& db, const std::string& pattern, std::int64_t limit) {
  const char* probes[] = {
      "SELECT COUNT(*) FROM (SELECT 1 FROM patients WHERE mr_no LIKE ?1 OR name LIKE ?1 LIMIT ?2)",
      "SELECT COUNT(*) FROM (SELECT 1 FROM invoices WHERE invoice_no LIKE ?1 LIMIT ?2)",
      "SELECT COUNT(*) FROM (SELECT 1 FROM invoice_items WHERE description LIKE ?1 LIMIT ?2)",
  };
  // With a limit of 50, each count stops at 51 rows, which is enough to prove too many.
  for (const char* sql : probes)
    if (db.one(sql, {pattern, static_cast<long long>(limit + 1)})->integer(0) > limit) return false;
  return true;
}

}  // namespace kelvane
