#include "accounting/receivables.h"

#include <algorithm>

#include "accounting/periods.h"
#include "core/formats.h"
#include "core/money.h"

namespace kelvane::accounting {

const std::string& band_label(int band) {
  // The literals are split after the dash because a hex escape takes in all hex digits that
  // follow, and "\x93" would swallow the "30". An index outside 0 to 3, negative ones included,
  // makes at() throw.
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
  // A date that cannot be read counts as 0 days and lands in band 0. From 2024-01-01, 31 January
  // is 30 days on and gives band 0, while 1 February is 31 days on and gives band 1.
  long days = days_between(invoice_date, today).value_or(0);
  if (days <= 30) return 0;
  if (days <= 60) return 1;
  if (days <= 90) return 2;
  return 3;
}

namespace {

// An invoice's balance with the money still to collect, oldest invoice date first. Net
// adjustments are never below 0, so only invoices whose total less paid is owed by the money rule
// can owe anything; the open-invoice index holds just those, by date (its condition is the same
// text, so SQLite can use it).
const std::string OPEN_BALANCE = "i.total - i.paid - " + adjustments_sum_sql("i");
std::string open_invoices(const Database& db) {
  return " FROM invoices i" + db.indexed_by("idx_invoices_open") + " JOIN patients p ON p.id = i.patient_id WHERE " +
         owed_sql("i.total - i.paid");
}

// The first six columns are read by position and must keep the order of receivable_select.
std::vector<Receivable> receivable_lines(Database& db, const std::string& today, const std::string& sql,
                                         const Params& params) {
  std::vector<Receivable> out;
  auto rows = db.q(sql, params);
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Receivable line{r.integer(0), r.text(1), r.text(2), r.text(3), r.text(4), settled(r.real(5)), 0};
    line.band = age_band(line.invoice_date, today);
    out.push_back(std::move(line));
  }
  return out;
}

std::string receivable_select(const Database& db) {
  return std::string("SELECT i.id, i.invoice_no, i.invoice_date, p.name, p.phone, ") + OPEN_BALANCE + " AS balance" +
         open_invoices(db) + " AND " + owed_sql(OPEN_BALANCE);
}

}  // namespace

std::vector<Receivable> receivables(Database& db, const std::string& today) {
  return receivable_lines(db, today, receivable_select(db) + " ORDER BY i.invoice_date, i.id", {});
}

std::vector<Receivable> receivables_after(Database& db, const std::string& today, const std::string& after_date,
                                          std::int64_t after_id, int limit) {
  if (after_id <= 0)
    return receivable_lines(db, today, receivable_select(db) + " ORDER BY i.invoice_date, i.id LIMIT ?", {limit});
  return receivable_lines(db, today,
                          receivable_select(db) +
                              " AND i.invoice_date >= ? AND (i.invoice_date > ? OR i.id > ?)"
                              " ORDER BY i.invoice_date, i.id LIMIT ?",
                          {after_date, after_date, after_id, limit});
}

std::vector<Receivable> receivables_before(Database& db, const std::string& today, const std::string& before_date,
                                           std::int64_t before_id, int limit) {
  std::vector<Receivable> out;
  if (before_id <= 0)
    out = receivable_lines(db, today, receivable_select(db) + " ORDER BY i.invoice_date DESC, i.id DESC LIMIT ?",
                           {limit});
  else
    out = receivable_lines(db, today,
                           receivable_select(db) +
                               " AND i.invoice_date <= ? AND (i.invoice_date < ? OR i.id < ?)"
                               " ORDER BY i.invoice_date DESC, i.id DESC LIMIT ?",
                           {before_date, before_date, before_id, limit});
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Receivable> receivables_from(Database& db, const std::string& today, std::int64_t first, int limit) {
  // OFFSET only for a jump made before the dates' counts are in; with them receivables_at reads.
  return receivable_lines(db, today, receivable_select(db) + " ORDER BY i.invoice_date, i.id LIMIT ? OFFSET ?",
                          {limit, std::max<std::int64_t>(0, first)});
}

std::int64_t count_receivables(Database& db) {
  auto row = db.one("SELECT COUNT(*)" + open_invoices(db) + " AND " + owed_sql(OPEN_BALANCE));
  return row ? row->integer(0) : 0;
}

std::vector<ReceivableDay> receivable_days(Database& db) {
  std::vector<ReceivableDay> out;
  for (const auto& r : db.q("SELECT i.invoice_date, COUNT(*)" + open_invoices(db) + " AND " + owed_sql(OPEN_BALANCE) +
                            " GROUP BY i.invoice_date ORDER BY i.invoice_date"))
    out.push_back({r.text(0), r.integer(1)});
  return out;
}

std::vector<Receivable> receivables_at(Database& db, const std::string& today, const std::vector<ReceivableDay>& days,
                                       std::int64_t first, int limit) {
  std::int64_t before = 0;  // lines of the dates ahead of the one that holds `first`
  for (const auto& day : days) {
    if (first < before + day.lines) {
      // Every line of the date comes after that date with invoice id 0: read on from there, past
      // the lines of the date ahead of `first`.
      const auto skip = static_cast<int>(std::max<std::int64_t>(0, first - before));
      auto out = receivable_lines(db, today,
                                  receivable_select(db) +
                                      " AND i.invoice_date >= ? AND (i.invoice_date > ? OR i.id > 0)"
                                      " ORDER BY i.invoice_date, i.id LIMIT ?",
                                  {day.date, day.date, limit + skip});
      out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(skip, static_cast<std::ptrdiff_t>(out.size())));
      return out;
    }
    before += day.lines;
  }
  return {};
}

ReceivableTotals receivable_totals(Database& db, const std::string& today) {
  // One grouped pass over the open-invoice index: the balances per invoice date, put into their
  // bands here by the same rule as each line. Every invoice has its patient (the reference is
  // enforced), so the patients need not be read.
  ReceivableTotals totals;
  for (const auto& r : db.q("SELECT invoice_date, SUM(total - paid - adj), COUNT(*) FROM ("
                            " SELECT i.invoice_date, i.total, i.paid, COALESCE(a.s, 0) AS adj"
                            " FROM invoices i" +
                            db.indexed_by("idx_invoices_open") +
                            " LEFT JOIN"
                            " (SELECT invoice_id, SUM(amount) AS s FROM invoice_adjustments GROUP BY invoice_id) a"
                            " ON a.invoice_id = i.id WHERE " +
                            owed_sql("i.total - i.paid") + ") AS open_lines WHERE " + owed_sql("total - paid - adj") +
                            " GROUP BY invoice_date ORDER BY invoice_date")) {
    totals.bands.at(static_cast<size_t>(age_band(r.text(0), today))) += r.real(1);
    totals.lines += r.integer(2);
  }
  return totals;
}

// Adds up just the lines given, so for a single page it yields that page's totals and not those of
// the whole list.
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
  // One more than the lines, for the heading row already in place.
  data.reserve(lines.size() + 1);
  for (const auto& l : lines)
    data.push_back({l.invoice_no, l.invoice_date, l.patient, l.phone, money_text(l.balance), band_label(l.band)});
  return data;
}

}  // namespace kelvane::accounting
