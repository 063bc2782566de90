#include "reports/register.h"

#include <algorithm>
#include <fstream>

#include "branding/stamp.h"
#include "core/database.h"
#include "core/error.h"
#include "core/files.h"
#include "core/formats.h"
#include "core/lock.h"
#include "core/schema.h"
#include "core/stored_paths.h"
#include "documents/invoice_document.h"

namespace fs = std::filesystem;

namespace kelvane::reports {

namespace {

const char* INVOICE_FILE_TEXT =
    "The attached file is an invoice/receipt. Replace it with the radiologist's final diagnostic report PDF.";

// Copies `src` to `dst` whole, keeping the source's access and modification times. A failure
// leaves no file behind.
void copy_with_times(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);  // the folder may have been removed while the program ran
  try {
    copy_file_atomically(src, dst, FileTimes::kept);
  } catch (const FileWriteError& e) {
    throw Error("Upload Failed", "The report PDF could not be stored:\n" + e.reason());
  }
}

bool first_bytes_are_pdf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  return in.read(head, 4) && std::string_view(head, 4) == "%PDF";
}

// The lowest report id of a window below the report `key` (0: from the newest) that holds the
// reports of about the `hits` newest invoice numbers among the index's hits. Reports follow their
// items and invoices only roughly, so this only sizes the window: what a page finds in it does
// not depend on it. 0: no window (too few hits).
std::int64_t report_window(Database& db, const std::string& index_query, std::int64_t key, std::int64_t hits) {
  std::int64_t below = 0;
  if (key > 0) {
    auto row = db.one(
        "SELECT ii.invoice_id + 1 FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id WHERE r.id < ? "
        "ORDER BY r.id DESC LIMIT 1",
        {key});
    if (!row) return 0;
    below = row->integer(0);
  }
  const std::int64_t invoice = search_index_newest_invoice(db, index_query, below, hits);
  if (invoice == 0) return 0;
  auto first = db.one(
      "SELECT r.id FROM invoice_items ii JOIN reports r ON r.invoice_item_id = ii.id WHERE ii.invoice_id >= ? "
      "ORDER BY ii.invoice_id, ii.id LIMIT 1",
      {invoice});
  if (!first) return 0;
  // Never the key or above: the rows under the window are read from below it.
  return std::max<std::int64_t>(1, key > 0 ? std::min(first->integer(0), key - 1) : first->integer(0));
}

// The oldest and the newest invoice (with `items`: the lowest and the highest of the items' and
// invoices' ids) of the reports from the id `from` up to `key` (0: to the newest): whose texts a
// search of them must read. The reports in order follow their items and invoices, so the first
// and the last of them in the range have the oldest and the newest; the few out of order are
// looked at one by one. A few index steps however many reports the range holds. Nothing when no
// report of the range has its item.
std::optional<std::pair<std::int64_t, std::int64_t>> text_owners(Database& db, std::int64_t from, std::int64_t key,
                                                                 bool items) {
  const std::string owners =
      items ? "MIN(r.invoice_item_id, ii.invoice_id) AS lo, MAX(r.invoice_item_id, ii.invoice_id) AS hi"
            : "ii.invoice_id AS lo, ii.invoice_id AS hi";
  const std::string below = key > 0 ? " AND r.id < ?2" : "";
  const std::string in_order = "SELECT * FROM (SELECT " + owners +
                               " FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id WHERE r.id >= ?1" +
                               below +
                               " AND r.id NOT IN (SELECT report_id FROM reports_out_of_order WHERE report_id >= ?1" +
                               (key > 0 ? " AND report_id < ?2" : "") + ") ORDER BY r.id ";
  // CROSS JOIN: from the few reports out of order, not from every report of the range.
  auto row = db.one("SELECT MIN(lo), MAX(hi) FROM (" + in_order + "LIMIT 1) UNION ALL " + in_order +
                        "DESC LIMIT 1) UNION ALL SELECT " + owners +
                        " FROM reports_out_of_order o CROSS JOIN reports r ON r.id = o.report_id JOIN invoice_items "
                        "ii ON ii.id = r.invoice_item_id WHERE o.report_id >= ?1" +
                        below + ")",
                    key > 0 ? Params{from, key} : Params{from});
  if (row->is_null(0)) return std::nullopt;
  return std::make_pair(row->integer(0), row->integer(1));
}

// One page of the register: after `offset` rows, or by key: below the report id `key` when that
// is above 0, or, `upward`, the rows just above it, read from the end.
// With `counting`, the same rows are only counted: one row holding their number; `floor`, when
// above 0, counts only ids from it on. A page by key found through the index reads a window of
// the newest matches first; `windows` says how many narrower tries are left before it gathers
// every match.
Rows report_rows(Database& db, const std::string& term, const std::string& date, std::int64_t offset, std::int64_t key,
                 bool upward, std::int64_t limit, SearchWay way, bool counting = false, std::int64_t floor = 0,
                 int windows = SEARCH_WINDOWS) {
  std::string pattern = "%" + term + "%";
  const std::string index_query = term.empty() ? std::string() : search_index_query(db, term);
  const bool indexed = !index_query.empty();
  // The lowest report id the gathering is bounded to (0: none), found when it is chosen.
  std::int64_t window = 0;
  const bool windowed = indexed && !counting && !upward && offset == 0 && limit > 0 && windows > 0;
  // Two forms that find the same rows: `walk` tests the reports newest first (a common term fills
  // the page at once), `collect` finds a rare term's few matches first, in the search index or,
  // for a term too short for it, table by table.
  auto build = [&](bool walk) {
    Params params;
    std::string sql;
    if (!walk && indexed && windowed) window = report_window(db, index_query, key, search_window_hits(limit, windows));
    if (!walk && indexed && window > 0) {
      // Only the texts that can belong to a report of the window: those of its items and their
      // invoices from the lowest of their ids on, and every patient's. When no test name can
      // match, the items' texts decide nothing and their invoices' ids alone bound the rest.
      // A window without reports finds nothing whatever it gathers.
      const auto owners = text_owners(db, window, key, item_description_may_be_like(db, pattern));
      sql = owners ? search_hits_from_cte(db, index_query, owners->first, params, owners->second)
                   : search_hits_from_cte(db, index_query, window, params);
    } else if (!walk && indexed) {
      sql = SEARCH_HITS_CTE;
      params.emplace_back(index_query);
    }
    sql += counting
               ? "SELECT COUNT(*) FROM (SELECT r.id"
               : "SELECT r.id, i.invoice_no, p.mr_no, p.name, ii.description, r.status, r.pdf_path, r.delivered_at";
    sql +=
        " FROM reports r JOIN invoice_items ii ON ii.id = r.invoice_item_id "
        "JOIN invoices i ON i.id = ii.invoice_id JOIN patients p ON p.id = i.patient_id WHERE 1 = 1";
    if (!term.empty()) {
      const std::string like = " AND (" + db.like("i.invoice_no") + " OR " + db.like("p.mr_no") + " OR " +
                               db.like("p.name") + " OR " + db.like("ii.description") + ")";
      if (walk) {
        sql += like;
        for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
      } else if (indexed) {
        // The index narrows to the reports whose texts hold the term's runs; LIKE decides.
        // As report ids, so that the newest matches are read first and the page stops early.
        // An invoice number that holds the runs but not the term (a year's number in other
        // dates) brings in none of its reports: they can match only by a text of another kind,
        // which is a hit of its own.
        const std::string owner = search_owner_sql("k");
        sql += " AND r.id IN (SELECT h3.id FROM search_hit JOIN reports h3 ON h3.invoice_item_id = " + owner +
               " WHERE " + search_kind_in_sql("k", {SEARCH_TEST}) +
               " UNION SELECT h0.id FROM search_hit JOIN invoices hn ON hn.id = " + owner +
               " JOIN invoice_items hi ON hi.invoice_id = hn.id JOIN reports h0 ON h0.invoice_item_id = hi.id WHERE " +
               search_kind_in_sql("k", {SEARCH_INVOICE_NO}) +
               " AND hn.invoice_no LIKE ?"
               " UNION SELECT hp.id FROM search_hit JOIN invoices hv ON hv.patient_id = " +
               owner +
               " JOIN invoice_items hw ON hw.invoice_id = hv.id JOIN reports hp ON hp.invoice_item_id = hw.id "
               "WHERE " +
               search_kind_in_sql("k", {SEARCH_MR_NO, SEARCH_PATIENT_NAME}) + ")";
        params.emplace_back(pattern);
        sql += like;
        for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
      } else {
        sql += " AND r.invoice_item_id IN (SELECT id FROM invoice_items WHERE " + db.like("description") +
               " UNION SELECT id FROM invoice_items WHERE invoice_id IN (SELECT id FROM invoices WHERE " +
               db.like("invoice_no") +
               " UNION SELECT id FROM invoices WHERE patient_id IN (SELECT id FROM patients WHERE " + db.like("mr_no") +
               " OR " + db.like("name") + ")))";
        for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
      }
    }
    if (!date.empty()) {
      sql += " AND i.invoice_date = ?";
      params.emplace_back(date);
    }
    if (key > 0) {
      sql += upward ? " AND r.id > ?" : " AND r.id < ?";
      params.emplace_back(key);
    }
    if (floor > 0 || window > 0) {
      sql += " AND r.id >= ?";
      params.emplace_back(std::max(floor, window));
    }
    if (counting) {
      sql += ") AS counted";
      return std::make_pair(sql, params);
    }
    // Pages read in order come by key with OFFSET 0; a position is given only for a jump.
    sql += upward ? " ORDER BY r.id ASC LIMIT ? OFFSET ?" : " ORDER BY r.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(sql_limit(limit));
    params.emplace_back(static_cast<long long>(offset));
    return std::make_pair(sql, params);
  };
  // A count reads every match anyway: finding them first beats a walk of every report.
  if (counting && way == SearchWay::automatic && !term.empty()) way = SearchWay::collect;
  Rows rows = run_list_search(db, term, index_query, way, build);
  // When the window held fewer matches than the page, the rest come from below it.
  return complete_below_window(std::move(rows), window, limit, [&](std::int64_t below, std::int64_t rest) {
    return report_rows(db, term, date, 0, below, false, rest, SearchWay::collect, false, 0, windows - 1);
  });
}

std::vector<ReportListRow> report_page(Database& db, const std::string& term, const std::string& date,
                                       std::int64_t offset, std::int64_t key, bool upward, std::int64_t limit,
                                       SearchWay way) {
  Rows rows = report_rows(db, term, date, offset, key, upward, limit, way);
  std::vector<ReportListRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back(
        {row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5), row.text(6), row.text(7)});
  if (upward) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<ReportListRow> list_reports(Database& db, const std::string& term, const std::string& date,
                                        std::int64_t offset, std::int64_t limit, SearchWay way) {
  return report_page(db, term, date, offset, 0, false, limit, way);
}

std::vector<ReportListRow> list_reports_before(Database& db, const std::string& term, const std::string& date,
                                               std::int64_t before_id, std::int64_t limit, SearchWay way) {
  return report_page(db, term, date, 0, before_id, false, limit, way);
}

std::vector<ReportListRow> list_reports_above(Database& db, const std::string& term, const std::string& date,
                                              std::int64_t above_id, std::int64_t limit, SearchWay way) {
  return report_page(db, term, date, 0, above_id, true, limit, way);
}

std::int64_t count_reports(Database& db, const std::string& term, const std::string& date, std::int64_t below_id) {
  if (term.empty() && below_id <= 0) return count_reports(db, date);
  Rows rows = report_rows(db, term, date, 0, below_id, false, -1, SearchWay::automatic, true);
  return rows.empty() ? 0 : rows.front().integer(0);
}

std::pair<std::int64_t, std::int64_t> count_reports_step(Database& db, const std::string& term, const std::string& date,
                                                         std::int64_t below_id, std::int64_t span) {
  if (below_id <= 0) below_id = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM reports")->integer(0);
  const std::int64_t floor = std::max<std::int64_t>(1, below_id - span);
  // A slice of ids is walked: its cost is the slice's, whatever the term.
  Rows rows = report_rows(db, term, date, 0, below_id, false, -1, SearchWay::walk, true, floor);
  return {rows.empty() ? 0 : rows.front().integer(0), floor > 1 ? floor : 0};
}

std::int64_t count_reports(Database& db, const std::string& date) {
  // Every report has its item, invoice and patient (the references are enforced), so without a
  // date the table's own count answers.
  if (date.empty()) return db.one("SELECT COUNT(*) FROM reports")->integer(0);
  return db
      .one(
          "SELECT COUNT(*) FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id "
          "JOIN reports r ON r.invoice_item_id = ii.id JOIN patients p ON p.id = i.patient_id "
          "WHERE i.invoice_date = ?",
          {date})
      ->integer(0);
}

std::optional<ReportRecord> find_report(Database& db, std::int64_t report_id) {
  auto row = db.one(
      "SELECT r.id, r.status, r.pdf_path, r.created_at, i.id AS invoice_id, i.invoice_no FROM reports r "
      "LEFT JOIN invoice_items ii ON ii.id = r.invoice_item_id LEFT JOIN invoices i ON i.id = ii.invoice_id "
      "WHERE r.id = ?",
      {report_id});
  if (!row) return std::nullopt;
  ReportRecord r{row->integer("id"),     row->text("status"), row->text("pdf_path"), row->text("created_at"), {},
                 row->text("invoice_no")};
  // The stored path is data from outside (a restored file can name any file): only a file of
  // this data folder is read, moved or deleted. One elsewhere is looked for by its name in the
  // reports folder; when it is not there either, the record keeps a name there that does not
  // exist, so that it still counts as attached (for the lock) but missing.
  if (!r.pdf_path.empty()) {
    fs::path root = db.path().parent_path();
    fs::path own = stored_file(root, r.pdf_path, root / "reports");
    r.pdf_path =
        (own.empty() ? root / "reports" / file_name_from(fs::path(r.pdf_path).filename().string()) : own).string();
  }
  if (!row->is_null("invoice_id")) r.invoice_id = row->integer("invoice_id");
  return r;
}

bool has_file(const ReportRecord& r) {
  std::error_code ec;
  return !r.pdf_path.empty() && fs::exists(r.pdf_path, ec);
}

bool attached_file_is_invoice(const ReportRecord& r) {
  try {
    return branding::pdf_looks_like_invoice(r.pdf_path);
  } catch (const std::exception& e) {
    throw Error("Invalid PDF", std::string("The attached report PDF could not be read:\n") + e.what());
  }
}

std::string file_stamp(Database& db) {
  std::string m = db.now_text();  // YYYY-MM-DDTHH:MM:SS
  std::string out;
  for (char c : m)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The record as stored now, read inside the write that changes it; the caller's copy when the
// row has gone (the update then changes nothing, as before).
static ReportRecord current_record(Database& db, const ReportRecord& r) { return find_report(db, r.id).value_or(r); }

void check_may_attach(Database& db, const ReportRecord& r) {
  if (r.pdf_path.empty()) return;
  bool invalid = has_file(r) && attached_file_is_invoice(r);
  if (!invalid && is_locked(r.created_at, db.now()))
    throw Error("Record Locked",
                "The original report PDF cannot be replaced or deleted after 24 hours. You can create a duplicate "
                "instead.");
}

fs::path attach_report_pdf(Database& db, const DataPaths& paths, const ReportRecord& r, const fs::path& chosen) {
  if (!first_bytes_are_pdf(chosen)) throw Error("Invalid File", "Please select a valid PDF file.");
  bool invoice = false;
  try {
    invoice = branding::pdf_looks_like_invoice(chosen);
  } catch (const std::exception& e) {
    throw Error("Invalid PDF", std::string("The selected PDF could not be read:\n") + e.what());
  }
  if (invoice)
    throw Error("Invoice PDF Not Allowed",
                "This is an invoice/receipt PDF. Upload the radiologist's final diagnostic report containing findings "
                "and impression.\n\nUse 'Export Invoice PDF' on the Invoices & Payments screen to save an invoice "
                "copy.");
  // Never the name of a file already there: an upload in the same second as the record's last
  // one must not overwrite it, nor remove it when this upload is refused.
  const std::string base = "report_" + std::to_string(r.id) + "_" + file_stamp(db);
  fs::path stored = paths.reports_dir / (base + ".pdf");
  std::error_code exists_ec;
  for (int n = 2; fs::exists(fs::symlink_status(stored, exists_ec)); ++n)
    stored = paths.reports_dir / (base + "_" + std::to_string(n) + ".pdf");
  copy_with_times(chosen, stored);
  try {
    // The record as it stands now decides: another desk may have attached a report since.
    Transaction tx(db);
    check_may_attach(db, current_record(db, r));
    db.execute("UPDATE reports SET pdf_path = ?, status = 'Report Ready', updated_at = ? WHERE id = ?",
               {stored.string(), db.now_text(), r.id});
    db.audit("REPORT_PDF_UPLOADED", std::to_string(r.id));
    tx.commit();
  } catch (...) {
    std::error_code ignored;
    fs::remove(stored, ignored);
    throw;
  }
  return stored;
}

void check_may_remove(Database& db, const ReportRecord& r) {
  if (is_locked(r.created_at, db.now()))
    throw Error("Record Locked", "The report PDF cannot be deleted after 24 hours.");
}

void remove_report_pdf(Database& db, const ReportRecord& r) {
  // The file is only put aside until the row no longer names it: a row that cannot be changed
  // gets its file back, and the radiologist's report is not lost to a refused update.
  std::error_code ec;
  fs::path aside;
  if (!r.pdf_path.empty() && fs::exists(fs::symlink_status(r.pdf_path, ec))) {
    aside = r.pdf_path;
    aside += ".deleting";
    fs::rename(r.pdf_path, aside, ec);
    if (ec) throw Error("Delete Failed", "The report PDF could not be deleted:\n" + ec.message());
  }
  try {
    Transaction tx(db);
    check_may_remove(db, current_record(db, r));
    db.execute("UPDATE reports SET pdf_path = NULL, status = 'Reporting Pending', updated_at = ? WHERE id = ?",
               {db.now_text(), r.id});
    db.audit("REPORT_PDF_DELETED", std::to_string(r.id));
    tx.commit();
  } catch (...) {
    if (!aside.empty()) fs::rename(aside, r.pdf_path, ec);
    throw;
  }
  if (!aside.empty()) fs::remove(aside, ec);
}

fs::path duplicate_report(Database& db, const DataPaths& paths, const ReportRecord& r) {
  if (attached_file_is_invoice(r)) throw Error("Invalid Report File", INVOICE_FILE_TEXT);
  std::string name =
      "DUPLICATE_" + file_name_from(r.invoice_no) + "_report_" + std::to_string(r.id) + "_" + file_stamp(db) + ".pdf";
  fs::path dst = paths.reports_dir / name;
  fs::create_directories(paths.reports_dir);
  documents::watermark_pdf(r.pdf_path, dst, "DUPLICATE");  // written whole or not at all
  try {
    db.audit("REPORT_DUPLICATE_CREATED", std::to_string(r.id) + ": " + name);
  } catch (...) {
    // A duplicate that is reported as failed is not left behind unaudited.
    std::error_code ignored;
    fs::remove(dst, ignored);
    throw;
  }
  return dst;
}

fs::path report_file_to_open(const ReportRecord& r) {
  if (attached_file_is_invoice(r)) throw Error("Invalid Report File", INVOICE_FILE_TEXT);
  return r.pdf_path;
}

void set_report_status(Database& db, std::int64_t report_id, const std::string& status) {
  bool known = false;
  for (const char* s : REPORT_STATUSES) known = known || status == s;
  if (!known) throw Error("Report Status", "Unknown report status: " + status);
  Transaction tx(db);
  db.execute("UPDATE reports SET status = ?, updated_at = ? WHERE id = ?", {status, db.now_text(), report_id});
  db.audit("REPORT_STATUS", std::to_string(report_id) + ": " + status);
  tx.commit();
}

std::string record_delivery(Database& db, std::int64_t report_id, const std::string& method,
                            const std::string& person) {
  std::string words = to_lower_ascii(method);
  std::string status = words.find("whatsapp") != std::string::npos ? "WhatsApp Sent"
                       : words.find("email") != std::string::npos  ? "Email Sent"
                                                                   : "Delivered";
  Transaction tx(db);
  std::string now = db.now_text();
  db.execute(
      "UPDATE reports SET status = ?, delivery_method = ?, delivered_to = ?, delivered_at = ?, updated_at = ? "
      "WHERE id = ?",
      {status, method, person, now, now, report_id});
  db.audit("REPORT_DELIVERED", std::to_string(report_id) + ": " + method + " to " + person);
  tx.commit();
  return status;
}

}  // namespace kelvane::reports
