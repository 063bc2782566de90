#pragma once
#include <filesystem>
#include <memory>

namespace kelvane::platform {

// Holds a folder for one writer among processes: a second holder waits until the first lets go
// or ends (a killed holder leaves nothing held). Where the system cannot lock the folder (a file
// system without locks), the object holds nothing and work goes on without.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// Takes `folder` for this holder alone without waiting: a number to give to release_folder, or
// -1 when another holder has it (one in this process too) or it cannot be taken.
int hold_folder(const std::filesystem::path& folder);
void release_folder(int hold);

}  // namespace kelvane::platform
