#include "billing/invoice_list.h"

#include <algorithm>

#include "billing/invoices.h"
#include "core/database.h"
#include "core/formats.h"
#include "core/money.h"
#include "core/schema.h"

namespace kelvane::billing {

namespace {

const std::string ADJUSTMENTS_SQL = adjustments_sum_sql("i");

InvoiceListRow to_row(const Row& r) {
  InvoiceListRow out;
  out.id = r.integer("id");
  out.invoice_no = r.text("invoice_no");
  out.invoice_date = r.text("invoice_date");
  out.mr_no = r.text("mr_no");
  out.patient = r.text("name");
  out.tests = r.text("tests");
  out.total = r.real("total");
  out.paid = r.real("paid");
  out.adjustments = r.real("adj");
  out.balance = outstanding_balance(out.total, out.paid, out.adjustments);
  out.status = payment_status(out.total, out.paid, out.adjustments);
  return out;
}

}  // namespace

namespace {

// One page of the list: after `offset` rows, or by key (a page deep in the list costs what the
// first one does): below the invoice id `key` when that is above 0, or, `upward`, the rows just
// above it (above 0: the last rows), read from the end and turned back into list order.
// With `counting`, the same rows are only counted: one row holding their number; `floor`, when
// above 0, counts only ids from it on.
//
// A page by key found through the index reads only the newest of the matches: gathering every
// match of a term common in an older year (a year's number) and sorting them costs more than
// the page. `windows` says how many narrower tries are left before that.
Rows invoice_rows(Database& db, std::string_view search, std::string_view date, std::int64_t offset, std::int64_t key,
                  bool upward, std::int64_t limit, SearchWay way, bool counting = false, std::int64_t floor = 0,
                  int windows = SEARCH_WINDOWS) {
  std::string term = trim(search);
  std::string day = trim(date);
  std::string pattern = "%" + term + "%";
  const std::string index_query = term.empty() ? std::string() : search_index_query(db, term);
  const bool indexed = !index_query.empty();
  // The window of invoice ids the gathering is bounded to (0: none), found when it is chosen.
  std::int64_t window = 0;
  const bool windowed = indexed && !counting && !upward && offset == 0 && limit > 0 && windows > 0;
  const std::string head =
      "(" + db.like("i.invoice_no") + " OR " + db.like("p.name") + " OR " + db.like("p.mr_no") + ")";
  // The query in two forms that find the same rows. `walk` tests the invoices newest first: a
  // common term fills the page at once, a rare one (an MR number) would test a decade of them.
  // `collect` finds the few matches first (in the search index, or table by table for a term
  // too short for it) and then sorts them.
  auto build = [&](bool walk) {
    Params params;
    std::string sql;
    if (!walk && indexed && windowed)
      window = search_index_newest_invoice(db, index_query, key, search_window_hits(limit, windows));
    if (!walk && indexed && window > 0) {
      // Only the texts that can belong to an invoice of the window: invoices and items from
      // their lowest rowid on, and every patient. ("+id": the invoice index answers from the
      // window's range, rather than a walk of every older item.) Finding the items' lowest id
      // reads every item of the window: when no description can match, their texts decide
      // nothing and the window's own ids bound the rest.
      const bool items_may_match = item_description_may_be_like(db, pattern);
      const std::int64_t items_from =
          !items_may_match ? window
                           : db.one("SELECT COALESCE(MIN(+id), ?1) FROM invoice_items WHERE invoice_id >= ?1" +
                                        std::string(key > 0 ? " AND invoice_id < ?2" : ""),
                                    key > 0 ? Params{window, key} : Params{window})
                                 ->integer(0);
      // Without the items the window's texts also end at its key: each next window then reads
      // only its own hits, not again every hit above it.
      sql = search_hits_from_cte(db, index_query, std::min(window, items_from), params,
                                 !items_may_match && key > 1 ? key - 1 : 0);
    } else if (!walk && indexed) {
      sql = SEARCH_HITS_CTE;
      params.emplace_back(index_query);
    }
    // Built per filter, so that an empty filter costs nothing and the date uses its index.
    std::string item_filter;
    if (!term.empty() && !counting) {
      item_filter = " AND (" + head + " OR " + db.like("it.description") + ")";
      for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
    }
    sql += counting ? std::string("SELECT COUNT(*) FROM (SELECT i.id")
                    : "SELECT i.id, i.invoice_no, i.invoice_date, p.mr_no, p.name, i.total, i.paid, " +
                          std::string(ADJUSTMENTS_SQL) + " AS adj, (SELECT " + db.group_concat("description", "', '") +
                          " FROM (SELECT it.description FROM invoice_items it WHERE it.invoice_id = i.id" +
                          item_filter + " ORDER BY it.id) AS its) AS tests";
    sql +=
        " FROM invoices i LEFT JOIN patients p ON p.id = i.patient_id "
        "WHERE EXISTS (SELECT 1 FROM invoice_items x WHERE x.invoice_id = i.id)";
    if (!day.empty()) {
      sql += " AND i.invoice_date = ?";
      params.emplace_back(day);
    }
    if (key > 0) {
      sql += upward ? " AND i.id > ?" : " AND i.id < ?";
      params.emplace_back(key);
    }
    if (floor > 0 || window > 0) {
      sql += " AND i.id >= ?";
      params.emplace_back(std::max(floor, window));
    }
    if (!term.empty()) {
      const std::string like = " AND (" + head +
                               " OR EXISTS (SELECT 1 FROM invoice_items y WHERE y.invoice_id = i.id AND " +
                               db.like("y.description") + "))";
      if (walk) {
        sql += like;
        for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
      } else if (indexed) {
        // The index narrows to the invoices whose texts hold the term's runs; LIKE decides. An
        // invoice number that holds the runs but not the term (a year's number in other dates)
        // is dropped at once: its invoice can match only by a text of another kind, a hit of
        // its own.
        const std::string owner = "SELECT " + search_owner_sql("k") + " FROM search_hit WHERE ";
        sql += " AND i.id IN (SELECT hn.id FROM search_hit JOIN invoices hn ON hn.id = " + search_owner_sql("k") +
               " WHERE " + search_kind_in_sql("k", {SEARCH_INVOICE_NO}) +
               " AND hn.invoice_no LIKE ? UNION SELECT invoice_id FROM invoice_items WHERE id IN (" + owner +
               search_kind_in_sql("k", {SEARCH_TEST}) + ") UNION SELECT id FROM invoices WHERE patient_id IN (" +
               owner + search_kind_in_sql("k", {SEARCH_MR_NO, SEARCH_PATIENT_NAME}) + "))" + like;
        for (int k = 0; k < 5; ++k) params.emplace_back(pattern);
      } else {
        sql += " AND i.id IN (SELECT invoice_id FROM invoice_items WHERE " + db.like("description") +
               " UNION SELECT id FROM invoices WHERE " + db.like("invoice_no") +
               " UNION SELECT id FROM invoices WHERE patient_id IN (SELECT id FROM patients WHERE " + db.like("name") +
               " OR " + db.like("mr_no") + "))";
        for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
      }
    }
    if (counting) {
      sql += ") AS counted";
      return std::make_pair(sql, params);
    }
    // Pages read in order come by key with OFFSET 0; a position is given only for a jump.
    sql += upward ? " ORDER BY i.id ASC LIMIT ? OFFSET ?" : " ORDER BY i.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(sql_limit(limit));
    params.emplace_back(offset);
    return std::make_pair(sql, params);
  };
  // A count reads every match anyway: finding them first beats a walk of every invoice.
  if (counting && way == SearchWay::automatic && !term.empty()) way = SearchWay::collect;
  Rows rows = run_list_search(db, term, index_query, way, build);
  // When the window held fewer matches than the page, the rest come from below it.
  return complete_below_window(std::move(rows), window, limit, [&](std::int64_t below, std::int64_t rest) {
    return invoice_rows(db, search, date, 0, below, false, rest, SearchWay::collect, false, 0, windows - 1);
  });
}

std::vector<InvoiceListRow> invoice_page(Database& db, std::string_view search, std::string_view date,
                                         std::int64_t offset, std::int64_t key, bool upward, std::int64_t limit,
                                         SearchWay way) {
  Rows rows = invoice_rows(db, search, date, offset, key, upward, limit, way);
  std::vector<InvoiceListRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(to_row(r));
  if (upward) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<InvoiceListRow> list_invoices(Database& db, std::string_view search, std::string_view date,
                                          std::int64_t offset, std::int64_t limit, SearchWay way) {
  return invoice_page(db, search, date, offset, 0, false, limit, way);
}

std::vector<InvoiceListRow> list_invoices_before(Database& db, std::string_view search, std::string_view date,
                                                 std::int64_t before_id, std::int64_t limit, SearchWay way) {
  return invoice_page(db, search, date, 0, before_id, false, limit, way);
}

std::vector<InvoiceListRow> list_invoices_above(Database& db, std::string_view search, std::string_view date,
                                                std::int64_t above_id, std::int64_t limit, SearchWay way) {
  return invoice_page(db, search, date, 0, above_id, true, limit, way);
}

std::int64_t count_invoices(Database& db, std::string_view search, std::string_view date, std::int64_t below_id) {
  if (trim(search).empty() && below_id <= 0) return count_invoices(db, date);
  Rows rows = invoice_rows(db, search, date, 0, below_id, false, -1, SearchWay::automatic, true);
  return rows.empty() ? 0 : rows.front().integer(0);
}

std::pair<std::int64_t, std::int64_t> count_invoices_step(Database& db, std::string_view search, std::string_view date,
                                                          std::int64_t below_id, std::int64_t span) {
  if (below_id <= 0) below_id = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM invoices")->integer(0);
  const std::int64_t floor = std::max<std::int64_t>(1, below_id - span);
  // A slice of ids is walked: its cost is the slice's, whatever the term.
  Rows rows = invoice_rows(db, search, date, 0, below_id, false, -1, SearchWay::walk, true, floor);
  return {rows.empty() ? 0 : rows.front().integer(0), floor > 1 ? floor : 0};
}

std::int64_t count_invoices(Database& db, std::string_view date) {
  std::string day = trim(date);
  if (day.empty())  // every item belongs to an invoice: the item index alone answers
    return db.one("SELECT COUNT(DISTINCT invoice_id) FROM invoice_items")->integer(0);
  return db
      .one(
          "SELECT COUNT(*) FROM invoices i WHERE i.invoice_date = ? "
          "AND EXISTS (SELECT 1 FROM invoice_items x WHERE x.invoice_id = i.id)",
          {day})
      ->integer(0);
}

std::vector<InvoiceListRow> recent_invoices(Database& db, int count) {
  std::vector<InvoiceListRow> out;
  for (const auto& r : db.q("SELECT i.id, i.invoice_no, i.invoice_date, p.mr_no, p.name, i.total, i.paid, " +
                                std::string(ADJUSTMENTS_SQL) +
                                " AS adj, '' AS tests FROM invoices i LEFT JOIN patients p ON p.id = i.patient_id "
                                "ORDER BY i.id DESC LIMIT ?",
                            {count}))
    out.push_back(to_row(r));
  return out;
}

DashboardFigures dashboard_figures(Database& db) {
  DashboardFigures f;
  std::string today = db.clock().today_text();
  // "Begins with today" as a range the created_at index can serve: every text starting with the
  // date sorts between the date and the date with its last character raised by one.
  std::string after = today;
  after.back() = static_cast<char>(after.back() + 1);
  f.patients_today = db.one(
                           "SELECT COUNT(*) FROM patients WHERE created_at >= ? AND created_at < ? "
                           "AND substr(created_at, 1, ?) = ?",
                           {today, after, static_cast<std::int64_t>(today.size()), today})
                         ->integer(0);
  auto sums =
      db.one("SELECT COALESCE(SUM(total), 0), COALESCE(SUM(paid), 0) FROM invoices WHERE invoice_date = ?", {today});
  f.billing_today = sums->real(0);
  f.received_today = sums->real(1);
  // "None of the delivered statuses", written as the ranges between them so that the status index
  // counts only the pending rows instead of every report the centre ever made.
  f.reports_pending = db.one(
                            "SELECT COUNT(*) FROM reports WHERE status < ?1 OR (status > ?1 AND status < ?2) "
                            "OR (status > ?2 AND status < ?3) OR status > ?3",
                            {"Delivered", "Email Sent", "WhatsApp Sent"})
                          ->integer(0);
  return f;
}

}  // namespace kelvane::billing
