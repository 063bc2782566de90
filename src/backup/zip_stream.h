#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelvane::backup {

// Writes a ZIP archive front to back into a sink, never seeking, so that it can go straight
// into the backup file's Base64 text. Entries are DEFLATE-compressed (fast level) on the
// machine's cores: each file is cut into pieces that are compressed side by side, each primed
// with the end of the one before, and joined into one DEFLATE stream per entry. Sizes and
// checksums follow each entry in a data descriptor; ZIP64 records are written where sizes or
// offsets need them. Memory stays bounded whatever the size of the files.
class ZipStream {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;
  // `threads` 0: one per core, up to eight. `on_bytes` hears how many input bytes have been read so far.
  explicit ZipStream(Sink sink, unsigned threads = 0, std::function<void(std::uint64_t)> on_bytes = {});
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Adds `file` under `name` ("/" between folders). A file that cannot be opened or read fails
  // with "Cannot read {path}: {reason}".
  void add_file(const std::filesystem::path& file, const std::string& name);
  // Writes what is still pending and the central directory.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::backup
