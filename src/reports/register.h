#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data_paths.h"
#include "core/database.h"

namespace kelvane {
class Database;
}

namespace kelvane::reports {

// The report statuses in their order; the last three are the delivered ones.
inline constexpr const char* REPORT_STATUSES[8] = {"Test Pending",  "Test Completed", "Reporting Pending",
                                                   "Report Ready",  "Printed",        "Delivered",
                                                   "WhatsApp Sent", "Email Sent"};

// One line of the report register.
struct ReportListRow {
  std::int64_t id = 0;
  std::string invoice_no, mr_no, patient, test, status, pdf_path, delivered_at;
};

// Newest report first. `term` (trimmed by the caller) matches inside the invoice number, MR
// number, patient name or test description, ignoring ASCII case; `date` must equal the invoice
// date exactly. Empty values do not filter. `way` only chooses how a term is searched; the rows
// found are the same either way.
std::vector<ReportListRow> list_reports(Database& db, const std::string& term, const std::string& date,
                                        std::int64_t offset = 0, std::int64_t limit = -1,
                                        SearchWay way = SearchWay::automatic);
// The same list by key: the `limit` reports below the report id `before_id` (0: from the newest).
std::vector<ReportListRow> list_reports_before(Database& db, const std::string& term, const std::string& date,
                                               std::int64_t before_id, std::int64_t limit = -1,
                                               SearchWay way = SearchWay::automatic);
// The `limit` reports just above the report `above_id` (0: the last ones), in list order.
std::vector<ReportListRow> list_reports_above(Database& db, const std::string& term, const std::string& date,
                                              std::int64_t above_id, std::int64_t limit = -1,
                                              SearchWay way = SearchWay::automatic);
// How many reports the list has without a search term.
std::int64_t count_reports(Database& db, const std::string& date);
// How many reports the list has with this search (`term` trimmed; below the report `below_id`
// only, when above 0): as costly as reading every match, so asked only when the user goes to the
// end of the list.
std::int64_t count_reports(Database& db, const std::string& term, const std::string& date, std::int64_t below_id = 0);
// One slice of that count, for counting a little at a time: the matching reports among the
// `span` ids below `below_id` (0: from the newest), and where the next slice begins (0: counted).
std::pair<std::int64_t, std::int64_t> count_reports_step(Database& db, const std::string& term, const std::string& date,
                                                         std::int64_t below_id, std::int64_t span);

// A report with what its actions need to know.
struct ReportRecord {
  std::int64_t id = 0;
  std::string status, pdf_path, created_at;
  std::optional<std::int64_t> invoice_id;
  std::string invoice_no;
};
std::optional<ReportRecord> find_report(Database& db, std::int64_t report_id);

// A stored file is attached and still on disk.
bool has_file(const ReportRecord& r);

// The invoice-lookalike check on the attached file. A file that cannot be parsed is reported
// as "Invalid PDF" with the reader's reason.
bool attached_file_is_invoice(const ReportRecord& r);

// "YYYYMMDDHHMMSS" of the clock's now: the stamp in stored and duplicate file names.
std::string file_stamp(Database& db);

// Upload, in two steps around the file picker. First: may the record take a new file? A locked
// record with a real report attached may not ("Record Locked"); a record without a file, or
// whose file is an invoice, may at any age.
void check_may_attach(Database& db, const ReportRecord& r);
// Then: checks the chosen file ("Invalid File", "Invoice PDF Not Allowed", "Invalid PDF"),
// copies it with its times into the reports folder as "report_{id}_{stamp}.pdf", points the
// record at it with "Report Ready" and audits. Returns the stored path. On any failure the
// record and the folder are as they were.
std::filesystem::path attach_report_pdf(Database& db, const DataPaths& paths, const ReportRecord& r,
                                        const std::filesystem::path& chosen);

// Removal of the attached file: refused on a locked record ("Record Locked").
void check_may_remove(Database& db, const ReportRecord& r);
void remove_report_pdf(Database& db, const ReportRecord& r);

// Writes the watermarked "DUPLICATE_{invoice_no}_report_{id}_{stamp}.pdf" of the stored file
// and audits it. Refused when the attachment is an invoice ("Invalid Report File").
std::filesystem::path duplicate_report(Database& db, const DataPaths& paths, const ReportRecord& r);

// The stored file to open, after the invoice check ("Invalid Report File").
std::filesystem::path report_file_to_open(const ReportRecord& r);

// The optional forms: a chosen status, and a delivery record.
void set_report_status(Database& db, std::int64_t report_id, const std::string& status);
// Returns the status it set: "WhatsApp Sent", "Email Sent" or "Delivered" by the method's words.
std::string record_delivery(Database& db, std::int64_t report_id, const std::string& method, const std::string& person);

}  // namespace kelvane::reports
