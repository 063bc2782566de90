/*
 * Builds an invoice's receipt from its database row and writes it as a PDF. invoice_pdf collects
 * the blocks, flows them onto pages in memory, stamps them when the invoice is a duplicate, and
 * only then writes the file; export_invoice_pdf runs all of that first and copies the result. The
 * details and items tables are handed the row already read by invoice_blocks, and the items table
 * also the write-off and balance worked out there. The invoice number travels back through a
 * reference because it names the file, and it is checked before the folder or the file is touched.
 */
#include "documents/invoice_document.h"

#include "core/stored_paths.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "core/database.h"
#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "core/money.h"
#include "documents/pdf_layout.h"
#include "documents/pdf_overlay.h"

namespace kelvane::documents {

namespace fs = std::filesystem;
using namespace layout;

namespace {

const Style TITLE{Font::Bold, 18, 22, Align::Center, 0, 6};
const Style HEADING{Font::Bold, 14, 18, Align::Left, 12, 6};
const Style BODY{Font::Regular, 8, 10, Align::Left};
const Style NOTE{Font::Oblique, 10, 12, Align::Left, 6, 0};
const Style CELL{Font::Regular, 8, 10, Align::Left};
const Style HEAD_CELL{Font::Bold, 8, 10, Align::Left, 0, 0, Color::white()};

const char* const MISSING = "\xE2\x80\x94";  // em dash

// The padding and thin grey border here are what the details and items tables share. The access
// box builds its cells by hand, so a change here does not reach it.
Cell text_cell(const std::string& text, const Style& style = CELL) {
  Cell c;
  c.items.emplace_back(para(style, text));
  c.padding = 3;
  c.border = 0.35;
  c.border_color = Color::grey();
  return c;
}

std::string quantity_text(double q) {
  // A whole quantity prints without decimals: 2.0 gives "2", while 2.5 goes on to
  // plain_number_text. The bound keeps the cast within the range of long long; an infinity equals
  // its own floor, so the bound is what stops it.
  if (std::floor(q) == q && std::abs(q) < 1e15) return std::to_string(static_cast<long long>(q));
  return plain_number_text(q);
}

// Invoice numbers become file names; one that could leave the invoices folder is refused.
void check_file_name(const std::string& invoice_no) {
  // The number passes only if file_name_from leaves it unchanged, so the file is called exactly
  // what the invoice is. An empty number would leave nothing but the extension.
  if (invoice_no.empty() || file_name_from(invoice_no) != invoice_no)
    throw Error("Invoice PDF", "The invoice number \"" + invoice_no + "\" cannot be used as a file name.");
}

// The invoice's number and date and who it is for, as a grid of labels and values.
Table details_table(const Row& inv, const std::string& invoice_no) {
  Table details;
  // The columns add up to 180 mm, as do those of the items table and the access box; change one
  // table's total and its edges no longer match the others.
  details.widths = {22 * MM, 65 * MM, 25 * MM, 68 * MM};
  const std::string grid[3][4] = {
      {"Invoice", invoice_no, "Date", inv.text("invoice_date")},
      {"Patient", inv.text("name"), "MR No", inv.text("mr_no")},
      {"Phone", inv.text("phone"), "Ref. Doctor", inv.text("referring_doctor")},
  };
  for (const auto& r : grid) {
    std::vector<Cell> row;
    for (int c = 0; c < 4; ++c) {
      Cell cell = text_cell(r[c]);
      cell.valign = VAlign::Middle;
      // Columns 0 and 2 hold the labels and are shaded; 1 and 3 hold the values.
      if (c % 2 == 0) cell.background = Color::hex("#edf4f8");
      row.push_back(std::move(cell));
    }
    details.rows.push_back(std::move(row));
  }
  return details;
}

// The tests billed, then the totals down to what is still owed.
Table items_table(Database& db, std::int64_t invoice_id, const Row& inv, double adjustments, double balance) {
  Table items;
  items.widths = {9 * MM, 92 * MM, 13 * MM, 30 * MM, 36 * MM};
  // This counts the heading row, which therefore has to be the first one pushed.
  items.repeat_rows = 1;
  {
    std::vector<Cell> head;
    for (const char* h : {"#", "Test / Report", "Qty", "Rate", "Amount"}) {
      Cell c = text_cell(h, HEAD_CELL);
      c.background = Color::hex("#173f5f");
      head.push_back(std::move(c));
    }
    items.rows.push_back(std::move(head));
  }
  // Expects five texts, one for each width. Columns from index 2 on are figures and align right;
  // the totals put their label in the Rate column, so it ends right beside its amount.
  auto body_row = [&](const std::vector<std::string>& texts) {
    std::vector<Cell> row;
    for (size_t c = 0; c < texts.size(); ++c) {
      Cell cell = text_cell(texts[c]);
      if (c >= 2) cell.align = Align::Right;
      row.push_back(std::move(cell));
    }
    items.rows.push_back(std::move(row));
  };
  int n = 0;
  // Rows are numbered by a counter from 1, not by their id, so gaps between ids do not show on the
  // receipt.
  for (const auto& it :
       db.q("SELECT description, qty, rate, amount FROM invoice_items WHERE invoice_id = ? ORDER BY id", {invoice_id}))
    body_row({std::to_string(++n), it.text("description"), quantity_text(it.real("qty")), money_text(it.real("rate")),
              money_text(it.real("amount"))});
  body_row({"", "", "", "Subtotal", money_text(inv.real("subtotal"))});
  body_row({"", "", "", "Discount", money_text(inv.real("discount"))});
  body_row({"", "", "", "Net Total", money_text(inv.real("total"))});
  body_row({"", "", "", "Paid", money_text(inv.real("paid"))});
  // Comparing with exactly zero works because the caller has already passed the sum through
  // settled().
  if (adjustments != 0) body_row({"", "", "", "Bad Debt Written Off", money_text(adjustments)});
  body_row({"", "", "", "Balance", money_text(balance)});
  return items;
}

// The portal credentials in a box, with the portal's address as a QR code when the centre has one.
Table access_box(Database& db, const Row& inv) {
  // Trimming makes a setting of blanks alone count as no address, which gives the substitute
  // sentence and no QR code.
  std::string portal = trim(db.setting("portal_public_url"));
  std::string access_id = inv.text("portal_access_id"), pin = inv.text("portal_pin");
  Cell info;
  info.items.emplace_back(
      Paragraph{BODY,
                {Run{"Online Report Access", Font::Bold}, Run{"\nKeep these credentials private.\nAccess ID: "},
                 Run{access_id.empty() ? MISSING : access_id, Font::Bold}, Run{"\nPIN: "},
                 Run{pin.empty() ? MISSING : pin, Font::Bold},
                 Run{"\n" + (portal.empty() ? std::string("Portal URL will be provided by center") : portal)}}});
  Table access;
  access.box = 0.5;
  access.box_color = Color::hex("#20639b");
  std::vector<Cell> row;
  row.push_back(std::move(info));
  if (portal.empty()) {
    access.widths = {180 * MM};
  } else {
    // The same 180 mm, split in two. The 30 mm code is about 85 points wide, or 93 with 4 points
    // of padding on each side, and fits the column's 99.
    access.widths = {145 * MM, 35 * MM};
    Cell qr;
    qr.items.emplace_back(QrCode{portal, 30 * MM});
    qr.align = Align::Center;
    row.push_back(std::move(qr));
  }
  // Runs after the optional QR cell is added, so that both cells get the same background and
  // padding.
  for (auto& c : row) {
    c.background = Color::hex("#eef7fc");
    c.valign = VAlign::Middle;
    c.padding = 4;
  }
  access.rows.push_back(std::move(row));
  return access;
}

// Fills invoice_no and duplicate for the caller besides returning the blocks. The LEFT JOIN keeps
// an invoice whose patient row is absent; an inner join would drop it and report it as no longer
// existing.
std::vector<Block> invoice_blocks(Database& db, std::int64_t invoice_id, std::string& invoice_no, bool& duplicate) {
  auto inv = db.one(
      "SELECT i.invoice_no, i.invoice_date, i.subtotal, i.discount, i.total, i.paid, i.payment_method, "
      "i.is_duplicate, i.portal_access_id, i.portal_pin, p.name, p.mr_no, p.phone, p.referring_doctor "
      "FROM invoices i LEFT JOIN patients p ON p.id = i.patient_id WHERE i.id = ?",
      {invoice_id});
  if (!inv) throw Error("Invoice PDF", "The invoice no longer exists.");
  invoice_no = inv->text("invoice_no");
  duplicate = inv->integer("is_duplicate") == 1;
  // Amounts typed with decimals leave binary noise in the sum: a write-off reversed in full is zero.
  double adjustments = adjustments_sum(db, invoice_id);
  // The balance is worked out from the sum as it was read; settled() is applied afterwards, for
  // the write-off row.
  double balance = outstanding_balance(inv->real("total"), inv->real("paid"), adjustments);
  adjustments = settled(adjustments);

  std::vector<Block> blocks;
  // The second line names no font, so it keeps the title's bold at 8 points. Both lines still take
  // the title's leading of 22, which belongs to the whole paragraph.
  blocks.emplace_back(
      Paragraph{TITLE,
                {Run{db.setting("center_name"), Font::Bold}, Run{"\n"},
                 Run{db.setting("center_address") + "  " + db.setting("center_phone"), std::nullopt, 8}}});
  blocks.emplace_back(Gap{2 * MM});
  blocks.emplace_back(para(HEADING, "Invoice / Patient Receipt"));
  blocks.emplace_back(Gap{2 * MM});

  blocks.emplace_back(details_table(*inv, invoice_no));
  blocks.emplace_back(Gap{3 * MM});

  blocks.emplace_back(items_table(db, invoice_id, *inv, adjustments, balance));
  blocks.emplace_back(Gap{3 * MM});

  blocks.emplace_back(para(BODY, "Payment Method: " + inv->text("payment_method")));
  blocks.emplace_back(Gap{3 * MM});

  blocks.emplace_back(access_box(db, *inv));
  blocks.emplace_back(Gap{2 * MM});
  blocks.emplace_back(para(NOTE, "This receipt may be shown at the center to collect the report."));
  return blocks;
}

// The one overlay page that lays the text diagonally, pale and translucent, over every page.
std::function<std::string(const std::vector<PageBox>&)> watermark_page(const std::string& text) {
  // The text is captured by copy because the function is called after watermark_page has returned.
  // The page boxes are not used: the stamp is one A4 page whatever it is laid over.
  return [text](const std::vector<PageBox>&) {
    PdfWriter w;
    void* page = w.add_page(A4_WIDTH, A4_HEIGHT);
    const double size = 58, angle = 38 * std::numbers::pi / 180;
    const double cx = A4_WIDTH / 2, cy = A4_HEIGHT / 2;
    double half = w.text_width(text, Font::Bold, size) / 2;
    // The text starts half its width back from the page centre along its own slope, so its middle
    // falls on the centre. For a width of 300 the start is about 118 left of the centre and 92
    // below it. The 38 degrees here and the angle in radians above have to change together.
    w.draw_text(page, cx - half * std::cos(angle), cy - half * std::sin(angle), text, Font::Bold, size,
                Color{0.75, 0.75, 0.75}, 38, 0.28);
    return w.bytes();
  };
}

// A duplicate is watermarked before it is ever written: no unmarked copy reaches the disk.
std::string watermarked(const std::string& pdf, const std::string& text) {
  return overlay_pages_in_memory(pdf, OverlayOptions{}, watermark_page(text));
}

}  // namespace

fs::path invoice_pdf(Database& db, const DataPaths& paths, std::int64_t invoice_id) {
  std::string invoice_no;
  bool duplicate = false;
  auto blocks = invoice_blocks(db, invoice_id, invoice_no, duplicate);
  // The number is known only once the blocks are built, and it must pass before it becomes part of
  // a path.
  check_file_name(invoice_no);

  // The error code is not examined here; a folder that could not be made is left to show up as a
  // failed write.
  std::error_code ec;
  fs::create_directories(paths.invoices_dir, ec);
  fs::path final_path = paths.invoices_dir / (invoice_no + ".pdf");
  PdfWriter w;
  PageSpec page;
  page.left = page.right = 14 * MM + 6;
  page.top = page.bottom = 8 * MM + 6;
  w.flow(page, blocks);
  // Made again from the database on every use: the copy does not wait for the disk.
  write_file_atomically(final_path, duplicate ? watermarked(w.bytes(), "DUPLICATE") : w.bytes(), Flush::system);
  return final_path;
}

void watermark_pdf(const fs::path& src, const fs::path& dst, const std::string& text) {
  // The stamped document is complete before writing begins, so a failure while reading or stamping
  // leaves dst as it was.
  write_file_atomically(dst, overlay_pages(src, OverlayOptions{}, watermark_page(text)));
}

fs::path export_invoice_pdf(Database& db, const DataPaths& paths, std::int64_t invoice_id, fs::path target) {
  if (target.extension().empty()) target += ".pdf";
  // Stays outside the try, so that errors in making the invoice keep their own title; only a
  // failed write of the copy becomes "Export Failed".
  fs::path current = invoice_pdf(db, paths, invoice_id);
  try {
    copy_file_atomically(current, target, FileTimes::kept, Flush::system);
  } catch (const FileWriteError& e) {
    throw Error("Export Failed", "The invoice PDF could not be saved: " + e.reason());
  }
  return target;
}

}  // namespace kelvane::documents
