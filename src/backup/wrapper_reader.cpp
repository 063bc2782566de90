#include "backup/wrapper_reader.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "core/error.h"
#include "core/files.h"
#include "platform/file_system.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

const char* NOT_A_BACKUP = "The selected file is not a valid TAVRO JSON backup.";
const char* BAD_BASE64 = "The backup archive is not valid Base64 text.";

struct Invalid {};  // the file is no JSON wrapper

// Strict standard Base64, as libsodium's decoder reads it (the alphabet only, "=" fill only
// in the last quartet, no stray bits in it), but table-driven: a backup of gigabytes is
// decoded at the speed of the disk rather than of a constant-time decoder meant for secrets.
bool decode_base64(const char* in, size_t n, unsigned char* out, size_t& len) {
  static const auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  len = 0;
  if (n % 4 != 0) return false;
  auto v = [&](char c) { return table[static_cast<unsigned char>(c)]; };
  for (size_t i = 0; i < n; i += 4) {
    int a = v(in[i]), b = v(in[i + 1]), c = v(in[i + 2]), d = v(in[i + 3]);
    if ((a | b | c | d) >= 0) {
      std::uint32_t w = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                        (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
      out[len++] = static_cast<unsigned char>(w >> 16);
      out[len++] = static_cast<unsigned char>(w >> 8);
      out[len++] = static_cast<unsigned char>(w);
      continue;
    }
    // Fill: only in the very last quartet, "xx==" or "xxx=", with no bits left over.
    if (i + 4 != n || a < 0 || b < 0) return false;
    if (c < 0 && in[i + 2] == '=' && in[i + 3] == '=') {
      if (b & 0x0F) return false;
      out[len++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else if (c >= 0 && in[i + 3] == '=') {
      if (c & 0x03) return false;
      out[len++] = static_cast<unsigned char>((a << 2) | (b >> 4));
      out[len++] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
    } else {
      return false;
    }
  }
  return true;
}

// Decodes standard Base64 in pieces. Only the last quartet may carry "=" fill, so every piece
// but the last is refused when it holds one; the decoder refuses everything else.
class Base64Sink {
 public:
  explicit Base64Sink(FILE* out) : out_(out) {}
  void put(char c) { put(&c, 1); }
  void put(const char* p, size_t n) {
    if (failed_) return;
    buf_.append(p, n);
    count_ += n;
    if (buf_.size() >= PIECE + 4) flush(buf_.size() - 4 - (buf_.size() - 4) % 4);
  }
  void finish() {
    if (!failed_) flush(buf_.size(), true);
  }
  bool failed() const { return failed_; }
  size_t count() const { return count_; }

 private:
  static constexpr size_t PIECE = 1 << 18;
  void flush(size_t n, bool last = false) {
    if (n == 0) return;
    if (!last && std::memchr(buf_.data(), '=', n)) {
      failed_ = true;
      return;
    }
    bin_.resize(n / 4 * 3 + 3);
    size_t len = 0;
    if (!decode_base64(buf_.data(), n, bin_.data(), len)) {
      failed_ = true;
      return;
    }
    if (std::fwrite(bin_.data(), 1, len, out_) != len)
      throw Error("Restore Failed", "Cannot write the backup archive: " + std::string(std::strerror(errno)));
    buf_.erase(0, n);
  }
  FILE* out_;
  std::string buf_;
  std::vector<unsigned char> bin_;
  size_t count_ = 0;
  bool failed_ = false;
};

class JsonStream {
 public:
  explicit JsonStream(FILE* f) : f_(f) {}

  int peek() {
    if (pos_ == len_) {
      len_ = std::fread(buf_, 1, sizeof buf_, f_);
      pos_ = 0;
      if (len_ == 0) return EOF;
    }
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c != EOF) ++pos_;
    return c;
  }
  void ws() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) get();
  }
  void expect(char c) {
    if (get() != c) throw Invalid{};
  }

  // Reads a string (the opening quote already taken) and hands its text to `sink` in runs:
  // plain printable ASCII goes through in bulk, everything else through string() byte by byte.
  template <class BulkSink>
  void string_bulk(BulkSink&& sink) {
    for (;;) {
      if (peek() == EOF) throw Invalid{};
      size_t start = pos_, end = pos_;
      while (end < len_) {
        auto c = static_cast<unsigned char>(buf_[end]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++end;
      }
      if (end > start) {
        sink(buf_ + start, end - start);
        pos_ = end;
        continue;
      }
      if (buf_[pos_] == '"') {
        ++pos_;
        return;
      }
      // One character that needs care (an escape, a byte of a longer UTF-8 sequence, a control
      // character): read as far as it reaches, the slow way.
      bool closed = false;
      string_one([&](char ch) { sink(&ch, 1); }, closed);
      if (closed) return;
    }
  }

  // Reads a string (the opening quote already taken) and hands each decoded byte to `sink`.
  template <class Sink>
  void string(Sink&& sink) {
    bool closed = false;
    while (!closed) string_one(sink, closed);
  }

  // One character of a string, decoded: an escape, a whole UTF-8 sequence or one byte; `closed`
  // when it was the closing quote.
  template <class Sink>
  void string_one(Sink&& sink, bool& closed) {
    int pending_utf8 = 0;
    int lo = 0x80, hi = 0xBF;  // the range of the next continuation byte (RFC 3629)
    for (bool first = true;; first = false) {
      if (!first && pending_utf8 == 0) return;
      int c = get();
      if (c == EOF) throw Invalid{};
      if (pending_utf8 > 0) {
        if (c < lo || c > hi) throw Invalid{};
        --pending_utf8;
        lo = 0x80, hi = 0xBF;
        sink(static_cast<char>(c));
        continue;
      }
      if (c < 0x20) throw Invalid{};
      if (c == '"') {
        closed = true;
        return;
      }
      if (c >= 0x80) {
        if (c >= 0xC2 && c <= 0xDF)
          pending_utf8 = 1;
        else if (c >= 0xE0 && c <= 0xEF)
          pending_utf8 = 2;
        else if (c >= 0xF0 && c <= 0xF4)
          pending_utf8 = 3;
        else
          throw Invalid{};
        if (c == 0xE0)
          lo = 0xA0;  // no overlong forms
        else if (c == 0xED)
          hi = 0x9F;  // no surrogates
        else if (c == 0xF0)
          lo = 0x90;
        else if (c == 0xF4)
          hi = 0x8F;  // nothing past U+10FFFF
        sink(static_cast<char>(c));
        continue;
      }
      if (c != '\\') {
        sink(static_cast<char>(c));
        continue;
      }
      c = get();
      switch (c) {
        case '"': sink('"'); break;
        case '\\': sink('\\'); break;
        case '/': sink('/'); break;
        case 'b': sink('\b'); break;
        case 'f': sink('\f'); break;
        case 'n': sink('\n'); break;
        case 'r': sink('\r'); break;
        case 't': sink('\t'); break;
        case 'u': unicode(sink); break;
        default: throw Invalid{};
      }
    }
  }

  void skip_value(int depth = 0) {
    if (depth > 64) throw Invalid{};
    ws();
    int c = get();
    if (c == '"') {
      string([](char) {});
    } else if (c == '{') {
      ws();
      if (peek() == '}') {
        get();
        return;
      }
      for (;;) {
        ws();
        expect('"');
        string([](char) {});
        ws();
        expect(':');
        skip_value(depth + 1);
        ws();
        c = get();
        if (c == '}') return;
        if (c != ',') throw Invalid{};
      }
    } else if (c == '[') {
      ws();
      if (peek() == ']') {
        get();
        return;
      }
      for (;;) {
        skip_value(depth + 1);
        ws();
        c = get();
        if (c == ']') return;
        if (c != ',') throw Invalid{};
      }
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number(c);
    } else if (c == 't' || c == 'f' || c == 'n') {
      const char* rest = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
      for (const char* p = rest; *p; ++p) expect(*p);
    } else {
      throw Invalid{};
    }
  }

 private:
  static bool digit(int c) { return c >= '0' && c <= '9'; }
  void digits() {
    if (!digit(peek())) throw Invalid{};
    while (digit(peek())) get();
  }
  // A number as RFC 8259 writes it: -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?, its first
  // character already taken. What may follow it is the caller's to check.
  void number(int first) {
    if (first == '-') {
      first = get();
      if (!digit(first)) throw Invalid{};
    }
    if (first != '0') {
      while (digit(peek())) get();
    } else if (digit(peek())) {
      throw Invalid{};  // no leading zeros
    }
    if (peek() == '.') {
      get();
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      get();
      if (peek() == '+' || peek() == '-') get();
      digits();
    }
  }
  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int c = get();
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) throw Invalid{};
      v = v * 16 + d;
    }
    return v;
  }
  template <class Sink>
  void unicode(Sink&& sink) {
    unsigned cp = static_cast<unsigned>(hex4());
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      expect('\\');
      expect('u');
      unsigned lo = static_cast<unsigned>(hex4());
      if (lo < 0xDC00 || lo > 0xDFFF) throw Invalid{};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw Invalid{};
    }
    char out[4];
    int n;
    if (cp < 0x80) {
      out[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      out[0] = static_cast<char>(0xF0 | (cp >> 18));
      out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    for (int i = 0; i < n; ++i) sink(out[i]);
  }

  FILE* f_;
  char buf_[1 << 16];
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

void read_wrapper(const fs::path& file, const fs::path& archive) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(platform::open_stream(file, "rb"), &std::fclose);
  if (!in) throw Error("Restore Failed", "Cannot read " + file.string() + ": " + std::strerror(errno));
  read_wrapper(in.get(), archive);
}

void read_wrapper(FILE* in, const fs::path& archive) {
  int fd = -1;
  try {
    fd = create_work_file(archive);
  } catch (const FileWriteError& e) {
    throw Error("Restore Failed", e.what());
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(platform::stream_of(fd, "wb"), &std::fclose);
  if (!out) {
    std::string why = std::strerror(errno);
    platform::close_file(fd);
    throw Error("Restore Failed", "Cannot write " + archive.string() + ": " + why);
  }

  auto stream = std::make_unique<JsonStream>(in);
  std::string format;
  std::set<std::string> keys;
  bool format_is_text = false, archive_is_text = false;
  Base64Sink b64(out.get());
  try {
    JsonStream& js = *stream;
    js.ws();
    js.expect('{');
    js.ws();
    if (js.peek() == '}') {
      js.get();
    } else {
      for (;;) {
        js.ws();
        js.expect('"');
        std::string key;
        std::size_t key_length = 0;
        js.string([&](char c) {
          if (key.size() < 256) key.push_back(c);
          ++key_length;
        });
        // A member named twice would let two readers see two different backups in one file.
        // The wrapper has five members; a file of thousands is no backup of this program.
        if (key_length > key.size()) key += "\x01" + std::to_string(key_length);
        if (!keys.insert(key).second || keys.size() > 1000) throw Invalid{};
        js.ws();
        js.expect(':');
        js.ws();
        if (key == "format" && js.peek() == '"') {
          js.get();
          format.clear();
          format_is_text = true;
          js.string([&](char c) {
            if (format.size() < 64) format.push_back(c);
          });
        } else if (key == "archive_base64" && js.peek() == '"') {
          js.get();
          archive_is_text = true;
          js.string_bulk([&](const char* p, size_t n) { b64.put(p, n); });
          b64.finish();
        } else {
          if (key == "format") format_is_text = false;
          if (key == "archive_base64") archive_is_text = false;
          js.skip_value();
        }
        js.ws();
        int c = js.get();
        if (c == '}') break;
        if (c != ',') throw Invalid{};
      }
    }
    js.ws();
    if (js.peek() != EOF) throw Invalid{};
  } catch (const Invalid&) {
    throw Error("Restore Failed", NOT_A_BACKUP);
  }
  if (!format_is_text || format != BACKUP_FORMAT || !archive_is_text || b64.count() == 0)
    throw Error("Restore Failed", NOT_A_BACKUP);
  if (b64.failed()) throw Error("Restore Failed", BAD_BASE64);
  if (std::fflush(out.get()) != 0)
    throw Error("Restore Failed", "Cannot write the backup archive: " + std::string(std::strerror(errno)));
}

}  // namespace kelvane::backup
