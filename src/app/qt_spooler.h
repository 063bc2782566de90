#pragma once
#include "platform/spooler.h"

namespace kelvane::app {

// The print spooler through Qt's print support: on this platform the default CUPS queue.
// Jobs are painted with QPainter onto a QPrinter at the printer's high resolution.
class QtSpooler final : public platform::Spooler {
 public:
  std::optional<std::string> default_printer() override;
  std::unique_ptr<platform::PrintJob> start_job(const std::string& document_name) override;
};

}  // namespace kelvane::app
