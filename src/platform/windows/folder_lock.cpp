#include "platform/folder_lock.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace kelvane::platform {

// A folder cannot be locked on Windows; a mutex named after it can, and the system releases it
// when its holder ends. The name is a hash of the folder's full path in lower case (Windows'
// names ignore case), in this sign-in session's namespace.
struct FolderLock::Held {
  HANDLE mutex = nullptr;
  bool owned = false;
};

namespace {

std::wstring mutex_name(const std::filesystem::path& folder) {
  std::error_code ec;
  std::wstring path = std::filesystem::weakly_canonical(folder, ec).wstring();
  if (ec) path = std::filesystem::absolute(folder).wstring();
  CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
  // FNV-1a: two folders that met on one name would only wait for each other.
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : path) {
    hash ^= static_cast<unsigned short>(c);
    hash *= 1099511628211ull;
  }
  std::wstring name = L"Local\\Kelvane-folder-";
  const wchar_t* hex = L"0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(hex[(hash >> shift) & 15]);
  return name;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : held_(std::make_unique<Held>()) {
  held_->mutex = CreateMutexW(nullptr, FALSE, mutex_name(folder).c_str());
  if (!held_->mutex) return;
  DWORD r = WaitForSingleObject(held_->mutex, INFINITE);
  // An abandoned mutex: its holder was killed; the folder is ours now.
  held_->owned = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

namespace {

// A hold may end on another thread than the one that took it, which a mutex does not allow: it
// is a semaphore of one. The system removes it with the last handle, so a killed holder leaves
// it taken only while another process keeps it open, and holds are only tried, never waited for.
std::mutex holds_mutex;
std::map<int, HANDLE> holds;
int next_hold = 1;

}  // namespace

int hold_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return -1;
  std::wstring name = mutex_name(folder) + L"-hold";
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
  if (!s) return -1;
  if (WaitForSingleObject(s, 0) != WAIT_OBJECT_0) {
    CloseHandle(s);
    return -1;
  }
  std::lock_guard<std::mutex> lock(holds_mutex);
  int id = next_hold++;
  holds[id] = s;
  return id;
}

void release_folder(int hold) {
  std::lock_guard<std::mutex> lock(holds_mutex);
  auto it = holds.find(hold);
  if (it == holds.end()) return;
  ReleaseSemaphore(it->second, 1, nullptr);
  CloseHandle(it->second);
  holds.erase(it);
}

FolderLock::~FolderLock() {
  if (held_->owned) ReleaseMutex(held_->mutex);
  if (held_->mutex) CloseHandle(held_->mutex);
}

}  // namespace kelvane::platform
