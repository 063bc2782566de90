#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::test {

// Writes a small real PDF: one page per entry, each line drawn as Helvetica text that a PDF
// reader extracts again. Text is Latin-1 only.
void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages);

// A radiologist's report and one of our invoices, as the invoice check sees them.
void write_report_pdf(const std::filesystem::path& path);
void write_invoice_lookalike_pdf(const std::filesystem::path& path);

}  // namespace kelvane::test
