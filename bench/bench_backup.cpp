// Backup and restore of a centre's data folder beside the plain tools on the same folder in the
// same minute: time and peak memory (resident set) of each. Each step runs in a child process of
// its own so that its peak is its own.
//   bench_backup [centre.db] [report PDFs] [MB of PDFs]
// The database is copied first (never changed) and opened once by the program, as the centre's
// first start would; the PDFs are random bytes, which barely compress, as scanned reports.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/restore.h"
#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"

namespace fs = std::filesystem;
using namespace kelvane;

namespace {

struct Measure {
  double seconds;
  long peak_kb;
};

Measure in_child(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    try {
      work();
      _exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      _exit(1);
    }
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {s, ru.ru_maxrss};
}

Measure shell(const std::string& command) {
  return in_child([&] {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Report PDFs as a centre accumulates them, sizes spread around the average.
void make_reports(const DataPaths& paths, int count, std::uint64_t megabytes) {
  std::mt19937_64 gen(42);
  std::uint64_t average = (megabytes << 20) / static_cast<std::uint64_t>(count);
  std::vector<std::uint64_t> buf(((average * 2) / 8) + 1);
  for (int i = 0; i < count; ++i) {
    std::uint64_t size = average / 2 + gen() % average;
    for (auto& w : buf) w = gen();
    fs::path dir = paths.reports_dir / std::to_string(i / 500);
    fs::create_directories(dir);
    FILE* f = std::fopen((dir / ("report_" + std::to_string(i) + ".pdf")).c_str(), "wb");
    std::fwrite(buf.data(), 1, size, f);
    std::fclose(f);
  }
}

double mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::uintmax_t tree_size(const fs::path& root) {
  std::uintmax_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path source_db = argc > 1 ? fs::path(argv[1]) : fs::path("/work/data/centre-1M.db");
  int reports = argc > 2 ? std::atoi(argv[2]) : 4096;
  std::uint64_t report_mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2900;
  fs::path root = fs::temp_directory_path() / ("kelvane-bench-backup-" + std::to_string(getpid()));
  fs::remove_all(root);
  DataPaths a = DataPaths::under(root / "a" / "Corvana", root), b = DataPaths::under(root / "b" / "Corvana", root);
  KeyFileSecretStore secrets(root / "key");
  FixedClock clock("2026-03-14T15:00:00");
  a.prepare_dirs();
  fs::copy_file(source_db, a.db_path);
  {
    // The per-invoice index first, under the program's own name: the first opening's payments
    // migration would otherwise look up every invoice's payments by scanning them all.
    sqlite3* raw = nullptr;
    sqlite3_open(a.db_path.c_str(), &raw);
    sqlite3_exec(raw, "CREATE INDEX IF NOT EXISTS idx_payments_invoice ON payments(invoice_id)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(raw);
    Database db(a.db_path, clock, secrets, a.backups_dir);
  }
  make_reports(a, reports, report_mb);
  std::printf("data folder: %.0f MB (database %.0f MB, %d report PDFs)\n", mb(tree_size(a.root)),
              mb(fs::file_size(a.db_path)), reports);

  fs::path file = a.backups_dir / backup::backup_file_name("2026-03-14");
  fs::path anchor = root / "anchor.b64", anchor_zip = root / "anchor.zip", anchor_out = root / "unzipped";
  Measure w = in_child([&] {
    Database db(a.db_path, clock, secrets, a.backups_dir);
    backup::write_backup(db, a.root, a.backups_dir, clock);
  });
  Measure wa = shell("cd " + quoted(a.root) + " && zip -r -1 -q - . -x 'backups/*' | base64 -w0 > " + quoted(anchor));
  b.prepare_dirs();
  Measure r = in_child([&] {
    // Where the time goes: the moment each stage begins.
    auto t0 = std::chrono::steady_clock::now();
    std::string last;
    backup::Progress stages = [&](const std::string& stage, double) {
      if (stage == last) return;
      last = stage;
      std::printf("  restore %6.2f s: %s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), stage.c_str());
      std::fflush(stdout);
    };
    backup::RestoreJob job(file, b.root);
    job.set_aside(stages);
    job.unpack({b.backups_dir}, stages);
    stages("Bringing the database up to date", 0);
    job.bring_up_to_date(clock, secrets, b.backups_dir);
    job.install(stages);
    stages("Done", 1);
  });
  Measure ra = shell("base64 -d " + quoted(anchor) + " > " + quoted(anchor_zip) + " && unzip -q " + quoted(anchor_zip) +
                     " -d " + quoted(anchor_out));
  std::printf("%-34s %9s %9s %10s\n", "", "seconds", "peak MB", "file MB");
  std::printf("%-34s %9.1f %9.1f %10.0f\n", "kelvane backup", w.seconds, w.peak_kb / 1024.0, mb(fs::file_size(file)));
  std::printf("%-34s %9.1f %9.1f %10.0f\n", "zip -r -1 - . | base64 -w0", wa.seconds, wa.peak_kb / 1024.0,
              mb(fs::file_size(anchor)));
  std::printf("%-34s %9.1f %9.1f\n", "kelvane restore", r.seconds, r.peak_kb / 1024.0);
  std::printf("%-34s %9.1f %9.1f\n", "base64 -d > a.zip && unzip a.zip", ra.seconds, ra.peak_kb / 1024.0);
  std::printf("backup / anchor: %.2f   restore / anchor: %.2f\n", w.seconds / wa.seconds, r.seconds / ra.seconds);
  fs::remove_all(root);
  return 0;
}
