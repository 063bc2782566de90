#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace kelvane::backup {

// The lock that keeps a backup and a restore of one data folder apart, across processes (the
// window, the scheduler's `kelvane --backup`): a backup must see one state of the data folder,
// and a restore changes it. Backups share the lock; a restore holds it alone. Inside one process
// a restore's own safety backup runs under the restore's lock.
class DataFolderLock {
 public:
  enum class Use { backup, restore };

  // Takes the lock for `use`, waiting while another process holds it the other way. `waiting`
  // is called about ten times a second while it waits. After `patience` it gives up with an
  // Error that says what holds the folder.
  static std::unique_ptr<DataFolderLock> take(const std::filesystem::path& data_dir, Use use,
                                              const std::function<void()>& waiting, std::chrono::seconds patience);
  // The lock for `use` when it is free now; null when another process holds it.
  static std::unique_ptr<DataFolderLock> try_take(const std::filesystem::path& data_dir, Use use);

  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  struct Held;

 private:
  explicit DataFolderLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

}  // namespace kelvane::backup
