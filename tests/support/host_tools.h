#pragma once
#include <filesystem>
#include <string>
#include <vector>

// The Linux programs the tests check documents with (poppler's pdftotext, zbar's zbarimg) and make
// fixtures with (ImageMagick's convert): a second reader besides the MuPDF the program links, so
// that a PDF is judged by more than the library that wrote it. On Linux they run directly; the
// Windows build's tests run under Wine, which starts them as the host's own Unix programs.
// One implementation per system (support/posix, support/windows).
namespace kelvane::test {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the program could not be started
  std::string out, err;
};
// Runs `program` (a bare name, looked up on PATH) with `args`, no shell in between, and waits.
ToolRun run_host_tool(const std::string& program, const std::vector<std::string>& args);
// `p` as the host's programs name it (under Wine, its Unix path).
std::string host_path(const std::filesystem::path& p);

}  // namespace kelvane::test
