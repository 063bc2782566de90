/*
 * Checks a downloaded file against a detached Ed25519 signature and starts it. The constructor
 * decodes the key once, verify() feeds the file piece by piece into libsodium's multi-part
 * signature state, and launch() makes the file executable before start_program runs it. Callers
 * run verify() first and go on to launch() only when it did not throw.
 */
#include "platform/installer.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/process.h"

namespace kelvane::platform {

namespace {
const char* BAD_SIGNATURE = "The installer's signature is not valid.";
}

Ed25519Installer::Ed25519Installer(std::string public_key_hex) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  key_.resize(crypto_sign_PUBLICKEYBYTES);
  size_t len = 0;
  // With a null end pointer, a non-hexadecimal character makes the decoding fail; the length test
  // catches short keys, such as 62 digits giving 31 bytes.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(key_.data()), key_.size(), public_key_hex.data(),
                     public_key_hex.size(), nullptr, &len, nullptr) != 0 ||
      len != key_.size())
    throw std::runtime_error("The vendor's public key is damaged.");
}

void Ed25519Installer::verify(const std::filesystem::path& installer, const std::string& signature) const {
  // The signature is raw bytes, not text; libsodium reads exactly this many from the pointer it
  // gets.
  if (signature.size() != crypto_sign_BYTES) throw std::runtime_error(BAD_SIGNATURE);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(installer.c_str(), "rb"), &std::fclose);
  if (!f) throw std::runtime_error("Cannot read the installer: " + std::string(std::strerror(errno)));
  crypto_sign_state st;
  crypto_sign_init(&st);
  std::vector<unsigned char> buf(1 << 18);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) crypto_sign_update(&st, buf.data(), n);
  // fread gives 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) throw std::runtime_error("Cannot read the installer.");
  std::vector<unsigned char> sig(signature.begin(), signature.end());
  if (crypto_sign_final_verify(&st, sig.data(), reinterpret_cast<const unsigned char*>(key_.data())) != 0)
    throw std::runtime_error(BAD_SIGNATURE);
}

void Ed25519Installer::launch(const std::filesystem::path& installer) const {
  if (::chmod(installer.c_str(), 0700) != 0)
    throw std::runtime_error("Cannot start the installer: " + std::string(std::strerror(errno)));
  start_program(installer.string(), {}, false, "the installer");
}

}  // namespace kelvane::platform
