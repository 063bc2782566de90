/*
 * Builds a patient's account statement from the database: one line per invoice, the totals over
 * those lines, and a PDF of both. For the PDF, patient_statement_pdf looks up the patient, reads
 * the lines and hands them to statement_data, which works out its TOTAL row from the same lines.
 * The figures are read afresh on every call and nothing is kept between calls.
 */
#include "accounting/statements.h"

#include "core/formats.h"
#include "core/money.h"
#include "core/stored_paths.h"

namespace kelvane::accounting {

namespace {

const char* EM_DASH = "\xE2\x80\x94";

// Reads the columns by name, so a query whose rows come here has to select id, mr_no and name.
StatementPatient patient_of(const Row& r) { return {r.integer("id"), r.text("mr_no"), r.text("name")}; }

}  // namespace

std::string StatementPatient::label() const { return mr_no + " " + EM_DASH + " " + name; }

std::vector<StatementPatient> statement_patients(Database& db) {
  std::vector<StatementPatient> out;
  for (const auto& r : db.q("SELECT id, mr_no, name FROM patients ORDER BY name, id")) out.push_back(patient_of(r));
  return out;
}

std::optional<StatementPatient> statement_patient(Database& db, std::int64_t patient_id) {
  auto r = db.one("SELECT id, mr_no, name FROM patients WHERE id = ?", {patient_id});
  if (!r) return std::nullopt;
  return patient_of(*r);
}

double StatementLine::balance() const { return outstanding_balance(billed, received, written_off); }

std::vector<StatementLine> statement_lines(Database& db, std::int64_t patient_id) {
  std::vector<StatementLine> out;
  // The adjustments fragment is built for the alias "i"; renaming the alias in this query means
  // changing that argument too. Its result comes back as adj and becomes the line's written_off.
  auto rows = db.q("SELECT i.id, i.invoice_date, i.invoice_no, i.total, i.paid, " + adjustments_sum_sql("i") +
                       " AS adj FROM invoices i WHERE i.patient_id = ? ORDER BY i.invoice_date, i.id",
                   {patient_id});
  for (const auto& r : rows)
    out.push_back({r.integer("id"), r.text("invoice_date"), r.text("invoice_no"), r.real("total"), r.real("paid"),
                   r.real("adj")});
  return out;
}

bool has_statement(Database& db, std::int64_t patient_id) {
  return db.one("SELECT 1 FROM invoices WHERE patient_id = ? LIMIT 1", {patient_id}).has_value();
}

StatementTotals statement_totals(const std::vector<StatementLine>& lines) {
  StatementTotals t;
  for (const auto& l : lines) {
    t.billed += l.billed;
    t.received += l.received;
    t.written_off += l.written_off;
    // Adds up the balances line by line instead of working from the three sums, because a balance
    // stops at 0 and an overpaid invoice must not lower what another one owes. With 1000 billed
    // and 1200 received on one invoice, and 500 billed and nothing received on the next,
    // outstanding is 500, not 300.
    t.outstanding += l.balance();
  }
  return t;
}

// Written-off money is not mentioned in this text, so billed less received need not equal the
// outstanding figure beside it.
std::string statement_summary(const StatementTotals& t) {
  return "Total Billing: " + rs_text(t.billed) + "    Received: " + rs_text(t.received) +
         "    Outstanding: " + rs_text(t.outstanding);
}

std::string statement_title(const StatementPatient& p) {
  return std::string("Patient Account Statement ") + EM_DASH + " " + p.name + " (" + p.mr_no + ")";
}

// The name depends on mr_no alone, so a new statement for the same patient gets the same file name
// as the last.
std::string statement_file_name(const StatementPatient& p) { return "Statement_" + file_name_from(p.mr_no) + ".pdf"; }

documents::TableData statement_data(const std::vector<StatementLine>& lines) {
  // The first row is the heading, and the rows below must keep its six columns in this order.
  // Without lines the table still has the heading and a TOTAL row of zeros.
  documents::TableData data{{"Date", "Invoice", "Billing", "Received", "Written Off", "Balance"}};
  for (const auto& l : lines)
    data.push_back({l.date, l.invoice_no, money_text(l.billed), money_text(l.received), money_text(l.written_off),
                    money_text(l.balance())});
  auto t = statement_totals(lines);
  data.push_back({"", "TOTAL", money_text(t.billed), money_text(t.received), money_text(t.written_off),
                  money_text(t.outstanding)});
  return data;
}

std::optional<std::filesystem::path> patient_statement_pdf(Database& db, const std::filesystem::path& report_folder,
                                                           std::int64_t patient_id,
                                                           std::optional<std::filesystem::path> path) {
  auto patient = statement_patient(db, patient_id);
  if (!patient) return std::nullopt;
  auto lines = statement_lines(db, patient_id);
  if (lines.empty()) return std::nullopt;
  // A given path is used as it stands, and the report folder then plays no part.
  std::filesystem::path target = path ? *path : report_folder / statement_file_name(*patient);
  documents::simple_pdf(db, target, statement_title(*patient), statement_data(lines));
  return target;
}

}  // namespace kelvane::accounting
