#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/database.h"
#include "documents/tabular_pdf.h"

namespace kelvane::accounting {

struct StatementPatient {
  std::int64_t id = 0;
  std::string mr_no, name;
  std::string label() const;  // "{mr_no} — {name}"
};

// Every patient, by name; equal names in the order they were registered.
std::vector<StatementPatient> statement_patients(Database& db);
std::optional<StatementPatient> statement_patient(Database& db, std::int64_t patient_id);

// One line per invoice; each carries its own invoice's figures (no running balance).
struct StatementLine {
  std::int64_t invoice_id = 0;
  std::string date, invoice_no;
  double billed = 0, received = 0, written_off = 0;
  double balance() const;  // outstanding, never below 0
};

struct StatementTotals {
  double billed = 0, received = 0, written_off = 0, outstanding = 0;
};

// By invoice date, within a date by invoice id.
std::vector<StatementLine> statement_lines(Database& db, std::int64_t patient_id);
// Whether the patient has at least one invoice (one look-up, whatever the patient's history).
bool has_statement(Database& db, std::int64_t patient_id);
StatementTotals statement_totals(const std::vector<StatementLine>& lines);
std::string statement_summary(const StatementTotals& totals);

std::string statement_title(const StatementPatient& patient);
std::string statement_file_name(const StatementPatient& patient);
documents::TableData statement_data(const std::vector<StatementLine>& lines);

// Writes the statement to `path`, or to the report folder under its own name. Nothing (and no
// file) when the patient does not exist or has no invoice.
std::optional<std::filesystem::path> patient_statement_pdf(Database& db, const std::filesystem::path& report_folder,
                                                           std::int64_t patient_id,
                                                           std::optional<std::filesystem::path> path = {});

}  // namespace kelvane::accounting
