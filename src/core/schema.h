#pragma once
#include <filesystem>

namespace kelvane {

class Database;

// Creates missing tables, appends missing columns in their fixed order, back-fills what older
// databases lack and seeds settings, accounts and sample tests. Runs at every opening, as one
// transaction: a migration that fails leaves the file as it was.
void create_schema(Database& db, const std::filesystem::path& default_backup_dir);

// The accounting tables, the six payment accounts and the opening migration of payments.
void install_accounting_schema(Database& db);

// The keys seeded at every opening with their defaults, in seeding order.
struct SettingDefault {
  const char* key;
  const char* value;
};
extern const SettingDefault SETTING_DEFAULTS[27];
extern const char* const PAYMENT_ACCOUNTS[6];

}  // namespace kelvane
