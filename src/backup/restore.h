#pragma once
#include <filesystem>
#include <string>

#include "backup/backup_file.h"
#include "core/clock.h"

namespace kelvane::platform {
class SecretStore;
}

namespace kelvane::backup {

// Checks one archive entry name before anything is extracted: no empty name, no absolute path,
// no drive letter, no backslash, no ".." step, and the joined path must stay inside `folder`.
bool safe_entry_name(const std::string& name, const std::filesystem::path& folder);

// One restore, step by step, in a temporary folder "tavro_restore_…" that is removed when the
// job ends, whatever happened. The caller closes and reopens the database around install().
class RestoreJob {
 public:
  explicit RestoreJob(std::filesystem::path chosen);
  ~RestoreJob();
  RestoreJob(const RestoreJob&) = delete;
  RestoreJob& operator=(const RestoreJob&) = delete;

  // Copies the chosen file aside, so that a safety backup that replaces it (today's own file)
  // changes nothing for the restore.
  void set_aside(const Progress& progress = {});
  // Reads the wrapper (".json" in any letter case) or takes the file as a legacy ZIP, checks
  // every entry name, extracts, and checks that "radiology.db" is there and sound. Touches
  // nothing outside the temporary folder.
  void unpack(const Progress& progress = {});
  // Opens the extracted "radiology.db" as the program will after install(), schema creation and
  // migrations included, and closes it again. Run before the live database is closed: a file
  // that SQLite finds sound but that is not ours would otherwise leave the program with no
  // database at all once it has replaced the live one.
  void check_database_opens(const Clock& clock, const platform::SecretStore& secrets,
                            const std::filesystem::path& default_backup_dir);
  // Puts every extracted file into `data_dir` under its relative path, each written beside its
  // target and renamed over it; the database goes first, and a journal of the old one is removed.
  void install(const std::filesystem::path& data_dir, const Progress& progress = {});

  const std::filesystem::path& work_dir() const { return work_; }
  const std::filesystem::path& files_dir() const { return files_; }

 private:
  std::filesystem::path chosen_, work_, aside_, files_;
};

}  // namespace kelvane::backup
