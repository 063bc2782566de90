#include "accounting/receivables.h"

#include "accounting/periods.h"
#include "core/formats.h"
#include "core/money.h"

namespace kelvane::accounting {

const std::string& band_label(int band) {
  static const std::array<std::string, AGE_BANDS> labels = {
      "0\xE2\x80\x93"
      "30 Days",
      "31\xE2\x80\x93"
      "60 Days",
      "61\xE2\x80\x93"
      "90 Days",
      "90+ Days"};
  return labels.at(static_cast<size_t>(band));
}

int age_band(const std::string& invoice_date, const std::string& today) {
  long days = days_between(invoice_date, today).value_or(0);
  if (days <= 30) return 0;
  if (days <= 60) return 1;
  if (days <= 90) return 2;
  return 3;
}

std::vector<Receivable> receivables(Database& db, const std::string& today) {
  std::vector<Receivable> out;
  // Per-invoice adjustments through the invoice_id index: measured faster here than a grouped
  // sum joined back, which SQLite materialises and indexes on every load.
  // Float sums of whole payments can leave dust such as 1e-13 behind; that is no debt, here as
  // in the invoice list.
  const std::string remainder = "i.total - i.paid - " + adjustments_sum_sql("i");
  auto rows = db.q("SELECT i.id, i.invoice_no, i.invoice_date, p.name, p.phone, " + remainder +
                   " AS balance FROM invoices i JOIN patients p ON p.id = i.patient_id WHERE " + owed_sql(remainder) +
                   " ORDER BY i.invoice_date, i.id");
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Receivable line{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4), settled(r.real(5)), 0};
    line.band = age_band(line.invoice_date, today);
    out.push_back(std::move(line));
  }
  return out;
}

std::array<double, AGE_BANDS> band_totals(const std::vector<Receivable>& lines) {
  std::array<double, AGE_BANDS> totals{};
  for (const auto& l : lines) totals.at(static_cast<size_t>(l.band)) += l.balance;
  return totals;
}

std::string band_totals_line(const std::array<double, AGE_BANDS>& totals) {
  std::string line;
  for (int b = 0; b < AGE_BANDS; ++b) {
    if (b) line += "   ";
    line += band_label(b) + ": " + rs_text(totals.at(static_cast<size_t>(b)));
  }
  return line;
}

documents::TableData receivables_data(const std::vector<Receivable>& lines) {
  documents::TableData data{{"Invoice", "Date", "Patient", "Phone", "Balance", "Age Bucket"}};
  data.reserve(lines.size() + 1);
  for (const auto& l : lines)
    data.push_back({l.invoice_no, l.invoice_date, l.patient, l.phone, money_text(l.balance), band_label(l.band)});
  return data;
}

}  // namespace kelvane::accounting
