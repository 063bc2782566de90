// Documents are rebuilt on every use, synchronously on the GUI thread: how long one takes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "branding/stamp.h"
#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/key_file_secret_store.h"
#include "documents/invoice_document.h"
#include "documents/pdf_reader.h"
#include "documents/tabular_pdf.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// A throwaway data folder with a fresh database and one patient, built by each benchmark before
// its timed loop so that the set-up is not measured. The clock is fixed, so the documents' date
// does not depend on the day of the run.
struct Scene {
  // Members are built in the order declared here: `paths` and `secrets` are made from `dir`, so it
  // has to stay above them.
  fs::path dir;
  DataPaths paths;
  FixedClock clock{"2026-03-14T10:00:00"};
  KeyFileSecretStore secrets;
  std::unique_ptr<Database> db;

  Scene()
      : dir(fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(std::random_device{}()))),
        paths(DataPaths::under(dir / "Corvana", fs::current_path())),
        secrets(dir / "settings.key") {
    // The folders must exist before the database is opened inside them.
    paths.prepare_dirs();
    db = std::make_unique<Database>(paths.db_path, clock, secrets, paths.backups_dir);
    db->set_setting("portal_public_url", "https://portal.example/reports");
    // The first patient of a new database gets id 1, the number that invoice() writes as its
    // patient_id.
    db->execute(
        "INSERT INTO patients (mr_no, name, phone, created_at) VALUES ('MR-000001', 'Ayesha Khan', '0300', "
        "'2026-03-14T09:00:00')");
  }
  ~Scene() {
    // The database is closed before its folder is removed. The error_code form keeps a failed
    // removal from throwing out of the destructor.
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes the rows directly, bypassing the billing code, so the invoice's totals stay 0 whatever
  // its items add up to. `no` needs at least 8 characters, or substr throws: "INV-20260314-00001"
  // gives the access id "KV-14-00001".
  std::int64_t invoice(int items, const std::string& no) {
    auto id = db->execute(
                    "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
                    "payment_method, created_at, portal_access_id, portal_pin) "
                    "VALUES (?, 1, '2026-03-14', 0, 0, 0, 0, 'Cash', '2026-03-14T09:00:00', ?, '123456') RETURNING id",
                    {no, "KV-" + no.substr(no.size() - 8)})
                  .last_id;
    for (int i = 0; i < items; ++i)
      db->execute("INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (?, ?, 1, 1500, 1500)",
                  {id, "Test " + std::to_string(i)});
    return id;
  }
};

void invoice_pdf(benchmark::State& state) {
  Scene s;
  auto id = s.invoice(static_cast<int>(state.range(0)), "INV-20260314-00001");
  // Kept outside the loop so that the size of the last document can be read once the timing is
  // over.
  fs::path pdf;
  for (auto _ : state) benchmark::DoNotOptimize(pdf = documents::invoice_pdf(*s.db, s.paths, id));
  state.counters["KB"] = static_cast<double>(fs::file_size(pdf)) / 1024;
}
BENCHMARK(invoice_pdf)->Arg(3)->Arg(60)->Unit(benchmark::kMillisecond);

void duplicate_invoice_pdf(benchmark::State& state) {
  Scene s;
  auto id = s.invoice(3, "INV-20260314-00002");
  s.db->execute("UPDATE invoices SET is_duplicate = 1 WHERE id = ?", {id});
  for (auto _ : state) benchmark::DoNotOptimize(documents::invoice_pdf(*s.db, s.paths, id));
}
BENCHMARK(duplicate_invoice_pdf)->Unit(benchmark::kMillisecond);

void tabular_pdf(benchmark::State& state) {
  Scene s;
  // The first row holds the column headings; the data rows follow it, so Arg(100) makes 101 rows.
  documents::TableData data{{"Date", "Invoice", "Patient", "Amount"}};
  for (int i = 0; i < state.range(0); ++i)
    data.push_back(
        {"2026-03-14", "INV-20260314-" + std::to_string(10000 + i), "Patient " + std::to_string(i), "1,500"});
  // Each pass writes to the same path, so the size read afterwards is that of one report, not of
  // all passes.
  for (auto _ : state) documents::simple_pdf(*s.db, s.dir / "report.pdf", "Cash & Bank Book", data);
  state.counters["KB"] = static_cast<double>(fs::file_size(s.dir / "report.pdf")) / 1024;
}
BENCHMARK(tabular_pdf)->Arg(100)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same report with names in Urdu, Hindi, Chinese and Greek between the Latin ones.
void tabular_pdf_scripts(benchmark::State& state) {
  Scene s;
  // Taken in turn by i % 5, so one row in five is Latin; row 7 gets names[2], the Hindi one. The
  // number added to each keeps the texts distinct.
  const char* names[] = {"Ayesha Khan", "\u0639\u0627\u0626\u0634\u06C1 \u0628\u06CC \u0628\u06CC",
                         "\u0905\u092E\u093F\u0924 \u0915\u0941\u092E\u093E\u0930", "\u738B\u5C0F\u660E",
                         "\u0396\u03C9\u03AE \u039A\u03C9\u03BD"};
  documents::TableData data{{"Date", "Invoice", "Patient", "Amount"}};
  for (int i = 0; i < state.range(0); ++i)
    data.push_back({"2026-03-14", "INV-20260314-" + std::to_string(10000 + i),
                    names[i % 5] + std::string(" ") + std::to_string(i), "1,500"});
  for (auto _ : state) documents::simple_pdf(*s.db, s.dir / "report.pdf", "Cash & Bank Book", data);
  state.counters["KB"] = static_cast<double>(fs::file_size(s.dir / "report.pdf")) / 1024;
}
// The same row count as the largest tabular_pdf run, so the gap between the two is the cost of the
// scripts.
BENCHMARK(tabular_pdf_scripts)->Arg(20000)->Unit(benchmark::kMillisecond);

void stamp_and_check(benchmark::State& state) {
  Scene s;
  documents::TableData data{{"Finding"}};
  for (int i = 0; i < 200; ++i) data.push_back({"Line " + std::to_string(i)});
  fs::path src = s.dir / "report.pdf";
  // Made once, untimed. The stamped copy goes to another path, so every pass reads the same
  // source.
  documents::simple_pdf(*s.db, src, "Report", data);
  for (auto _ : state) {
    benchmark::DoNotOptimize(branding::pdf_looks_like_invoice(src));
    branding::stamp_pdf(src, s.dir / "branded.pdf", "Centre", "Address", "Phone", {}, "TAVRO", {}, "2026");
  }
  state.counters["pages"] = static_cast<double>(documents::pdf_page_texts(src).size());
}
BENCHMARK(stamp_and_check)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it stands outside the unnamed namespace; it runs what the BENCHMARK lines have
// registered.
BENCHMARK_MAIN();
