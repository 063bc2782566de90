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
std::array<double, AGE_BANDS> band_totals(const std::vector<Receivable>& lines);
std::string band_totals_line(const std::array<double, AGE_BANDS>& totals);
documents::TableData receivables_data(const std::vector<Receivable>& lines);

}  // namespace kelvane::accounting
