/*
 * Turns files into a ZIP byte stream with a pool of worker threads and one ordered writer.
 * add_file cuts a file into tasks and puts each in two places: a queue that the workers take from
 * in whatever order they get to it, and a pending list that keeps archive order. The thread that
 * calls add_file and finish also does the writing: drain takes finished items off the front of the
 * list and passes their bytes to the sink. finish empties the list and then writes the central
 * directory, so it comes once, after the last add_file.
 */
#include "backup/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace kelvane::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE = 512 * 1024;  // input bytes compressed as one task
constexpr std::size_t DICT = 32 * 1024;    // DEFLATE's window: the end of the piece before
constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
constexpr int LEVEL = 1;

// Multi-byte numbers in a ZIP are little-endian, so bytes are shifted out lowest first, whatever
// the machine's own order: 0x04034b50 goes out as 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & MAX32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// One piece of one file: its input, the window before it, and its compressed form.
struct Task {
  std::vector<unsigned char> input, dict, output;
  bool last = false;
  bool done = false;
  std::string failure;
  std::uint32_t crc = 0;
  std::size_t in_size = 0;
};

// Runs on a worker thread and touches nothing but its task. Errors are left in `failure` instead
// of thrown, because an exception leaving a thread ends the program; write_item throws them later
// on the caller's thread.
void compress(Task& t) {
  t.in_size = t.input.size();
  t.crc = static_cast<std::uint32_t>(crc32(0L, t.input.data(), static_cast<uInt>(t.input.size())));
  z_stream z{};
  // Negative window bits ask zlib for raw DEFLATE with a 32 KiB window and no header or trailer of
  // its own, which is the form a ZIP entry holds.
  if (deflateInit2(&z, LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    t.failure = "cannot start compressing";
    return;
  }
  // The dictionary must be set before the first deflate call. It lets this piece refer back into
  // the previous one, as the decompressor will have those bytes in its window by then.
  if (!t.dict.empty()) deflateSetDictionary(&z, t.dict.data(), static_cast<uInt>(t.dict.size()));
  // The output has to fit in one deflate call. deflateBound reckons with a finished stream, so the
  // extra bytes leave room for the marker that a sync flush adds.
  t.output.resize(deflateBound(&z, static_cast<uLong>(t.input.size())) + 16);
  z.next_in = t.input.data();
  z.avail_in = static_cast<uInt>(t.input.size());
  z.next_out = t.output.data();
  z.avail_out = static_cast<uInt>(t.output.size());
  // A piece that is not the file's last ends on a byte boundary without closing the stream, so
  // that the next piece's output simply follows it.
  int rc = deflate(&z, t.last ? Z_FINISH : Z_SYNC_FLUSH);
  if ((t.last && rc != Z_STREAM_END) || (!t.last && rc != Z_OK)) t.failure = "compression failed";
  t.output.resize(t.output.size() - z.avail_out);
  deflateEnd(&z);
  // Swapping with an empty vector gives the memory back, which clear() would not do. A finished
  // piece that waits for its turn then holds only its compressed bytes.
  std::vector<unsigned char>().swap(t.input);
  std::vector<unsigned char>().swap(t.dict);
}

struct Entry {
  std::string name;
  std::uint32_t dos_time = 0, dos_date = 0;
  // Filled in while the entry is written out, not when it is queued: `offset` with the local
  // header, the sizes and checksum with the descriptor. The central directory reads them
  // afterwards.
  std::uint64_t offset = 0, size = 0, compressed = 0;
  std::uint32_t crc = 0;
  bool zip64 = false;
};

// What goes out, in order: a local header, the pieces of the entry, its data descriptor.
struct Item {
  enum Kind { HEADER, PIECE_OF, END } kind;
  // An index and not a pointer, since `entries` can move its elements when another file is added.
  std::size_t entry;
  std::shared_ptr<Task> task;
};

// Packs local time into the two 16-bit DOS fields, with seconds in steps of two and years counted
// from 1980. For 2024-03-05 14:30:10 the date is (44 << 9) | (3 << 5) | 5 = 22629 and the time (14
// << 11) | (30 << 5) | 5 = 29637. Earlier years cannot be expressed and become 1980-01-01 00:00.
void dos_moment(std::time_t t, std::uint32_t& time, std::uint32_t& date) {
  std::tm tm = platform::local_time(t);
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

struct ZipStream::Impl {
  Sink sink;
  std::function<void(std::uint64_t)> on_bytes;
  std::vector<Entry> entries;
  std::deque<Item> pending;
  std::uint64_t offset = 0, read_bytes = 0;
  std::size_t window;

  // Guards `queue`, `stopping` and the `done` flag of the tasks. The other fields here need no
  // lock, as the workers leave them alone. A task's output may be read once `done` has been seen
  // under this mutex.
  std::mutex mutex;
  std::condition_variable work_ready, task_done;
  std::deque<std::shared_ptr<Task>> queue;
  std::vector<std::thread> workers;
  bool stopping = false;

  // Running figures of the entry being written out.
  std::uint32_t crc = 0;
  std::uint64_t size = 0, compressed = 0;

  Impl(Sink s, unsigned threads, std::function<void(std::uint64_t)> bytes)
      : sink(std::move(s)), on_bytes(std::move(bytes)) {
    // Eight cores already outrun the disk; more would only hold more pieces in memory.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Limits the pieces that are queued, being compressed or waiting to be written. Eight threads
    // give 18, so there is work ready for each while the writer waits for a slow piece at the
    // front.
    window = 2 * threads + 2;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Set under the mutex, so that a worker which has just tested the condition and is about to
      // sleep cannot miss the wake-up. Tasks still queued are dropped; a worker in the middle of a
      // piece completes it before join returns.
      stopping = true;
    }
    work_ready.notify_all();
    for (auto& w : workers) w.join();
  }

  void work() {
    for (;;) {
      std::shared_ptr<Task> t;
      {
        std::unique_lock<std::mutex> lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        t = queue.front();
        queue.pop_front();
      }
      compress(*t);
      {
        std::lock_guard<std::mutex> lock(mutex);
        t->done = true;
      }
      task_done.notify_all();
    }
  }

  void emit(const void* data, std::size_t n) {
    sink(static_cast<const char*>(data), n);
    // The sink is never asked for its position, so this count is the only source of the offsets in
    // the directory. All output has to pass through here.
    offset += n;
  }
  void emit(const std::string& s) { emit(s.data(), s.size()); }

  std::size_t pieces_in_flight() const {
    std::size_t n = 0;
    for (const auto& i : pending) n += i.kind == Item::PIECE_OF;
    return n;
  }

  // Writes out the items at the front that are ready; with `wait`, waits for the first.
  void drain(bool wait) {
    // Stops at the first unfinished piece even when later ones are done, because the pieces of an
    // entry must follow each other in the stream. Headers and descriptors need no worker and are
    // written as soon as they reach the front.
    while (!pending.empty()) {
      Item& item = pending.front();
      if (item.kind == Item::PIECE_OF) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!item.task->done) {
          if (!wait) return;
          task_done.wait(lock, [&] { return item.task->done; });
        }
      }
      write_item(item);
      pending.pop_front();
      wait = false;
    }
  }

  void write_item(const Item& item) {
    Entry& e = entries[item.entry];
    if (item.kind == Item::HEADER) {
      e.offset = offset;
      // One set of running figures is enough because add_file queues a whole entry before the next
      // one begins.
      crc = 0;
      size = compressed = 0;
      std::string h;
      put32(h, 0x04034b50);
      put16(h, e.zip64 ? 45 : 20);
      put16(h, (1 << 3) | (1 << 11));  // sizes follow the data; UTF-8 name
      put16(h, 8);
      put16(h, e.dos_time);
      put16(h, e.dos_date);
      // The checksum and sizes are not known yet and the output cannot be rewound. With ZIP64 the
      // size fields hold the all-ones marker, and the extra field reserves two 8-byte sizes (16
      // bytes of data, 20 with its own header).
      put32(h, 0);
      put32(h, e.zip64 ? MAX32 : 0);
      put32(h, e.zip64 ? MAX32 : 0);
      put16(h, static_cast<std::uint32_t>(e.name.size()));
      put16(h, e.zip64 ? 20 : 0);
      h += e.name;
      if (e.zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, 0);
        put64(h, 0);
      }
      emit(h);
    } else if (item.kind == Item::PIECE_OF) {
      const Task& t = *item.task;
      if (!t.failure.empty()) throw Error("Backup Failed", "Cannot compress " + e.name + ": " + t.failure);
      emit(t.output.data(), t.output.size());
      compressed += t.output.size();
      // Derives the checksum of the joined data from the two parts' checksums and the second
      // part's length, without reading the data again. An empty last piece leaves it unchanged.
      crc = static_cast<std::uint32_t>(crc32_combine(crc, t.crc, static_cast<z_off_t>(t.in_size)));
      size += t.in_size;
    } else {
      e.crc = crc;
      e.size = size;
      e.compressed = compressed;
      std::string d;
      put32(d, 0x08074b50);
      put32(d, crc);
      if (e.zip64) {
        put64(d, compressed);
        put64(d, size);
      } else {
        // The local header has already gone out promising 4-byte sizes, so an entry that outgrew
        // them cannot be switched to ZIP64 at this point.
        if (compressed > MAX32 || size > MAX32)
          throw Error("Backup Failed", "The file " + e.name + " grew past 4 GB while it was being backed up.");
        put32(d, static_cast<std::uint32_t>(compressed));
        put32(d, static_cast<std::uint32_t>(size));
      }
      emit(d);
    }
  }

  void submit(std::shared_ptr<Task> t, std::size_t entry) {
    pending.push_back({Item::PIECE_OF, entry, t});
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(t);
    }
    work_ready.notify_one();
  }
};

ZipStream::ZipStream(Sink sink, unsigned threads, std::function<void(std::uint64_t)> on_bytes)
    : impl_(std::make_unique<Impl>(std::move(sink), threads, std::move(on_bytes))) {}

ZipStream::~ZipStream() = default;

void ZipStream::add_file(const fs::path& file, const std::string& name) {
  Impl& m = *impl_;
  int fd = platform::open_for_reading(file);
  if (fd < 0) throw Error("Backup Failed", "Cannot read " + file.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { platform::close_file(fd); }
  } closer{fd};
  platform::FileFacts st;
  if (!platform::file_facts(fd, st))
    throw Error("Backup Failed", "Cannot read " + file.string() + ": " + std::strerror(errno));
  Entry e;
  e.name = name;
  dos_moment(st.written, e.dos_time, e.dos_date);
  // A file that may pass 4 GB (with room for growing while it is read) gets ZIP64 sizes.
  e.zip64 = st.size >= 0xF0000000ull;
  m.entries.push_back(e);
  std::size_t index = m.entries.size() - 1;
  m.pending.push_back({Item::HEADER, index, nullptr});

  std::vector<unsigned char> tail;  // the last 32 KiB of the piece before
  // A file of 1,300,000 bytes gives pieces of 524,288, 524,288 and 251,424 bytes, and the short
  // one ends the loop. An empty file still gives one empty last piece, which closes its DEFLATE
  // stream.
  for (;;) {
    auto t = std::make_shared<Task>();
    t->input.resize(PIECE);
    std::size_t got = 0;
    // A read may return less than was asked for before the end of the file, so only a result of 0
    // counts as the end.
    while (got < PIECE) {
      auto n = platform::read_some(fd, t->input.data() + got, PIECE - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("Backup Failed", "Cannot read " + file.string() + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    t->input.resize(got);
    // The end of the file is known when a read comes back short; a file that ends exactly on a
    // piece boundary gets an empty last piece.
    t->last = got < PIECE;
    t->dict = tail;
    if (!t->last) {
      std::size_t keep = std::min(DICT, got);
      // Has to be copied before submit, since the worker frees `input` once it has compressed the
      // piece.
      tail.assign(t->input.end() - static_cast<std::ptrdiff_t>(keep), t->input.end());
    }
    m.read_bytes += got;
    bool last = t->last;
    m.submit(t, index);
    if (m.on_bytes) m.on_bytes(m.read_bytes);
    while (m.pieces_in_flight() >= m.window) m.drain(true);
    // Also writes whatever else is ready, without waiting, so finished output does not pile up
    // until the window is full.
    m.drain(false);
    if (last) break;
  }
  // The writer puts the checksum and sizes together as it writes the pieces out, in order.
  m.pending.push_back({Item::END, index, nullptr});
}

void ZipStream::finish() {
  Impl& m = *impl_;
  while (!m.pending.empty()) m.drain(true);
  std::uint64_t cd_start = m.offset;
  for (const auto& e : m.entries) {
    // A small file needs the 64-bit fields too when it starts beyond 4 GB. All three values then
    // move to the extra field together (3 x 8 = 24 bytes), and their 32-bit places hold the
    // marker.
    bool big = e.zip64 || e.size > MAX32 || e.compressed > MAX32 || e.offset > MAX32;
    std::string extra;
    if (big) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, e.size);
      put64(extra, e.compressed);
      put64(extra, e.offset);
    }
    std::string h;
    put32(h, 0x02014b50);
    put16(h, (3 << 8) | 45);  // made on Unix
    put16(h, big ? 45 : 20);
    put16(h, (1 << 3) | (1 << 11));
    put16(h, 8);
    put16(h, e.dos_time);
    put16(h, e.dos_date);
    put32(h, e.crc);
    put32(h, big ? MAX32 : static_cast<std::uint32_t>(e.compressed));
    put32(h, big ? MAX32 : static_cast<std::uint32_t>(e.size));
    put16(h, static_cast<std::uint32_t>(e.name.size()));
    put16(h, static_cast<std::uint32_t>(extra.size()));
    put16(h, 0);
    put16(h, 0);
    put16(h, 0);
    put32(h, 0100600u << 16);  // a regular file, the owner's alone
    put32(h, big ? MAX32 : static_cast<std::uint32_t>(e.offset));
    h += e.name;
    h += extra;
    m.emit(h);
  }
  std::uint64_t cd_size = m.offset - cd_start, count = m.entries.size();
  std::string end;
  // At these limits the classic end record can hold only its marker values, so the ZIP64 end
  // record and its locator go in front of it, and the locator points to that record through `z64`.
  if (count >= 0xFFFF || cd_start >= MAX32 || cd_size >= MAX32) {
    std::uint64_t z64 = m.offset;
    put32(end, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 x 8 = 44.
    put64(end, 44);
    put16(end, (3 << 8) | 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_start);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, z64);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put16(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, MAX32)));
  put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_start, MAX32)));
  put16(end, 0);
  m.emit(end);
}

}  // namespace kelvane::backup
