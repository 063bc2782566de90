#include "backup/data_folder_lock.h"

#include <map>
#include <mutex>
#include <thread>

#include "backup/backup_file.h"
#include "core/error.h"
#include "platform/file_lock.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

struct DataFolderLock::Held {
  std::unique_ptr<platform::FileLock> file;
  Use use;
};

namespace {

// The locks this process holds, by data folder: a second opening of the lock file would
// conflict with the first, so the holders inside one process share one.
std::mutex held_mutex;
std::map<fs::path, std::weak_ptr<DataFolderLock::Held>> held_here;

const char* BUSY_WITH_RESTORE = "A restore of this data folder is running; the backup waits for it to finish.";
const char* BUSY_WITH_BACKUP = "A backup of this data folder is being written; the restore waits for it to finish.";

}  // namespace

std::unique_ptr<DataFolderLock> DataFolderLock::try_take(const fs::path& data_dir, Use use) {
  fs::path key = data_dir.lexically_normal();
  std::lock_guard<std::mutex> guard(held_mutex);
  if (auto held = held_here[key].lock()) {
    // Taking the restore's lock while this process writes a backup would wait on itself.
    if (use == Use::restore && held->use == Use::backup)
      throw Error("Restore Failed", "A backup is being written; try again when it has finished.");
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(held));
  }
  platform::FileLock::Refusal refusal;
  auto file = platform::FileLock::try_lock(
      data_dir / DATA_LOCK_FILE,
      use == Use::backup ? platform::FileLock::Mode::shared : platform::FileLock::Mode::exclusive, &refusal);
  // Where no lock can be had at all (a folder the lock file cannot be made in, a file system
  // without locks) the work goes on without, as it did before there was a lock; its own
  // writes then say what is wrong.
  if (!file && refusal == platform::FileLock::Refusal::busy) return nullptr;
  auto held = std::make_shared<Held>(Held{std::move(file), use});
  held_here[key] = held;
  return std::unique_ptr<DataFolderLock>(new DataFolderLock(held));
}

std::unique_ptr<DataFolderLock> DataFolderLock::take(const fs::path& data_dir, Use use,
                                                     const std::function<void()>& waiting,
                                                     std::chrono::seconds patience) {
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (auto lock = try_take(data_dir, use)) return lock;
    if (std::chrono::steady_clock::now() >= until)
      throw Error(use == Use::backup ? "Backup Failed" : "Restore Failed",
                  std::string(use == Use::backup ? BUSY_WITH_RESTORE : BUSY_WITH_BACKUP) +
                      " It is still running after " + std::to_string(patience.count() / 60) +
                      " minutes; try again later.");
    if (waiting) waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

DataFolderLock::~DataFolderLock() {
  std::lock_guard<std::mutex> guard(held_mutex);
  held_.reset();  // the last holder closes the file, and so releases the lock
}

}  // namespace kelvane::backup
