#pragma once
#include <filesystem>
#include <string>

namespace kelvane::branding {

inline constexpr const char* DEFAULT_BRAND_NAME = "TAVRO";

// Stamps the centre's band and the brand's credit onto every page of `src` and writes `dst`
// only after every page is stamped. Knows nothing of the database. Returns `dst`.
std::filesystem::path stamp_pdf(const std::filesystem::path& src, const std::filesystem::path& dst,
                                const std::string& center_name, const std::string& address, const std::string& phone,
                                const std::filesystem::path& center_logo, const std::string& brand_name,
                                const std::filesystem::path& brand_logo, const std::string& year);

// True when the text of the first three pages reads like one of our invoices. Throws
// kelvane::Error with the PDF reader's message when the file cannot be parsed.
bool pdf_looks_like_invoice(const std::filesystem::path& path);

}  // namespace kelvane::branding
