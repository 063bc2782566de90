#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounting/periods.h"
#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

// A payment or an expense belongs to the account whose name equals its payment method exactly
// (same letters, case and blanks); one that names no account counts in no balance.

struct CashEntry {
  std::string date, account, kind, reference;  // kind: "Receipt" or "Expense"
  double amount = 0;                           // signed: money out is negative
  std::int64_t key = 0;                        // the row's id, times 2, plus 1 for an expense
};

// By date; within a date receipts before expenses, each in the order recorded.
std::vector<CashEntry> cash_entries(Database& db, const Period& period);
// The same list a page at a time by key: up to `limit` entries after `last` (nullptr: from the
// first).
std::vector<CashEntry> cash_entries_after(Database& db, const Period& period, const CashEntry* last, int limit);
// Up to `limit` entries just before `next` (nullptr: the last ones), in list order.
std::vector<CashEntry> cash_entries_before(Database& db, const Period& period, const CashEntry* next, int limit);
// Up to `limit` entries from the entry at position `first` (0: the first).
std::vector<CashEntry> cash_entries_from(Database& db, const Period& period, std::int64_t first, int limit);
// How many entries the period has.
std::int64_t count_cash_entries(Database& db, const Period& period);
// The invoice a receipt's reference (its invoice number) names, if it is still there.
std::optional<std::int64_t> receipt_invoice(Database& db, const std::string& invoice_no);

// How many entries each day of the period has, oldest day first (days without any left out).
// With them an entry's position in the book is found without reading the entries above it.
struct CashDay {
  std::string date;
  std::int64_t entries = 0;
};
std::vector<CashDay> cash_days(Database& db, const Period& period);
// Up to `limit` entries from position `first`, as cash_entries_from gives them, found through
// `days` (what cash_days gave for the same period): only the day of `first` is read through.
std::vector<CashEntry> cash_entries_at(Database& db, const Period& period, const std::vector<CashDay>& days,
                                       std::int64_t first, int limit);

struct AccountBalance {
  std::string name;
  double balance = 0;
};

// Every active account in the order created: its opening balance plus everything received and
// less everything spent on or before `end`, from the first record ever.
std::vector<AccountBalance> account_balances(Database& db, const std::string& end);
std::string balance_line(const std::vector<AccountBalance>& balances);

// Header row and one row per entry, as the table shows them.
documents::TableData cashbook_data(const std::vector<CashEntry>& entries);

// Replaces the opening balance of the account of exactly that name, or creates it active.
void set_opening_balance(Database& db, const std::string& name, double amount);

struct ClosingLine {
  std::string account;
  double opening = 0, received = 0, expenses = 0;
  double closing() const { return opening + received - expenses; }
};

// One line per active account for the day, in the order the accounts were created.
std::vector<ClosingLine> daily_closing(Database& db, const std::string& day);
// The closing in its two parts, read apart so that a screen can show the day's own figures at
// once: the lines with what came in and went out on the day (openings left 0; a few index
// ranges of one day), and each active account's opening (everything before the day, from the
// first record ever: the part that grows with the data), in the same order.
std::vector<ClosingLine> closing_movements(Database& db, const std::string& day);
std::vector<AccountBalance> closing_openings(Database& db, const std::string& day);
// The lines with their openings put in by account name; an account missing from `openings`
// (created between the two reads) keeps 0.
std::vector<ClosingLine> with_openings(std::vector<ClosingLine> lines, const std::vector<AccountBalance>& openings);
std::string closing_title(const std::string& day);
documents::TableData closing_data(const std::vector<ClosingLine>& lines);

}  // namespace kelvane::accounting
