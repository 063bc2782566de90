#include "core/money.h"

#include <cmath>

#include "core/database.h"

namespace kelvane {

namespace {

// Beyond this size a millionth is below the precision of a double anyway.
constexpr double EXACT_BELOW = 1e9;
constexpr double MILLION = 1e6;

}  // namespace

double settled(double remainder) {
  if (!std::isfinite(remainder) || std::abs(remainder) >= EXACT_BELOW) return remainder;
  double r = std::round(remainder * MILLION) / MILLION;
  return r == 0 ? 0 : r;  // no "-0"
}

double outstanding_balance(double total, double paid, double adjustments) {
  double b = settled(total - paid - adjustments);
  return b < 0 ? 0 : b;
}

std::string adjustments_sum_sql(const std::string& invoice) {
  return "(SELECT COALESCE(SUM(adj.amount), 0) FROM invoice_adjustments adj WHERE adj.invoice_id = " + invoice + ".id)";
}

double adjustments_sum(Database& db, std::int64_t invoice_id) {
  auto row = db.one("SELECT COALESCE(SUM(amount), 0) FROM invoice_adjustments WHERE invoice_id = ?", {invoice_id});
  return row ? row->real(0) : 0.0;
}

// settled(x) > 0 exactly when round(x * 1e6) >= 1, that is when x * 1e6 >= 0.5 (std::round takes
// halves away from zero); SQLite multiplies in the same doubles. Amounts of 1e9 and more are
// owed too, as settled() leaves them as they are.
std::string owed_sql(const std::string& remainder) { return "((" + remainder + ") * 1000000.0 >= 0.5)"; }

}  // namespace kelvane
