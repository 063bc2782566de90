/*
 * Draws invoices from a test database into PDF files and reads those files back as text, page
 * images and decoded QR codes to check what a patient would see. Most tests share a fixture that
 * owns a temporary environment: they store an invoice, sometimes change its row or the settings by
 * SQL, call invoice_pdf with its id, then inspect the file at the returned path. Since the
 * document is drawn from the database at the time of the call, a change has to be made before the
 * call that should show it. The watermark step is also run alone on a hand-made file, and the
 * export is checked against the drawn document byte for byte.
 */
#include <gtest/gtest.h>
#include <qrencode.h>

#include "core/error.h"
#include "documents/invoice_document.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_reader.h"
#include "support/fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/os_files.h"
#include "support/pdf_check.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::documents;
using test::in_order;
using test::pdf_text;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh fixture object, so invoices, settings and files made by one test are not
// seen by another. Tests that look for exact numbers such as MR-000001 or KV-T0000001 depend on
// that.
struct InvoiceScene : ::testing::Test {
  test::TestEnv env;
  // Must stay declared after env: members are initialised in declaration order, and this reference
  // is bound through env.db.
  Database& db = *env.db;

  // These three values are the first strings expected in the document text by the block order
  // test, so changing one here means changing it there too.
  void SetUp() override {
    db.set_setting("center_name", "Kelvane Imaging Centre");
    db.set_setting("center_address", "12 Mall Road, Lahore");
    db.set_setting("center_phone", "042-111-222");
  }
  // The spec is taken by value and moved on, so a caller can reuse its own copy. With no argument
  // the invoice gets the defaults of InvoiceSpec, and the returned id is what invoice_pdf and the
  // SQL updates work with.
  std::int64_t invoice(test::InvoiceSpec spec = {}) { return test::make_invoice(db, std::move(spec)); }
};

}  // namespace

TEST_F(InvoiceScene, BlocksAppearInOrderWithEveryAmount) {
  // The amounts are picked so that each printed sum differs: 1,500 + 12,500 = 14,000 subtotal,
  // less 500 discount = 13,500 net, less 2,000 paid = 11,500 balance.
  auto id = invoice({.invoice_no = "INV-20260314-00042",
                     .discount = 500,
                     .paid = 2000,
                     .method = "Card",
                     .items = {{"X-Ray Chest PA View", 1500}, {"Ultrasound Abdomen", 12500}}});
  fs::path pdf = invoice_pdf(db, env.paths, id);
  // The file is named after the invoice number, not the database id.
  EXPECT_EQ(pdf, env.paths.invoices_dir / "INV-20260314-00042.pdf");
  EXPECT_EQ(test::pdf_page_count(pdf), 1);
  std::string t = pdf_text(pdf);
  // Labels are listed next to their values, so an amount printed against the wrong label breaks
  // the order. The item rows read number, name, quantity, rate, amount; with a quantity of 1 the
  // rate and amount are equal, hence the repeated 1,500 and 12,500.
  EXPECT_TRUE(in_order(t, {"Kelvane Imaging Centre",
                           "12 Mall Road, Lahore",
                           "042-111-222",
                           "Invoice / Patient Receipt",
                           "Invoice",
                           "INV-20260314-00042",
                           "Date",
                           "2026-03-14",
                           "Patient",
                           "Ayesha Khan",
                           "MR No",
                           "MR-000001",
                           "Phone",
                           "03001234567",
                           "Ref. Doctor",
                           "Dr. Rehman",
                           "#",
                           "Test / Report",
                           "Qty",
                           "Rate",
                           "Amount",
                           "1",
                           "X-Ray Chest PA View",
                           "1",
                           "1,500",
                           "1,500",
                           "2",
                           "Ultrasound Abdomen",
                           "1",
                           "12,500",
                           "12,500",
                           "Subtotal",
                           "14,000",
                           "Discount",
                           "500",
                           "Net Total",
                           "13,500",
                           "Paid",
                           "2,000",
                           "Balance",
                           "11,500",
                           "Payment Method: Card",
                           "Online Report Access",
                           "Keep these credentials private.",
                           "Access ID: KV-T0000001",
                           "PIN: 012345",
                           "Portal URL will be provided by center",
                           "This receipt may be shown at the center to collect the report."}));
  // This invoice has no adjustments, so the write-off row must be absent. The order check above
  // does not list the row and so says nothing about it.
  EXPECT_EQ(t.find("Bad Debt Written Off"), std::string::npos);
  // Not printed: notes, e-mail, address, the list of payments.
  EXPECT_EQ(t.find("Street 1"), std::string::npos);
  EXPECT_EQ(t.find("Initial payment"), std::string::npos);
}

// The row depends on the sum of the adjustments, not on whether there are some: 800 and -800 print
// no row, while 800 and -300 print 500 and leave 5,000 - 1,000 - 500 = 3,500 to pay.
TEST_F(InvoiceScene, BadDebtRowOnlyWhileNetAdjustmentsAreNotZero) {
  struct Case {
    const char* name;
    std::vector<double> adjustments;
    double discount;
    std::vector<std::string> expected;  // in order
    bool row;
  } cases[] = {
      {"none", {}, 0, {"Paid", "1,000", "Balance", "4,000"}, false},
      {"write-off of 800", {800}, 0, {"Paid", "1,000", "Bad Debt Written Off", "800", "Balance", "3,200"}, true},
      {"reversed in full", {800, -800}, 0, {"Paid", "1,000", "Balance", "4,000"}, false},
      // 0.3 - 0.1 - 0.2 leaves 5.6e-17 behind in binary: nothing is written off any more.
      {"decimal write-off reversed in full", {0.3, -0.1, -0.2}, 0, {"Paid", "1,000", "Balance", "4,000"}, false},
      {"partly reversed", {800, -300}, 0, {"Bad Debt Written Off", "500", "Balance", "3,500"}, true},
      {"discount above subtotal",
       {},
       9000,
       {"Subtotal", "5,000", "Discount", "9,000", "Net Total", "0", "Paid", "1,000", "Balance", "0"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::InvoiceSpec spec{.discount = c.discount, .paid = 1000, .items = {{"MRI Brain", 5000}}};
    // The stored total is set to 0 by hand when the discount of 9,000 exceeds the 5,000 subtotal.
    // The document must then show a net total and a balance of 0, not -4,000 and -5,000, although
    // 1,000 was paid.
    if (c.discount > 5000) spec.total = 0;
    auto id = invoice(spec);
    for (double a : c.adjustments) test::add_adjustment(db, id, "2026-03-14", a);
    std::string t = pdf_text(invoice_pdf(db, env.paths, id));
    EXPECT_TRUE(in_order(t, c.expected));
    // Compares presence with the expected flag in both directions, so a row that should be missing
    // fails as surely as one that should be there.
    EXPECT_EQ(t.find("Bad Debt Written Off") != std::string::npos, c.row);
  }
}

// One invoice is drawn again after each change of setting or credentials, so the test also shows
// that the address and the credentials are read anew at each call.
TEST_F(InvoiceScene, AccessBoxWithAndWithoutPortalAddress) {
  auto id = invoice();
  // Without an address: one column, no QR code.
  fs::path pdf = invoice_pdf(db, env.paths, id);
  EXPECT_NE(pdf_text(pdf).find("Portal URL will be provided by center"), std::string::npos);
  // decode_qr gives an empty string when the page holds no code, which is how the missing QR code
  // is recognised.
  EXPECT_EQ(test::decode_qr(pdf), "");

  // With one (blanks around it are not part of it): the QR code holds exactly the address.
  const std::string url = "https://portal.kelvane-imaging.example/reports?centre=lahore&x=1";
  db.set_setting("portal_public_url", "  " + url + " \t");
  pdf = invoice_pdf(db, env.paths, id);
  std::string t = pdf_text(pdf);
  EXPECT_TRUE(in_order(t, {"Access ID: KV-T0000001", "PIN: 012345", url}));
  EXPECT_EQ(t.find("Portal URL will be provided"), std::string::npos);
  EXPECT_EQ(test::decode_qr(pdf), url);
  // A changed address shows in the next document's code, not the one drawn before it.
  db.set_setting("portal_public_url", url + "&y=2");
  EXPECT_EQ(test::decode_qr(invoice_pdf(db, env.paths, id)), url + "&y=2");

  // Missing credentials print as a dash.
  db.execute("UPDATE invoices SET portal_access_id = NULL, portal_pin = '' WHERE id = ?", {id});
  // The access ID is NULL and the PIN is an empty string, so both kinds of missing value are
  // covered. The escaped bytes are the UTF-8 form of the dash.
  t = pdf_text(invoice_pdf(db, env.paths, id));
  EXPECT_TRUE(in_order(t, {"Access ID: \xE2\x80\x94", "PIN: \xE2\x80\x94"}));
}

TEST_F(InvoiceScene, QrCodeIsThirtyMillimetresSquareWithItsQuietZone) {
  const std::string url = "https://p.example/r";
  db.set_setting("portal_public_url", url);
  fs::path pdf = invoice_pdf(db, env.paths, invoice());
  // Encodes the same address separately to learn how many modules wide the code is. Version 0 lets
  // the library choose the smallest size that fits, so the error correction level has to match the
  // document's or the module counts could differ.
  QRcode* qr = QRcode_encodeString8bit(url.c_str(), 0, QR_ECLEVEL_M);
  ASSERT_TRUE(qr);
  const int modules = qr->width;
  QRcode_free(qr);
  // At zoom 2 a millimetre is 144 / 25.4 pixels; the QR cell lies right of 160 mm.
  const double px_per_mm = 144 / 25.4;
  auto r = test::pdf_render_page(pdf, 0, 2.0f);
  // The search starts at 160 mm, about pixel 907, to keep text further left out of the
  // measurement. The limit of 80 on each channel counts near-black pixels and passes over pale
  // edges.
  auto dark_row = [&](int y) {
    for (int x = static_cast<int>(160 * px_per_mm); x < r.width; ++x) {
      auto p = test::pixel(r, x, y);
      if (p.r < 80 && p.g < 80 && p.b < 80) return true;
    }
    return false;
  };
  // The tallest block of dark rows (gaps shorter than a module allowed) is the code itself.
  int best = 0, start = -1, last = -100;
  for (int y = 0; y < r.height; ++y) {
    if (!dark_row(y)) continue;
    // A jump of more than 8 pixels since the last dark row begins a new block, which separates the
    // code from other dark marks above or below it. Starting last at -100 makes the first dark row
    // open a block even at y = 0.
    if (y - last > 8) start = y;
    last = y;
    best = std::max(best, y - start + 1);
  }
  // The 30 mm include a quiet zone of 4 modules on each side, hence modules + 8. This address
  // needs 25 modules, so a module is 170.1 / 33 = 5.15 pixels and the dark part should be about
  // 129 pixels high, give or take 3 for rounding at the edges.
  double module_px = 30 * px_per_mm / (modules + 8);
  EXPECT_NEAR(best, modules * module_px, 3);
}

TEST_F(InvoiceScene, LongInvoiceRepeatsTheHeadingRowOnTheNextPage) {
  test::InvoiceSpec spec;
  // Drops any items the default spec carries, so that the subtotal comes from the 60 items alone:
  // 100 * (1 + 2 + ... + 60) = 183,000.
  spec.items.clear();
  for (int i = 1; i <= 60; ++i) spec.items.emplace_back("Test item number " + std::to_string(i), 100.0 * i);
  fs::path pdf = invoice_pdf(db, env.paths, invoice(spec));
  ASSERT_GE(test::pdf_page_count(pdf), 2);
  auto pages = pdf_page_texts(pdf);
  EXPECT_TRUE(in_order(pages[1], {"#", "Test / Report", "Qty", "Rate", "Amount"}));
  // The column headings repeat on the second page but the document title does not.
  EXPECT_EQ(pages[1].find("Invoice / Patient Receipt"), std::string::npos);
  std::string all = pdf_text(pdf);
  // The line break after "number 1" keeps it from matching "number 10" to "number 19".
  EXPECT_TRUE(in_order(all, {"Test item number 1\n", "Test item number 60", "Balance", "This receipt may be shown"}));
  EXPECT_TRUE(in_order(all, {"Subtotal", "183,000"}));
}

TEST_F(InvoiceScene, RepeatedCallsLeaveOneFileAndNoWorkingFiles) {
  auto id = invoice({.invoice_no = "INV-20260314-00007"});
  auto first = invoice_pdf(db, env.paths, id);
  db.execute("UPDATE invoices SET paid = 1500 WHERE id = ?", {id});
  auto second = invoice_pdf(db, env.paths, id);
  EXPECT_EQ(first, second);
  // Compares the whole folder listing, so a second copy or a leftover working file fails the test.
  // The new paid amount in the text below proves that the file was drawn again and not just kept.
  EXPECT_EQ(test::file_names(env.paths.invoices_dir), std::vector<std::string>{"INV-20260314-00007.pdf"});
  EXPECT_TRUE(in_order(pdf_text(second), {"Paid", "1,500", "Balance", "0"}));

  // A duplicate also carries a watermark, so the same check is made for that path, twice over,
  // with the finished file already in place.
  db.execute("UPDATE invoices SET is_duplicate = 1 WHERE id = ?", {id});
  invoice_pdf(db, env.paths, id);
  invoice_pdf(db, env.paths, id);
  EXPECT_EQ(test::file_names(env.paths.invoices_dir), std::vector<std::string>{"INV-20260314-00007.pdf"});
}

// Two separate invoices are used because the mark belongs to the copy's own row: pointing
// duplicate_of at the source must not mark the source. The title is checked as well, since the
// watermark is laid over the normal document and does not replace it.
TEST_F(InvoiceScene, DuplicateCarriesTheWatermarkAndItsSourceDoesNot) {
  auto source = invoice();
  auto dup = invoice();
  db.execute("UPDATE invoices SET is_duplicate = 1, duplicate_of = ? WHERE id = ?", {source, dup});
  std::string src_text = pdf_text(invoice_pdf(db, env.paths, source));
  std::string dup_text = pdf_text(invoice_pdf(db, env.paths, dup));
  EXPECT_EQ(src_text.find("DUPLICATE"), std::string::npos);
  EXPECT_NE(dup_text.find("DUPLICATE"), std::string::npos);
  EXPECT_NE(dup_text.find("Invoice / Patient Receipt"), std::string::npos);
}

TEST_F(InvoiceScene, NameOutsideLatin1IsDrawnWithItsOwnLetters) {
  struct Case {
    const char* name;
  } cases[] = {
      {"\xCE\x96\xCF\x89\xCE\xAE "
       "\xCE\x9A\xCF\x89\xCE\xBD\xCF\x83\xCF\x84\xCE\xB1\xCE\xBD\xCF\x84\xCE\xAF\xCE\xBD\xCE\xBF\xCF\x85"},  // Greek
      {"\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9 "
       "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2"},         // Cyrillic
      {"\xC5\x81ukasz W\xC3\xB3jcik \xE2\x80\x94 M\xC3\xBCller"}};  // Latin beyond Latin-1, mixed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = invoice({.patient_id = test::make_patient(db, c.name)});
    std::string t = pdf_text(invoice_pdf(db, env.paths, id));
    // The name has to come back between its label and the next one with the same UTF-8 bytes, so a
    // letter replaced by a question mark or a box character fails.
    EXPECT_TRUE(in_order(t, {"Patient", c.name, "MR No"}));
  }
}

TEST_F(InvoiceScene, NamesInEveryScriptReadBackAsTypedWithARealGlyphForEveryLetter) {
  layout::PdfWriter w;
  for (const auto& c : test::script_names()) {
    SCOPED_TRACE(c.script);
    // Text can read back correctly even where the font draws an empty box, so glyph coverage is
    // asked for separately. The writer serves this query alone and saves no file.
    EXPECT_EQ(w.missing_glyphs(c.name, layout::Font::Regular), std::u32string());
    auto id = invoice({.patient_id = test::make_patient(db, c.name)});
    fs::path pdf = invoice_pdf(db, env.paths, id);
    // The flag in each sample tells whether MuPDF can read that script back; otherwise Poppler
    // extracts the text. Poppler opens the file in either case below, and must have nothing to
    // report about it.
    std::string t = c.mupdf_reads ? pdf_text(pdf) : test::poppler_text(pdf).text;
    // MuPDF adds no blank where right-to-left text meets the cell before it.
    EXPECT_TRUE(in_order(test::one_spaced(t), {"Patient", c.name, "MR No"}));
    EXPECT_EQ(test::poppler_text(pdf).messages, "");
  }
}

TEST_F(InvoiceScene, UnwritableFolderReportsTheReasonAndLeavesNoWorkingFile) {
  auto id = invoice({.invoice_no = "INV-20260314-00009"});
  // The finished name is taken by a folder that cannot be replaced.
  fs::create_directories(env.paths.invoices_dir / "INV-20260314-00009.pdf" / "inside");
  // Caught by hand instead of with EXPECT_THROW because the message is examined: it must name the
  // file and carry the system's own reason. ADD_FAILURE covers a call that returns normally.
  try {
    invoice_pdf(db, env.paths, id);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("INV-20260314-00009.pdf"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(test::system_words(test::FileFault::folder_in_the_way)), std::string::npos)
        << e.what();
  }
  // The one name left is the blocking folder itself, so the failed call has left nothing beside
  // it.
  EXPECT_EQ(test::file_names(env.paths.invoices_dir), std::vector<std::string>{"INV-20260314-00009.pdf"});

  // The invoices folder is a file: the reason is the file system's.
  fs::remove_all(env.paths.invoices_dir);
  // The folder had to be removed first, since a file cannot take its name while it exists.
  test::write_file(env.paths.invoices_dir, "x");
  try {
    invoice_pdf(db, env.paths, id);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(test::system_words(test::FileFault::file_in_the_way)), std::string::npos)
        << e.what();
  }
}

TEST(Watermark, EveryPageOfAThreePageFileIsMarked) {
  test::TempDir dir;
  layout::PdfWriter w;
  for (int i = 0; i < 3; ++i) {
    // The middle page is 400 by 300 points, smaller and wider than tall, so marking is tried on a
    // page that differs in size and shape from its neighbours.
    void* p = w.add_page(i == 1 ? 400 : layout::A4_WIDTH, i == 1 ? 300 : layout::A4_HEIGHT);
    w.draw_text(p, 50, 50, "Body " + std::to_string(i + 1), layout::Font::Regular, 10, {});
  }
  fs::path src = dir.path() / "three.pdf", dst = dir.path() / "three.marked.pdf";
  w.save(src);
  watermark_pdf(src, dst, "DUPLICATE");
  auto pages = pdf_page_texts(dst);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(pages[i].find("Body " + std::to_string(i + 1)), std::string::npos) << i;
    EXPECT_NE(pages[i].find("DUPLICATE"), std::string::npos) << i;
  }
  // The source is read again after marking to show that the mark went into the destination file
  // alone.
  EXPECT_EQ(pdf_text(src).find("DUPLICATE"), std::string::npos);
  EXPECT_EQ(test::file_names(dir.path()), (std::vector<std::string>{"three.marked.pdf", "three.pdf"}));

  // The mark is a translucent grey across the centre of an A4 page, turned upwards to the right.
  auto r = test::pdf_render_page(dst, 0, 1.0f);
  int grey = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      auto p = test::pixel(r, x, y);
      // Equal channels between 201 and 249 pick out the pale grey of the mark and leave out white
      // paper and black text. Smoothed letter edges can fall in this range too, so the limit of
      // 2,000 pixels is set far above what one short line of text gives.
      if (p.r < 250 && p.r > 200 && p.r == p.g && p.g == p.b) ++grey;
    }
  EXPECT_GT(grey, 2000);

  fs::path junk = dir.path() / "junk.pdf";
  test::write_file(junk, "not a pdf");
  // Input that is not a PDF must raise Error and leave no output file, not even an empty or
  // partial one.
  EXPECT_THROW(watermark_pdf(junk, dir.path() / "out.pdf", "DUPLICATE"), Error);
  EXPECT_FALSE(fs::exists(dir.path() / "out.pdf"));
}

TEST_F(InvoiceScene, ExportCopiesTheCurrentDocumentWholeOrNotAtAll) {
  auto id = invoice({.invoice_no = "INV-20260314-00007"});
  test::TempDir out;
  // The invoice is not drawn beforehand: the export itself has to produce the current document in
  // the invoices folder, then copy it. The name given has no extension, and the returned path
  // shows that .pdf was added.
  fs::path written = export_invoice_pdf(db, env.paths, id, out.path() / "for the patient");
  EXPECT_EQ(written, out.path() / "for the patient.pdf");
  fs::path current = env.paths.invoices_dir / "INV-20260314-00007.pdf";
  EXPECT_EQ(test::read_file(written), test::read_file(current));
  // The copy keeps the modification time of the document as well as its bytes.
  EXPECT_EQ(fs::last_write_time(written), fs::last_write_time(current));

  test::write_file(out.path() / "kept.pdf", "an earlier export");
  try {
    // The target folder does not exist, so the copy cannot be written. The export must report this
    // under its own title and neither touch the earlier file nor leave a partial one in the parent
    // folder, which the listing at the end confirms.
    export_invoice_pdf(db, env.paths, id, out.path() / "no such folder" / "kept.pdf");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.title(), "Export Failed");
  }
  EXPECT_EQ(test::read_file(out.path() / "kept.pdf"), "an earlier export");
  EXPECT_EQ(test::file_names(out.path()), (std::vector<std::string>{"for the patient.pdf", "kept.pdf"}));
}
