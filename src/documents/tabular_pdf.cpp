#include "documents/tabular_pdf.h"

#include "core/error.h"

namespace kelvane::documents {

void simple_pdf(Database&, const std::filesystem::path&, const std::string&, const TableData&) {
  throw Error("PDF", "The tabular report document is not available yet.");
}

}  // namespace kelvane::documents
