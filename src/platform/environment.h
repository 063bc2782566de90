#pragma once
#include <ctime>
#include <filesystem>
#include <optional>

namespace kelvane::platform {

// An environment variable naming a folder, read as the system keeps it (UTF-16 on Windows, so
// that a user name in Urdu survives); nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// The user's home folder ($HOME; the user's profile folder on Windows), else the current folder.
std::filesystem::path home_folder();

// The user's Documents folder: ~/Documents, or the one Windows' shell knows (it may have been
// moved, to another drive or into OneDrive).
std::filesystem::path documents_folder();

// The calendar time of `t` in the computer's own time zone.
std::tm local_time(std::time_t t);

}  // namespace kelvane::platform
