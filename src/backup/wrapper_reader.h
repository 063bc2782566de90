#pragma once
#include <cstdio>
#include <filesystem>

namespace kelvane::backup {

// Reads a backup file's JSON wrapper as a stream and writes the archive it carries, decoded
// from strict Base64, to `archive`. Memory stays small whatever the size of the file.
// Throws kelvane::Error "The selected file is not a valid TAVRO JSON backup." for a file that
// is not such a wrapper (bad JSON or UTF-8, another "format", no or an empty
// "archive_base64"), and a Base64 error for an archive text outside the alphabet.
void read_wrapper(const std::filesystem::path& file, const std::filesystem::path& archive);
// The same, from a file already open (read from where it stands); the archive is written 0600.
void read_wrapper(std::FILE* in, const std::filesystem::path& archive);

}  // namespace kelvane::backup
