#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/database.h"

namespace kelvane {

// Creates missing tables, appends missing columns in their fixed order, back-fills what older
// databases lack and seeds settings, accounts and sample tests. Runs at every opening, as one
// transaction: a migration that fails leaves the file as it was. The work that reads whole
// tables runs once per file; `PRAGMA user_version` records it. `progress` hears what a first
// opening is preparing.
void create_schema(Database& db, const std::filesystem::path& default_backup_dir, const OpenProgress& progress = {});
// What every opening makes sure of, on either engine: the payment accounts, every setting with
// its default, and the sample tests of a catalogue that has none. Runs inside the caller's
// transaction.
void seed_defaults(Database& db, const std::filesystem::path& default_backup_dir);

// What `user_version` holds once a file has its indexes, back-fills, payment migration and
// search index.
inline constexpr int SCHEMA_VERSION = 1;

// The substring index behind every search (an FTS5 table with the trigram tokenizer). Its rows
// hold single texts; the rowid is the owner's id times 4 plus the kind of text below.
inline constexpr const char* SEARCH_INDEX_TABLE = "search_index";
enum SearchTextKind : int { SEARCH_INVOICE_NO = 0, SEARCH_MR_NO = 1, SEARCH_PATIENT_NAME = 2, SEARCH_TEST = 3 };
// The rowid of the text of `kind` of the owner `id`; with SEARCH_TEST, the last rowid the id can
// have.
inline constexpr std::int64_t search_rowid(std::int64_t id, SearchTextKind kind) { return id * 4 + kind; }
// The same picked apart in SQL, for a rowid written as the expression `rowid`: the owner's id,
// and whether the text is of one of `kinds`.
std::string search_owner_sql(std::string_view rowid);
std::string search_kind_in_sql(std::string_view rowid, std::initializer_list<SearchTextKind> kinds);
// The triggers that keep it in step, and the tables FTS5 makes for it: with SEARCH_INDEX_TABLE,
// every entry of sqlite_master the index brings.
extern const char* const SEARCH_INDEX_TRIGGERS[9];
extern const char* const SEARCH_INDEX_OWN_TABLES[5];
// The index's query for a LIKE search of "%term%": every run of three characters that holds no
// wildcard ("%", "_") must be in the text. The index finds a few more texts than LIKE would (the
// runs need not stand in that order, and it folds case beyond A to Z), so a query through it
// tests its hits with LIKE again. Empty when the term has no such run (fewer than three
// characters in a row): such a term is searched without the index.
std::string search_index_query(std::string_view term);
// The same for a search on `db`: empty on a server, which has no such index; its trigram
// indexes serve the plain LIKE queries themselves, which find the same rows in the same order.
std::string search_index_query(const Database& db, std::string_view term);
// Whether a list search for the index query `query` should gather its matches first rather than
// walk the newest rows: when the term is rare, or common only among older texts (a year's
// number in the invoice numbers), where a walk would test years of rows before its first match.
// A term common among the newest invoices or among the patients fills a page within a short walk.
bool search_index_prefers_collecting(Database& db, const std::string& query);
// The same choice on a server, which has no such index: whether `term`'s texts (test names,
// invoice numbers, patients' names and MR numbers) number fewer than `bound`, counted through
// its trigram indexes and only as far as the bound, unless the planner already guesses four
// times as many. A term too short for them, or one whose count would take longer than a
// glance, is taken as common. At a million invoices counting to
// 500 costs 2-10 ms, and 500 texts' invoices are gathered in a few ms where a walk would test
// tens of thousands of invoices.
inline constexpr std::int64_t SERVER_RARE_TEXTS = 500;
bool server_search_is_rare(Database& db, std::string_view term, std::int64_t bound = SERVER_RARE_TEXTS);
// Runs a list search for `term` the way asked: without a term, or when told to walk, the newest
// rows one by one; when told to collect, the matches first; otherwise a rare term collects at
// once and a common one walks for a while before it collects. `plan` builds either query.
Rows run_list_search(Database& db, const std::string& term, const std::string& index_query, SearchWay way,
                     const Database::SearchPlan& plan);
// The rowids of the indexed texts that hold the runs, as a common table expression named
// `search_hit(k)` for the front of a query; its one parameter is the index query.
inline constexpr const char* SEARCH_HITS_CTE =
    "WITH search_hit(k) AS MATERIALIZED (SELECT rowid FROM search_index WHERE search_index MATCH ?) ";

// A list's page by key found through the index reads only the newest of the matches first:
// gathering every match of a term common in an older year (a year's number) and sorting them
// costs more than the page. It makes this many tries over windows of the newest hits (the first
// over eight times the page's rows in hits, each next one over twice as many) before it gathers
// every match below its key.
inline constexpr int SEARCH_WINDOWS = 6;
inline std::int64_t search_window_hits(std::int64_t limit, int windows_left) {
  return limit * (std::int64_t{8} << (SEARCH_WINDOWS - windows_left));
}
// The invoice id of the `hits`-th newest invoice number among the index's hits for `query`,
// below the invoice `below` (0: from the newest): every invoice number among the first `hits`
// lies at or above it. 0 when there are fewer: the window would be the whole list.
std::int64_t search_index_newest_invoice(Database& db, const std::string& query, std::int64_t below, std::int64_t hits);
// SEARCH_HITS_CTE kept to the texts that can belong to a window: those of invoices and items from
// the id `from` on (up to the id `to`, when above 0), and every patient's. Appends its parameters
// to `params`.
std::string search_hits_from_cte(Database& db, const std::string& query, std::int64_t from, Params& params,
                                 std::int64_t to = 0);
// Whether an item's description may be LIKE `pattern`: false only when none of the distinct
// descriptions is (read along the description index, a few hundred texts at the most), so that a
// search can leave the items out of what it bounds. A list of more distinct descriptions than
// that answers true.
bool item_description_may_be_like(Database& db, const std::string& pattern);
// A page read from the window of ids from `window` on: when it holds fewer than `limit` rows,
// the rest come from `below(window, rows still wanted)`, the page read under it.
Rows complete_below_window(Rows rows, std::int64_t window, std::int64_t limit,
                           const std::function<Rows(std::int64_t, std::int64_t)>& below);

// The reports whose item or invoice is older than that of a report before them (by report id),
// kept by triggers; every other report follows its item and invoice in order.
inline constexpr const char* REPORTS_OUT_OF_ORDER_TABLE = "reports_out_of_order";

// The keys seeded at every opening with their defaults, in seeding order.
struct SettingDefault {
  const char* key;
  const char* value;
};
extern const SettingDefault SETTING_DEFAULTS[27];
extern const char* const PAYMENT_ACCOUNTS[6];

}  // namespace kelvane
