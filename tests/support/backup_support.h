#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace kelvane::test {

// Every file below `root` (relative path → bytes), leaving out the folder `skip` if given and
// the program's lock files at the top.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root, const std::filesystem::path& skip = {});
// A ZIP holding the given entries, as bytes.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
std::string base64(const std::string& bytes);
// The compact wrapper around an archive.
std::string wrapper(const std::string& archive, const std::string& format = "TAVRO_KELVANE_BACKUP");
// Random bytes that do not compress.
std::string noise(size_t n, unsigned seed);
// A data folder as a centre has one: a patient in the database, report and invoice PDFs, a logo.
void fill_data_folder(TestEnv& env);
// Entry names of a ZIP file.
std::vector<std::string> zip_names(const std::string& zip_bytes);
// The bytes of a sound SQLite file of some other program, whose "settings" table is not ours.
std::string foreign_database(const std::filesystem::path& work_dir);
// Every entry of a ZIP, in order: name and bytes.
std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& zip_bytes);
// The bytes of an SQLite file after running `sql` on a copy of `db_bytes`.
std::string altered_database(const std::string& db_bytes, const std::string& sql,
                             const std::filesystem::path& work_dir);
// The archive inside a backup file.
std::string archive_of(const std::filesystem::path& backup_file);

}  // namespace kelvane::test
