/*
 * Turns service names into billed tests at the rate held in the services table, and reads the
 * first column of a one-row query for the billing tests.
 */
#pragma once
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "billing/invoices.h"
#include "core/database.h"
#include "support/fixtures.h"

namespace kelvane::test {

inline std::vector<billing::BilledTest> tests_of(Database& db, const std::vector<std::string>& names) {
  std::vector<billing::BilledTest> out;
  for (const auto& n : names) {
    // The result is dereferenced unchecked, so each name must exist in services.
    auto r = db.one("SELECT id, rate FROM services WHERE name = ?", {n});
    out.push_back({r->integer(0), n, r->real(1)});
  }
  return out;
}

// The query must return a row.
inline double real_of(Database& db, const std::string& sql, const Params& p = {}) { return db.one(sql, p)->real(0); }

inline std::string text_of(Database& db, const std::string& sql, const Params& p = {}) {
  return db.one(sql, p)->text(0);
}

inline const double NaN = std::numeric_limits<double>::quiet_NaN();
inline const double Inf = std::numeric_limits<double>::infinity();

}  // namespace kelvane::test
