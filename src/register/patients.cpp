#include "register/patients.h"

#include <cstdio>

#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/money.h"
#include "core/schema.h"

namespace kelvane::reg {

std::string mr_number(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "MR-%06lld", static_cast<long long>(n));
  return buf;
}

std::string add_patient(Database& db, const NewPatient& p) {
  std::string name = trim(p.name);
  if (name.empty()) throw Error("Required", "Patient name is required.");
  // The patient and its audit row stand or fall together: a save that shows an error must not
  // have kept the patient, or the retry would register the same person twice.
  Transaction tx(db);
  auto next = db.one("SELECT COALESCE(MAX(id), 0) + 1 FROM patients");
  std::string mr = mr_number(next->integer(0));
  db.execute(
      "INSERT INTO patients (mr_no, name, age, gender, phone, address, referring_doctor, created_at, email) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {mr, name, p.age, p.gender, p.phone, p.address, p.referring_doctor, db.now_text(), p.email});
  db.audit("PATIENT_CREATED", mr);
  tx.commit();
  return mr;
}

std::int64_t count_patients(Database& db) { return db.one("SELECT COUNT(*) FROM patients")->integer(0); }

bool has_patients(Database& db) { return db.one("SELECT 1 FROM patients LIMIT 1").has_value(); }

namespace {

// The patients `page` picks (a query of patient ids), newest first, with their balances.
std::vector<PatientRow> patient_rows(Database& db, const std::string& page, const Params& params) {
  // Each invoice counts with what the invoice list shows it owing, so an overpaid invoice does
  // not hide what another one still owes. The adjustments are summed per invoice of the page,
  // through their index: a sum of every adjustment the centre ever made would grow with the years.
  auto rows = db.q(
      "SELECT p.id, p.mr_no, p.name, p.age, p.gender, p.phone, p.referring_doctor, i.id AS invoice_id, "
      "i.total, i.paid, " +
          adjustments_sum_sql("i") +
          " AS adjustments "
          "FROM patients p "
          "LEFT JOIN invoices i ON i.patient_id = p.id "
          "WHERE p.id IN (" +
          page +
          ") "
          "ORDER BY p.id DESC",
      params);
  std::vector<PatientRow> out;
  for (const auto& r : rows) {
    if (out.empty() || out.back().id != r.integer("id"))
      out.push_back({r.integer("id"), r.text("mr_no"), r.text("name"), r.text("age"), r.text("gender"), r.text("phone"),
                     r.text("referring_doctor"), 0});
    if (!r.is_null("invoice_id"))
      out.back().balance += outstanding_balance(r.real("total"), r.real("paid"), r.real("adjustments"));
  }
  for (auto& p : out) p.balance = settled(p.balance);
  return out;
}

}  // namespace

std::vector<PatientRow> list_patients(Database& db, std::int64_t offset, std::int64_t limit) {
  // By position only for a jump far into the list (a drag of the scroll bar): scrolling reads
  // on by key.
  return patient_rows(db, "SELECT id FROM patients ORDER BY id DESC LIMIT ? OFFSET ?", {sql_limit(limit), offset});
}

std::vector<PatientRow> list_patients_before(Database& db, std::int64_t before_id, std::int64_t limit) {
  if (before_id <= 0) return patient_rows(db, "SELECT id FROM patients ORDER BY id DESC LIMIT ?", {sql_limit(limit)});
  return patient_rows(db, "SELECT id FROM patients WHERE id < ? ORDER BY id DESC LIMIT ?",
                      {before_id, sql_limit(limit)});
}

std::vector<PatientRow> list_patients_above(Database& db, std::int64_t above_id, std::int64_t limit) {
  return patient_rows(db, "SELECT id FROM patients WHERE id > ? ORDER BY id LIMIT ?", {above_id, sql_limit(limit)});
}

std::vector<PatientMatch> find_patients(Database& db, const std::string& term, int limit) {
  std::string typed = trim(term);
  std::string pattern = "%" + typed + "%";
  Rows rows;
  if (typed.empty()) {
    rows = db.q("SELECT id, mr_no, name FROM patients ORDER BY name, id LIMIT ?", {limit});
  } else if (std::string index_query = search_index_query(db, typed); !index_query.empty()) {
    // The index finds a few texts LIKE would not; LIKE decides.
    rows = db.q(std::string(SEARCH_HITS_CTE) + "SELECT p.id, p.mr_no, p.name FROM patients p WHERE p.id IN (SELECT " +
                    search_owner_sql("k") + " FROM search_hit WHERE " +
                    search_kind_in_sql("k", {SEARCH_MR_NO, SEARCH_PATIENT_NAME}) +
                    ") AND (p.name LIKE ? OR p.mr_no LIKE ?) ORDER BY p.name, p.id LIMIT ?",
                {index_query, pattern, pattern, limit});
  } else {
    // One or two characters: common in names, so the walk by name fills the list soon.
    rows = db.q("SELECT id, mr_no, name FROM patients WHERE " + db.like("name") + " OR " + db.like("mr_no") +
                    " ORDER BY name, id LIMIT ?",
                {pattern, pattern, limit});
  }
  std::vector<PatientMatch> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.integer(0), r.text(1), r.text(2)});
  return out;
}

std::optional<PatientMatch> patient_match(Database& db, std::int64_t patient_id) {
  auto r = db.one("SELECT id, mr_no, name FROM patients WHERE id = ?", {patient_id});
  if (!r) return std::nullopt;
  return PatientMatch{r->integer(0), r->text(1), r->text(2)};
}

}  // namespace kelvane::reg
