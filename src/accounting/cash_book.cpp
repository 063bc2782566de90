#include "accounting/cash_book.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/formats.h"

namespace kelvane::accounting {

namespace {

const char* CASH_ENTRIES =
    "SELECT d, account, kind, reference, amount, id * 2 + k FROM ("
    " SELECT payment_date AS d, payment_method AS account, 'Receipt' AS kind, reference, amount, 0 AS k, id"
    " FROM payments WHERE payment_date BETWEEN ?1 AND ?2"
    " UNION ALL"
    " SELECT expense_date, payment_method, 'Expense', description, -amount, 1, id"
    " FROM expenses WHERE expense_date BETWEEN ?1 AND ?2"
    ") AS entries";

// Columns are read by position, so this must follow the SELECT order of CASH_ENTRIES.
std::vector<CashEntry> entries_of(const Rows& rows) {
  std::vector<CashEntry> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.text(0), r.text(1), r.text(2), r.text(3), r.real(4), r.integer(5)});
  return out;
}

}  // namespace

std::vector<CashEntry> cash_entries(Database& db, const Period& p) {
  return entries_of(db.q(std::string(CASH_ENTRIES) + " ORDER BY d, k, id", {p.start, p.end}));
}

namespace {

// A page of the book next to a known entry (?4 date, ?5 kind, ?6 id), or from one end when there
// is none. Each kind is read in its own date index order and cut to the page before the two are
// merged: sorting the whole union first would read a ten-year period through at every page.
// `later` pages forwards (entries after the key), otherwise backwards (entries before it, newest
// first).
std::vector<CashEntry> cash_page(Database& db, const Period& p, const CashEntry* key, int limit, bool later) {
  const std::string dir = later ? "" : " DESC";
  std::string receipts_key, expenses_key, from = "?1", to = "?2";
  Params params{p.start, p.end, limit};
  if (key) {
    // (date, kind, id) beyond the key's, written for each kind on its own columns; the date bound
    // also narrows the index range.
    if (later) {
      from = db.greater_of("?1", "?4");
      receipts_key = " AND (payment_date > ?4 OR (payment_date = ?4 AND ?5 = 0 AND id > ?6))";
      expenses_key = " AND (expense_date > ?4 OR (expense_date = ?4 AND (?5 = 0 OR id > ?6)))";
    } else {
      to = db.lesser_of("?2", "?4");
      receipts_key = " AND (payment_date < ?4 OR (payment_date = ?4 AND (?5 = 1 OR id < ?6)))";
      expenses_key = " AND (expense_date < ?4 OR (expense_date = ?4 AND ?5 = 1 AND id < ?6))";
    }
    params.insert(params.end(), {key->date, key->key % 2, key->key / 2});
  }
  const std::string sql =
      "SELECT d, account, kind, reference, amount, id * 2 + k FROM ("
      " SELECT * FROM (SELECT payment_date AS d, payment_method AS account, 'Receipt' AS kind, reference, amount,"
      " 0 AS k, id FROM payments WHERE payment_date BETWEEN " +
      from + " AND " + to + receipts_key + " ORDER BY payment_date" + dir + ", id" + dir +
      " LIMIT ?3) AS receipts"
      " UNION ALL"
      " SELECT * FROM (SELECT expense_date, payment_method, 'Expense', description, -amount, 1, id FROM expenses"
      " WHERE expense_date BETWEEN " +
      from + " AND " + to + expenses_key + " ORDER BY expense_date" + dir + ", id" + dir +
      " LIMIT ?3) AS expenses"
      ") AS entries ORDER BY d" +
      dir + ", k" + dir + ", id" + dir + " LIMIT ?3";
  auto out = entries_of(db.q(sql, params));
  if (!later) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<CashEntry> cash_entries_after(Database& db, const Period& p, const CashEntry* last, int limit) {
  return cash_page(db, p, last, limit, true);
}

std::vector<CashEntry> cash_entries_before(Database& db, const Period& p, const CashEntry* next, int limit) {
  return cash_page(db, p, next, limit, false);
}

// A negative position is treated as 0. OFFSET still steps over the skipped rows, so distant
// positions cost more than the key-based pages.
std::vector<CashEntry> cash_entries_from(Database& db, const Period& p, std::int64_t first, int limit) {
  // OFFSET only for a jump made before the days' counts are in; with them cash_entries_at reads.
  return entries_of(db.q(std::string(CASH_ENTRIES) + " ORDER BY d, k, id LIMIT ?3 OFFSET ?4",
                         {p.start, p.end, limit, std::max<std::int64_t>(0, first)}));
}

// The date conditions must stay the same as in CASH_ENTRIES, or positions passed to
// cash_entries_from would not match this total.
std::int64_t count_cash_entries(Database& db, const Period& p) {
  auto row = db.one(
      "SELECT (SELECT COUNT(*) FROM payments WHERE payment_date BETWEEN ?1 AND ?2)"
      " + (SELECT COUNT(*) FROM expenses WHERE expense_date BETWEEN ?1 AND ?2)",
      {p.start, p.end});
  return row ? row->integer(0) : 0;
}

std::optional<std::int64_t> receipt_invoice(Database& db, const std::string& invoice_no) {
  auto invoice = db.one("SELECT id FROM invoices WHERE invoice_no = ?", {invoice_no});
  if (!invoice) return std::nullopt;
  return invoice->integer(0);
}

std::vector<CashDay> cash_days(Database& db, const Period& p) {
  std::vector<CashDay> out;
  for (const auto& r :
       db.q("SELECT d, SUM(n) FROM ("
            " SELECT payment_date AS d, COUNT(*) AS n FROM payments WHERE payment_date BETWEEN ?1 AND ?2"
            " GROUP BY payment_date"
            " UNION ALL"
            " SELECT expense_date, COUNT(*) FROM expenses WHERE expense_date BETWEEN ?1 AND ?2"
            " GROUP BY expense_date"
            ") AS days GROUP BY d ORDER BY d",
            {p.start, p.end}))
    out.push_back({r.text(0), r.integer(1)});
  return out;
}

std::vector<CashEntry> cash_entries_at(Database& db, const Period& p, const std::vector<CashDay>& days,
                                       std::int64_t first, int limit) {
  std::int64_t before = 0;  // entries on the days ahead of the one that holds `first`
  for (const auto& day : days) {
    if (first < before + day.entries) {
      // Every entry of the day comes after its date with kind 0 and id 0: read on from there,
      // past the entries of the day ahead of `first`.
      CashEntry start;
      start.date = day.date;
      start.key = 0;
      const auto skip = static_cast<int>(std::max<std::int64_t>(0, first - before));
      auto out = cash_page(db, p, &start, limit + skip, true);
      out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(skip, static_cast<std::ptrdiff_t>(out.size())));
      return out;
    }
    before += day.entries;
  }
  return {};
}

namespace {
// Each active account's balance: its opening balance with the payments and expenses dated up to
// `date` (`through` it, or only before it). Per account the sums run on the (method, date, amount)
// indexes: a handful of accounts, each one range scan.
std::vector<AccountBalance> balances_up_to(Database& db, const std::string& date, bool through) {
  const std::string on_or_before = through ? " <= ?1" : " < ?1";
  const std::string sql =
      "SELECT a.name, a.opening_balance"
      " + COALESCE((SELECT SUM(p.amount) FROM payments p WHERE p.payment_method = a.name AND p.payment_date" +
      on_or_before +
      "), 0)"
      " - COALESCE((SELECT SUM(e.amount) FROM expenses e WHERE e.payment_method = a.name AND e.expense_date" +
      on_or_before +
      "), 0)"
      " FROM financial_accounts a WHERE a.active = 1 ORDER BY a.id";
  std::vector<AccountBalance> out;
  for (const auto& r : db.q(sql, {date})) out.push_back({r.text(0), r.real(1)});
  return out;
}
}  // namespace

std::vector<AccountBalance> account_balances(Database& db, const std::string& end) {
  return balances_up_to(db, end, true);
}

std::string balance_line(const std::vector<AccountBalance>& balances) {
  std::string line;
  for (const auto& b : balances) {
    if (!line.empty()) line += "   ";
    line += b.name + ": " + rs_text(b.balance);
  }
  return line;
}

// Money out is shown as a positive figure in its own column; a zero amount leaves both columns
// blank.
documents::TableData cashbook_data(const std::vector<CashEntry>& entries) {
  documents::TableData data{{"Date", "Account", "Type", "Reference", "Money In", "Money Out"}};
  data.reserve(entries.size() + 1);
  for (const auto& e : entries)
    data.push_back({e.date, e.account, e.kind, e.reference, e.amount > 0 ? money_text(e.amount) : "",
                    e.amount < 0 ? money_text(-e.amount) : ""});
  return data;
}

// The name is used as given, without trimming. For an existing account only the opening balance
// changes, so an inactive one stays inactive.
void set_opening_balance(Database& db, const std::string& name, double amount) {
  if (!std::isfinite(amount)) throw Error("Opening Balance", "The opening balance must be a number.");
  if (name.empty()) throw Error("Account", "An account name is required.");
  db.execute(
      "INSERT INTO financial_accounts (name, opening_balance, active) VALUES (?1, ?2, 1) "
      "ON CONFLICT(name) DO UPDATE SET opening_balance = ?2",
      {name, amount});
}

std::vector<ClosingLine> daily_closing(Database& db, const std::string& day) {
  return with_openings(closing_movements(db, day), closing_openings(db, day));
}

std::vector<ClosingLine> closing_movements(Database& db, const std::string& day) {
  std::vector<ClosingLine> out;
  for (const auto& r : db.q("SELECT a.name,"
                            " COALESCE((SELECT SUM(p.amount) FROM payments p WHERE p.payment_method = a.name"
                            "           AND p.payment_date = ?1), 0),"
                            " COALESCE((SELECT SUM(e.amount) FROM expenses e WHERE e.payment_method = a.name"
                            "           AND e.expense_date = ?1), 0)"
                            " FROM financial_accounts a WHERE a.active = 1 ORDER BY a.id",
                            {day}))
    out.push_back({r.text(0), 0, r.real(1), r.real(2)});
  return out;
}

std::vector<AccountBalance> closing_openings(Database& db, const std::string& day) {
  return balances_up_to(db, day, false);
}

std::vector<ClosingLine> with_openings(std::vector<ClosingLine> lines, const std::vector<AccountBalance>& openings) {
  for (auto& l : lines)
    for (const auto& o : openings)
      if (o.name == l.account) {
        l.opening = o.balance;
        break;
      }
  return lines;
}

// The escaped bytes are an em dash in UTF-8.
std::string closing_title(const std::string& day) { return "Daily Closing Report \xE2\x80\x94 " + day; }

documents::TableData closing_data(const std::vector<ClosingLine>& lines) {
  documents::TableData data{{"Account", "Opening", "Received", "Expenses", "Closing"}};
  for (const auto& l : lines)
    data.push_back(
        {l.account, money_text(l.opening), money_text(l.received), money_text(l.expenses), money_text(l.closing())});
  return data;
}

}  // namespace kelvane::accounting
