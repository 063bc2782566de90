#pragma once
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "core/clock.h"

namespace kelvane::platform {
class SecretStore;
}

namespace kelvane::backup {

class DataFolderLock;

// Checks one archive entry name before anything is extracted: no empty name, no absolute path,
// no drive letter, no backslash, no control character, no ".." step, and the joined path must
// stay inside `folder`.
bool safe_entry_name(const std::string& name, const std::filesystem::path& folder);

// How much an archive may claim before anything is extracted. What it claims is held to what
// its compression can give (an entry never inflates past its declared size), and the free space
// is the bound of the whole: a backup of large files that compress well restores as written.
struct ExtractionLimits {
  std::uintmax_t margin = 64ull << 20;  // left free on each file system, beyond what the restore needs
  // Free bytes of the file system holding a folder; statvfs when not set.
  std::function<std::uintmax_t(const std::filesystem::path&)> free_space;
};

// One restore, step by step. The restored files are staged in the data folder's working folder
// (on the same file system as the live files), then switched in with renames: a marker file
// records the switch, so that a restore killed at any moment is finished or undone at the next
// start (`recover_interrupted_restore`). The live data is touched only by install(). Working
// files (the temporary folder "tavro_restore_…", the staging folder) are removed when the job
// ends, whatever happened.
class RestoreJob {
 public:
  RestoreJob(std::filesystem::path chosen, std::filesystem::path data_dir, ExtractionLimits limits = {});
  ~RestoreJob();
  RestoreJob(const RestoreJob&) = delete;
  RestoreJob& operator=(const RestoreJob&) = delete;

  // Waits while a backup of the data folder is being written (in another process: the
  // scheduler's `kelvane --backup`), then holds the data folder until the job ends, and reads
  // the chosen file before anything is written: a wrapper (".json" in any letter case) is
  // decoded into the temporary folder and closed, so that the safety backup may replace it
  // (today's own file; Windows cannot replace a file that is open). A file that is no backup
  // fails only in unpack(), after the safety backup. A legacy ZIP, which no backup writes over,
  // stays open until the job ends.
  void set_aside(const Progress& progress = {});
  // Checks every entry name of the archive and the sizes it claims against the free space,
  // extracts into the staging folder and checks the database on a read-only connection: sound,
  // and holding only what this program creates. Entries that backups leave out (the backup
  // folders given, the database's journals, working files) are not extracted.
  void unpack(const std::vector<std::filesystem::path>& backup_folders, const Progress& progress = {});
  // Brings the staged database up to date with the program's own schema step (migrations). A
  // backup folder that lay inside the data folder the backup was made from, or that does not
  // exist here, becomes `default_backup_dir` (with an audit row): the next backup must not write
  // into another data folder, nor make the old computer's folders here. The staged files are
  // then flushed to the disk, so that install() is short.
  void bring_up_to_date(const Clock& clock, const platform::SecretStore& secrets,
                        const std::filesystem::path& default_backup_dir);
  // Switches the staged files in, whole or not at all; the caller has closed the database. A
  // failure undoes what was switched and is raised.
  void install(const Progress& progress = {});
  // install() for a desk whose data lives on the centre server, which the caller has restored
  // from staged_database(): the report files and the logo are switched in as install() does,
  // the desk's own database file and its journals are left as they are.
  void install_files(const Progress& progress = {});

  const std::filesystem::path& staging_dir() const { return staging_; }
  // The backup's database once unpacked (and brought up to date): inside the working folder,
  // never the desk's own file.
  std::filesystem::path staged_database() const { return staging_ / "radiology.db"; }

 private:
  void switch_in(bool with_database, const Progress& progress);
  // Decodes the wrapper into `archive_`; what is wrong with it is kept in `unreadable_`.
  void read_wrapper_now(const Progress& progress);

  std::filesystem::path chosen_, data_, work_, temp_, staging_;
  std::filesystem::path archive_;  // the archive, by a name every extracting thread can open
  std::exception_ptr unreadable_;  // why the chosen file is no backup, raised by unpack()
  ExtractionLimits limits_;
  std::FILE* file_ = nullptr;
  int hold_ = -1;  // the working folder, held while this job uses it
  std::unique_ptr<DataFolderLock> data_lock_;
  std::vector<std::string> entries_;  // staged files, relative to the data folder
};

// What a killed restore left: the switch finished or undone, working files removed. Given back
// for the box of the next start; nothing when no restore was interrupted.
struct RestoreRecovery {
  std::string title, text;
};
std::optional<RestoreRecovery> recover_interrupted_restore(const std::filesystem::path& data_dir);

}  // namespace kelvane::backup
