#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
class Database;
}

namespace kelvane::reg {

struct NewPatient {
  std::string name, age, gender, phone, email, address, referring_doctor;
};

// "MR-" and the number with at least six digits.
std::string mr_number(std::int64_t n);

// Registers a patient and writes PATIENT_CREATED. Only the name is trimmed; every other field
// is stored as typed. Returns the new MR number. A blank name is refused ("Required").
std::string add_patient(Database& db, const NewPatient& p);

struct PatientRow {
  std::int64_t id;
  std::string mr_no, name, age, gender, phone, referring_doctor;
  double balance;  // sum of the patient's invoice balances, each floored at 0
};

struct PatientMatch {
  std::int64_t id = 0;
  std::string mr_no, name;
};

// Up to `limit` patients whose name or MR number holds `term` (as LIKE "%term%" finds it), by
// name, equal names in the order they were registered; every patient when `term` is empty. A
// term of three characters or more is looked up in the search index, so that a rare one does
// not test every patient.
std::vector<PatientMatch> find_patients(Database& db, const std::string& term, int limit);
std::optional<PatientMatch> patient_match(Database& db, std::int64_t patient_id);

// Newest registration first, read a page at a time: from a position, or by key, up to `limit`
// patients registered before `before_id` (0: from the newest) or just after `above_id` (0: the
// oldest), in list order either way.
std::vector<PatientRow> list_patients(Database& db, std::int64_t offset = 0, std::int64_t limit = -1);
std::vector<PatientRow> list_patients_before(Database& db, std::int64_t before_id, std::int64_t limit);
std::vector<PatientRow> list_patients_above(Database& db, std::int64_t above_id, std::int64_t limit);
std::int64_t count_patients(Database& db);
// Whether any patient is registered (without counting them).
bool has_patients(Database& db);

}  // namespace kelvane::reg
