// Saves from several desks at once on one centre: each desk a process of its own, each save a new
// invoice with two tests followed by a payment on it, timed from the start of the invoice to the
// end of the payment. Prints the median, the 99th percentile and the slowest over every desk's saves.
//
//   bench_desks_saving FILE DESKS SAVES_PER_DESK [CONNINFO]
//
// With CONNINFO (a server database; the password from PGPASSWORD or ~/.pgpass) FILE is first moved
// into a schema of its own there (bench_desks, removed at the end), then the same desks save on the
// file and on the server, one after the other, in the same run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "core/postgres_connection.h"
#include "core/server_copy.h"

using namespace kelvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* SCHEMA = "bench_desks";

// Where the desks save: the file, or the server when `server` names one.
struct Centre {
  fs::path file;
  std::optional<PostgresAddress> server;
};

std::unique_ptr<Database> open_centre(const Centre& centre, const Clock& clock, const platform::SecretStore& secrets) {
  if (centre.server)
    return std::make_unique<Database>(*centre.server, centre.file, clock, secrets, centre.file.parent_path());
  return std::make_unique<Database>(centre.file, clock, secrets, centre.file.parent_path());
}

int desk(const Centre& centre, const fs::path& keys, int go_fd, const fs::path& out_path, int saves) {
  SystemClock clock;
  KeyFileSecretStore secrets(keys);
  auto opened = open_centre(centre, clock, secrets);
  Database& db = *opened;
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

// One round: the desks started together, their saves timed. Returns whether every desk finished.
bool saving_round(const Centre& centre, const fs::path& work, int desks, int saves, const char* engine) {
  fs::create_directories(work);
  fs::path keys = work / "settings.key";
  {
    SystemClock clock;
    KeyFileSecretStore secrets(keys);
    open_centre(centre, clock, secrets);  // the upgrade, once, before the desks
  }
  int go[2];
  if (pipe(go) != 0) return false;
  std::vector<pid_t> children;
  for (int d = 0; d < desks; ++d) {
    pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      try {
        _exit(desk(centre, keys, go[0], work / ("desk-" + std::to_string(d)), saves));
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
      "%-7s desks %d  saves %zu  failed desks %d  median %.1f ms  p99 %.1f ms  max %.1f ms (desk %d, save %d)  "
      "%.1f saves/s\n",
      engine, desks, ms.size(), failed, at(0.5), at(0.99), ms.empty() ? 0.0 : ms.back(), slowest_desk, slowest_save,
      double(ms.size()) / wall);
  std::fflush(stdout);
  return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s FILE DESKS SAVES_PER_DESK [CONNINFO]\n", argv[0]);
    return 2;
  }
  Centre file{argv[1], std::nullopt};
  int desks = std::atoi(argv[2]), saves = std::atoi(argv[3]);
  fs::path work = fs::temp_directory_path() / ("bench-desks-" + std::to_string(getpid()));
  fs::create_directories(work);
  try {
    std::optional<Centre> server;
    if (argc == 5) {
#ifndef KELVANE_WITH_SERVER
      throw std::runtime_error("this build has no PostgreSQL client");
#else
      // Every connection of the run, the desks' too, works in the bench's schema first.
      std::string options = std::string("-c search_path=") + SCHEMA + ",public";
      if (const char* given = std::getenv("PGOPTIONS")) options = std::string(given) + " " + options;
      setenv("PGOPTIONS", options.c_str(), 1);
      {
        SystemClock clock;
        KeyFileSecretStore secrets(work / "settings.key");
        open_centre(file, clock, secrets);  // an earlier version's file is brought up to date before the move
      }
      PostgresConnection admin(PostgresAddress{argv[4], "", ""});
      admin.exec_script(std::string("DROP SCHEMA IF EXISTS ") + SCHEMA + " CASCADE; CREATE SCHEMA " + SCHEMA +
                        "; SET search_path = " + SCHEMA + ", public");
      auto began = Steady::now();
      auto moved = move_to_server(file.file, admin);
      std::int64_t rows = 0;
      for (const auto& t : moved) rows += t.rows;
      std::printf("moved to the server: %lld rows in %.1f s\n", static_cast<long long>(rows),
                  std::chrono::duration<double>(Steady::now() - began).count());
      server = Centre{file.file, PostgresAddress{argv[4], "", ""}};
#endif
    }
    bool ok = saving_round(file, work, desks, saves, "sqlite");
#ifdef KELVANE_WITH_SERVER
    if (server) {
      ok = saving_round(*server, work, desks, saves, "server") && ok;
      PostgresConnection(PostgresAddress{argv[4], "", ""})
          .exec_script(std::string("DROP SCHEMA ") + SCHEMA + " CASCADE");
    }
#endif
    fs::remove_all(work);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }
}
