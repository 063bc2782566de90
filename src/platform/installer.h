#pragma once
#include <filesystem>
#include <string>

namespace kelvane::platform {

// Checks and starts a downloaded update installer.
class Installer {
 public:
  virtual ~Installer() = default;
  // Throws kelvane-readable std::runtime_error text when the installer is not the vendor's.
  // `signature` is the detached signature published beside the installer (unused where the
  // platform verifies a signature embedded in the file, as Authenticode does).
  virtual void verify(const std::filesystem::path& installer, const std::string& signature) const = 0;
  // Starts the installer without waiting for it.
  virtual void launch(const std::filesystem::path& installer) const = 0;
  // Whether verify() needs the detached signature fetched from the download address + ".sig".
  virtual bool needs_detached_signature() const { return true; }
};

// Ed25519 (libsodium, pre-hashed so that a large file is read in pieces) against the vendor's
// public key; the file is started as a program.
class Ed25519Installer final : public Installer {
 public:
  // `public_key_hex`: 32 bytes as 64 hexadecimal digits.
  explicit Ed25519Installer(std::string public_key_hex);
  void verify(const std::filesystem::path& installer, const std::string& signature) const override;
  void launch(const std::filesystem::path& installer) const override;

 private:
  std::string key_;
};

// Windows only: the installer's own Authenticode signature, checked by WinVerifyTrust (a
// trusted chain, not revoked where that can be asked), whose signer must be the vendor's
// code-signing identity (the certificate's subject name). No detached signature is fetched.
class AuthenticodeInstaller final : public Installer {
 public:
  explicit AuthenticodeInstaller(std::string signer_name);
  void verify(const std::filesystem::path& installer, const std::string& signature) const override;
  void launch(const std::filesystem::path& installer) const override;
  bool needs_detached_signature() const override { return false; }

 private:
  std::string signer_;
};

}  // namespace kelvane::platform
