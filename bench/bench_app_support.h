#pragma once
// Stand-ins for the user and the desktop when a benchmark drives the real window: nobody answers
// and nothing is opened, so the figures are the screens' own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/widgets/prompter.h"
#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "platform/desktop.h"

namespace kelvane::bench {

using Instant = std::chrono::steady_clock::time_point;
inline double ms_between(Instant a, Instant b) { return std::chrono::duration<double, std::milli>(b - a).count(); }
inline double ms_since(Instant a) { return ms_between(a, std::chrono::steady_clock::now()); }

// A figure of this process from /proc/self/status in kB ("VmRSS:", "VmHWM:"); 0 where there is none.
inline long status_kb(const char* field) {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
  }
  return kb;
}

// Watches the GUI thread from the outside in: a precise timer ticks every `tick_ms`, and each gap
// between two ticks (or between the start and the first tick) beyond that is time the window
// could not answer. At each tick `on_tick` may look at the window (for rows, for the last figure).
class LoopWatch {
 public:
  explicit LoopWatch(int tick_ms) : tick_ms_(tick_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tick_ms);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      Instant now = std::chrono::steady_clock::now();
      longest_ = std::max(longest_, ms_between(last_, now) - tick_ms_);
      last_ = now;
      if (on_tick_) on_tick_();
    });
  }
  void start(Instant at, std::function<void()> on_tick = {}) {
    last_ = at;
    longest_ = 0;
    on_tick_ = std::move(on_tick);
    timer_.start();
  }
  // The longest stall so far, counting the one that may be going on now.
  double stop() {
    timer_.stop();
    on_tick_ = {};
    return std::max(longest_, ms_since(last_) - tick_ms_);
  }

 private:
  int tick_ms_;
  QTimer timer_;
  Instant last_;
  double longest_ = 0;
  std::function<void()> on_tick_;
};

// `s` as one word of the shell.
inline std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The earlier version's file of a centre of `n` invoices: KELVANE_CENTRE_DB when that names one,
// otherwise written by the tool beside the source tree into `scratch`, or once per size into
// KELVANE_BENCH_DIR when that is set.
inline std::filesystem::path centre_file(long n, const std::filesystem::path& scratch,
                                         const std::filesystem::path& source_dir) {
  namespace fs = std::filesystem;
  if (const char* given = std::getenv("KELVANE_CENTRE_DB"); given && *given) return given;
  const char* keep = std::getenv("KELVANE_BENCH_DIR");
  fs::path dir = keep && *keep ? fs::path(keep) : scratch;
  fs::create_directories(dir);
  fs::path out = dir / ("centre-" + std::to_string(n) + ".db");
  if (fs::exists(out)) return out;
  fs::path tool = source_dir / ".." / "shared" / "tools" / "make_centre_database.py";
  std::string size = n >= 1000000 ? ""
                                  : " --invoices " + std::to_string(n) + " --days 365 --patients " +
                                        std::to_string(std::max(1000L, n * 15 / 100)) + " --expenses " +
                                        std::to_string(std::max(100L, n / 25));
  std::printf("writing %s ...\n", out.string().c_str());
  std::fflush(stdout);
  if (std::system(("python3 " + shell_quoted(tool.string()) + " " + shell_quoted(out.string()) + size + " > /dev/null")
                      .c_str()) != 0)
    throw std::runtime_error("the centre database could not be written");
  return out;
}

// Answers nothing: the screens measured only read.
class SilentPrompter : public app::Prompter {
 public:
  void info(const QString&, const QString&, QWidget*) override { ++boxes_seen; }
  int boxes_seen = 0;  // the information boxes shown (a completed action says so in one)
  void warning(const QString&, const QString&, QWidget*) override {}
  void error(const QString& t, const QString& m, QWidget*) override {
    std::fprintf(stderr, "error box: %s: %s\n", qPrintable(t), qPrintable(m));
  }
  bool ask_yes_no(const QString&, const QString&, QWidget*) override { return false; }
  std::optional<bool> ask_yes_no_cancel(const QString&, const QString&, QWidget*) override { return {}; }
  std::optional<QString> ask_text(const QString&, const QString&, const QString&, QWidget*) override { return {}; }
  std::optional<double> ask_number(const QString&, const QString&, std::optional<double>, std::optional<double>,
                                   std::optional<double>, QWidget*) override {
    return {};
  }
  std::optional<QString> ask_choice(const QString&, const QString&, const QStringList&, int, QWidget*) override {
    return {};
  }
  std::optional<QString> open_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return {};
  }
  std::optional<QString> save_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return {};
  }
  std::optional<QString> folder_name(const QString&, const QString&, QWidget*) override { return {}; }
};

class NoDesktop final : public platform::Desktop {
 public:
  void open_file(const std::string&) override {}
  void open_url(const std::string&) override {}
};

// A data folder for one run: under the temporary folder (removed at the end), or in `keep` when
// that names a folder, where a later run finds the database already filled.
struct BenchFolder {
  BenchFolder(const std::string& name, const char* keep, const std::filesystem::path& install_dir)
      : kept(keep && *keep),
        root(kept ? std::filesystem::path(keep)
                  : std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        paths((std::filesystem::create_directories(root), DataPaths::under(root / "Corvana", install_dir))),
        secrets(root / "settings.key") {
    paths.documents_dir = root / "Documents";
    paths.prepare_dirs();
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!kept) std::filesystem::remove_all(root, ec);
  }

  // Fills the database unless a kept folder already holds it; true when it was filled now. The
  // day's automatic backup is switched off: at the benchmark's hour it would be due and be timed
  // with the opening.
  bool fill_once(const Clock& clock, const std::function<void(Database&)>& fill) {
    bool reuse = kept && std::filesystem::exists(paths.db_path);
    Database db(paths.db_path, clock, secrets, paths.backups_dir);
    if (!reuse) fill(db);
    db.set_setting("auto_backup_enabled", "0");
    return !reuse;
  }

  bool kept;
  std::filesystem::path root;
  DataPaths paths;
  KeyFileSecretStore secrets;
};

}  // namespace kelvane::bench
