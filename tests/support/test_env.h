#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"

namespace kelvane::test {

// A fresh data folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything a domain test needs: a data folder, a fixed clock, a key file of its own and an
// open database on the real file.
struct TestEnv {
  TempDir dir;
  FixedClock clock{"2026-03-14T10:00:00"};
  DataPaths paths;
  KeyFileSecretStore secrets;
  std::unique_ptr<Database> db;

  TestEnv();
  // Closes and opens the database again (a second start of the program).
  void reopen();
};

// Lists the files of a folder by name, sorted.
std::vector<std::string> file_names(const std::filesystem::path& dir);
// The title of the kelvane::Error that `f` throws; "no failure" when it throws none.
std::string error_title(const std::function<void()>& f);

std::filesystem::path source_dir();  // the source tree, for assets and fixtures
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace kelvane::test
