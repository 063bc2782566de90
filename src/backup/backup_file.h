#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"

namespace kelvane::platform {
class CloudFolder;
}

namespace kelvane::backup {

inline constexpr const char* BACKUP_FORMAT = "TAVRO_KELVANE_BACKUP";
inline constexpr int BACKUP_VERSION = 2;

// The working folder of a restore inside the data folder: the staged files, the files moved
// aside and the marker of a switch in progress.
inline constexpr const char* RESTORE_WORK_DIR = ".restore";
// The lock files in the data folder: the one that keeps backups and a restore apart
// (backup/data_folder_lock), and the one the open window holds.
inline constexpr const char* DATA_LOCK_FILE = ".data.lock";
inline constexpr const char* WINDOW_LOCK_FILE = ".window.lock";

// Files of the data folder (path relative to it, "/" between names) that a backup never holds
// and a restore never writes: the database's journals (one beside a restored database would
// roll it back to garbage), the program's working files and its lock files.
bool is_working_file(const std::string& relative);

// What a long backup or restore is doing, and how far it has got (0 to 1).
using Progress = std::function<void(const std::string& stage, double fraction)>;

// "TAVRO_Kelvane_Backup_{date}.json".
std::string backup_file_name(const std::string& date);
// The setting `backup_dir`, or the default backups folder when it is empty.
std::filesystem::path backup_folder(Database& db, const DataPaths& paths);

// Writes the day's backup of `data_dir` into `folder` and returns its path. The database comes
// from `db` through SQLite's online backup; the archive and its Base64 are streamed through
// temporary files, so memory does not grow with the data.
std::filesystem::path write_backup(Database& db, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& folder, const Clock& clock,
                                   const Progress& progress = {});

// The whole backup action: today's file in the backup folder, then the Google Drive copy when
// `sync_google` and the setting `google_backup_enabled` is "1" (its failure raised after the local
// file is complete). Returns the local file.
std::filesystem::path create_full_backup(Database& db, const DataPaths& paths, const Clock& clock, bool sync_google,
                                         const platform::CloudFolder& cloud, const Progress& progress = {});

// Copies a backup file into the Google Drive folder (`google_backup_dir`); returns the copy.
std::filesystem::path copy_backup_to_google(Database& db, const std::filesystem::path& file,
                                            const platform::CloudFolder& cloud);

// Removes from a backup folder the working files of backups that were killed (the database copy
// "….db.part", the backup file's working name), whatever their age, and leaves those that a
// running backup holds. Gives back how many went.
int remove_abandoned_backup_work(const std::filesystem::path& folder);

}  // namespace kelvane::backup
