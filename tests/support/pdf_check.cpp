#include "support/pdf_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/test_env.h"

namespace kelvane::test {

namespace fs = std::filesystem;

std::string pdf_text(const fs::path& pdf) {
  // KELVANE_KEEP_PDFS=folder keeps a copy of every document a test reads, for looking at.
  if (const char* keep = std::getenv("KELVANE_KEEP_PDFS"); keep && *keep) {
    std::error_code ec;
    fs::copy_file(pdf, fs::path(keep) / pdf.filename(), fs::copy_options::overwrite_existing, ec);
  }
  std::string all;
  for (const auto& t : documents::pdf_page_texts(pdf)) all += t + "\n";
  return all;
}

::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    size_t found = text.find(p, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << p << "\" missing after offset " << at << " in:\n" << text;
    at = found + p.size();
  }
  return ::testing::AssertionSuccess();
}

std::string decode_qr(const fs::path& pdf, int page) {
  auto r = documents::pdf_render_page(pdf, page, 2.0f);
  fs::path ppm = pdf.parent_path() / (pdf.stem().string() + ".qr.ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << r.width << " " << r.height << "\n255\n";
    for (int y = 0; y < r.height; ++y)
      out.write(reinterpret_cast<const char*>(r.rgb.data() + static_cast<size_t>(y) * r.stride), r.width * 3);
  }
  std::string cmd = "zbarimg --nodbus -q --raw '" + ppm.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  fs::remove(ppm);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Rgb pixel(const documents::Raster& r, int x, int y) {
  const unsigned char* p = r.rgb.data() + static_cast<size_t>(y) * r.stride + static_cast<size_t>(x) * 3;
  return {p[0], p[1], p[2]};
}

}  // namespace kelvane::test
