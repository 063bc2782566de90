#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/data_paths.h"

namespace kelvane {
class Database;
}

namespace kelvane::documents {

// Lays out the invoice and receipt of an invoice from the database as it is now, writes
// INVOICES_DIR/"{invoice_no}.pdf" (watermarked "DUPLICATE" for a duplicate invoice) and returns
// that path. Throws kelvane::Error with the file system's reason when it cannot be written;
// no working file is left behind.
std::filesystem::path invoice_pdf(Database& db, const DataPaths& paths, std::int64_t invoice_id);

// Writes the invoice's document as it is now and copies it whole to `target` (".pdf" added when
// the name has no extension), keeping the document's file times; returns the path written.
// Throws kelvane::Error ("Export Failed") when the copy cannot be written; the target is then
// left as it was.
std::filesystem::path export_invoice_pdf(Database& db, const DataPaths& paths, std::int64_t invoice_id,
                                         std::filesystem::path target);

// Writes to `dst` a copy of `src` with `text` stamped across every page.
void watermark_pdf(const std::filesystem::path& src, const std::filesystem::path& dst, const std::string& text);

}  // namespace kelvane::documents
