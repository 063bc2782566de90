/*
 * Reads grouped totals from the database and writes summaries as the sheets of one Excel workbook.
 * One index picks both the query and the title, so the SQL list and summary_titles must keep the
 * same order and length. The export reads nothing from the database: it takes rows already
 * fetched, fills a working file through libxlsxwriter and leaves the rest to
 * write_file_through_library. A failure reported by either ends in cannot_write, which names the
 * destination.
 */
#include "accounting/financial_summaries.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"
#include "core/files.h"
#include "core/library_file.h"

namespace kelvane::accounting {

namespace fs = std::filesystem;

namespace {

// Columns are taken by position, so each query must select label, count and amount in that order.
std::vector<SummaryRow> summary_rows(Database& db, const char* sql) {
  std::vector<SummaryRow> rows;
  for (const auto& r : db.q(sql)) rows.push_back({r.text(0), r.real(1), r.real(2)});
  return rows;
}

[[noreturn]] void cannot_write(const fs::path& path, const std::string& reason) {
  throw Error("Export Failed", "The workbook " + path.string() + " could not be written: " + reason);
}

// libxlsxwriter writes the workbook by name, into the working file.
void write_workbook(const std::vector<Summary>& summaries, const fs::path& tmp, const fs::path& path) {
  // The workbook goes into `tmp`; `path` serves the error messages alone, since that is the name
  // the user chose.
  lxw_workbook* wb = workbook_new(utf8_path(tmp).c_str());
  if (!wb) cannot_write(path, "the workbook could not be started");
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_font_color(header, 0xFFFFFF);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_bg_color(header, 0x173F5F);
  for (const auto& s : summaries) {
    // Excel allows at most 31 characters in a sheet name. The cut counts bytes; the longest
    // present title, "Referring Doctors", has 17. The heading cell gets the uncut title.
    std::string name = s.title.substr(0, 31);
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    worksheet_write_string(ws, 0, 0, s.title.c_str(), header);
    worksheet_write_string(ws, 0, 1, "Count / Qty", header);
    worksheet_write_string(ws, 0, 2, "Amount", header);
    lxw_row_t row = 1;
    for (const auto& r : s.rows) {
      worksheet_write_string(ws, row, 0, r.label.c_str(), nullptr);
      worksheet_write_number(ws, row, 1, r.count, nullptr);
      worksheet_write_number(ws, row, 2, r.amount, nullptr);
      ++row;
    }
    worksheet_set_column(ws, 0, 0, 35, nullptr);
    worksheet_set_column(ws, 1, 1, 15, nullptr);
    worksheet_set_column(ws, 2, 2, 18, nullptr);
  }
  // Cleared so that an errno left by some earlier call is not reported as the cause.
  // workbook_close does the actual writing and also frees `wb`, which must not be used after it.
  errno = 0;
  lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR) {
    std::string reason = lxw_strerror(rc);
    if (errno) reason += " (" + std::generic_category().message(errno) + ")";
    cannot_write(path, reason);
  }
}

}  // namespace

Summary financial_summary(Database& db, std::size_t which) {
  static const char* const SQL[] = {
      // Every item belongs to an invoice (a foreign key with cascading delete), so no join is
      // needed to keep orphans out; the join would double the cost on a million invoices.
      "SELECT description, SUM(qty) AS n, SUM(amount) AS amount FROM invoice_items"
      " GROUP BY description ORDER BY amount DESC, description",
      "SELECT payment_method, COUNT(*) AS n, SUM(amount) AS amount FROM payments"
      " GROUP BY payment_method ORDER BY amount DESC, payment_method",
      // Summed per patient first on the (patient_id, total) index, then per doctor: each invoice
      // has one patient, so the counts are of distinct invoices.
      "SELECT COALESCE(NULLIF(p.referring_doctor, ''), 'Direct') AS doctor, SUM(g.n) AS n,"
      " SUM(g.amount) AS amount FROM (SELECT patient_id, COUNT(*) AS n, SUM(total) AS amount"
      " FROM invoices GROUP BY patient_id) g JOIN patients p ON p.id = g.patient_id"
      " GROUP BY doctor ORDER BY amount DESC, doctor",
  };
  // The braces evaluate left to right, so at() throws for an index past the last title before
  // SQL[which] is read.
  auto titles = summary_titles();
  return {titles.at(which), summary_rows(db, SQL[which])};
}

std::vector<Summary> financial_summaries(Database& db) {
  std::vector<Summary> out;
  for (std::size_t k = 0; k < summary_titles().size(); ++k) out.push_back(financial_summary(db, k));
  return out;
}

std::vector<std::string> summary_titles() { return {"Test-wise Sales", "Payment Methods", "Referring Doctors"}; }

std::string summary_heading(const std::string& title) {
  // The size test comes first because the subtraction would wrap for a title shorter than the
  // suffix. "Test-wise Sales" has 15 characters and the suffix 11, which leaves "Test"; "Payment
  // Methods" does not end in it and comes back whole.
  const std::string suffix = "-wise Sales";
  if (title.size() >= suffix.size() && title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0)
    return title.substr(0, title.size() - suffix.size());
  return title;
}

void export_management_excel(const std::vector<Summary>& summaries, const fs::path& path) {
  try {
    write_file_through_library(path, [&](const WorkFile& work) { write_workbook(summaries, work.path, path); });
  } catch (const FileWriteError& e) {
    cannot_write(path, e.reason());
  }
}

}  // namespace kelvane::accounting
