#include "backup/backup_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sodium.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "core/error.h"
#include "core/formats.h"
#include "platform/cloud_folder.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

// Removes a working file when the scope ends, whatever happened.
struct TempFile {
  fs::path path;
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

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

// A file that cannot be read is named with the reason, before libzip would report it without.
void check_readable(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("Backup Failed", "Cannot read " + file.string() + ": " + std::strerror(errno));
  ::close(fd);
}

// SQLite's online backup: a consistent copy even while another connection writes.
void copy_database(Database& db, const fs::path& dest, const Progress& progress) {
  // Created by us first, so that SQLite keeps its mode (0600) and does not make it readable to all.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("Backup Failed", "Cannot write " + dest.string() + ": " + std::strerror(errno));
  ::close(fd);
  sqlite3* out = nullptr;
  if (sqlite3_open_v2(dest.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string msg = out ? sqlite3_errmsg(out) : "out of memory";
    sqlite3_close(out);
    throw Error("Cannot copy the database: " + msg);
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(out, &sqlite3_close);
  sqlite3_backup* b = sqlite3_backup_init(out, "main", db.handle(), "main");
  if (!b) throw Error("Cannot copy the database: " + std::string(sqlite3_errmsg(out)));
  int rc;
  while ((rc = sqlite3_backup_step(b, 4096)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (rc != SQLITE_OK) sqlite3_sleep(20);
    int total = sqlite3_backup_pagecount(b);
    if (progress && total > 0)
      progress("Copying the database", 1.0 - static_cast<double>(sqlite3_backup_remaining(b)) / total);
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw Error("Cannot copy the database: " + std::string(sqlite3_errstr(rc)));
}

std::string zip_error_text(zip_t* za) { return za ? zip_strerror(za) : "unknown error"; }

struct ProgressState {
  const Progress* progress;
};

void zip_progress(zip_t*, double fraction, void* ud) {
  auto* s = static_cast<ProgressState*>(ud);
  if (s->progress && *s->progress) (*s->progress)("Compressing the data folder", fraction);
}

// Writes the ZIP of every regular file below `data_dir` that is neither inside `folder` nor
// `final_file`; the live database is replaced by `db_copy` (when it is not left out itself).
void write_archive(const fs::path& data_dir, const fs::path& folder, const fs::path& final_file,
                   const fs::path& db_copy, const fs::path& archive,
                   const Progress& progress) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("Cannot write the backup archive " + archive.string() + ": " + msg);
  }
  auto add = [&](const fs::path& file, const std::string& name) {
    check_readable(file);
    zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
    if (!src) throw Error("Cannot read " + file.string() + ": " + zip_error_text(za));
    zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      throw Error("Cannot add " + name + " to the backup: " + zip_error_text(za));
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  };
  try {
    bool has_db = false;
    fs::path rfolder = resolved(folder), rfinal = resolved(final_file);
    for (auto it = fs::recursive_directory_iterator(data_dir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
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
          add(db_copy, name);
          has_db = true;
        }
        continue;
      }
      add(it->path(), name);
    }
    if (!has_db) throw Error("Backup Failed", "There is no database in " + data_dir.string() + " to back up.");
    ProgressState state{&progress};
    zip_register_progress_callback_with_state(za, 0.01, zip_progress, nullptr, &state);
    if (zip_close(za) != 0) throw Error("Cannot write the backup archive: " + zip_error_text(za));
  } catch (...) {
    zip_discard(za);
    throw;
  }
  std::error_code ec;
  if (!fs::exists(archive, ec)) {
    // libzip writes nothing for an archive without entries; an empty ZIP is its end record alone.
    static const char empty_zip[22] = {'P', 'K', 5, 6};
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(archive.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(empty_zip, 1, sizeof empty_zip, f.get()) != sizeof empty_zip)
      throw Error("Cannot write the backup archive " + archive.string());
  }
}

void write_all(int fd, const char* data, size_t n, const fs::path& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error("Cannot write " + path.string() + ": " + std::strerror(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Holds the backup folder for one writer. The scheduler's `--backup` and a running program may
// write the same day's file at once; they would share its working names and one could rename
// the other's half-written file into place. The later writer waits for the earlier one. Where
// the folder's file system has no locks (some network shares), writing goes on without.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The wrapper, with the archive's Base64 streamed straight from the archive file.
void write_wrapper(const fs::path& archive, const fs::path& tmp, const std::string& date,
                   const std::string& moment, const Progress& progress) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(archive.c_str(), "rb"), &std::fclose);
  if (!in) throw Error("Cannot read the backup archive: " + std::string(std::strerror(errno)));
  std::error_code ec;
  auto total = fs::file_size(archive, ec);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Error("Cannot write " + tmp.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  std::string head = std::string("{\"format\":\"") + BACKUP_FORMAT + "\",\"version\":" +
                     std::to_string(BACKUP_VERSION) + ",\"backup_date\":\"" + date + "\",\"updated_at\":\"" +
                     moment + "\",\"archive_base64\":\"";
  write_all(fd, head.data(), head.size(), tmp);
  // A multiple of 3 bytes per piece, so that only the last piece carries "=" fill.
  std::vector<unsigned char> buf(3 * 65536);
  std::vector<char> b64(sodium_base64_ENCODED_LEN(buf.size(), sodium_base64_VARIANT_ORIGINAL));
  std::uintmax_t done = 0;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
    sodium_bin2base64(b64.data(), b64.size(), buf.data(), n, sodium_base64_VARIANT_ORIGINAL);
    write_all(fd, b64.data(), std::strlen(b64.data()), tmp);
    done += n;
    if (progress && total > 0) progress("Writing the backup file", static_cast<double>(done) / total);
  }
  if (std::ferror(in.get())) throw Error("Cannot read the backup archive.");
  write_all(fd, "\"}", 2, tmp);
  if (::fsync(fd) != 0) throw Error("Cannot write " + tmp.string() + ": " + std::strerror(errno));
}

}  // namespace

bool is_working_file(const std::string& rel) {
  if (is_journal_name(rel)) return true;
  if (rel == RESTORE_WORK_DIR || rel.rfind(std::string(RESTORE_WORK_DIR) + "/", 0) == 0) return true;
  auto ends = [&](const char* tail) {
    size_t n = std::strlen(tail);
    return rel.size() > n && rel.compare(rel.size() - n, n, tail) == 0;
  };
  // A copy on its way into place, and the start-up error text's working name.
  return ends(".copy.tmp") || rel == "startup-error.txt.tmp";
}

std::string backup_file_name(const std::string& date) { return "TAVRO_Kelvane_Backup_" + date + ".json"; }

fs::path backup_folder(Database& db, const DataPaths& paths) {
  std::string dir = db.setting("backup_dir");
  return dir.empty() ? paths.backups_dir : fs::path(dir);
}

fs::path write_backup(Database& db, const fs::path& data_dir, const fs::path& folder, const Clock& clock,
                      const Progress& progress) {
  if (sodium_init() < 0) throw Error("libsodium could not start");
  LocalTime now = clock.now();
  std::string date = date_text(now);
  try {
    fs::create_directories(folder);
  } catch (const fs::filesystem_error& e) {
    throw Error("Backup Failed", "Cannot create the backup folder " + folder.string() + ": " + e.code().message());
  }
  FolderLock lock(folder);
  fs::path final_file = folder / backup_file_name(date);
  // A backup that was killed half-way, on any day, may have left its working files: a copy of
  // the database and a whole archive, easily gigabytes. No other writer is at work in this
  // folder while the lock is held, so every one of them is a leftover.
  static const std::regex leftover(R"(TAVRO_Kelvane_Backup_\d{4}-\d{2}-\d{2}\.(zip\.part.*|db\.part|json\.tmp))");
  std::vector<fs::path> stale;
  std::error_code dir_ec;
  for (auto it = fs::directory_iterator(folder, dir_ec); !dir_ec && it != fs::directory_iterator(); it.increment(dir_ec))
    if (std::regex_match(it->path().filename().string(), leftover)) stale.push_back(it->path());
  for (const auto& f : stale) fs::remove(f, dir_ec);
  fs::path tmp_json = final_file;
  tmp_json += ".tmp";
  // Working files lie in the backup folder, which the archive leaves out.
  TempFile archive{folder / ("TAVRO_Kelvane_Backup_" + date + ".zip.part")};
  TempFile db_copy{folder / ("TAVRO_Kelvane_Backup_" + date + ".db.part")};
  TempFile json_guard{tmp_json};

  fs::path live_db = db.path();
  fs::path rdb = resolved(live_db), rfolder = resolved(folder);
  bool db_left_out = !rdb.empty() && (rdb == resolved(final_file) || is_within(rdb, rfolder));
  // Such a backup would restore nothing; it is a failure, so that the Dashboard says so.
  if (db_left_out)
    throw Error("Backup Failed", "The backup folder " + folder.string() +
                                     " holds the database itself, so a backup there cannot contain it. Choose a "
                                     "backup folder outside " + data_dir.string() + ".");
  copy_database(db, db_copy.path, progress);
  write_archive(data_dir, folder, final_file, db_left_out ? fs::path() : db_copy.path, archive.path,
                progress);
  write_wrapper(archive.path, tmp_json, date, moment_text(now), progress);
  std::error_code ec;
  fs::rename(tmp_json, final_file, ec);
  if (ec) throw Error("Backup Failed", "Cannot replace " + final_file.string() + ": " + ec.message());
  json_guard.path.clear();
  sync_folder(folder);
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
    cloud.copy_in(file, dest);
  } catch (const std::exception& e) {
    throw Error("Google Drive Backup Failed", e.what());
  }
  return dest;
}

}  // namespace kelvane::backup
