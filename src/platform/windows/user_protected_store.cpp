/*
 * Encrypts text with the Windows data protection API under the current user's account and returns
 * it as base64 text. Sealing encrypts and then encodes; opening decodes and then decrypts with the
 * same entropy. A value that cannot be sealed throws, while one that cannot be opened gives
 * nothing.
 */
#include "platform/user_protected_store.h"

#include <windows.h>

#include <wincrypt.h>

#include <stdexcept>
#include <vector>

#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

// Not a secret: it binds the sealed values to this program, as the system's store asks.
const char ENTROPY[] = "TAVRO Kelvane protected settings";

// The blob only borrows the memory, so the data must outlive the call that uses it.
DATA_BLOB blob_of(const void* data, size_t size) {
  return {static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

std::string base64(const std::vector<BYTE>& bytes) {
  DWORD n = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // Without a buffer this only sets n to the size including the terminating null; the second call
  // sets it to the length without. Three bytes give 5, then 4, and the resize drops the null.
  CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &n);
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, out.data(), &n))
    throw std::runtime_error("Cannot protect the value: " + windows::error_text(GetLastError()));
  out.resize(n);
  return out;
}

std::optional<std::vector<BYTE>> unbase64(std::string_view text) {
  DWORD n = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &n, nullptr,
                            nullptr))
    return std::nullopt;
  std::vector<BYTE> out(n);
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out.data(), &n, nullptr,
                            nullptr))
    return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

std::string UserProtectedStore::seal(std::string_view clear) const {
  DATA_BLOB in = blob_of(clear.data(), clear.size());
  // The terminating null is left out. Values already sealed open only with these exact bytes.
  DATA_BLOB entropy = blob_of(ENTROPY, sizeof ENTROPY - 1);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Kelvane", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("Cannot protect the value: " + windows::error_text(GetLastError()));
  std::vector<BYTE> bytes(out.pbData, out.pbData + out.cbData);
  // The system allocated this buffer, so LocalFree must release it; that comes before base64,
  // which can throw.
  LocalFree(out.pbData);
  return base64(bytes);
}

std::optional<std::string> UserProtectedStore::open(std::string_view sealed) const {
  auto bytes = unbase64(sealed);
  if (!bytes || bytes->empty()) return std::nullopt;
  DATA_BLOB in = blob_of(bytes->data(), bytes->size());
  DATA_BLOB entropy = blob_of(ENTROPY, sizeof ENTROPY - 1);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Wiped before it is freed, so that the clear text does not linger in released memory.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return clear;
}

}  // namespace kelvane::platform
