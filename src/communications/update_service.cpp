/*
 * Asks the update service for its newest release, orders version numbers, and downloads an
 * installer into the temporary folder. latest_version posts the running version and platform and
 * hands the reply to parse_update_reply; it does not compare versions, which is left to the caller
 * with compare_versions. download_installer then streams the file through FileSink to disk, has
 * the platform's Installer verify it, and returns its path. Until that check has passed, each way
 * out by exception removes the file.
 */
#include "communications/update_service.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "platform/file_system.h"
#include "platform/installer.h"

namespace kelvane::communications {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects the first four runs of digits and skips everything else: "v2.10.3-beta4" gives {2, 10,
// 3, 4}. Text without digits gives {0}, so the result is never empty.
std::vector<std::int64_t> _version_tuple(const std::string& value) {
  std::vector<std::int64_t> out;
  for (size_t i = 0; i < value.size() && out.size() < 4;) {
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) {
      ++i;
      continue;
    }
    std::int64_t n = 0;
    // Once n exceeds 10^14 further digits are read but no longer added, which keeps it far from
    // overflowing 64 bits while the run still counts as one number.
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
      n = n > 100000000000000LL ? n : n * 10 + (value[i] - '0');
    out.push_back(n);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

// Returns -1, 0 or 1 by comparing number by number, so "1.10" is above "1.9".
int compare_versions(const std::string& a, const std::string& b) {
  auto x = _version_tuple(a), y = _version_tuple(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  // With equal leading numbers the longer version is the higher one: "1.2" ranks below "1.2.0".
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

// The version becomes part of a file name in installer_path, so path separators, colons and spaces
// must be refused. The unsigned char matters: std::isalnum is undefined for negative values.
bool version_is_safe(const std::string& version) {
  if (version.empty()) return false;
  for (unsigned char c : version)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

namespace {

// A JSON value as text, the way the service's own tooling writes it out.
std::string as_text(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// Null, false, 0, "", [] and {} count as false. A non-empty string is true whatever it says, so
// "false" is true.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// "HTTP Error 404: Not Found", as the status line gave it.
std::string status_text(const SecureTransfer& t) {
  return "HTTP Error " + std::to_string(t.status()) + ": " + t.reason();
}

// 8 * 1,048,576 = 8,388,608 bytes, applied to the update reply and to the signature, which are
// both held in memory.
constexpr std::size_t MAX_REPLY = 8u << 20;  // no reply of ours is that large

}  // namespace

// An empty result means that the service offers no release; a malformed reply throws instead, so
// the two cannot be confused.
std::optional<UpdateRecord> parse_update_reply(const std::string& body) {
  json reply = json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("the reply is not a JSON object");
  auto it = reply.find("latest_version");
  // Emptiness is tested before the type, so null, "" or {} means no release, while a non-empty
  // string such as "2.0" is an error.
  if (it == reply.end() || !truthy(*it)) return std::nullopt;
  if (!it->is_object()) throw std::runtime_error("the update record is not a JSON object");
  const json& r = *it;
  UpdateRecord rec;
  // An absent member reads as null, which becomes "" or false below. A record without a version
  // therefore still parses, and installer_path refuses it later.
  auto member = [&](const char* k) { return r.contains(k) ? r.at(k) : json(); };
  rec.version = trim(as_text(member("version")));
  rec.notes = as_text(member("notes"));
  if (rec.notes.empty()) rec.notes = "No release notes provided.";
  rec.mandatory = truthy(member("mandatory"));
  rec.download_url = trim(as_text(member("download_url")));
  return rec;
}

std::optional<UpdateRecord> latest_version(const std::string& url, const std::string& app_version,
                                           const std::string& os, const Connection& connection, const Limits& limits) {
  std::string body, payload = json{{"product", "TAVRO Kelvane"}, {"version", app_version}, {"platform", os}}.dump();
  long code = 0;
  std::string status;
  // The transfer lives only inside this block, so status and body are copied out. Connection
  // failures, time-outs and cancellation all leave it with the same prefix.
  try {
    SecureTransfer t("Update Check", "https", limits, connection);
    t.follow_redirects(5);
    t.url(url);
    t.header("Content-Type: application/json");
    t.header("User-Agent: TAVRO-Kelvane");
    t.post(payload);
    t.keep_reply(MAX_REPLY);
    t.perform({});
    code = t.status();
    status = status_text(t);
    body = t.reply();
  } catch (const std::exception& e) {
    throw Error("Update Check", std::string("Cloud connection failed: ") + e.what());
  }
  // Handled outside the block above so that the service's own message reaches the user without the
  // "Cloud connection failed" prefix.
  if (code >= 400) {
    // Parsing without exceptions yields a discarded value for a non-JSON error page; that is not
    // an object, so the status line is reported instead.
    json err = json::parse(body, nullptr, false);
    if (err.is_object() && err.contains("error")) throw Error("Update Check", as_text(err["error"]));
    throw Error("Update Check", status);
  }
  try {
    return parse_update_reply(body);
  } catch (const std::exception& e) {
    throw Error("Update Check", std::string("Cloud connection failed: ") + e.what());
  }
}

// The path depends only on the version: "2.4.1" gives a name ending in "-v2.4.1.exe", the same at
// each call.
fs::path installer_path(const std::string& version) {
  if (!version_is_safe(version)) throw Error("Update Error", "The update's version \"" + version + "\" is not valid.");
  return fs::temp_directory_path() / ("TAVRO-Kelvane-Setup-v" + version + ".exe");
}

namespace {

// Gathers the small pieces libcurl delivers into chunks of 262,144 bytes before writing. The last,
// partly filled chunk stays in memory until the caller runs write_piece() once more after the
// transfer. The descriptor is borrowed, not closed here.
struct FileSink {
  int fd;
  std::vector<char> piece;
  std::uint64_t done = 0;
  const std::function<void(std::uint64_t, std::uint64_t)>* progress;
  const SecureTransfer* transfer;
  bool failed = false;

  // An empty piece succeeds at once, so the closing call does nothing when the size is an exact
  // multiple of CHUNK. Progress counts bytes written, not received, and its total is 0 when the
  // server announced none.
  bool write_piece() {
    if (piece.empty()) return true;
    if (!write_whole(fd, std::string_view(piece.data(), piece.size()))) return false;
    done += piece.size();
    piece.clear();
    if (progress && *progress) (*progress)(done, transfer->announced_size());
    return true;
  }
  static bool on_data(const char* data, std::size_t len, void* ud) {
    auto* s = static_cast<FileSink*>(ud);
    for (size_t off = 0; off < len;) {
      // Takes no more than the chunk has room for. With 262,000 bytes held and 16,384 arriving,
      // 144 fill and flush the chunk and the other 16,240 start the next.
      size_t take = std::min(len - off, CHUNK - s->piece.size());
      s->piece.insert(s->piece.end(), data + off, data + off + take);
      off += take;
      if (s->piece.size() == CHUNK && !s->write_piece()) {
        s->failed = true;
        return false;
      }
    }
    return true;
  }
  static constexpr size_t CHUNK = 262144;
};

void set_download_options(SecureTransfer& t, const std::string& url, const std::string& app_version) {
  t.follow_redirects(5);
  t.url(url);
  t.header("User-Agent: TAVRO-Kelvane/" + app_version);
}

// The signature is expected beside the installer, under the same address with ".sig" added.
std::string fetch_signature(const std::string& url, const std::string& app_version, const Connection& connection,
                            const Limits& limits) {
  SecureTransfer t("Update Download Failed", "https", limits, connection);
  set_download_options(t, url + ".sig", app_version);
  t.keep_reply(MAX_REPLY);
  t.perform({});
  // Without this check the text of an error page would be returned as the signature.
  if (t.status() >= 400) throw std::runtime_error(status_text(t));
  return t.reply();
}

}  // namespace

fs::path download_installer(const std::string& url, const std::string& version, const std::string& app_version,
                            const platform::Installer& installer,
                            const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                            const Connection& connection, const Limits& limits) {
  fs::path dest = installer_path(version);
  // A download that fails or is refused leaves no installer under its name: only a whole,
  // verified file is ever found there.
  bool created = false;
  // Holds a reference to created, so it sees the flag change later. Removal errors are ignored, as
  // a destructor that runs during an exception must not throw.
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
    // The result is not examined: if the old file could not be removed, the creation below fails
    // and reports it.
    fs::remove(dest, gone);
    platform::Failure why;
    int fd = platform::create_private_file_for_writing(dest, why);
    if (fd < 0)
      throw std::runtime_error("Cannot write " + dest.string() + ": " + (why.empty() ? "the name is taken" : why));
    // Set only once the file is ours, so a failed creation never makes Discard delete a file this
    // call did not make.
    created = true;
    // Closes the file when an exception leaves this block, before Discard runs; Windows cannot
    // delete a file that is still open in the usual way.
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) platform::close_file(fd);
      }
    } closer{fd};
    SecureTransfer t("Update Download Failed", "https", limits, connection);
    set_download_options(t, url, app_version);
    FileSink sink{fd, {}, 0, &progress, &t};
    sink.piece.reserve(FileSink::CHUNK);
    t.reply_to(&FileSink::on_data, &sink);
    try {
      t.perform({});
    } catch (const std::exception&) {
      // A failed disk write reaches this point as a transfer error, and the flag lets the message
      // name the file instead of the network.
      if (sink.failed) throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
      throw;
    }
    // An error page has been streamed into the file by now; throwing makes Discard remove it.
    if (t.status() >= 400) throw std::runtime_error(status_text(t));
    if (!sink.write_piece()) throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
    // Closed by hand because closing can report a write error that was delayed until then. Setting
    // the descriptor to -1 afterwards keeps Closer from closing it again.
    int rc = platform::close_file(closer.fd);
    closer.fd = -1;
    if (rc != 0) throw std::runtime_error("Cannot write " + dest.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  // Catches a successful reply with next to no content: 1,023 bytes are refused, 1,024 go on to
  // the verification.
  if (!fs::exists(dest, ec) || fs::file_size(dest, ec) < 1024 || ec)
    throw std::runtime_error("Downloaded installer is invalid or empty.");
  std::string signature;
  if (installer.needs_detached_signature()) {
    try {
      signature = fetch_signature(url, app_version, connection, limits);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("The installer's signature is not valid (") + e.what() + ").");
    }
  }
  // No result is looked at, so a refusal has to arrive as an exception. keep must stay below this
  // call, or a refused installer would remain on disk.
  installer.verify(dest, signature);
  discard.keep = true;
  return dest;
}

}  // namespace kelvane::communications
