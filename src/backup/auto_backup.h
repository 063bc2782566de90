#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/database.h"

namespace kelvane::backup {

struct Slot {
  const char* name;  // "1500", "2300"
  int hour;
};
inline constexpr Slot SLOTS[] = {{"1500", 15}, {"2300", 23}};

// "auto_backup_" + slot + "_date".
std::string slot_date_key(const Slot& slot);

// The first slot whose hour has come today and that has not made today's backup, when automatic
// backups are on; null when none is due. The window runs that slot's backup on a thread of its
// own, then records `date_text(now)` under its key.
const Slot* due_slot(Database& db, const Clock& clock);

// One automatic check: each slot whose hour has come today and that has not made today's
// backup runs `write_backup` (the full backup, with its Google Drive copy), then records today.
// A failure ends the check and is recorded as AUTO_BACKUP_FAILED; nothing is thrown or shown.
void auto_backup_check(Database& db, const Clock& clock, const std::function<void()>& write_backup);

// The newest backup file of a folder, by the moment it was written (its "updated_at").
// Working files (".json.tmp") and other names are not backups.
struct BackupFileInfo {
  std::filesystem::path path;
  std::string updated_at;  // YYYY-MM-DDTHH:MM:SS
};
std::optional<BackupFileInfo> newest_backup(const std::filesystem::path& folder);

// Why backups are not being made, for the Dashboard's band; nothing when they are fine.
struct BackupHealth {
  std::string since;   // the moment of the last good backup, or empty when there was none
  std::string reason;  // one sentence
};
std::optional<BackupHealth> backup_health(Database& db, const std::filesystem::path& folder, const Clock& clock);

}  // namespace kelvane::backup
