// The invoice PDF, as Export Invoice PDF makes it, timed alone and in its parts, with nothing but
// the standard library: the same program builds for Linux and for Windows (where Google Benchmark
// is not built), so both systems can be measured in one run on one machine.
//   bench_invoice_pdf [RUNS]   (default 200)
// One line per figure, `name: median M ms (min A, p90 B, max C; RUNS runs)`, easy to set side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/database.h"
#include "core/files.h"
#include "core/key_file_secret_store.h"
#include "documents/document_faces.h"
#include "documents/invoice_document.h"
#include "documents/pdf_layout.h"
#include "platform/os_facts.h"

using namespace kelvane;
namespace fs = std::filesystem;
namespace layout = kelvane::documents::layout;

namespace {

using Steady = std::chrono::steady_clock;

double ms_of(const std::function<void()>& step) {
  auto a = Steady::now();
  step();
  return std::chrono::duration<double, std::milli>(Steady::now() - a).count();
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("%s: median %.3f ms (min %.3f, p90 %.3f, max %.3f; %zu runs)\n", name, at(0.5), ms.front(), at(0.9),
              ms.back(), ms.size());
  std::fflush(stdout);
}

std::vector<double> repeat(int runs, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) ms.push_back(ms_of(step));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  fs::path dir = fs::temp_directory_path() / ("kelvane-bench-pdf-" + std::to_string(std::random_device{}()));
  {
    DataPaths paths = DataPaths::under(dir / "Corvana", fs::current_path());
    paths.prepare_dirs();
    FixedClock clock{"2026-03-14T10:00:00"};
    KeyFileSecretStore secrets(dir / "settings.key");
    Database db(paths.db_path, clock, secrets, paths.backups_dir);
    db.set_setting("center_name", "Kelvane Imaging Centre");
    db.set_setting("portal_public_url", "https://portal.example/reports");
    db.execute(
        "INSERT INTO patients (mr_no, name, phone, created_at) VALUES ('MR-000001', 'Ayesha Khan', '0300', "
        "'2026-03-14T09:00:00')");
    auto invoice = [&](int items, const std::string& no, int duplicate) {
      auto id = db.execute(
                      "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
                      "payment_method, created_at, portal_access_id, portal_pin, is_duplicate) "
                      "VALUES (?, 1, '2026-03-14', 0, 0, 0, 0, 'Cash', '2026-03-14T09:00:00', ?, '123456', ?)",
                      {no, "KV-" + no.substr(no.size() - 8), duplicate})
                    .last_id;
      for (int i = 0; i < items; ++i)
        db.execute(
            "INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) VALUES (?, ?, 1, 1500, 1500)",
            {id, "CT Abdomen with contrast " + std::to_string(i)});
      return id;
    };
    auto three = invoice(3, "INV-20260314-00001", 0);
    auto sixty = invoice(60, "INV-20260314-00002", 0);
    auto duplicate = invoice(3, "INV-20260314-00003", 1);

    // The first one pays for the fonts: fontconfig's configuration and cache, the copies of the
    // main faces, the faces opened. The first two alone:
    std::printf("fontconfig's configuration and cache loaded: %.3f ms\n", ms_of([] {
                  platform::prepare_font_configuration();  // as the program's start does
                  FcInit();
                }));
    std::printf("the document faces' configuration made (their copies written): %.3f ms\n",
                ms_of([] { layout::document_font_config(); }));
    fs::path pdf;
    std::printf("invoice PDF, the first of the process (the faces opened): %.3f ms\n",
                ms_of([&] { pdf = documents::invoice_pdf(db, paths, three); }));
    report("invoice PDF, 3 tests", repeat(runs, [&] { documents::invoice_pdf(db, paths, three); }));
    report("invoice PDF, 60 tests (two pages)", repeat(runs / 4, [&] { documents::invoice_pdf(db, paths, sixty); }));
    report("invoice PDF, 3 tests, duplicate (watermarked)",
           repeat(runs / 2, [&] { documents::invoice_pdf(db, paths, duplicate); }));

    // Its parts: the same bytes written whole as the invoice is (working file, flush to the
    // system, rename), and a page of shaped text alone.
    std::string bytes;
    {
      std::ifstream in(pdf, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t kept_bytes = 0;  // read after the loop, so the layout is not optimised away
    fs::path copy = paths.invoices_dir / "bench-copy.pdf";
    report("  part: the file written whole", repeat(runs, [&] { write_file_atomically(copy, bytes, Flush::system); }));
    report("  part: a page of 40 lines of text, laid out and shaped", repeat(runs, [&] {
             layout::PdfWriter w;
             std::vector<layout::Block> blocks;
             for (int i = 0; i < 40; ++i)
               blocks.emplace_back(
                   layout::para(layout::Style{}, "Test " + std::to_string(i) + " CT Abdomen with contrast 1,500.00"));
             w.flow(layout::PageSpec{}, blocks);
             kept_bytes += w.bytes().size();
           }));
    std::printf("invoice PDF size: %.1f KB; the text page %.1f KB\n", static_cast<double>(bytes.size()) / 1024,
                static_cast<double>(kept_bytes) / 1024 / static_cast<double>(runs));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
