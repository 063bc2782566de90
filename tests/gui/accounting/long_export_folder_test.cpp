// A folder picked for an export whose path is longer than Windows' classic limit of 260
// characters (MAX_PATH): each export is saved there, says so, and reads back whole, the workbook
// too, whose library reaches no such name by itself. On Linux the same paths are ordinary ones.
#include <QTabWidget>
#include <type_traits>

#include "screen_helpers.h"
#include "support/fixtures.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// The name the test itself reads by: on Windows the long form ("\\?\C:\..."), which the
// standard library's own file calls need past MAX_PATH; elsewhere the path as it is.
fs::path readable(const fs::path& p) {
  if (std::is_same_v<fs::path::value_type, wchar_t>)
    return fs::path(L"\\\\?\\" + fs::absolute(p).make_preferred().wstring());
  return p;
}

// A folder of `length` characters or a few more (counted as the system counts), under the
// test's folder.
fs::path long_folder(GuiHarness& h, std::size_t length) {
  fs::path deep = fs::absolute(h.dir.path());
  for (char c = 'a'; deep.native().size() < length; ++c) deep /= std::string(40, c);
  fs::create_directories(readable(deep));
  return deep;
}

struct Export {
  const char* what;
  std::function<void(GuiHarness&)> open;
  const char* button;
  const char* extension;
  const char* done;  // the box that says it was saved
  const char* signature;
};

}  // namespace

TEST(LongExportFolder, EachExportIsSavedThereWhole) {
  const Export exports[] = {
      {"invoice PDF", [](GuiHarness& h) { h.app().navigate("Invoices & Payments", [&] { h.app().show_invoices(); }); },
       "Export Invoice PDF", ".pdf", "Export Complete", "%PDF-"},
      {"report PDF", [](GuiHarness& h) { h.app().show_profit_loss(); }, "Export PDF", ".pdf", "Exported", "%PDF-"},
      {"workbook", [](GuiHarness& h) { h.app().show_financial_reports(); }, "Export All to Excel", ".xlsx", "Exported",
       "PK"},
  };
  for (std::size_t length : {200u, 300u, 400u}) {
    for (const auto& e : exports) {
      SCOPED_TRACE(std::string(e.what) + " into a folder of " + std::to_string(length) + " characters");
      GuiHarness h;
      test::make_invoice(h.db(), {.items = {{"CT", 8000}}, .with_reports = false});
      const fs::path folder = long_folder(h, length);
      const fs::path target = folder / (std::string("export") + e.extension);
      e.open(h);
      h.settle();  // the screen's figures have arrived
      if (std::string(e.button) == "Export Invoice PDF") h.table("invoicesTable")->select_ids({1});
      h.prompter.file(QString::fromStdString(target.string()));
      h.click(e.button);
      h.settle();
      ASSERT_EQ(h.prompter.boxes().size(), 1u);
      const auto box = h.prompter.boxes()[0];
      EXPECT_EQ(box.title, e.done) << box.text.toStdString();
      ASSERT_TRUE(fs::exists(readable(target)));
      EXPECT_EQ(read_file(readable(target)).rfind(e.signature, 0), 0u);
    }
  }
}
