#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "communications/secure_client.h"

namespace kelvane::platform {
class Installer;
}

namespace kelvane::communications {

// The vendor's update service (a reserved example domain until the service has its address).
inline constexpr const char* UPDATE_SERVICE_URL = "https://updates.tavro.example/kelvane/v1/status";
// Ed25519 public key that update installers are signed with (the private half stays with the
// vendor's release signing).
inline constexpr const char* VENDOR_PUBLIC_KEY = "dad8bb13484a0bd0a7d20a7cf56d34c872c362e7452d7bb41f06202a21752d35";

// The first four runs of digits of a version text; (0) when there is none.
std::vector<std::int64_t> _version_tuple(const std::string& value);
// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(const std::string& a, const std::string& b);
// The version goes into a file name: only letters, digits, ".", "-" and "_".
bool version_is_safe(const std::string& version);

struct UpdateRecord {
  std::string version;  // trimmed
  std::string notes;    // "No release notes provided." when missing or empty
  bool mandatory = false;
  std::string download_url;  // trimmed; may be empty
};

// Reads the service's reply: the record under "latest_version", or nothing when none is
// published. Throws std::runtime_error for a reply that is not a JSON object.
std::optional<UpdateRecord> parse_update_reply(const std::string& body);

// The update query: an HTTPS POST of the installation's identification, 10 s at most.
// Throws kelvane::Error with the message the user reads.
inline constexpr Limits UPDATE_QUERY_LIMITS{std::chrono::milliseconds(10000), std::chrono::milliseconds(10000),
                                            std::chrono::milliseconds(10000)};
std::optional<UpdateRecord> latest_version(const std::string& url, const std::string& app_version,
                                           const std::string& os, const Connection& connection = {},
                                           const Limits& limits = UPDATE_QUERY_LIMITS);

// "TAVRO-Kelvane-Setup-v{version}.exe" in the system's temporary folder.
std::filesystem::path installer_path(const std::string& version);

// Downloads the installer (256 KiB pieces, 60 s to connect and per read), refuses one under
// 1,024 bytes, and has `installer` verify it (with the signature at url + ".sig" where the
// platform wants one). Runs off the GUI thread: it touches only the file. A download that
// fails or is cancelled leaves no installer behind.
// `progress` gets the bytes so far and the size announced (0 when unknown).
inline constexpr Limits DOWNLOAD_LIMITS{std::chrono::milliseconds(60000), std::chrono::milliseconds(60000),
                                        std::chrono::milliseconds(0)};
std::filesystem::path download_installer(const std::string& url, const std::string& version,
                                         const std::string& app_version, const platform::Installer& installer,
                                         const std::function<void(std::uint64_t, std::uint64_t)>& progress = {},
                                         const Connection& connection = {}, const Limits& limits = DOWNLOAD_LIMITS);

}  // namespace kelvane::communications
