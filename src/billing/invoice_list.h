#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database.h"

namespace kelvane {
class Database;
}

namespace kelvane::billing {

// One invoice as the lists show it.
struct InvoiceListRow {
  std::int64_t id = 0;
  std::string invoice_no, invoice_date, mr_no, patient, tests;
  double total = 0, paid = 0, adjustments = 0, balance = 0;
  std::string status;
};

// Invoices with at least one item, newest first, a page at a time, in one query. `search`
// (trimmed) is a LIKE pattern matched anywhere in the number, the patient's name or MR number,
// or an item's description, A to Z in either case, "%" and "_" as wildcards; `tests` lists every
// item when the search is empty or matched the invoice itself, otherwise only the matching
// items. `date` (trimmed), when not empty, must equal the invoice date exactly. `way` only
// chooses how a term is searched; the rows found are the same either way.
std::vector<InvoiceListRow> list_invoices(Database& db, std::string_view search, std::string_view date,
                                          std::int64_t offset = 0, std::int64_t limit = -1,
                                          SearchWay way = SearchWay::automatic);
// The same list by key: the `limit` rows that follow the invoice `before_id` (ids below it; 0
// starts at the newest). A page costs the same at any depth.
std::vector<InvoiceListRow> list_invoices_before(Database& db, std::string_view search, std::string_view date,
                                                 std::int64_t before_id, std::int64_t limit = -1,
                                                 SearchWay way = SearchWay::automatic);
// The `limit` rows just above the invoice `above_id` (ids above it; 0: the last rows of the
// list), in list order.
std::vector<InvoiceListRow> list_invoices_above(Database& db, std::string_view search, std::string_view date,
                                                std::int64_t above_id, std::int64_t limit = -1,
                                                SearchWay way = SearchWay::automatic);
// How many rows the list has without a search term.
std::int64_t count_invoices(Database& db, std::string_view date);
// How many rows the list has with this search (below the invoice `below_id` only, when above 0):
// as costly as reading every match, so asked only when the user goes to the end of the list.
std::int64_t count_invoices(Database& db, std::string_view search, std::string_view date, std::int64_t below_id = 0);
// One slice of that count, for counting a little at a time: the matching invoices among the
// `span` ids below `below_id` (0: from the newest), and where the next slice begins (0: counted).
std::pair<std::int64_t, std::int64_t> count_invoices_step(Database& db, std::string_view search, std::string_view date,
                                                          std::int64_t below_id, std::int64_t span);

// The global search: the same match without a date.
inline std::vector<InvoiceListRow> search_invoices(Database& db, std::string_view term, std::int64_t offset = 0,
                                                   std::int64_t limit = -1) {
  return list_invoices(db, term, "", offset, limit);
}

// The `count` invoices with the highest ids, items or not.
std::vector<InvoiceListRow> recent_invoices(Database& db, int count = 12);

struct DashboardFigures {
  std::int64_t patients_today = 0;
  double billing_today = 0, received_today = 0;
  std::int64_t reports_pending = 0;
};
// The day's figures as of the database clock's today.
DashboardFigures dashboard_figures(Database& db);

}  // namespace kelvane::billing
