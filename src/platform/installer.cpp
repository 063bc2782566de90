/*
 * Checks a downloaded installer against an Ed25519 public key and starts it. The constructor
 * decodes the key once into key_, which verify only reads; failures leave as exceptions. launch
 * checks no signature itself, so verify has to come first.
 */
#include "platform/installer.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"

namespace kelvane::platform {

namespace {
const char* BAD_SIGNATURE = "The installer's signature is not valid.";
}

Ed25519Installer::Ed25519Installer(std::string public_key_hex) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  key_.resize(crypto_sign_PUBLICKEYBYTES);
  size_t len = 0;
  // 62 hex digits decode without error but give len 31, so the length is compared too; more than
  // 64 overflow key_ and fail.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key_.data()), key_.size(), public_key_hex.data(),
                     public_key_hex.size(), nullptr, &len, nullptr) != 0 ||
      len != key_.size())
    throw std::runtime_error("The vendor's public key is damaged.");
}

void Ed25519Installer::verify(const std::filesystem::path& installer, const std::string& signature) const {
  // The final check takes a bare pointer and reads 64 bytes, so the length must be settled first.
  if (signature.size() != crypto_sign_BYTES) throw std::runtime_error(BAD_SIGNATURE);
  int fd = open_for_reading(installer);
  if (fd < 0) throw std::runtime_error("Cannot read the installer: " + errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { close_file(fd); }
  } closer{fd};
  // This multi-part form signs a hash of the file (Ed25519ph); a plain Ed25519 signature of the
  // same bytes does not pass.
  crypto_sign_state st;
  crypto_sign_init(&st);
  std::vector<unsigned char> buf(1 << 18);
  for (;;) {
    auto n = read_some(fd, buf.data(), buf.size());
    // An interrupted read consumed nothing, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Cannot read the installer.");
    if (n == 0) break;
    crypto_sign_update(&st, buf.data(), static_cast<size_t>(n));
  }
  std::vector<unsigned char> sig(signature.begin(), signature.end());
  if (crypto_sign_final_verify(&st, sig.data(), reinterpret_cast<const unsigned char*>(key_.data())) != 0)
    throw std::runtime_error(BAD_SIGNATURE);
}

void Ed25519Installer::launch(const std::filesystem::path& installer) const {
  if (auto why = make_runnable(installer); !why.empty()) throw std::runtime_error("Cannot start the installer: " + why);
  // The program's paths are UTF-8 text; on Windows a path's own string is UTF-16.
  const std::u8string path = installer.u8string();
  start_program(std::string(path.begin(), path.end()), {}, false, "the installer");
}

}  // namespace kelvane::platform
