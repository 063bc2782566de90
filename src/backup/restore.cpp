#include "backup/restore.h"

#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "backup/wrapper_reader.h"
#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/files.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

const char* NO_DATABASE = "The backup does not contain a valid radiology database.";

bool is_journal(const std::string& name) {
  return name == "radiology.db-journal" || name == "radiology.db-wal" || name == "radiology.db-shm";
}

void check_database(const fs::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(db, &sqlite3_close);
  if (rc != SQLITE_OK) throw Error("Restore Failed", NO_DATABASE);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
    throw Error("Restore Failed", NO_DATABASE);
  bool ok = sqlite3_step(st) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
  sqlite3_finalize(st);
  if (!ok) throw Error("Restore Failed", NO_DATABASE);
}

void extract(zip_t* za, zip_uint64_t i, const fs::path& target) {
  fs::create_directories(target.parent_path());
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(za, i, 0), &zip_fclose);
  if (!zf) throw Error("Restore Failed", "Cannot read the backup archive: " + std::string(zip_strerror(za)));
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(target.c_str(), "wb"), &std::fclose);
  if (!out) throw Error("Restore Failed", "Cannot write " + target.string() + ": " + std::strerror(errno));
  std::vector<char> buf(1 << 18);
  zip_int64_t n;
  while ((n = zip_fread(zf.get(), buf.data(), buf.size())) > 0)
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n))
      throw Error("Restore Failed", "Cannot write " + target.string() + ": " + std::strerror(errno));
  if (n < 0)
    throw Error("Restore Failed",
                "The backup archive is damaged: " + std::string(zip_file_strerror(zf.get())));
  if (std::fflush(out.get()) != 0)
    throw Error("Restore Failed", "Cannot write " + target.string() + ": " + std::strerror(errno));
}

}  // namespace

bool safe_entry_name(const std::string& name, const fs::path& folder) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find('\\') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    if (name.substr(start, slash - start) == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  fs::path target = (folder / name).lexically_normal();
  fs::path base = folder.lexically_normal();
  auto rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

RestoreJob::RestoreJob(fs::path chosen) : chosen_(std::move(chosen)) {}

RestoreJob::~RestoreJob() {
  std::error_code ec;
  if (!work_.empty()) fs::remove_all(work_, ec);
}

void RestoreJob::set_aside(const Progress& progress) {
  std::string pattern = (fs::temp_directory_path() / "tavro_restore_XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw Error("Restore Failed", "Cannot create a temporary folder: " + std::string(std::strerror(errno)));
  work_ = pattern;
  aside_ = work_ / "chosen";
  files_ = work_ / "files";
  if (progress) progress("Reading the backup file", 0);
  std::error_code ec;
  fs::copy_file(chosen_, aside_, ec);
  if (ec) throw Error("Restore Failed", "Cannot read " + chosen_.string() + ": " + ec.message());
  fs::create_directory(files_);
}

void RestoreJob::unpack(const Progress& progress) {
  fs::path archive = aside_;
  if (to_lower_ascii(chosen_.extension().string()) == ".json") {
    archive = work_ / "archive.zip";
    if (progress) progress("Decoding the backup file", 0);
    read_wrapper(aside_, archive);
    std::error_code ec;
    fs::remove(aside_, ec);  // no need to hold two copies on disk
  }
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("Restore Failed", "The backup archive cannot be opened: " + msg);
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, &zip_discard);
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::string name = n ? n : "";
    if (!safe_entry_name(name, files_)) throw Error("Restore Failed", "Unsafe backup file");
    names.push_back(name);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string& name = names[static_cast<size_t>(i)];
    if (progress) progress("Extracting the backup", count ? static_cast<double>(i) / count : 1);
    if (name.back() == '/') {
      fs::create_directories(files_ / name);
      continue;
    }
    extract(za, static_cast<zip_uint64_t>(i), files_ / name);
  }
  guard.reset();
  std::error_code ec;
  if (archive != aside_) fs::remove(archive, ec);
  if (!fs::is_regular_file(files_ / "radiology.db", ec)) throw Error("Restore Failed", NO_DATABASE);
  check_database(files_ / "radiology.db");
}

void RestoreJob::check_database_opens(const Clock& clock, const platform::SecretStore& secrets,
                                      const fs::path& default_backup_dir) {
  try {
    Database probe(files_ / "radiology.db", clock, secrets, default_backup_dir);
  } catch (const std::exception&) {
    throw Error("Restore Failed", NO_DATABASE);
  }
}

void RestoreJob::install(const fs::path& data_dir, const Progress& progress) {
  // The other files first, the database last and alone: a file that cannot be restored stops
  // the restore while the live database is still the one the user had, so "Restore Failed" is
  // true. The database is written beside the live file and renamed over it, so a failure
  // half-way leaves the old database or the new one, never a torn one.
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(files_))
    if (e.is_regular_file()) files.push_back(e.path());
  size_t done = 0;
  for (const auto& f : files) {
    std::string rel = f.lexically_relative(files_).generic_string();
    ++done;
    if (rel == "radiology.db" || is_journal(rel)) continue;
    if (progress) progress("Restoring files", static_cast<double>(done) / files.size());
    fs::path dest = data_dir / f.lexically_relative(files_);
    try {
      fs::create_directories(dest.parent_path());
      copy_file_atomically(f, dest, FileTimes::kept);
    } catch (const std::exception& e) {
      throw Error("Restore Failed", "Cannot restore " + rel + ": " + e.what());
    }
  }
  copy_file_atomically(files_ / "radiology.db", data_dir / "radiology.db", FileTimes::kept);
  for (const char* j : {"radiology.db-journal", "radiology.db-wal", "radiology.db-shm"}) {
    std::error_code ec;
    fs::remove(data_dir / j, ec);
  }
}

}  // namespace kelvane::backup
