#pragma once
#include <filesystem>
#include <functional>

#include "core/files.h"

namespace kelvane {

// Saves `target` whole (as write_file_atomically does) through `fill`, for a library that opens
// its file by name: on Windows such libraries (libxlsxwriter) reach names of MAX_PATH characters
// at most, while a folder the user picks may be deeper. When the working file beside `target`
// would be too long for them, the library writes one in the system's temporary folder, which is
// then copied whole into place and removed; what `fill` throws is passed on, nothing is left.
void write_file_through_library(const std::filesystem::path& target, const std::function<void(const WorkFile&)>& fill);

}  // namespace kelvane
