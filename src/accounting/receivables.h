#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

inline constexpr int AGE_BANDS = 4;
// "0–30 Days", "31–60 Days", "61–90 Days", "90+ Days".
const std::string& band_label(int band);
// Band of an invoice dated `invoice_date` on `today`: 30 days or fewer (future dates too) is
// band 0, then 31–60, 61–90 and 91 or more.
int age_band(const std::string& invoice_date, const std::string& today);

struct Receivable {
  std::int64_t invoice_id = 0;
  std::string invoice_no, invoice_date, patient, phone;
  double balance = 0;
  int band = 0;
};

// Every invoice with money still to collect, oldest invoice date first, same dates in the order
// created.
std::vector<Receivable> receivables(Database& db, const std::string& today);
// The same list a page at a time by key: up to `limit` lines after the line of invoice
// `after_id` dated `after_date` (after_id 0: from the first line).
std::vector<Receivable> receivables_after(Database& db, const std::string& today, const std::string& after_date,
                                          std::int64_t after_id, int limit);
// Up to `limit` lines just before the line of invoice `before_id` dated `before_date`
// (before_id 0: the last lines), in list order.
std::vector<Receivable> receivables_before(Database& db, const std::string& today, const std::string& before_date,
                                           std::int64_t before_id, int limit);
// Up to `limit` lines from the line at position `first` (0: the first line).
std::vector<Receivable> receivables_from(Database& db, const std::string& today, std::int64_t first, int limit);
// How many lines the list has: one count over the open invoices, by the same rule as the lines.
std::int64_t count_receivables(Database& db);
// How many lines each invoice date has, oldest first (dates without any left out): with them a
// line's position is found without reading the lines above it.
struct ReceivableDay {
  std::string date;
  std::int64_t lines = 0;
};
std::vector<ReceivableDay> receivable_days(Database& db);
// Up to `limit` lines from position `first`, as receivables_from gives them, found through `days`
// (what receivable_days gave): only the date of `first` is read through.
std::vector<Receivable> receivables_at(Database& db, const std::string& today, const std::vector<ReceivableDay>& days,
                                       std::int64_t first, int limit);
struct ReceivableTotals {
  std::array<double, AGE_BANDS> bands{};
  std::int64_t lines = 0;
};
// The band totals of the whole list (what band_totals gives for every line) and its length.
ReceivableTotals receivable_totals(Database& db, const std::string& today);
std::array<double, AGE_BANDS> band_totals(const std::vector<Receivable>& lines);
std::string band_totals_line(const std::array<double, AGE_BANDS>& totals);
documents::TableData receivables_data(const std::vector<Receivable>& lines);

}  // namespace kelvane::accounting
