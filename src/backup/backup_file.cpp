#include "backup/backup_file.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "backup/data_folder_lock.h"
#include "backup/zip_stream.h"
#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "core/picked_folder.h"
#include "platform/cloud_folder.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

// The database copy of a backup under way: locked while it exists, so that a later start can
// tell it from the leftover of a killed backup, and removed when the scope ends.
class DatabaseCopy {
 public:
  explicit DatabaseCopy(fs::path path) : path_(std::move(path)) {
    for (int attempt = 0; !lock_; ++attempt) {
      platform::FileLock::Refusal refusal;
      lock_ = platform::FileLock::try_lock(path_, platform::FileLock::Mode::exclusive, &refusal);
      if (!lock_ && refusal == platform::FileLock::Refusal::unavailable) return;  // no locks here
      // Taken for a leftover and removed in the moment before it was locked: made afresh.
      if (lock_ && !lock_->names(path_)) lock_.reset();
      if (!lock_ && attempt == 10)
        throw Error("Backup Failed", "Another backup is using " + path_.string() + "; try again when it has finished.");
    }
  }
  ~DatabaseCopy() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  DatabaseCopy(const DatabaseCopy&) = delete;
  DatabaseCopy& operator=(const DatabaseCopy&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::unique_ptr<platform::FileLock> lock_;
};

// The working files of a backup in its folder: the database copy, the backup file's working
// name (core/files), and the names earlier versions used.
bool is_backup_work_name(const std::string& name) {
  static const std::regex leftover(R"(TAVRO_Kelvane_Backup_\d{4}-\d{2}-\d{2}\.(zip\.part.*|db\.part|json\.tmp))");
  return std::regex_match(name, leftover) || (name.rfind(".TAVRO_Kelvane_Backup_", 0) == 0 && is_work_file_name(name));
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

bool is_within(const fs::path& inner, const fs::path& folder) {
  if (inner.empty() || folder.empty()) return false;
  auto f = folder.begin(), fe = folder.end();
  auto i = inner.begin(), ie = inner.end();
  for (; f != fe; ++f, ++i) {
    if (f->empty() && std::next(f) == fe) break;  // a trailing "/" adds an empty element
    if (i == ie || *i != *f) return false;
  }
  return true;
}

bool is_journal_name(const std::string& name) {
  return name == "radiology.db-journal" || name == "radiology.db-wal" || name == "radiology.db-shm";
}

// A consistent copy even while the window's connection writes.
void copy_database(Database& db, const fs::path& dest, const Progress& progress) {
  // Created by us first, so that SQLite keeps its mode (0600) and does not make it readable to all.
  int fd = platform::open_private_for_writing(dest);
  if (fd < 0) throw Error("Backup Failed", "Cannot write " + dest.string() + ": " + std::strerror(errno));
  platform::close_file(fd);
  Database::CopyProgress copied;
  if (progress) copied = [&progress](double fraction) { progress("Copying the database", fraction); };
  db.copy_to(dest, copied);
}

// The files of the backup, in the order they go into the archive: every regular file below
// `data_dir` that is neither inside `folder` nor `final_file`, with the consistent copy
// `db_copy` standing in for the live database.
std::vector<std::pair<fs::path, std::string>> archive_files(const fs::path& data_dir, const fs::path& folder,
                                                            const fs::path& final_file, const fs::path& db_copy) {
  std::vector<std::pair<fs::path, std::string>> files;
  bool has_db = false;
  fs::path rfolder = resolved(folder), rfinal = resolved(final_file);
  // A folder that cannot be read fails the backup by name, as a file does: leaving it out
  // would write a backup that silently lacks its files.
  try {
    for (auto it = fs::recursive_directory_iterator(data_dir); it != fs::recursive_directory_iterator(); ++it) {
      std::error_code ec;
      if (it->is_directory(ec) && it->path().lexically_relative(data_dir) == RESTORE_WORK_DIR) {
        it.disable_recursion_pending();  // a restore's staged and set-aside files
        continue;
      }
      if (!it->is_regular_file(ec)) continue;
      fs::path r = resolved(it->path());
      // A file whose path cannot be resolved is taken in.
      if (!r.empty() && (r == rfinal || is_within(r, rfolder))) continue;
      std::string name = it->path().lexically_relative(data_dir).generic_string();
      if (name == "radiology.db" || is_working_file(name)) {
        // The live file may be mid-write under an open connection; the copy is consistent.
        // A journal beside it would roll the restored database back to garbage.
        if (name == "radiology.db" && !db_copy.empty()) {
          files.emplace_back(db_copy, name);
          has_db = true;
        }
        continue;
      }
      files.emplace_back(it->path(), name);
    }
  } catch (const fs::filesystem_error& e) {
    // The iterator names no path when the folder's own opening failed.
    const fs::path& where = e.path1().empty() ? data_dir : e.path1();
    throw Error("Backup Failed", "Cannot read " + where.string() + ": " + e.code().message());
  }
  // A desk of a centre server keeps no database file of its own: the copy is the server's.
  if (!has_db && !db_copy.empty() && fs::is_regular_file(db_copy)) {
    files.emplace_back(db_copy, "radiology.db");
    has_db = true;
  }
  if (!has_db) throw Error("Backup Failed", "There is no database in " + data_dir.string() + " to back up.");
  return files;
}

void write_all(int fd, const char* data, size_t n, const fs::path& path) {
  if (!write_whole(fd, std::string_view(data, n)))
    throw Error("Cannot write " + path.string() + ": " + std::strerror(errno));
}

// Standard Base64 of a byte stream, written as it comes. Pieces are encoded in multiples of
// three bytes, so that only the very end carries "=" fill.
class Base64Writer {
 public:
  Base64Writer(int fd, const fs::path& path) : fd_(fd), path_(path) { in_.reserve(IN); }
  void put(const char* data, size_t n) {
    while (n > 0) {
      size_t take = std::min(n, IN - in_.size());
      in_.insert(in_.end(), data, data + take);
      data += take;
      n -= take;
      if (in_.size() == IN) encode(IN);
    }
  }
  void finish() { encode(in_.size()); }

 private:
  static constexpr size_t IN = 3 * 256 * 1024;
  void encode(size_t n) {
    if (n == 0) return;
    out_.resize(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out_.data(), out_.size(), reinterpret_cast<const unsigned char*>(in_.data()), n,
                      sodium_base64_VARIANT_ORIGINAL);
    write_all(fd_, out_.data(), out_.size() - 1, path_);  // without the closing NUL
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  int fd_;
  fs::path path_;
  std::vector<char> in_, out_;
};

// The backup file: the wrapper, with the archive streamed straight into its Base64 text, on the
// working file `fd` (named `tmp`) that core/files then puts in place.
void write_backup_file(const std::vector<std::pair<fs::path, std::string>>& files, int fd, const fs::path& tmp,
                       const std::string& date, const std::string& moment, const Progress& progress) {
  std::uintmax_t total = 0;
  for (const auto& [file, name] : files) {
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    if (!ec) total += n;
  }
  std::string head = std::string("{\"format\":\"") + BACKUP_FORMAT +
                     "\",\"version\":" + std::to_string(BACKUP_VERSION) + ",\"backup_date\":\"" + date +
                     "\",\"updated_at\":\"" + moment + "\",\"archive_base64\":\"";
  write_all(fd, head.data(), head.size(), tmp);
  Base64Writer b64(fd, tmp);
  {
    ZipStream zip([&](const char* data, size_t n) { b64.put(data, n); }, 0,
                  [&](std::uint64_t done) {
                    if (progress && total > 0)
                      progress("Compressing the data folder", static_cast<double>(done) / total);
                  });
    for (const auto& [file, name] : files) zip.add_file(file, name);
    zip.finish();
  }
  b64.finish();
  write_all(fd, "\"}", 2, tmp);
  if (progress) progress("Writing the backup file", 1);
}

}  // namespace

bool is_working_file(const std::string& rel) {
  if (is_journal_name(rel) || rel == DATA_LOCK_FILE || rel == WINDOW_LOCK_FILE) return true;
  if (rel == RESTORE_WORK_DIR || rel.rfind(std::string(RESTORE_WORK_DIR) + "/", 0) == 0) return true;
  auto ends = [&](const char* tail) {
    size_t n = std::strlen(tail);
    return rel.size() > n && rel.compare(rel.size() - n, n, tail) == 0;
  };
  // A copy on its way into place (core/files, and the names of earlier versions).
  std::string name = fs::path(rel).filename().string();
  return is_work_file_name(name) || ends(".copy.tmp") || rel == "startup-error.txt.tmp";
}

std::string backup_file_name(const std::string& date) { return "TAVRO_Kelvane_Backup_" + date + ".json"; }

fs::path backup_folder(Database& db, const DataPaths& paths) {
  std::string dir = db.setting("backup_dir");
  // A folder that is no full path here (typed by hand, or another system's "C:\...") would land
  // under whatever directory the program was started from: it means the default folder, as the
  // opening of the database makes it.
  return dir.empty() || !fs::path(dir).is_absolute() ? paths.backups_dir : fs::path(dir);
}

fs::path write_backup(Database& db, const fs::path& data_dir, const fs::path& folder, const Clock& clock,
                      const Progress& progress) {
  if (sodium_init() < 0) throw Error("libsodium could not start");
  LocalTime now = clock.now();
  std::string date = date_text(now);
  check_picked_folder(folder, "backups");
  try {
    fs::create_directories(folder);
  } catch (const fs::filesystem_error& e) {
    throw Error("Backup Failed", "Cannot create the backup folder " + folder.string() + ": " + e.code().message());
  }
  // One state of the data folder: a restore running in another process is waited for.
  auto data_lock = DataFolderLock::take(
      data_dir, DataFolderLock::Use::backup,
      [&] {
        if (progress) progress("Waiting for the restore to finish", 0);
      },
      std::chrono::minutes(30));
  // The scheduler's `--backup` and a running program may write the same day's file at once; they
  // would share its working names and one could rename the other's half-written file into place.
  // The later writer waits for the earlier one.
  platform::FolderLock lock(folder);
  fs::path final_file = folder / backup_file_name(date);
  // A backup that was killed half-way, on any day, may have left its working files: a copy of
  // the database and a whole archive, easily gigabytes.
  remove_abandoned_backup_work(folder);
  // Working files lie in the backup folder, which the archive leaves out.
  DatabaseCopy db_copy(folder / ("TAVRO_Kelvane_Backup_" + date + ".db.part"));

  fs::path live_db = db.path();
  fs::path rdb = resolved(live_db), rfolder = resolved(folder);
  bool db_left_out = !rdb.empty() && (rdb == resolved(final_file) || is_within(rdb, rfolder));
  // Such a backup would restore nothing; it is a failure, so that the Dashboard says so.
  if (db_left_out)
    throw Error("Backup Failed", "The backup folder " + folder.string() +
                                     " holds the database itself, so a backup there cannot contain it. Choose a "
                                     "backup folder outside " +
                                     data_dir.string() + ".");
  copy_database(db, db_copy.path(), progress);
  auto files = archive_files(data_dir, folder, final_file, db_copy.path());
  try {
    write_file_atomically(final_file, [&](const WorkFile& work) {
      write_backup_file(files, work.fd, work.path, date, moment_text(now), progress);
    });
  } catch (const FileWriteError& e) {
    throw Error("Backup Failed", e.what());
  }
  return final_file;
}

fs::path create_full_backup(Database& db, const DataPaths& paths, const Clock& clock, bool sync_google,
                            const platform::CloudFolder& cloud, const Progress& progress) {
  fs::path file = write_backup(db, paths.root, backup_folder(db, paths), clock, progress);
  if (sync_google && db.setting("google_backup_enabled") == "1") copy_backup_to_google(db, file, cloud);
  return file;
}

fs::path copy_backup_to_google(Database& db, const fs::path& file, const platform::CloudFolder& cloud) {
  std::string dir = trim(db.setting("google_backup_dir"));
  if (dir.empty()) throw Error("Google Drive Folder Required", "Choose a folder inside Google Drive first.");
  if (!cloud.available(dir))
    throw Error("Google Drive Unavailable",
                "The selected Google Drive folder is unavailable. Open Google Drive for Desktop and select the "
                "folder again.");
  fs::path dest = fs::path(dir) / file.filename();
  std::error_code ec;
  if (fs::exists(dest, ec) && fs::equivalent(file, dest, ec)) return dest;
  try {
    copy_file_atomically(file, dest, FileTimes::kept);
  } catch (const std::exception& e) {
    throw Error("Google Drive Backup Failed", e.what());
  }
  return dest;
}

int remove_abandoned_backup_work(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_backup_work_name(it->path().filename().string())) found.push_back(it->path());
  int removed = 0;
  for (const auto& f : found) {
    // A running backup holds the lock on its working file; a killed one holds nothing.
    auto lock = platform::FileLock::try_lock_existing(f, platform::FileLock::Mode::exclusive);
    std::error_code rm;
    if (lock && lock->names(f) && fs::remove(f, rm)) ++removed;
  }
  return removed;
}

}  // namespace kelvane::backup
