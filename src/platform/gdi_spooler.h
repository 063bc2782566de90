#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/spooler.h"

namespace kelvane::platform {

// Windows' print spooler through GDI: the default printer's device context, StartDoc / StartPage
// / EndPage / EndDoc, the printable area from GetDeviceCaps (HORZRES, VERTRES). The printer's
// name shown to the user comes from the PowerShell query the print window names (5 s at most);
// the job goes to the spooler's own default printer. Built on Windows only.
class GdiSpooler final : public Spooler {
 public:
  std::optional<std::string> default_printer() override;
  std::unique_ptr<PrintJob> start_job(const std::string& document_name) override;
  bool has_printer_settings() const override { return true; }
  // `control.exe printers`: the system's printers folder; not waited for.
  void open_printer_settings() override;
};

}  // namespace kelvane::platform
