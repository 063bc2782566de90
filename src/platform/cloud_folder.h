#pragma once
#include <filesystem>

namespace kelvane::platform {

// A folder that a desktop sync client (Google Drive for Desktop) keeps in step with the
// centre's cloud account. The program only copies files into it; the client does the rest.
class CloudFolder {
 public:
  virtual ~CloudFolder() = default;
  // False when the client is not running or the folder has gone (the drive is unmounted).
  virtual bool available(const std::filesystem::path& folder) const = 0;
  // Copies `file` to `dest` (inside the folder) whole, keeping its timestamps; a file of that
  // name is replaced only once the copy is complete. Throws on failure.
  virtual void copy_in(const std::filesystem::path& file, const std::filesystem::path& dest) const = 0;
};

// The sync client mirrors a plain local folder.
class PlainCloudFolder final : public CloudFolder {
 public:
  bool available(const std::filesystem::path& folder) const override;
  void copy_in(const std::filesystem::path& file, const std::filesystem::path& dest) const override;
};

// Copies a file to a temporary name beside `dest`, keeps the modification time, flushes it to
// disk and renames it over `dest`: a reader sees the old file or the new one, never half of it.
void copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& dest);

}  // namespace kelvane::platform
