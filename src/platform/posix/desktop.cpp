/*
 * Hands files and addresses to xdg-open, found on PATH, and returns without waiting for it to
 * finish.
 */
#include "platform/desktop.h"

#include "platform/process.h"

namespace kelvane::platform {

void SystemDesktop::open_file(const std::string& path) { start_program("xdg-open", {path}, true, "xdg-open"); }
void SystemDesktop::open_url(const std::string& url) { start_program("xdg-open", {url}, true, "xdg-open"); }

}  // namespace kelvane::platform
