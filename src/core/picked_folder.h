#pragma once
#include <filesystem>
#include <string>

namespace kelvane {

// A folder the user picks for files the program makes there with its own working copies (the
// backup folder, the Google Drive folder): as for the data folder, its path, counted in the
// system's own units, must leave room for the longest name made inside (the day's backup file's
// working copy). On Windows that is 203 characters: SQLite and the folder walks reach no longer
// names. `what` says what goes there ("backups"). Throws an Error naming the folder, its length
// and the limit otherwise.
void check_picked_folder(const std::filesystem::path& folder, const std::string& what);

}  // namespace kelvane
