#pragma once
#include <cstdint>
#include <filesystem>

#include "core/clock.h"
#include "core/data_paths.h"

namespace kelvane {
class Database;
}

namespace kelvane::branding {

// Makes REPORTS_DIR/"BRANDED_{invoice_no}_report_{id}.pdf" from the report's stored PDF and the
// centre settings, and returns its path. Throws kelvane::Error with the message to show when
// the report has no stored PDF or its PDF is an invoice.
std::filesystem::path branded_report_pdf(Database& db, const DataPaths& paths, std::int64_t report_id);

}  // namespace kelvane::branding
