/*
 * Decides when an automatic backup is due, runs it, and judges from the files and the audit table
 * whether backups still succeed. Settings hold one date per slot, and a slot is due once its hour
 * has come and that date is not today's. A failed check leaves an audit row, which the health
 * report later weighs against the moment written inside the newest backup file.
 */
#include "backup/auto_backup.h"

#include <cstdio>
#include <regex>

#include "core/formats.h"
#include "platform/file_system.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

std::string slot_date_key(const Slot& slot) { return std::string("auto_backup_") + slot.name + "_date"; }

namespace {

// Whole hours since midnight, rounded down: 15:59 gives 15.
long hour_of(LocalTime now) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::hours>(now - std::chrono::floor<std::chrono::days>(now)).count());
}

}  // namespace

const Slot* due_slot(Database& db, const Clock& clock) {
  if (db.setting("auto_backup_enabled") != "1") return nullptr;
  LocalTime now = clock.now();
  std::string today = date_text(now);
  // Slots are tried in array order: at 23:10 with neither made, "1500" is returned, and "2300"
  // only once the first has its date.
  for (const Slot& slot : SLOTS)
    if (hour_of(now) >= slot.hour && db.setting(slot_date_key(slot)) != today) return &slot;
  return nullptr;
}

void auto_backup_check(Database& db, const Clock& clock, const std::function<void()>& write_backup) {
  try {
    if (db.setting("auto_backup_enabled") != "1") return;
    LocalTime now = clock.now();
    std::string today = date_text(now);
    auto hour = hour_of(now);
    for (const Slot& slot : SLOTS) {
      std::string key = slot_date_key(slot);
      if (hour >= slot.hour && db.setting(key) != today) {
        write_backup();
        // Recorded only after write_backup returns: if it throws, the old date stays and the slot
        // is still due at the next check.
        db.set_setting(key, today);
      }
    }
  } catch (const std::exception& e) {
    try {
      db.audit("AUTO_BACKUP_FAILED", e.what());
    } catch (...) {
    }
  }
}

std::optional<BackupFileInfo> newest_backup(const fs::path& folder) {
  static const std::regex name_rx(R"(TAVRO_Kelvane_Backup_\d{4}-\d{2}-\d{2}\.json)");
  static const std::regex moment_rx(R"rx("updated_at":"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")rx");
  std::optional<BackupFileInfo> best;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!std::regex_match(name, name_rx) || !it->is_regular_file(ec)) continue;
    // The moment sits in the first bytes of the compact wrapper.
    char head[256] = {};
    // A file that cannot be opened leaves `head` empty, finds no match and is skipped.
    if (FILE* f = platform::open_stream(it->path(), "rb")) {
      size_t n = std::fread(head, 1, sizeof head - 1, f);
      std::fclose(f);
      head[n] = 0;
    }
    std::cmatch m;
    if (!std::regex_search(head, m, moment_rx)) continue;
    // Fixed-width moments, largest unit first, so text order is time order.
    if (!best || m[1].str() > best->updated_at) best = BackupFileInfo{it->path(), m[1].str()};
  }
  return best;
}

std::optional<BackupHealth> backup_health(Database& db, const fs::path& folder, const Clock& clock) {
  auto newest = newest_backup(folder);
  auto failed = db.one(
      "SELECT event_time, details FROM audit WHERE action = 'AUTO_BACKUP_FAILED' "
      "ORDER BY event_time DESC, id DESC LIMIT 1");
  // Cut to the minute: "2024-05-01T15:00:07" becomes "2024-05-01 15:00".
  std::string since = newest ? newest->updated_at.substr(0, 10) + " " + newest->updated_at.substr(11, 5) : "";
  // The same second counts as later: a local file whose Google Drive copy then failed.
  if (failed && (!newest || failed->text("event_time") >= newest->updated_at)) {
    std::string details = failed->text("details");
    return BackupHealth{since, "The last automatic backup failed on " + failed->text("event_time").substr(0, 10) +
                                   " at " + failed->text("event_time").substr(11, 5) + ": " + details};
  }
  if (newest) {
    auto written = parse_moment(newest->updated_at);
    if (written && clock.now() - *written > std::chrono::hours(48))
      return BackupHealth{since, "The newest backup file is more than two days old."};
  }
  return std::nullopt;
}

}  // namespace kelvane::backup
