#include "branding/branded_report.h"
#include "branding/stamp.h"
#include "core/error.h"

namespace kelvane::branding {

std::filesystem::path stamp_pdf(const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                                const std::string&, const std::string&, const std::filesystem::path&,
                                const std::string&, const std::filesystem::path&, const std::string&) {
  throw Error("Branding", "Branded copies are not available yet.");
}

bool pdf_looks_like_invoice(const std::filesystem::path&) { return false; }

std::filesystem::path branded_report_pdf(Database&, const DataPaths&, std::int64_t) {
  throw Error("Branding", "Branded copies are not available yet.");
}

}  // namespace kelvane::branding
