/*
 * Reads and changes the tests and services on offer, with their rates, in the services table. Rows
 * are read by column position, so the SELECT lists and the fields of Service must keep the same
 * order. Both writes check the rate before they reach the database.
 */
#include "register/test_catalogue.h"

#include <cmath>

#include "core/database.h"
#include "core/error.h"

namespace kelvane::reg {

std::vector<Service> active_services(Database& db, CatalogueOrder order) {
  // By code point on either engine (the server's columns sort so by themselves).
  const char* by_category = db.on_server() ? "ORDER BY category COLLATE \"C\", name COLLATE \"C\""
                                           : "ORDER BY category COLLATE BINARY, name COLLATE BINARY";
  const char* order_by = order == CatalogueOrder::by_category ? by_category : "ORDER BY name, id";
  std::vector<Service> out;
  for (const auto& r : db.q(std::string("SELECT id, name, category, rate FROM services WHERE active = 1 ") + order_by))
    out.push_back({r.integer(0), r.text(1), r.text(2), r.real(3)});
  return out;
}

std::optional<Service> find_service(Database& db, std::int64_t id) {
  auto r = db.one("SELECT id, name, category, rate FROM services WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return Service{r->integer(0), r->text(1), r->text(2), r->real(3)};
}

// Zero passes. NaN is not below 0 by comparison, so isfinite is what refuses it, along with
// infinity.
static void check_rate(double rate) {
  if (!std::isfinite(rate) || rate < 0) throw Error("Invalid Rate", "The rate must be a number of 0 or more.");
}

std::int64_t add_service(Database& db, const std::string& name, const std::string& category, double rate) {
  check_rate(rate);
  try {
    return db
        .execute("INSERT INTO services (name, category, rate, active) VALUES (?, ?, ?, 1) RETURNING id",
                 {name, category.empty() ? std::string("Other") : category, rate})
        .last_id;
  } catch (const DatabaseError& e) {
    // The table's own constraint finds the duplicate, so no lookup comes before the insert; other
    // database errors pass on unchanged.
    if (e.is_constraint()) throw Error("Duplicate", "This test or service already exists.");
    throw;
  }
}

// The id alone picks the row, so an inactive service's rate changes too.
void set_service_rate(Database& db, std::int64_t id, double rate) {
  check_rate(rate);
  db.execute("UPDATE services SET rate = ? WHERE id = ?", {rate, id});
}

}  // namespace kelvane::reg
