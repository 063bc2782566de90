/*
 * Builds backup material for tests and takes it apart again. Going out, make_zip packs entries in
 * memory and wrapper puts the archive into JSON as Base64; coming back, archive_of decodes it and
 * zip_names or zip_entries list what it holds. A data folder can be filled with known files and
 * captured as a map, so two states compare with a plain equality check. The database helpers work
 * through a temporary file in the caller's folder, because SQLite is given a path.
 */
#include "support/backup_support.h"

#include <sodium.h>
#include <sqlite3.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

#include "core/files.h"
#include "support/fixtures.h"

namespace kelvane::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // The added slash limits the match to the folder itself: skipping /d/backup leaves out
    // /d/backup/a.zip but keeps /d/backup2/a.zip. The comparison is textual, so skip must be
    // spelled the way root is.
    if (!skip.empty() && e.path().string().rfind(skip.string() + "/", 0) == 0) continue;
    // The program's lock files hold no data; a restore or backup makes them on its first run.
    std::string name = e.path().filename().string();
    if (e.path().parent_path() == root && (name == ".data.lock" || name == ".window.lock")) continue;
    // Keys are relative with forward slashes and the map sorts them, so snapshots of two different
    // roots can be equal whatever order the iterator gives.
    out[e.path().lexically_relative(root).generic_string()] = read_file(e.path());
  }
  return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t ze;
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
  // The archive takes over one reference to the source and drops it in zip_close. This extra one
  // keeps the buffer alive for reading back, until zip_source_free below.
  zip_source_keep(mem);
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
  if (!za) throw std::runtime_error("zip");
  for (const auto& [name, data] : entries) {
    // The 0 leaves ownership with the caller. libzip reads the data only in zip_close, so the loop
    // must refer to the caller's entries and not to copies.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    // With the overwrite flag a repeated name replaces the earlier entry instead of failing.
    zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  }
  zip_close(za);
  zip_source_open(mem);
  // The length is found by seeking to the end; the seek back is needed, or the read would start
  // there and give nothing.
  zip_source_seek(mem, 0, SEEK_END);
  auto len = zip_source_tell(mem);
  zip_source_seek(mem, 0, SEEK_SET);
  std::string out(static_cast<size_t>(len), '\0');
  zip_source_read(mem, out.data(), static_cast<zip_uint64_t>(len));
  zip_source_close(mem);
  zip_source_free(mem);
  return out;
}

std::string base64(const std::string& bytes) {
  // The length includes a terminating NUL: 3 bytes need 5, four characters and the NUL, which the
  // resize below cuts off.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string wrapper(const std::string& archive, const std::string& format) {
  // The ordered variant writes the keys in the order they are set, where the plain json type would
  // sort them.
  nlohmann::ordered_json j;
  j["format"] = format;
  j["version"] = 2;
  j["backup_date"] = "2026-03-13";
  j["updated_at"] = "2026-03-13T15:00:00";
  j["archive_base64"] = base64(archive);
  return j.dump();
}

std::string noise(size_t n, unsigned seed) {
  // The generator's sequence is fixed by the standard, so the same seed and length give the same
  // bytes on every run.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

void fill_data_folder(TestEnv& env) {
  make_patient(*env.db, "Ayesha Khan");
  // Only the leading bytes look like a PDF or PNG. Each file has its own seed, so swapped contents
  // show up in a comparison.
  write_file(env.paths.reports_dir / "report_1.pdf", "%PDF-1.4 report " + noise(70000, 1));
  write_file(env.paths.reports_dir / "copies" / "report_1_branded.pdf", "%PDF-1.4 branded " + noise(3000, 2));
  write_file(env.paths.invoices_dir / "INV-20260314-00001.pdf", "%PDF-1.4 invoice " + noise(5000, 3));
  write_file(env.paths.root / "center_logo.png", "\x89PNG\r\n\x1a\n" + noise(2000, 4));
  env.db->set_setting("center_logo", (env.paths.root / "center_logo.png").string());
}

std::vector<std::string> zip_names(const std::string& bytes) {
  zip_error_t ze;
  // The archive reads straight from bytes without copying, so the string must outlive it.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!za) throw std::runtime_error("not a zip");
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    names.push_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The marker becomes part of the name, so comparing names also checks compression: a stored
    // a.pdf is listed as "a.pdf (not deflated)".
    if (st.comp_method != ZIP_CM_DEFLATE) names.back() += " (not deflated)";
  }
  // Closes the archive without writing anything and frees its source too.
  zip_discard(za);
  return names;
}

std::vector<std::pair<std::string, std::string>> zip_entries(const std::string& bytes) {
  zip_error_t ze;
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!za) throw std::runtime_error("not a zip");
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // The buffer has the uncompressed size from the entry's record, so a short read counts as a
    // failure.
    if (!f || zip_fread(f, data.data(), data.size()) != static_cast<zip_int64_t>(data.size()))
      throw std::runtime_error("cannot read an entry");
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_discard(za);
  return out;
}

std::string altered_database(const std::string& db_bytes, const std::string& sql, const fs::path& work_dir) {
  fs::path file = work_dir / "altered.db";
  write_file(file, db_bytes);
  sqlite3* db = nullptr;
  char* err = nullptr;
  if (sqlite3_open(utf8_path(file).c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // err stays null when the open itself fails. The handle is closed on this path too, as SQLite
    // can hand one out even then.
    std::string why = err ? err : "cannot open";
    sqlite3_free(err);
    sqlite3_close(db);
    throw std::runtime_error("cannot alter the database: " + why);
  }
  // Closing comes before reading: the last connection to close moves a write-ahead log into the
  // main file, whose bytes are all that is returned.
  sqlite3_close(db);
  std::string bytes = read_file(file);
  fs::remove(file);
  return bytes;
}

std::string archive_of(const fs::path& file) {
  auto j = nlohmann::json::parse(read_file(file));
  std::string b64 = j.at("archive_base64");
  // Four characters decode to at most three bytes, so the text's own length is always room enough;
  // the resize cuts it to what was decoded.
  std::string out(b64.size(), '\0');
  size_t len = 0;
  // No characters are set to be ignored and no end pointer is taken, so a line break or trailing
  // text makes decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64");
  out.resize(len);
  return out;
}

std::string foreign_database(const fs::path& work_dir) {
  fs::path file = work_dir / "foreign.db";
  sqlite3* db = nullptr;
  if (sqlite3_open(utf8_path(file).c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE TABLE settings (x TEXT); INSERT INTO settings VALUES ('theirs');", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot make the foreign database");
  }
  sqlite3_close(db);
  std::string bytes = read_file(file);
  // CREATE TABLE fails on an existing table, so the file is removed to let the same folder serve
  // again.
  fs::remove(file);
  return bytes;
}

}  // namespace kelvane::test
