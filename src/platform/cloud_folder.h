#pragma once
#include <filesystem>

namespace kelvane::platform {

// A folder that a desktop sync client (Google Drive for Desktop) keeps in step with the
// centre's cloud account. The program only copies files into it (whole, through core/files);
// the client does the rest.
class CloudFolder {
 public:
  virtual ~CloudFolder() = default;
  // False when the client is not running or the folder has gone (the drive is unmounted).
  virtual bool available(const std::filesystem::path& folder) const = 0;
};

// The sync client mirrors a plain local folder.
class PlainCloudFolder final : public CloudFolder {
 public:
  bool available(const std::filesystem::path& folder) const override;
};

}  // namespace kelvane::platform
