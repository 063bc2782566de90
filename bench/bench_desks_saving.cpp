// Saves from several desks at once on one file: each desk a process of its own, each save a new
// invoice with two tests followed by a payment on it, timed from the start of the invoice to the
// end of the payment. Prints the median and the 99th percentile over every desk's saves.
//
//   bench_desks_saving FILE DESKS SAVES_PER_DESK
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"

using namespace kelvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

int desk(const fs::path& file, const fs::path& keys, int go_fd, const fs::path& out_path, int saves) {
  SystemClock clock;
  KeyFileSecretStore secrets(keys);
  Database db(file, clock, secrets, file.parent_path());
  auto patients = db.one("SELECT MAX(id) FROM patients")->integer(0);
  std::vector<billing::BilledTest> tests = {{std::nullopt, "X-Ray Chest PA View", 1500},
                                            {std::nullopt, "Ultrasound Abdomen", 2500}};
  std::ofstream out(out_path);
  char go;
  if (read(go_fd, &go, 1) < 0) return 3;
  for (int i = 0; i < saves; ++i) {
    auto t0 = Steady::now();
    auto saved = billing::create_invoice(db, 1 + (getpid() * 7919 + i) % patients, tests, 0, 1000, "Cash");
    billing::receive_payment(db, saved.id, 500, "Cash");
    out << std::chrono::duration<double, std::milli>(Steady::now() - t0).count() << "\n";
  }
  return out ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE DESKS SAVES_PER_DESK\n", argv[0]);
    return 2;
  }
  fs::path file = argv[1];
  int desks = std::atoi(argv[2]), saves = std::atoi(argv[3]);
  fs::path work = fs::temp_directory_path() / ("bench-desks-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path keys = work / "settings.key";
  {
    SystemClock clock;
    KeyFileSecretStore secrets(keys);
    Database prepared(file, clock, secrets, file.parent_path());  // the upgrade, once, before the desks
  }
  int go[2];
  if (pipe(go) != 0) return 1;
  std::vector<pid_t> children;
  for (int d = 0; d < desks; ++d) {
    pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      try {
        _exit(desk(file, keys, go[0], work / ("desk-" + std::to_string(d)), saves));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "desk %d: %s\n", d, e.what());
        _exit(2);
      }
    }
    children.push_back(child);
  }
  close(go[0]);
  usleep(500 * 1000);
  auto start = Steady::now();
  close(go[1]);
  int failed = 0;
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  double wall = std::chrono::duration<double>(Steady::now() - start).count();
  std::vector<double> ms;
  double slowest = -1;
  int slowest_desk = 0, slowest_save = 0;
  for (int d = 0; d < desks; ++d) {
    std::ifstream in(work / ("desk-" + std::to_string(d)));
    int i = 0;
    for (double v; in >> v; ++i) {
      ms.push_back(v);
      if (v > slowest) std::tie(slowest, slowest_desk, slowest_save) = std::tuple(v, d, i);
    }
  }
  fs::remove_all(work);
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
  std::printf(
      "desks %d  saves %zu  failed desks %d  median %.1f ms  p99 %.1f ms  max %.1f ms (desk %d, save %d)  %.1f "
      "saves/s\n",
      desks, ms.size(), failed, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(), slowest_desk, slowest_save,
      double(ms.size()) / wall);
  return failed ? 1 : 0;
}
