#include "platform/windows/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

using kelvane::platform::windows::command_line_of;

// The command line is read back by the rules every Windows program starts with; what the user
// typed (a file name with blanks, quotes, trailing backslashes, Urdu) must arrive unchanged.
TEST(WindowsCommandLine, EveryArgumentArrivesAsGiven) {
  const std::vector<std::wstring> cases[] = {
      {L"plain"},
      {L""},
      {L"with blank", L"tab\there"},
      {L"say \"hi\"", L"\"", L"\\\""},
      {L"C:\\Program Files\\", L"C:\\a\\\\", L"\\\\server\\share\\"},
      {L"trailing\\", L"ends in two\\\\", L"a\\\\b c"},
      {L"\u0639\u0627\u0626\u0634\u06c1 \u062e\u0627\u0646.pdf", L"report 1; del *.*"},
  };
  for (const auto& args : cases) {
    std::wstring line = command_line_of(L"C:\\Program Files\\TAVRO Kelvane\\kelvane.exe", args);
    int n = 0;
    LPWSTR* back = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(back, nullptr);
    std::vector<std::wstring> got(back + 1, back + n);
    EXPECT_EQ(std::wstring(back[0]), L"C:\\Program Files\\TAVRO Kelvane\\kelvane.exe");
    LocalFree(back);
    EXPECT_EQ(got, args) << std::string(line.begin(), line.end());
  }
}
