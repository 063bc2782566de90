// The centre server beside the desk's own file, on the same data: opening a connection, a save
// (a new invoice with two tests part paid, then a payment), and the searches of the invoice list,
// the patient picker and the report register. The file is copied (never opened in place); its
// rows go to a schema of their own on the server, removed at the end.
//
//   bench_server_engine FILE
// with the server named as the tests have it: KELVANE_TEST_PG_CONNINFO (TLS),
// KELVANE_TEST_PG_SOCKET_CONNINFO, KELVANE_TEST_PG_PASSWORD, KELVANE_TEST_PG_CA.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "billing/invoice_list.h"
#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/clock.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "core/postgres_connection.h"
#include "register/patients.h"
#include "reports/register.h"

using namespace kelvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

struct Figures {
  double median, p99;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}
Figures timed(int times, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < times; ++i) {
    auto t0 = Steady::now();
    f();
    v.push_back(ms_since(t0));
  }
  return figures(v);
}

// The file's rows, table by table in the order their references need, in batches.
void copy_rows(Database& from, Database& to) {
  const char* tables[] = {
      "patients", "services", "invoices", "invoice_items", "reports", "payments", "invoice_adjustments", "expenses"};
  to.execute("DELETE FROM services");  // the server's sample tests give way to the file's catalogue
  for (const char* table : tables) {
    Transaction tx(to);
    std::int64_t after = 0;
    for (;;) {
      Rows rows = from.q(std::string("SELECT * FROM ") + table + " WHERE id > ? ORDER BY id LIMIT 500", {after});
      if (rows.empty()) break;
      std::string columns, one;
      for (const auto& name : rows[0].names()) {
        columns += (columns.empty() ? "" : ", ") + name;
        one += one.empty() ? "?" : ", ?";
      }
      std::string sql = std::string("INSERT INTO ") + table + " (" + columns + ") VALUES ";
      Params params;
      for (size_t r = 0; r < rows.size(); ++r) {
        sql += (r ? ", (" : "(") + one + ")";
        for (size_t c = 0; c < rows[r].size(); ++c) {
          Param value;
          value.v = rows[r][c];
          params.push_back(std::move(value));
        }
      }
      to.execute(sql, params);
      after = rows.back().integer("id");
    }
    to.one(std::string("SELECT setval(pg_get_serial_sequence('") + table +
           "', 'id'), (SELECT COALESCE(MAX(id), 1) FROM " + table + "))");
    tx.commit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || env("KELVANE_TEST_PG_CONNINFO").empty()) {
    std::fprintf(stderr, "usage: %s FILE, with KELVANE_TEST_PG_* naming the server\n", argv[0]);
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("bench-server-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path file = work / "radiology.db";
  fs::copy_file(argv[1], file);
  SystemClock clock;
  KeyFileSecretStore secrets(work / "settings.key");

  const PostgresAddress tls{env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"),
                            env("KELVANE_TEST_PG_CA")};
  const PostgresAddress socket{env("KELVANE_TEST_PG_SOCKET_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), ""};
  // BENCH_REUSE_SCHEMA=NAME measures on a copy kept by an earlier run.
  const std::string reuse = env("BENCH_REUSE_SCHEMA");
  const std::string schema = reuse.empty() ? "bench_" + std::to_string(getpid()) : reuse;
  PostgresConnection admin(socket);
  if (reuse.empty()) admin.exec_script("CREATE SCHEMA " + schema);
  PostgresAddress centre = socket, centre_tls = tls;
  centre.conninfo += " options='-c search_path=" + schema + ",public'";
  centre_tls.conninfo += " options='-c search_path=" + schema + ",public'";

  int rc = 0;
  try {
    auto t0 = Steady::now();
    auto desk = std::make_unique<Database>(file, clock, secrets, work);
    std::printf("first opening of the file (indexes, search index): %.0f ms\n", ms_since(t0));
    t0 = Steady::now();
    auto server = std::make_unique<Database>(centre, file, clock, secrets, work);
    std::printf("first opening of the empty server database (tables): %.0f ms\n", ms_since(t0));
    t0 = Steady::now();
    if (reuse.empty()) copy_rows(*desk, *server);
    admin.exec_script("ANALYZE");
    std::printf("rows copied to the server: %.0f ms\n\n", ms_since(t0));

    std::printf("%-44s %18s %18s\n", "", "SQLite file", "server");
    auto row = [](const char* what, Figures a, Figures b) {
      std::printf("%-44s %8.3f / %7.3f %8.3f / %7.3f\n", what, a.median, a.p99, b.median, b.p99);
    };
    std::printf("%-44s %18s %18s\n", "(ms: median / p99)", "", "");
    row("open for writing (schema check, seeding)", timed(10, [&] { Database d(file, clock, secrets, work); }),
        timed(10, [&] { Database d(centre, file, clock, secrets, work); }));
    row("open a reader (socket)", timed(20, [&] { Database d(file, clock, secrets, Database::ReadOnly{}); }),
        timed(20, [&] { Database d(centre, file, clock, secrets, Database::ReadOnly{}); }));
    row("open a reader (server over TLS)", timed(1, [] {}),
        timed(20, [&] { Database d(centre_tls, file, clock, secrets, Database::ReadOnly{}); }));

    std::vector<billing::BilledTest> tests = {{std::nullopt, "X-Ray Chest PA View", 1500},
                                              {std::nullopt, "Ultrasound Abdomen", 2500}};
    auto save = [&](Database& db) {
      int i = 0;
      return [&db, &tests, i]() mutable {
        auto saved = billing::create_invoice(db, 1 + (i++ * 7919) % 5000, tests, 0, 1000, "Cash");
        billing::receive_payment(db, saved.id, 500, "Cash");
      };
    };
    row("a save (invoice with two tests, a payment)", timed(300, save(*desk)), timed(300, save(*server)));

    struct Search {
      const char* what;
      std::function<void(Database&)> run;
    } searches[] = {
        {"invoice list, first page, no term", [](Database& db) { billing::list_invoices(db, "", "", 0, 50); }},
        {"invoice list, \"Ali\" (common name)", [](Database& db) { billing::list_invoices(db, "Ali", "", 0, 50); }},
        {"invoice list, \"MR-000123\" (one patient)",
         [](Database& db) { billing::list_invoices(db, "MR-000123", "", 0, 50); }},
        {"invoice list, \"INV-2026\" (a year)",
         [](Database& db) { billing::list_invoices(db, "INV-2026", "", 0, 50); }},
        {"invoice list, \"Angiography\" (a test)",
         [](Database& db) { billing::list_invoices(db, "Angiography", "", 0, 50); }},
        {"invoice list, \"zz\" (no match, short)", [](Database& db) { billing::list_invoices(db, "zz", "", 0, 50); }},
        {"patient picker, \"kha\"", [](Database& db) { reg::find_patients(db, "kha", 20); }},
        {"report register, \"Doppler\"", [](Database& db) { reports::list_reports(db, "Doppler", "", 0, 50); }},
    };
    for (const auto& s : searches) row(s.what, timed(20, [&] { s.run(*desk); }), timed(20, [&] { s.run(*server); }));

    // What the automatic choice weighs: each list search on the server the one way and the other.
    std::printf("\n%-44s %18s %18s\n", "server, one way only (ms: median / p99)", "walk", "collect");
    for (const char* term : {"Ali", "MR-000123", "INV-2026", "Angiography", "Doppler"}) {
      auto list = [&server, term](SearchWay way) {
        return [term, way, &server] { billing::list_invoices(*server, term, "", 0, 50, way); };
      };
      const std::string what = std::string("invoice list, \"") + term + "\"";
      row(what.c_str(), timed(10, list(SearchWay::walk)), timed(10, list(SearchWay::collect)));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    rc = 1;
  }
  // BENCH_KEEP_SCHEMA=1 leaves the server's copy for a look at its plans, and the prepared file
  // (which a next run opens at once), both removed by hand.
  if (env("BENCH_KEEP_SCHEMA").empty()) {
    admin.exec_script("DROP SCHEMA " + schema + " CASCADE");
    fs::remove_all(work);
  } else {
    std::printf("kept the schema %s and the file %s\n", schema.c_str(), file.c_str());
  }
  return rc;
}
