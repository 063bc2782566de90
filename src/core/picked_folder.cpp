#include "core/picked_folder.h"

#include <string>

#include "core/data_paths.h"
#include "core/error.h"
#include "core/files.h"
#include "platform/file_lock.h"

namespace kelvane {

namespace {

// The data folder's room less its "backups\": the names made in a backup folder are those made
// in the default one, so that folder of the longest data folder allowed passes.
constexpr std::size_t ROOM = DataPaths::ROOM_FOR_NAMES_INSIDE - std::char_traits<char>::length("backups/");

}  // namespace

void check_picked_folder(const std::filesystem::path& folder, const std::string& what) {
  const std::size_t longest = platform::longest_path() - ROOM;
  const std::size_t length = std::filesystem::absolute(folder).native().size();
  if (length > longest)
    throw Error("Folder Path Too Long", "The folder " + utf8_path(folder) + " has a path of " + std::to_string(length) +
                                            " characters; this system writes " + what +
                                            " only into a folder whose path has " + std::to_string(longest) +
                                            " characters at most. Nothing was changed. Choose a folder with a "
                                            "shorter path.");
}

}  // namespace kelvane
