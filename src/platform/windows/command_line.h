#pragma once
#include <string>
#include <vector>

namespace kelvane::platform::windows {

// The command line that CommandLineToArgvW (and the C runtime's startup) splits back into
// exactly `program` and `args`.
std::wstring command_line_of(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace kelvane::platform::windows
