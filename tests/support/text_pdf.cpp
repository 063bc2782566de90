/*
 * Assembles a PDF as one string in memory and writes it in a single call to write_file. Object
 * numbers follow from the order of the pushes: catalog 1, page tree 2, font 3, then a page and its
 * content stream for each entry. References can therefore be written before their objects exist,
 * but a push added or moved must be matched in those numbers.
 */
#include "support/text_pdf.h"

#include <cstdio>

#include "support/test_env.h"

namespace kelvane::test {

void write_text_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> objects;
  size_t n = pages.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i is object 4 + 2i and its content 5 + 2i, so two pages give "4 0 R 6 0 R" with contents
  // 5 and 7.
  for (size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < n; ++i) {
    std::string content = "BT /F1 12 Tf 72 770 Td 16 TL\n";
    for (const auto& line : pages[i]) {
      std::string esc;
      for (char c : line) {
        // Parentheses delimit a PDF string and the backslash escapes, so a bare one would end or
        // alter the text.
        if (c == '(' || c == ')' || c == '\\') esc += '\\';
        esc += c;
      }
      content += "(" + esc + ") Tj T*\n";
    }
    content += "ET\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the table must point at the first byte of its
    // "n 0 obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // A table entry must be exactly 20 bytes, which is why a blank stands before the line break.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_file(path, out);
}

void write_report_pdf(const std::filesystem::path& path) {
  write_text_pdf(path, {{"Radiology Report", "Findings: the lungs are clear.", "Impression: normal chest."}});
}

void write_invoice_lookalike_pdf(const std::filesystem::path& path) {
  write_text_pdf(path, {{"My Radiology Center", "INVOICE / PATIENT RECEIPT", "Invoice No: INV-20260314-00001"},
                        {"Online Report Access", "Access ID: KV-AB12CD34"}});
}

}  // namespace kelvane::test
