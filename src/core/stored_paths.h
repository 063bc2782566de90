#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

// Paths and names read from the database are data from outside: a restored file can hold any
// text there. These helpers are the one way such text becomes a file name or a file.

// A file name built from stored text (an invoice number, an MR number): letters, digits, " ",
// "-", "_" and "." are kept, everything else (a "/", "\\", ":", a control character, bytes of
// other scripts) becomes "_"; a leading "." becomes "_" too, so the name never climbs out of its
// folder or hides. Empty text gives "_".
std::string file_name_from(std::string_view stored);

// Whether `path` lies inside `folder`, both fully resolved (links followed).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The file a stored path names, for reading: the path itself when it lies inside the data
// folder `data_root`; otherwise the file of the same name in `lookup_dir` (a folder of this data
// folder), when there is one. Empty when neither: the file counts as missing.
std::filesystem::path stored_file(const std::filesystem::path& data_root, std::string_view stored,
                                  const std::filesystem::path& lookup_dir);

}  // namespace kelvane
