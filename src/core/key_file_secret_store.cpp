/*
 * Seals short texts with libsodium's secretbox under one key kept in a file, and opens them again.
 * seal() gets the key through load_key(true), which may make the key on first use, and returns
 * base64 of nonce, then MAC and ciphertext. open() goes the other way through load_key(false), so
 * it never makes a key, and answers nullopt when the key is not usable or the text does not open.
 */
#include "core/key_file_secret_store.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/files.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace kelvane {

namespace fs = std::filesystem;

KeyFileSecretStore::KeyFileSecretStore(fs::path key_file) : key_file_(std::move(key_file)) {
  // sodium_init() gives 1 when the library is already running, so only a negative result is a
  // failure and several stores may exist.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

fs::path KeyFileSecretStore::default_key_file() {
  if (auto k = platform::environment_path("KELVANE_KEY_FILE")) return *k;
  if (auto x = platform::environment_path("XDG_CONFIG_HOME")) return *x / "kelvane" / "settings.key";
  return platform::environment_path("HOME").value_or(".") / ".config" / "kelvane" / "settings.key";
}

std::optional<std::string> KeyFileSecretStore::load_key(bool create) const {
  {
    std::ifstream in(key_file_, std::ios::binary);
    if (in) {
      std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A key of another length is left as it is: open() gets nullopt, while seal() gets an error
      // and does not replace it.
      if (key.size() == crypto_secretbox_KEYBYTES) return key;
      if (!create) return std::nullopt;
      throw std::runtime_error("The key file " + key_file_.string() + " is damaged.");
    }
  }
  if (!create) return std::nullopt;
  // Only a key that is not there may be made anew: a new key over one we merely cannot read
  // (its rights changed, a disk error) would leave every stored password unreadable for good.
  int probe = platform::open_for_reading(key_file_);
  // errno is taken at once, since closing the probe could change it.
  int why = errno;
  if (probe >= 0) platform::close_file(probe);
  // A probe that succeeds is refused too: the file exists although the stream above could not read
  // it.
  if (probe >= 0 || why != ENOENT)
    throw std::runtime_error("The key file " + key_file_.string() + " cannot be read" +
                             (probe >= 0 ? std::string(".") : ": " + platform::errno_text(why) + "."));
  std::error_code ec;
  fs::create_directories(key_file_.parent_path(), ec);
  platform::make_private(key_file_.parent_path(), true);
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
  try {
    write_file_atomically(key_file_, key);
  } catch (const FileWriteError&) {
    sodium_memzero(key.data(), key.size());
    throw std::runtime_error("Cannot write the key file " + key_file_.string());
  }
  return key;
}

std::string KeyFileSecretStore::seal(std::string_view clear) const {
  // With create set, load_key returns a key or throws, so the optional is never empty here.
  std::string key = *load_key(true);
  // Five bytes of text give 24 + 16 + 5 = 45 bytes, which become 60 base64 characters.
  std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  // A fresh nonce each time: secretbox must not meet the same nonce twice under one key. It is no
  // secret and travels in front.
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), out.data(), reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  std::string b64(sodium_base64_ENCODED_LEN(out.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), out.data(), out.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return b64;
}

std::optional<std::string> KeyFileSecretStore::open(std::string_view sealed) const {
  auto key = load_key(false);
  if (!key) return std::nullopt;
  // Decoded bytes are fewer than the base64 characters, so this size is enough.
  std::vector<unsigned char> bin(sealed.size());
  size_t len = 0;
  // With no end pointer passed, libsodium also refuses text left over after the base64.
  if (sodium_base642bin(bin.data(), bin.size(), sealed.data(), sealed.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Keeps the unsigned subtraction below from wrapping; exactly 40 bytes is a sealed empty text.
  if (len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string clear(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                      bin.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                      bin.data(), reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  // The MAC does not match when the key is another one or a byte has changed.
  if (rc != 0) return std::nullopt;
  return clear;
}

}  // namespace kelvane
