#include "documents/invoice_document.h"

#include "core/error.h"

namespace kelvane::documents {

std::filesystem::path invoice_pdf(Database&, const DataPaths&, std::int64_t) {
  throw Error("Invoice PDF", "The invoice document is not available yet.");
}

void watermark_pdf(const std::filesystem::path&, const std::filesystem::path&, const std::string&) {
  throw Error("Watermark", "The watermark is not available yet.");
}

}  // namespace kelvane::documents
