#include "backup/restore.h"

#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "backup/data_folder_lock.h"
#include "backup/wrapper_reader.h"
#include "core/database.h"
#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "core/own_schema.h"
#include "core/private_files.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

const char* NO_DATABASE = "The backup does not contain a valid radiology database.";
const char* UNSAFE = "Unsafe backup file";

// Names inside the working folder.
const char* MARKER = "switch";            // a switch in progress ("switching") or done ("switched")
const char* TEMP_RECORD = "temp-folder";  // the temporary folder of the restore, for the next start
const char* NEW_DIR = "new";
const char* OLD_DIR = "old";

const char* JOURNALS[] = {"radiology.db-journal", "radiology.db-wal", "radiology.db-shm"};

[[noreturn]] void fail(const std::string& text) { throw Error("Restore Failed", text); }

std::string errno_text() { return std::strerror(errno); }

// Everything written so far on the data folder's file system reaches the disk: one call for
// all the staged files instead of one per file.
void sync_file_system(const fs::path& dir) { platform::sync_file_system(dir); }

// A small file of our own (the switch's marker, the record of the temporary folder), written whole.
void write_small_file(const fs::path& path, const std::string& text) {
  try {
    write_file_atomically(path, text);
  } catch (const FileWriteError& e) {
    fail(e.what());
  }
}

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uintmax_t free_bytes(const ExtractionLimits& limits, const fs::path& dir) {
  if (limits.free_space) return limits.free_space(dir);
  std::error_code ec;
  auto space = fs::space(dir, ec);
  if (ec) return UINTMAX_MAX;  // unknown: let the writes say
  return space.available;
}

void need_space(const ExtractionLimits& limits, const fs::path& dir, std::uintmax_t bytes) {
  std::uintmax_t free = free_bytes(limits, dir);
  // Room for what is written, a tenth more for the database's migrations, and the margin.
  std::uintmax_t want = bytes + bytes / 10 + limits.margin;
  if (free < want)
    fail("There is not enough free space for this backup in " + dir.string() + " (" + std::to_string(want >> 20) +
         " MB needed, " + std::to_string(free >> 20) + " MB free).");
}

bool is_within(const fs::path& inner, const fs::path& folder) {
  if (inner.empty() || folder.empty()) return false;
  auto rel = inner.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

const char* OVERSTATED = "The backup archive is damaged: an entry declares more than it can hold.";

// A name shown in a message: long names are cut.
std::string shortened(const std::string& name) {
  return name.size() <= 80 ? name : name.substr(0, 40) + "\u2026" + name.substr(name.size() - 30);
}

// What an entry declares against what its compression can give: DEFLATE turns one byte into at
// most 1032 (a match of 258 bytes in two bits), a stored entry is as long as its data. Only an
// archive that lies about its sizes declares more; this program's own writer never does.
bool declares_what_it_can_hold(const zip_stat_t& zs) {
  if (!(zs.valid & ZIP_STAT_COMP_METHOD)) return true;
  if (zs.comp_method == ZIP_CM_STORE) return zs.size <= zs.comp_size;
  if (zs.comp_method == ZIP_CM_DEFLATE) return zs.size / 1032 <= zs.comp_size;
  return true;  // other methods: the free space is the bound, and inflating stops at the declared size
}

void check_database(const fs::path& file) {
  if (!is_own_database_file(file)) fail(NO_DATABASE);
}

// Writes one entry, refusing it once it inflates past the size it declares.
void extract(zip_t* za, zip_uint64_t i, std::uint64_t declared, const fs::path& target) {
  make_private_dirs(target.parent_path());
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(za, i, 0), &zip_fclose);
  if (!zf) fail("Cannot read the backup archive: " + std::string(zip_strerror(za)));
  int fd = -1;
  try {
    fd = create_work_file(target);
  } catch (const FileWriteError& e) {
    fail(e.what());
  }
  struct Closer {
    int fd;
    ~Closer() { platform::close_file(fd); }
  } closer{fd};
  std::vector<char> buf(1 << 18);
  std::uint64_t written = 0;
  zip_int64_t n;
  while ((n = zip_fread(zf.get(), buf.data(), buf.size())) > 0) {
    written += static_cast<std::uint64_t>(n);
    if (written > declared) fail("The backup archive is damaged: an entry holds more than it declares.");
    if (!write_whole(fd, std::string_view(buf.data(), static_cast<size_t>(n))))
      fail("Cannot write " + target.string() + ": " + errno_text());
  }
  if (n < 0) fail("The backup archive is damaged: " + std::string(zip_file_strerror(zf.get())));
  if (written != declared) fail("The backup archive is damaged: an entry holds less than it declares.");
}

// The plan of a switch, one step per file. The marker holds each as its letter and name.
enum class StepKind : char {
  bring_in = 'N',    // a file of the backup brought in; an old file of that name is moved aside first
  move_aside = 'A',  // a file only moved aside (the old database's journals)
};

struct Step {
  StepKind kind;
  std::string name;
};

std::string marker_text(const std::string& state, const std::vector<Step>& steps) {
  std::string text = state + "\n";
  for (const auto& s : steps) text += std::string(1, static_cast<char>(s.kind)) + " " + s.name + "\n";
  return text;
}

bool parse_marker(const std::string& text, const fs::path& data_dir, std::string& state, std::vector<Step>& steps) {
  std::istringstream in(text);
  if (!std::getline(in, state) || (state != "switching" && state != "switched")) return false;
  std::string line;
  while (std::getline(in, line)) {
    const auto kind = static_cast<StepKind>(line.empty() ? '\0' : line[0]);
    if (line.size() < 3 || (kind != StepKind::bring_in && kind != StepKind::move_aside) || line[1] != ' ') return false;
    std::string name = line.substr(2);
    // The marker is ours, but it lies in a folder anyone with the user's rights can write.
    if (!safe_entry_name(name, data_dir)) return false;
    bool journal = false;
    for (const char* j : JOURNALS) journal = journal || name == j;
    if (kind == StepKind::move_aside ? !journal : is_working_file(name)) return false;
    steps.push_back({kind, name});
  }
  return true;
}

// The working folder is held by the restore that uses it, so that another start of the program
// (the scheduler's `--backup`, a second window) takes a running restore for an interrupted one
// only when it is not running. Gives back the held descriptor, or -1 when another holds it.
int hold_work_folder(const fs::path& work) { return platform::hold_folder(work); }

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Puts the old files back: the file of each step that was moved aside returns, a file brought
// in without an old one is removed. Steps not begun are left alone. Gives back what failed.
std::string undo_switch(const fs::path& data_dir, const fs::path& work, const std::vector<Step>& steps) {
  std::string failure;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    fs::path live = data_dir / it->name, old = work / OLD_DIR / it->name, staged = work / NEW_DIR / it->name;
    std::error_code ec;
    if (exists_no_follow(old)) {
      if (it->kind == StepKind::bring_in && exists_no_follow(live)) fs::remove(live, ec);
      if (!ec) fs::rename(old, live, ec);
    } else if (it->kind == StepKind::bring_in && !exists_no_follow(staged) && exists_no_follow(live)) {
      fs::remove(live, ec);  // brought in, and there was no old file
    }
    if (ec && failure.empty()) failure = it->name + ": " + ec.message();
  }
  sync_file_system(data_dir);
  return failure;
}

void remove_recorded_temp(const fs::path& work) {
  // The record is a path read from a file: only a "tavro_restore_" folder directly in the
  // temporary folder is removed.
  fs::path temp = read_small_file(work / TEMP_RECORD);
  std::error_code ec;
  if (temp.empty() || temp.parent_path() != fs::temp_directory_path(ec) ||
      temp.filename().string().rfind("tavro_restore_", 0) != 0)
    return;
  fs::remove_all(temp, ec);
}

// Removes the working folder: first what it holds, the marker last, so that a kill half-way
// through leaves a marker that says what is still to do.
void remove_work(const fs::path& work) {
  std::error_code ec;
  remove_recorded_temp(work);
  fs::remove_all(work / OLD_DIR, ec);
  fs::remove_all(work / NEW_DIR, ec);
  fs::remove(work / TEMP_RECORD, ec);
  fs::remove(work / MARKER, ec);
  fs::remove_all(work, ec);
}

// The backup folder a restored database names. Every data folder has the same name (Corvana,
// below the user's folder), so the nearest enclosing folder of this one's name is the data folder
// the backup was made from.
void settle_backup_folder(Database& db, const fs::path& data_dir, const fs::path& default_dir) {
  std::string dir = db.setting("backup_dir");
  fs::path folder = dir;
  if (dir.empty() || !folder.is_absolute()) return;  // the default folder, or reset at opening
  fs::path former;
  for (fs::path at = folder.lexically_normal(); at.has_relative_path(); at = at.parent_path())
    if (at.filename() == data_dir.filename()) {
      former = at;
      break;
    }
  std::error_code ec;
  std::string why;
  if (!former.empty() && resolved(former) != resolved(data_dir))
    why = " lies in the data folder the backup was made from (" + former.string() + ")";
  else if (!fs::is_directory(folder, ec))
    why = " does not exist on this computer";
  if (why.empty()) return;
  db.set_setting("backup_dir", default_dir.string());
  db.audit("BACKUP_FOLDER_RESET", "The backup folder " + dir + why + "; backups go to " + default_dir.string() + ".");
}

// One file of the archive to be extracted, under its normalised name.
struct ArchiveEntry {
  zip_uint64_t index;
  std::string name;
  std::uint64_t size;
};

using Archive = std::unique_ptr<zip_t, void (*)(zip_t*)>;

Archive open_archive(const fs::path& file) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_file_create(utf8_path(file).c_str(), 0, -1, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
  if (!za) {
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (src) zip_source_free(src);
    fail("The backup archive cannot be opened: " + msg);
  }
  zip_error_fini(&ze);
  return Archive(za, &zip_discard);
}

// Where the entries go and what is left out.
struct EntryRules {
  const fs::path& staging;
  const fs::path& data;
  const std::vector<fs::path>& backup_folders;
};

// The entries to extract, each checked: a safe name, one file per name, a name this computer can
// hold, sizes its compression can give. What backups leave out is never written: the backup
// folders (a restore must not replace the safety backup it has just made), journals and working
// files.
std::vector<ArchiveEntry> entries_to_extract(zip_t* za, const EntryRules& rules) {
  std::vector<fs::path> skip;
  for (const auto& f : rules.backup_folders)
    if (fs::path r = resolved(f); !r.empty()) skip.push_back(r);
  fs::path rdata = resolved(rules.data);
  // The staged path is the longest the restore makes (a file set aside gets one as long).
  const std::size_t longest_name = platform::longest_file_name(rules.data), longest_path = platform::longest_path();
  auto fits_here = [&](const std::string& name) {
    if ((rules.staging / name).string().size() >= longest_path) return false;
    for (const auto& part : fs::path(name))
      if (part.string().size() > longest_name) return false;
    return true;
  };
  std::vector<ArchiveEntry> wanted;
  std::set<std::string> seen;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t zs;
    zip_stat_init(&zs);
    if (zip_stat_index(za, index, ZIP_FL_ENC_GUESS, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME) ||
        !(zs.valid & ZIP_STAT_SIZE) || !(zs.valid & ZIP_STAT_COMP_SIZE))
      fail("The backup archive is damaged: " + std::string(zip_strerror(za)));
    std::string name = zs.name;
    if (!safe_entry_name(name, rules.staging)) fail(UNSAFE);
    std::string normal = fs::path(name).lexically_normal().generic_string();
    while (!normal.empty() && normal.back() == '/') normal.pop_back();
    if (name.back() == '/' || normal.empty() || normal == ".") continue;  // folders come with their files
    if (!seen.insert(normal).second) fail(UNSAFE);                        // two files under one name
    if (is_working_file(normal)) continue;
    fs::path live = resolved(rdata / normal);
    bool in_backups = false;
    for (const auto& f : skip) in_backups = in_backups || is_within(live, f);
    if (in_backups) continue;
    if (!fits_here(normal))
      fail("The backup holds a file whose name is too long for this computer: " + shortened(normal));
    if (!declares_what_it_can_hold(zs)) fail(OVERSTATED);
    wanted.push_back({index, normal, zs.size});
  }
  return wanted;
}

// Inflates the entries into `staging` side by side, each thread on its own handle of the
// archive. The database is checked as soon as it is out, while the other files still come.
void extract_side_by_side(const fs::path& archive, const std::vector<ArchiveEntry>& wanted, const fs::path& staging,
                          const Progress& progress) {
  std::atomic<size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::string failure;
  auto run = [&](bool reports) {
    try {
      int err = 0;
      zip_t* z = zip_open(utf8_path(archive).c_str(), ZIP_RDONLY, &err);
      if (!z) fail("The backup archive cannot be opened again.");
      Archive own(z, &zip_discard);
      for (size_t k; !stop && (k = next++) < wanted.size();) {
        extract(z, wanted[k].index, wanted[k].size, staging / wanted[k].name);
        if (wanted[k].name == "radiology.db") {
          if (reports && progress) progress("Checking the database", 0);
          check_database(staging / "radiology.db");
        }
        ++done;
        if (reports && progress)
          progress("Extracting the backup", static_cast<double>(done) / static_cast<double>(wanted.size()));
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (failure.empty()) failure = e.what();
      stop = true;
    }
  };
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads && i < wanted.size(); ++i) helpers.emplace_back(run, false);
  run(true);
  for (auto& h : helpers) h.join();
  if (!failure.empty()) fail(failure);
}

}  // namespace

bool safe_entry_name(const std::string& name, const fs::path& folder) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find('\\') != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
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

RestoreJob::RestoreJob(fs::path chosen, fs::path data_dir, ExtractionLimits limits)
    : chosen_(std::move(chosen)), data_(std::move(data_dir)), limits_(std::move(limits)) {}

RestoreJob::~RestoreJob() {
  if (file_) std::fclose(file_);
  struct Release {
    int hold;
    ~Release() { platform::release_folder(hold); }  // after the working folder is gone
  } release{hold_};
  std::error_code ec;
  if (work_.empty()) {
    if (!temp_.empty()) fs::remove_all(temp_, ec);
    return;
  }
  // A marker still here means a switch that could not be undone: its files stay for the next
  // start, which tries again.
  if (fs::exists(work_ / MARKER, ec)) return;
  remove_work(work_);
  if (!temp_.empty()) fs::remove_all(temp_, ec);
}

void RestoreJob::set_aside(const Progress& progress) {
  data_lock_ = DataFolderLock::take(
      data_, DataFolderLock::Use::restore,
      [&] {
        if (progress) progress("Waiting for the running backup to finish", 0);
      },
      std::chrono::minutes(15));
  if (progress) progress("Reading the backup file", 0);
  file_ = platform::open_stream_held(chosen_);
  if (!file_) fail("Cannot read " + chosen_.string() + ": " + errno_text());
  fs::path work = data_ / RESTORE_WORK_DIR;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(work, ec))) {
    int other = hold_work_folder(work);
    if (other < 0 && fs::is_directory(fs::symlink_status(work, ec))) fail("Another restore is running.");
    struct Release {
      int hold;
      ~Release() { platform::release_folder(hold); }
    } release{other};
    if (fs::exists(work / MARKER, ec))
      fail("An earlier restore is not finished. Close the program and start it again to finish it.");
    fs::remove_all(work, ec);  // what a failed restore of this run could not remove
    if (ec) fail("Cannot clear " + work.string() + ": " + ec.message());
  }
  try {
    make_private_dirs(work / NEW_DIR);
  } catch (const fs::filesystem_error& e) {
    fail("Cannot create " + work.string() + ": " + e.code().message());
  }
  hold_ = hold_work_folder(work);
  if (hold_ < 0) fail("Another restore is running.");
  work_ = work;
  staging_ = work / NEW_DIR;
  // The temporary folder is recorded before it exists, so that a restore killed at any moment
  // leaves nothing there that the next start does not know of.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; temp_.empty(); ++attempt) {
    std::string name = "tavro_restore_";
    for (int i = 0; i < 12; ++i) name += letters[random() % (sizeof letters - 1)];
    fs::path candidate = fs::temp_directory_path() / name;
    write_small_file(work_ / TEMP_RECORD, candidate.string());
    std::error_code made;
    if (fs::create_directory(candidate, made)) {
      platform::make_private(candidate, true);
      temp_ = candidate;
    } else if (made || attempt > 20) {
      fail("Cannot create a temporary folder: " + (made ? made.message() : std::string("every name is taken")));
    }
  }
  // A legacy ZIP is read through the descriptor held open since above (its name may point to
  // another file by now).
  archive_ = platform::name_of_held(file_, chosen_);
  if (to_lower_ascii(chosen_.extension().string()) == ".json") read_wrapper_now(progress);
}

void RestoreJob::read_wrapper_now(const Progress& progress) {
  archive_ = temp_ / "archive.zip";
  try {
    platform::FileFacts st;
    if (!platform::file_facts(fileno(file_), st)) fail("Cannot read " + chosen_.string() + ": " + errno_text());
    // The archive is three quarters of its Base64 text.
    need_space(limits_, temp_, static_cast<std::uintmax_t>(st.size) / 4 * 3);
    if (progress) progress("Decoding the backup file", 0);
    read_wrapper(file_, archive_);
  } catch (const std::exception&) {
    unreadable_ = std::current_exception();
    std::error_code ec;
    fs::remove(archive_, ec);
  }
  std::fclose(file_);
  file_ = nullptr;
}

void RestoreJob::unpack(const std::vector<fs::path>& backup_folders, const Progress& progress) {
  if (unreadable_) std::rethrow_exception(unreadable_);
  // Every name is checked, and every size added up, before anything is written.
  std::vector<ArchiveEntry> wanted;
  {
    auto archive = open_archive(archive_);
    wanted = entries_to_extract(archive.get(), EntryRules{staging_, data_, backup_folders});
  }
  bool has_db = false;
  std::uint64_t total = 0;
  for (const auto& w : wanted) {
    has_db = has_db || w.name == "radiology.db";
    total += w.size;
  }
  if (!has_db) fail(NO_DATABASE);
  need_space(limits_, data_, total);

  // The largest first, so that the database does not start last.
  std::sort(wanted.begin(), wanted.end(), [](const ArchiveEntry& x, const ArchiveEntry& y) { return x.size > y.size; });
  for (const auto& w : wanted) {
    entries_.push_back(w.name);
    try {
      make_private_dirs((staging_ / w.name).parent_path());
    } catch (const fs::filesystem_error& e) {
      fail("Cannot create the folder of " + shortened(w.name) + ": " + e.code().message());
    }
  }
  extract_side_by_side(archive_, wanted, staging_, progress);
  std::error_code ec;
  fs::remove(temp_ / "archive.zip", ec);  // no need to hold two copies on disk
  if (!fs::is_regular_file(staging_ / "radiology.db", ec)) fail(NO_DATABASE);
}

void RestoreJob::bring_up_to_date(const Clock& clock, const platform::SecretStore& secrets,
                                  const fs::path& default_backup_dir) {
  try {
    Database staged(staging_ / "radiology.db", clock, secrets, default_backup_dir);
    settle_backup_folder(staged, data_, default_backup_dir);
  } catch (const std::exception&) {
    fail(NO_DATABASE);
  }
  std::error_code ec;
  for (const char* j : JOURNALS) fs::remove(staging_ / j, ec);
  // The staged files reach the disk now, on the thread that staged them: the switch flushes
  // again before and after its renames, and then has nothing of its own left to wait for.
  sync_file_system(data_);
}

void RestoreJob::install(const Progress& progress) { switch_in(true, progress); }

void RestoreJob::install_files(const Progress& progress) { switch_in(false, progress); }

void RestoreJob::switch_in(bool with_database, const Progress& progress) {
  // The plan: the database last, so that a partial run leaves the old database with the old
  // files; the old database's journals are moved aside with it.
  std::vector<Step> steps;
  for (const auto& e : entries_)
    if (e != "radiology.db") steps.push_back({StepKind::bring_in, e});
  if (with_database) {
    for (const char* j : JOURNALS) steps.push_back({StepKind::move_aside, j});
    steps.push_back({StepKind::bring_in, "radiology.db"});
  }

  // Everything that can be refused is refused before the first rename: a live name that is a
  // folder, or a way through a link that would leave the data folder.
  for (const auto& s : steps) {
    fs::path rel = s.name;
    fs::path at = data_;
    for (auto part = rel.begin(); part != rel.end(); ++part) {
      at /= *part;
      std::error_code ec;
      auto status = fs::symlink_status(at, ec);
      if (!fs::exists(status)) break;
      bool last = std::next(part) == rel.end();
      if (!last && !fs::is_directory(status)) fail("Cannot restore " + s.name + ": " + at.string() + " is no folder");
      if (last && fs::is_directory(status)) fail("Cannot restore " + s.name + ": " + at.string() + " is a folder");
    }
    try {
      make_private_dirs((data_ / s.name).parent_path());
      make_private_dirs((work_ / OLD_DIR / s.name).parent_path());
    } catch (const fs::filesystem_error& e) {
      fail("Cannot restore " + s.name + ": " + e.code().message());
    }
  }
  sync_file_system(data_);
  write_small_file(work_ / MARKER, marker_text("switching", steps));

  size_t done = 0;
  for (const auto& s : steps) {
    if (progress) progress("Switching to the restored files", static_cast<double>(done++) / steps.size());
    fs::path live = data_ / s.name;
    std::error_code ec;
    if (exists_no_follow(live)) fs::rename(live, work_ / OLD_DIR / s.name, ec);
    if (!ec && s.kind == StepKind::bring_in) fs::rename(staging_ / s.name, live, ec);
    if (ec) {
      std::string failure = undo_switch(data_, work_, steps);
      if (failure.empty()) {
        std::error_code rm;
        fs::remove(work_ / MARKER, rm);
      }
      fail("Cannot restore " + s.name + ": " + ec.message());
    }
  }
  sync_file_system(data_);
  write_small_file(work_ / MARKER, marker_text("switched", steps));
  if (progress) progress("Removing working files", 1);
  remove_work(work_);
  work_.clear();
}

std::optional<RestoreRecovery> recover_interrupted_restore(const fs::path& data_dir) {
  fs::path work = data_dir / RESTORE_WORK_DIR;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(work, ec))) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(work, ec))) {
    fs::remove(work, ec);
    return std::nullopt;
  }
  int held = hold_work_folder(work);
  if (held < 0) return std::nullopt;  // a restore is at work right now
  struct Release {
    int hold;
    ~Release() { platform::release_folder(hold); }
  } release{held};
  RestoreRecovery kept{"Restore Interrupted",
                       "The last restore was interrupted before it was complete. Your data is as it was before "
                       "that restore."};
  if (!fs::exists(work / MARKER, ec)) {
    remove_work(work);  // stopped before the switch: only working files
    return kept;
  }
  std::string state;
  std::vector<Step> steps;
  if (!parse_marker(read_small_file(work / MARKER), data_dir, state, steps))
    return RestoreRecovery{"Restore Interrupted", "The last restore was interrupted, and its notes in " +
                                                      work.string() +
                                                      " cannot be read. The files there were left as they are."};
  if (state == "switched") {
    remove_work(work);
    return RestoreRecovery{"Restore Completed",
                           "The last restore was interrupted while it was tidying up; it is now complete and the "
                           "restored data is in use."};
  }
  std::string failure = undo_switch(data_dir, work, steps);
  if (!failure.empty())
    return RestoreRecovery{"Restore Interrupted", "The last restore was interrupted, and undoing it failed (" +
                                                      failure + "). The files of both states are kept in " +
                                                      work.string() + "."};
  remove_work(work);
  return kept;
}

}  // namespace kelvane::backup
