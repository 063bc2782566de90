/*
 * Asks the update service over HTTPS for the newest version and downloads its installer into the
 * temporary folder. latest_version() posts the program's version and platform and hands the reply
 * to parse_update_reply(); download_installer() then streams the file to disk and gives its path
 * back only after the installer object has accepted it. Both set up their transfers through the
 * Curl wrapper, so the same TLS, redirect and status rules hold for each request. Version strings
 * are compared number by number, and are checked before they become part of a file name.
 */
#include "backup/update_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

#include "core/error.h"
#include "core/formats.h"
#include "platform/installer.h"

namespace kelvane::backup {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects the runs of digits, four at most, and treats all else as a separator: "v1.12.3-beta4"
// gives {1, 12, 3, 4}. Text without a digit gives {0}, so the result is never empty.
std::vector<std::int64_t> _version_tuple(const std::string& value) {
  std::vector<std::int64_t> out;
  for (size_t i = 0; i < value.size() && out.size() < 4;) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) {
      ++i;
      continue;
    }
    std::int64_t n = 0;
    // Once n has passed the cap, further digits are consumed without being added, so a very long
    // run of digits cannot overflow the 64-bit number.
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
      n = n > 100000000000000LL ? n : n * 10 + (value[i] - '0');
    out.push_back(n);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

// Numbers are compared as numbers, so "1.10" is above "1.9". When one list is the start of the
// other, the shorter is the lower: "1.2" comes before "1.2.0".
int compare_versions(const std::string& a, const std::string& b) {
  auto x = _version_tuple(a), y = _version_tuple(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

// installer_path() puts the version into a file name. No slash passes here, so the result stays a
// single name inside the temporary folder: "1.2.0-rc_1" is accepted, "1/2" is not.
bool version_is_safe(const std::string& version) {
  if (version.empty()) return false;
  for (unsigned char c : version)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

namespace {

// A JSON value as text, the way the service's own tooling writes it out.
std::string as_text(const json& v) {
  // Null becomes empty text, which lets parse_update_reply() treat a missing member and a null one
  // alike.
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// Null, false, zero and empty text, arrays or objects count as no; everything else as yes. The
// text "false" is therefore a yes, since only its length matters.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one transfer handle and its header list, which libcurl uses without copying, so both live
// until the transfer is over. The handle also keeps `this` for on_header, so the object must stay
// where it was built.
struct Curl {
  CURL* h;
  curl_slist* headers = nullptr;
  Curl() : h(curl_easy_init()) {
    if (!h) throw std::runtime_error("out of memory");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to HTTPS as well; otherwise a reply could send the transfer on over plain
    // HTTP.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    if (const char* ca = std::getenv(TEST_CA_VARIABLE); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Curl::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  }
  ~Curl() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
  long status() const {
    // Stays 0 when no response has arrived.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // "HTTP Error 404: Not Found", as the status line gave it.
  std::string status_text() const { return "HTTP Error " + std::to_string(status()) + ": " + reason; }

  std::string reason;
  // Called for each header line. After a redirect there are several status lines and the last one
  // wins, matching the code that status() gives. HTTP/2 sends no reason phrase, so `reason` is
  // then empty.
  static size_t on_header(char* data, size_t size, size_t n, void* ud) {
    auto* self = static_cast<Curl*>(ud);
    std::string line(data, size * n);
    static const std::regex status_rx(R"(^HTTP/[0-9.]+ (\d{3}) ?([^\r\n]*))");
    std::smatch m;
    if (std::regex_search(line, m, status_rx)) self->reason = m[2].str();
    return size * n;
  }
};

// Taking fewer bytes than offered makes libcurl end the transfer with a write error, so a reply
// beyond 8 MiB fails instead of filling memory.
size_t append_body(char* data, size_t size, size_t n, void* ud) {
  auto* s = static_cast<std::string*>(ud);
  if (s->size() + size * n > (8u << 20)) return 0;  // no reply of ours is that large
  s->append(data, size * n);
  return size * n;
}

}  // namespace

// Gives nothing when "latest_version" is absent or empty in the sense of truthy(), an empty object
// included. Bad JSON or a record of another type throws, and latest_version() turns that into its
// own error.
std::optional<UpdateRecord> parse_update_reply(const std::string& body) {
  json reply = json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("the reply is not a JSON object");
  auto it = reply.find("latest_version");
  if (it == reply.end() || !truthy(*it)) return std::nullopt;
  if (!it->is_object()) throw std::runtime_error("the update record is not a JSON object");
  const json& r = *it;
  UpdateRecord rec;
  // An absent member reads as null, which as_text() makes "" and truthy() makes false, so no
  // member is required. An empty version is let through here and refused later by
  // installer_path().
  auto member = [&](const char* k) { return r.contains(k) ? r.at(k) : json(); };
  rec.version = trim(as_text(member("version")));
  rec.notes = as_text(member("notes"));
  if (rec.notes.empty()) rec.notes = "No release notes provided.";
  rec.mandatory = truthy(member("mandatory"));
  rec.download_url = trim(as_text(member("download_url")));
  return rec;
}

std::optional<UpdateRecord> latest_version(const std::string& url, const std::string& app_version,
                                           const std::string& os) {
  global_init();
  std::string body, payload = json{{"product", "TAVRO Kelvane"}, {"version", app_version}, {"platform", os}}.dump();
  long code = 0;
  std::string status_text;
  try {
    Curl c;
    c.header("Content-Type: application/json");
    c.header("User-Agent: TAVRO-Kelvane");
    // A header name without a value removes the header, so libcurl does not wait for a "100
    // Continue" before it sends the body.
    c.header("Expect:");
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
    // libcurl keeps this pointer and does not copy the text, so `payload` is declared outside the
    // block and outlives the transfer.
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    // Ten seconds for the whole exchange, connecting included.
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(c.h);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
    // Copied out here because the handle is gone once the try block ends.
    code = c.status();
    status_text = c.status_text();
  } catch (const std::exception& e) {
    throw Error("Update Check", std::string("Cloud connection failed: ") + e.what());
  }
  // An HTTP error still counts as a completed transfer for libcurl, so the status is looked at
  // separately. Being outside the try block, these messages do not get the "Cloud connection
  // failed" prefix.
  if (code >= 400) {
    // Parsing without exceptions: a body that is no JSON, such as an HTML error page, fails the
    // is_object() test and the status line is reported instead.
    json err = json::parse(body, nullptr, false);
    if (err.is_object() && err.contains("error")) throw Error("Update Check", as_text(err["error"]));
    throw Error("Update Check", status_text);
  }
  try {
    return parse_update_reply(body);
  } catch (const std::exception& e) {
    throw Error("Update Check", std::string("Cloud connection failed: ") + e.what());
  }
}

fs::path installer_path(const std::string& version) {
  if (!version_is_safe(version)) throw Error("Update Error", "The update's version \"" + version + "\" is not valid.");
  return fs::temp_directory_path() / ("TAVRO-Kelvane-Setup-v" + version + ".exe");
}

namespace {

// Gathers the incoming data into pieces of 256 KiB, so that disk writes and progress reports come
// once per piece and not once per network callback.
struct FileSink {
  FILE* f;
  std::vector<char> piece;
  std::uint64_t done = 0, total = 0;
  const std::function<void(std::uint64_t, std::uint64_t)>* progress;
  CURL* h;
  bool failed = false;

  bool write_piece() {
    // Nothing is left over when the download ended exactly on a piece boundary; the final call
    // then succeeds without a report.
    if (piece.empty()) return true;
    if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) return false;
    done += piece.size();
    piece.clear();
    if (progress && *progress) {
      // Asked for at each piece, since the length is known only after the headers have come. When
      // the server gave none, the callback receives 0 as the total.
      curl_off_t len = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      (*progress)(done, len > 0 ? static_cast<std::uint64_t>(len) : 0);
    }
    return true;
  }
  // Splits the data at piece boundaries: with 262000 bytes waiting and 1000 arriving, 144 complete
  // the piece, which is written, and 856 start the next. A part piece at the end stays in memory
  // until download_installer() writes it.
  static size_t on_data(char* data, size_t size, size_t n, void* ud) {
    auto* s = static_cast<FileSink*>(ud);
    size_t len = size * n;
    for (size_t off = 0; off < len;) {
      size_t take = std::min(len - off, CHUNK - s->piece.size());
      s->piece.insert(s->piece.end(), data + off, data + off + take);
      off += take;
      if (s->piece.size() == CHUNK && !s->write_piece()) {
        // Tells a failed disk write apart from a network failure, as libcurl reports an error for
        // both.
        s->failed = true;
        return 0;
      }
    }
    return len;
  }
  static constexpr size_t CHUNK = 262144;
};

// Shared by the installer and its signature. There is no limit on the whole duration, since a
// large file on a slow line may take long; only connecting and stalling are limited.
void set_download_options(Curl& c, const std::string& url, const std::string& app_version) {
  c.header("User-Agent: TAVRO-Kelvane/" + app_version);
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 60L);
  // "60 s for each read": a transfer that stalls below a byte a second for a minute ends.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
}

// The signature lies beside the installer under the same name plus ".sig": "setup.exe" has
// "setup.exe.sig". It is held in memory, within the limit append_body() sets.
std::string fetch_signature(const std::string& url, const std::string& app_version) {
  Curl c;
  std::string body;
  set_download_options(c, url + ".sig", app_version);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
  if (c.status() >= 400) throw std::runtime_error(c.status_text());
  return body;
}

}  // namespace

fs::path download_installer(const std::string& url, const std::string& version, const std::string& app_version,
                            const platform::Installer& installer,
                            const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  global_init();
  // A version that is not valid throws here, before any file is touched.
  fs::path dest = installer_path(version);
  // A download that fails or is refused leaves no installer under its name: only a whole,
  // verified file is ever found there.
  bool created = false;
  // Removes the file on every way out until `keep` is set. It stands outside the block that holds
  // the open file, so the file is closed before it is removed; `created` keeps it from deleting a
  // file this call did not make.
  struct Discard {
    const fs::path& file;
    const bool& created;
    bool keep = false;
    ~Discard() {
      std::error_code ignored;
      if (created && !keep) fs::remove(file, ignored);
    }
  } discard{dest, created};
  {
    // The temporary folder may be shared with other users, and the name is known in advance: a
    // link placed there must not lead the download onto another file, and a file that someone
    // else owns (and could change after the check) is not written into. The old file goes, and
    // the new one is created afresh, ours alone.
    std::error_code gone;
    // The result is ignored because usually there is no old file. If one could not be removed,
    // O_EXCL makes the next open fail.
    fs::remove(dest, gone);
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
    created = true;
    // From here fclose() closes the descriptor too. Only when fdopen() fails does it still have to
    // be closed by hand.
    std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "wb"), &std::fclose);
    if (!f) {
      ::close(fd);
      throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
    }
    Curl c;
    set_download_options(c, url, app_version);
    FileSink sink{f.get(), {}, 0, 0, &progress, c.h};
    sink.piece.reserve(FileSink::CHUNK);
    curl_easy_setopt(c.h, CURLOPT_BUFFERSIZE, static_cast<long>(FileSink::CHUNK));
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &FileSink::on_data);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(c.h);
    // Checked before `rc`, so that a full disk is reported with the file's name and not as
    // libcurl's general write error.
    if (sink.failed) throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
    // By now the body of an error page has been written to the file; throwing lets `discard`
    // remove it.
    if (c.status() >= 400) throw std::runtime_error(c.status_text());
    // Writes the last part piece and empties the stdio buffer, so a disk error shows here, before
    // the file is closed and checked.
    if (!sink.write_piece() || std::fflush(f.get()) != 0)
      throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  // On an error file_size() returns the largest possible number, which passes the size test; hence
  // the separate look at `ec`.
  if (!fs::exists(dest, ec) || fs::file_size(dest, ec) < 1024 || ec)
    throw std::runtime_error("Downloaded installer is invalid or empty.");
  std::string signature;
  if (installer.needs_detached_signature()) {
    try {
      signature = fetch_signature(url, app_version);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("The installer's signature is not valid (") + e.what() + ").");
    }
  }
  // An exception from verify() leaves `keep` unset, and the file is removed.
  installer.verify(dest, signature);
  discard.keep = true;
  return dest;
}

}  // namespace kelvane::backup
