#pragma once
#include <cstdint>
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

// Newest registration first, read a page at a time.
std::vector<PatientRow> list_patients(Database& db, std::int64_t offset = 0, std::int64_t limit = -1);
std::int64_t count_patients(Database& db);

}  // namespace kelvane::reg
