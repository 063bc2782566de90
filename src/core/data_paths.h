#pragma once
#include <cstddef>
#include <filesystem>

namespace kelvane {

// Where the program keeps its data and finds its own files. Built once at start from the
// environment; tests build it on a temporary folder.
struct DataPaths {
  std::filesystem::path root;          // per-user data folder
  std::filesystem::path db_path;       // root / "radiology.db"
  std::filesystem::path reports_dir;   // root / "reports"
  std::filesystem::path invoices_dir;  // root / "invoices"
  std::filesystem::path backups_dir;   // root / "backups"
  std::filesystem::path base_dir;      // read-only program files (assets live below it)
  std::filesystem::path app_icon;
  std::filesystem::path brand_logo;
  std::filesystem::path documents_dir;  // the user's Documents folder (tabular report PDFs)

  static DataPaths under(const std::filesystem::path& root, const std::filesystem::path& base_dir);
  // LOCALAPPDATA, else HOME, joined with "Corvana".
  static DataPaths from_environment(const std::filesystem::path& base_dir);

  // The most the names the program makes inside the data folder add to its path: today's
  // backup file's working copy, "backups\\.TAVRO_Kelvane_Backup_2026-12-31.json.a1b2c3.tmp", is 57.
  static constexpr std::size_t ROOM_FOR_NAMES_INSIDE = 64;

  // Creates root and the three sub-folders with any missing parents, each readable by the user
  // alone (folders that existed are made so too; their content is tightened at start-up).
  // A root too long for the system to reach the files in it (Windows' MAX_PATH) is refused
  // before anything is made, by an Error that says so; so is a root that cannot be written to.
  void prepare_dirs() const;
};

}  // namespace kelvane
