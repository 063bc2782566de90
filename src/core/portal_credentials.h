#pragma once
#include <string>

namespace kelvane {

class Database;

struct PortalCredentials {
  std::string access_id;  // "KV-" + 8 of A-Z0-9, unique among invoices
  std::string pin;        // 6 digits, leading zeros kept
};

// Draws from libsodium's uniform source until the access ID is new to the invoices table.
PortalCredentials new_portal_credentials(Database& db);

}  // namespace kelvane
