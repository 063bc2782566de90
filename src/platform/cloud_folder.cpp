/*
 * Availability is a directory check in which lookup errors read as false.
 */
#include "platform/cloud_folder.h"

namespace kelvane::platform {

namespace fs = std::filesystem;

bool PlainCloudFolder::available(const fs::path& folder) const {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

}  // namespace kelvane::platform
