/*
 * Checks a downloaded installer's Authenticode signature and signer, and starts it. verify first
 * has Windows judge the signature and its certificate chain, then compares the signer's name with
 * the one given at construction, and throws if either step fails. launch checks nothing itself, so
 * verify must have returned normally before it is called.
 */
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdexcept>

#include "platform/installer.h"
#include "platform/process.h"
#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

const char* BAD_SIGNATURE = "The installer's signature is not valid.";

// The subject name of the certificate that signed the file, or empty.
std::string signer_of(const std::wstring& file) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr))
    return {};
  std::string name;
  DWORD size = 0;
  // The first call only asks for the size, the second fills the buffer. The structure's pointers
  // lead into that same buffer, so `buf` must outlive `signer` and `wanted`.
  if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::string buf(size, '\0');
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buf.data(), &size)) {
      auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buf.data());
      // Issuer and serial number together identify a certificate. The store may also hold others
      // of the chain, so the signer's own is looked up by these two.
      CERT_INFO wanted{};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                       CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (cert) {
        wchar_t subject[512];
        // The count includes the terminating null, so 1 means an empty name.
        if (CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, 512) > 1)
          name = windows::utf8(subject);
        CertFreeCertificateContext(cert);
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return name;
}

}  // namespace

AuthenticodeInstaller::AuthenticodeInstaller(std::string signer_name) : signer_(std::move(signer_name)) {}

void AuthenticodeInstaller::verify(const std::filesystem::path& installer, const std::string&) const {
  std::wstring file = windows::system_path(installer);
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Asks for a revocation check of every certificate in the chain, not only the signer's.
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that no user is there to ask, in line
  // with WTD_UI_NONE.
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify action leaves state data allocated in `data`, which this second call frees. It is
  // needed after a failed check too, so `status` is tested only afterwards.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS) throw std::runtime_error(BAD_SIGNATURE);
  // A valid signature of someone else is no better than none.
  if (signer_of(file) != signer_) throw std::runtime_error(BAD_SIGNATURE);
}

void AuthenticodeInstaller::launch(const std::filesystem::path& installer) const {
  // The path is used as given, with no search on PATH.
  start_program(windows::utf8(installer.wstring()), {}, false, "the installer");
}

}  // namespace kelvane::platform
