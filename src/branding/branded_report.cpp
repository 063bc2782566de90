#include "branding/branded_report.h"

#include "branding/stamp.h"
#include "core/database.h"
#include "core/error.h"

namespace kelvane::branding {

std::filesystem::path branded_report_pdf(Database& db, const DataPaths& paths, std::int64_t report_id) {
  auto row = db.one(
      "SELECT r.pdf_path, i.invoice_no FROM reports r "
      "LEFT JOIN invoice_items ii ON ii.id = r.invoice_item_id LEFT JOIN invoices i ON i.id = ii.invoice_id "
      "WHERE r.id = ?",
      {report_id});
  if (!row || row->text("pdf_path").empty()) throw Error("Report", "No PDF has been uploaded for this report.");
  std::filesystem::path source = row->text("pdf_path");
  if (pdf_looks_like_invoice(source))
    throw Error("Report",
                "The attached file is an invoice/receipt, not a diagnostic report. Use 'Upload Final Report PDF' to "
                "replace it with the radiologist's final report.");
  std::error_code ec;
  std::filesystem::create_directories(paths.reports_dir, ec);
  std::filesystem::path dst =
      paths.reports_dir / ("BRANDED_" + row->text("invoice_no") + "_report_" + std::to_string(report_id) + ".pdf");
  return stamp_pdf(source, dst, db.setting("center_name"), db.setting("center_address"), db.setting("center_phone"),
                   db.setting("center_logo"), DEFAULT_BRAND_NAME, paths.brand_logo, db.clock().today_text().substr(0, 4));
}

}  // namespace kelvane::branding
