#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {
class Database;
}

namespace kelvane::reg {

struct Service {
  std::int64_t id;
  std::string name, category;
  double rate;
};

// Active tests by category, then name, in plain character-code order.
std::vector<Service> active_services(Database& db);

// Adds an active test. The name is kept exactly as typed; an empty category becomes "Other".
// A name that exists already is refused ("Duplicate").
std::int64_t add_service(Database& db, const std::string& name, const std::string& category, double rate);

void set_service_rate(Database& db, std::int64_t id, double rate);

}  // namespace kelvane::reg
