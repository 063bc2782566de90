// Backup and restore of a large data folder: time and peak memory (resident set) of each, for
// the data-folder sizes given in MB on the command line (default 100). Each step runs in a
// child process of its own so that its peak is its own.
//   bench_backup 100 2048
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
#include "platform/secret_store.h"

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

// Report PDFs as a centre accumulates them: files of 256 KiB to 1 MiB that barely compress.
void make_data(const DataPaths& paths, std::uint64_t megabytes) {
  paths.prepare_dirs();
  std::mt19937_64 gen(42);
  std::vector<std::uint64_t> buf(1 << 17);  // 1 MiB
  std::uint64_t left = megabytes << 20;
  for (int i = 0; left > 0; ++i) {
    std::uint64_t size = std::min<std::uint64_t>(left, (256u << 10) + (gen() % (768u << 10)));
    for (auto& w : buf) w = gen();
    fs::path dir = paths.reports_dir / std::to_string(i / 500);
    fs::create_directories(dir);
    FILE* f = std::fopen((dir / ("report_" + std::to_string(i) + ".pdf")).c_str(), "wb");
    std::fwrite(buf.data(), 1, size, f);
    std::fclose(f);
    left -= size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes.push_back(100);
  std::printf("%10s %12s %14s %12s %14s %14s\n", "data MB", "backup s", "backup peak MB", "restore s",
              "restore peak MB", "file MB");
  for (auto mb : sizes) {
    fs::path root = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    DataPaths a = DataPaths::under(root / "a" / "Corvana", root), b = DataPaths::under(root / "b" / "Corvana", root);
    platform::KeyFileSecretStore secrets(root / "key");
    FixedClock clock("2026-03-14T15:00:00");
    make_data(a, mb);
    { Database db(a.db_path, clock, secrets, a.backups_dir); }
    fs::path file = a.backups_dir / backup::backup_file_name("2026-03-14");
    Measure w = in_child([&] {
      Database db(a.db_path, clock, secrets, a.backups_dir);
      backup::write_backup(db, a.root, a.backups_dir, clock);
    });
    b.prepare_dirs();
    Measure r = in_child([&] {
      backup::RestoreJob job(file, b.root);
      job.set_aside();
      job.unpack({b.backups_dir});
      job.bring_up_to_date(clock, secrets, b.backups_dir);
      job.install();
    });
    std::printf("%10llu %12.1f %14.1f %12.1f %14.1f %14.1f\n", static_cast<unsigned long long>(mb), w.seconds,
                w.peak_kb / 1024.0, r.seconds, r.peak_kb / 1024.0,
                static_cast<double>(fs::file_size(file)) / (1 << 20));
    fs::remove_all(root);
  }
  return 0;
}
