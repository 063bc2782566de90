/*
 * Finds a report's stored PDF, refuses one that is missing or reads like an invoice, and has
 * stamp_pdf write a branded copy using the centre's settings. The stored original is only read.
 */
#include "branding/branded_report.h"

#include "branding/stamp.h"
#include "core/database.h"
#include "core/error.h"
#include "core/stored_paths.h"

namespace kelvane::branding {

std::filesystem::path branded_report_pdf(Database& db, const DataPaths& paths, std::int64_t report_id) {
  // The LEFT JOINs still return the report when its item or invoice row is missing, so the error
  // below speaks only of the PDF.
  auto row = db.one(
      "SELECT r.pdf_path, i.invoice_no FROM reports r "
      "LEFT JOIN invoice_items ii ON ii.id = r.invoice_item_id LEFT JOIN invoices i ON i.id = ii.invoice_id "
      "WHERE r.id = ?",
      {report_id});
  if (!row || row->text("pdf_path").empty()) throw Error("Report", "No PDF has been uploaded for this report.");
  // Stored paths are data from outside: only files of this data folder are used.
  std::filesystem::path source = stored_file(paths.root, row->text("pdf_path"), paths.reports_dir);
  if (source.empty()) throw Error("Report", "The report's PDF file is missing from the data folder.");
  if (pdf_looks_like_invoice(source))
    throw Error("Report",
                "The attached file is an invoice/receipt, not a diagnostic report. Use 'Upload Final Report PDF' to "
                "replace it with the radiologist's final report.");
  std::error_code ec;
  // The error code keeps this from throwing; a folder that could not be made shows up when the
  // copy is written.
  std::filesystem::create_directories(paths.reports_dir, ec);
  // The report id keeps reports of one invoice apart, and branding the same report again targets
  // the same file.
  std::filesystem::path dst =
      paths.reports_dir / ("BRANDED_" + file_name_from(row->text("invoice_no")) + "_report_" + std::to_string(report_id) + ".pdf");
  return stamp_pdf(source, dst, db.setting("center_name"), db.setting("center_address"), db.setting("center_phone"),
                   stored_file(paths.root, db.setting("center_logo"), paths.root), DEFAULT_BRAND_NAME, paths.brand_logo, db.clock().today_text().substr(0, 4));
}

}  // namespace kelvane::branding
