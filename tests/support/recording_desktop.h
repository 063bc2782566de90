#pragma once
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace kelvane::test {

// Records what would have been opened instead of starting a viewer or a browser.
class RecordingDesktop final : public platform::Desktop {
 public:
  std::vector<std::string> opened_files;
  std::vector<std::string> opened_urls;
  void open_file(const std::string& path) override { opened_files.push_back(path); }
  void open_url(const std::string& url) override { opened_urls.push_back(url); }
};

}  // namespace kelvane::test
