#include "billing/invoice_list.h"

#include "billing/invoices.h"
#include "core/database.h"
#include "core/formats.h"
#include "core/money.h"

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

std::vector<InvoiceListRow> list_invoices(Database& db, std::string_view search, std::string_view date,
                                          std::int64_t offset, std::int64_t limit, std::int64_t quick_steps) {
  std::string term = trim(search);
  std::string day = trim(date);
  std::string pattern = "%" + term + "%";
  const std::string head = "(i.invoice_no LIKE ? OR p.name LIKE ? OR p.mr_no LIKE ?)";
  // The query in two forms that find the same rows. `walk` tests the invoices newest first: a
  // common term fills the page at once, a rare one (an MR number) would test a decade of them.
  // `collect` finds the few matches table by table and then sorts them.
  auto build = [&](bool walk) {
    Params params;
    // Built per filter, so that an empty filter costs nothing and the date uses its index.
    std::string item_filter;
    if (!term.empty()) {
      item_filter = " AND (" + head + " OR it.description LIKE ?)";
      for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
    }
    std::string sql =
        "SELECT i.id, i.invoice_no, i.invoice_date, p.mr_no, p.name, i.total, i.paid, " +
        std::string(ADJUSTMENTS_SQL) +
        " AS adj, (SELECT group_concat(description, ', ') FROM (SELECT it.description FROM invoice_items it "
        "WHERE it.invoice_id = i.id" +
        item_filter +
        " ORDER BY it.id)) AS tests "
        "FROM invoices i LEFT JOIN patients p ON p.id = i.patient_id "
        "WHERE EXISTS (SELECT 1 FROM invoice_items x WHERE x.invoice_id = i.id)";
    if (!day.empty()) {
      sql += " AND i.invoice_date = ?";
      params.emplace_back(day);
    }
    if (!term.empty()) {
      if (walk)
        sql += " AND (" + head +
               " OR EXISTS (SELECT 1 FROM invoice_items y WHERE y.invoice_id = i.id AND y.description LIKE ?))";
      else
        sql +=
            " AND i.id IN (SELECT invoice_id FROM invoice_items WHERE description LIKE ? "
            "UNION SELECT id FROM invoices WHERE invoice_no LIKE ? "
            "UNION SELECT id FROM invoices WHERE patient_id IN "
            "(SELECT id FROM patients WHERE name LIKE ? OR mr_no LIKE ?))";
      for (int k = 0; k < 4; ++k) params.emplace_back(pattern);
    }
    sql += " ORDER BY i.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(offset);
    return std::make_pair(sql, params);
  };
  std::vector<InvoiceListRow> out;
  for (const auto& r : db.search(!term.empty(), quick_steps, build)) out.push_back(to_row(r));
  return out;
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
  f.patients_today = db.one("SELECT COUNT(*) FROM patients WHERE created_at >= ? AND created_at < ? "
                            "AND substr(created_at, 1, ?) = ?",
                            {today, after, static_cast<std::int64_t>(today.size()), today})
                         ->integer(0);
  auto sums = db.one("SELECT COALESCE(SUM(total), 0), COALESCE(SUM(paid), 0) FROM invoices WHERE invoice_date = ?",
                     {today});
  f.billing_today = sums->real(0);
  f.received_today = sums->real(1);
  // "None of the delivered statuses", written as the ranges between them so that the status index
  // counts only the pending rows instead of every report the centre ever made.
  f.reports_pending = db.one("SELECT COUNT(*) FROM reports WHERE status < ?1 OR (status > ?1 AND status < ?2) "
                             "OR (status > ?2 AND status < ?3) OR status > ?3",
                             {"Delivered", "Email Sent", "WhatsApp Sent"})
                          ->integer(0);
  return f;
}

}  // namespace kelvane::billing

namespace kelvane::billing {

std::vector<PatientChoice> patients_by_name(Database& db) {
  std::vector<PatientChoice> out;
  for (const auto& r : db.q("SELECT id, mr_no, name FROM patients ORDER BY name, id"))
    out.push_back({r.integer(0), r.text(1), r.text(2)});
  return out;
}

std::vector<TestChoice> tests_by_name(Database& db) {
  std::vector<TestChoice> out;
  for (const auto& r : db.q("SELECT id, name, rate FROM services WHERE active = 1 ORDER BY name, id"))
    out.push_back({r.integer(0), r.text(1), r.real(2)});
  return out;
}

}  // namespace kelvane::billing
