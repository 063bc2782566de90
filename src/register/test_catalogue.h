#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
class Database;
}

namespace kelvane::reg {

struct Service {
  std::int64_t id = 0;
  std::string name, category;
  double rate = 0;
};

enum class CatalogueOrder {
  by_category,  // by category, then name, in plain character-code order (the catalogue screen)
  by_name,      // by name (the lists an invoice's tests are picked from)
};

// The active tests in the given order.
std::vector<Service> active_services(Database& db, CatalogueOrder order);
// The test of that id, active or not.
std::optional<Service> find_service(Database& db, std::int64_t id);

// Adds an active test. The name is kept exactly as typed; an empty category becomes "Other".
// A name that exists already is refused ("Duplicate").
std::int64_t add_service(Database& db, const std::string& name, const std::string& category, double rate);

void set_service_rate(Database& db, std::int64_t id, double rate);

}  // namespace kelvane::reg
