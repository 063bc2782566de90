/*
 * Finds the default printer's name and prints rasters on that printer through GDI. The name query
 * runs PowerShell as a child process and reads its output from a pipe, and a failure there gives
 * no value. A print job takes another path: it asks the spooler API for the default printer, opens
 * a device context and starts a document, then prints one raster per page. The job ends through an
 * explicit call or, failing that, in the destructor. Errors in a job are thrown as runtime_error
 * with the system's words.
 */
#include "platform/gdi_spooler.h"

#include <windows.h>

#include <winspool.h>

#include <stdexcept>
#include <vector>

#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

// Runs `line` with no console window and returns what it printed, or nothing when it could not
// start, failed or took longer than `timeout_ms` (then it is ended).
std::optional<std::string> output_of(std::wstring line, DWORD timeout_ms) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  // CreatePipe made both ends inheritable. The child needs only the write end, so the read end is
  // taken out of the inheritance.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // Our copy of the write end has to go before reading starts: the pipe reports its end only when
  // the last write handle is closed, and with this one open PeekNamedPipe would go on succeeding
  // after the child's exit.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  // The pipe is read while the query runs, so that a long answer cannot fill it and stall it.
  std::string out;
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  bool in_time = true;
  for (;;) {
    DWORD ready = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr)) break;  // the query has ended
    if (ready > 0) {
      std::vector<char> buf(ready);
      DWORD got = 0;
      if (!ReadFile(read_end, buf.data(), ready, &got, nullptr)) break;
      out.append(buf.data(), got);
      continue;
    }
    // The wait is also the pause between two looks at an empty pipe, at most 20 ms. Once the
    // process has exited, the loop goes round until the peek fails.
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) continue;  // drain what is left
    if (GetTickCount64() > deadline) {
      in_time = false;
      TerminateProcess(pi.hProcess, 1);
      break;
    }
  }
  // Starts as a failure, so that an exit code that cannot be read counts as one.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(read_end);
  if (!in_time || code != 0) return std::nullopt;
  return out;
}

std::string trimmed(const std::string& s) {
  // Both positions are inclusive: for " HP\r\n" b is 1 and e is 2, which makes the length 2. Text
  // of blanks alone has no b and gives an empty string.
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// One document on one device context, owned from constructor to destructor. Copying is deleted
// because two owners would end the same document and delete the same context.
class GdiPrintJob final : public PrintJob {
 public:
  GdiPrintJob(const std::wstring& printer, const std::string& document_name) {
    dc_ = CreateDCW(L"WINSPOOL", printer.c_str(), nullptr, nullptr);
    if (!dc_) throw std::runtime_error("The printer could not be opened: " + windows::error_text(GetLastError()));
    std::wstring name = windows::wide(document_name);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = name.c_str();
    if (StartDocW(dc_, &doc) <= 0) {
      // The error is read before DeleteDC, which may overwrite it. The context is deleted here
      // because a constructor that throws gets no destructor call.
      std::string why = windows::error_text(GetLastError());
      DeleteDC(dc_);
      throw std::runtime_error("The printer refused the job: " + why);
    }
    // The printable area in device pixels, the same unit in which print_page takes its target
    // rectangle.
    width_ = GetDeviceCaps(dc_, HORZRES);
    height_ = GetDeviceCaps(dc_, VERTRES);
  }
  // EndDoc whatever happened, so that pages already given are printed.
  ~GdiPrintJob() override {
    if (!ended_) EndDoc(dc_);
    DeleteDC(dc_);
  }
  GdiPrintJob(const GdiPrintJob&) = delete;
  GdiPrintJob& operator=(const GdiPrintJob&) = delete;

  int page_width() const override { return width_; }
  int page_height() const override { return height_; }

  // Prints one whole page: the raster is copied into a DIB and stretched to w by h at x, y. The
  // stride is the distance in bytes between source rows and need not equal the DIB's row length.
  void print_page(const unsigned char* rgb, int raster_width, int raster_height, int stride, int x, int y, int w,
                  int h) override {
    // A DIB is blue-green-red, each row padded to 4 bytes; a negative height puts row 0 on top.
    const int row = (raster_width * 3 + 3) & ~3;
    // Five pixels take 15 bytes, and (15 + 3) & ~3 makes the row 16. The padding byte stays zero
    // from the vector's initialisation.
    std::vector<unsigned char> bgr(static_cast<size_t>(row) * static_cast<size_t>(raster_height));
    for (int r = 0; r < raster_height; ++r) {
      const unsigned char* in = rgb + static_cast<ptrdiff_t>(r) * stride;
      unsigned char* out = bgr.data() + static_cast<ptrdiff_t>(r) * row;
      for (int c = 0; c < raster_width; ++c) {
        out[c * 3] = in[c * 3 + 2];
        out[c * 3 + 1] = in[c * 3 + 1];
        out[c * 3 + 2] = in[c * 3];
      }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = raster_width;
    info.bmiHeader.biHeight = -raster_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    if (StartPage(dc_) <= 0)
      throw std::runtime_error("The printer refused a new page: " + windows::error_text(GetLastError()));
    int drawn =
        StretchDIBits(dc_, x, y, w, h, 0, 0, raster_width, raster_height, bgr.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    // EndPage comes first in the condition, so the page is closed even when drawing failed.
    if (EndPage(dc_) <= 0 || drawn == 0 || drawn == static_cast<int>(GDI_ERROR))
      throw std::runtime_error("The printer could not print the page: " + windows::error_text(GetLastError()));
  }

  void end() override {
    if (ended_) return;
    // Set before EndDoc, so that a failure thrown below does not make the destructor end the
    // document a second time. A repeated call returns at once.
    ended_ = true;
    if (EndDoc(dc_) <= 0)
      throw std::runtime_error("The print job could not be handed to the spooler: " +
                               windows::error_text(GetLastError()));
  }

 private:
  HDC dc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool ended_ = false;
};

}  // namespace

std::optional<std::string> GdiSpooler::default_printer() {
  std::wstring line = windows::command_line_of(
      L"powershell", {L"-NoProfile", L"-Command", L"(Get-CimInstance Win32_Printer | Where-Object Default).Name"});
  // The query gets five seconds; a timeout, a failed run and a blank answer all come back as no
  // printer.
  auto out = output_of(line, 5000);
  if (!out) return std::nullopt;
  std::string name = trimmed(*out);
  if (name.empty()) return std::nullopt;
  return name;
}

std::unique_ptr<PrintJob> GdiSpooler::start_job(const std::string& document_name) {
  DWORD size = 0;
  // This call only asks for the length, which counts the terminating null: "HP" reports 3, and the
  // resize below cuts the name back to 2. A length still at 0 means there is no default printer.
  GetDefaultPrinterW(nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !GetDefaultPrinterW(name.data(), &size))
    throw std::runtime_error("No default printer is configured.");
  name.resize(size > 0 ? size - 1 : 0);
  return std::make_unique<GdiPrintJob>(name, document_name);
}

void GdiSpooler::open_printer_settings() { start_program("control.exe", {"printers"}, true, "the printers folder"); }

}  // namespace kelvane::platform
