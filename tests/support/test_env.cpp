/*
 * Gives a test its own temporary folder with a real database file in it, plus small helpers for
 * files and errors. A TestEnv builds its parts in declaration order, so the folder exists before
 * the paths and key file that lie in it. They go in reverse order, so the database is closed
 * before the folder is removed.
 */
#include "support/test_env.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "core/error.h"

namespace kelvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("kelvane-test-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so the loop draws another
    // number instead of sharing it.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Entries cannot be deleted from a folder without write permission, so the owner's rights come
  // back first. The error codes keep a failed clean-up from throwing out of the destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

TestEnv::TestEnv()
    : paths(DataPaths::under(dir.path() / "Corvana", source_dir())), secrets(dir.path() / "keys" / "settings.key") {
  paths.documents_dir = dir.path() / "Documents";
  paths.prepare_dirs();
  db = std::make_unique<Database>(paths.db_path, clock, secrets, paths.backups_dir);
}

void TestEnv::reopen() {
  // Without this reset the new database would open while the old one still held the same file.
  db.reset();
  db = std::make_unique<Database>(paths.db_path, clock, secrets, paths.backups_dir);
}

fs::path source_dir() {
  const char* s = std::getenv("KELVANE_SOURCE_DIR");
  return s && *s ? fs::path(s) : fs::current_path();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string error_title(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.title();
  }
  return "no failure";
}

}  // namespace kelvane::test
