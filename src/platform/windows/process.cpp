#include "platform/process.h"

#include <windows.h>

#include <stdexcept>

#include "platform/windows/command_line.h"
#include "platform/windows/system_text.h"

namespace kelvane::platform {

namespace {

// One argument as CommandLineToArgvW (and the C runtime) reads it back: quoted when it is empty
// or holds a blank or a quote; backslashes are doubled only before a quote, a quote is escaped.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// A bare name looked up on PATH only: never in the current folder, where a file of that name
// could have been put by anyone.
std::wstring on_path(const std::wstring& name) {
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  bool has_extension = name.find(L'.') != std::wstring::npos;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    for (const wchar_t* ext : {L"", L".exe", L".com"}) {
      if (has_extension && *ext) break;
      if (!has_extension && !*ext) continue;
      std::wstring candidate = dir + L"\\" + name + ext;
      DWORD attributes = GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return {};
}

}  // namespace

namespace windows {

std::wstring command_line_of(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring line = quoted(program);
  for (const auto& a : args) line += L" " + quoted(a);
  return line;
}

}  // namespace windows

void start_program(const std::string& program, const std::vector<std::string>& args, bool search_path,
                   const std::string& what) {
  std::wstring exe = windows::wide(program);
  bool bare = exe.find_first_of(L"\\/:") == std::wstring::npos;
  if (search_path && bare) {
    exe = on_path(exe);
    if (exe.empty())
      throw std::runtime_error("Cannot start " + what + ": " + windows::error_text(ERROR_FILE_NOT_FOUND));
  }
  std::vector<std::wstring> wide_args;
  for (const auto& a : args) wide_args.push_back(windows::wide(a));
  std::wstring line = windows::command_line_of(exe, wide_args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console window flashes up for a console program; the program outlives this one.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si,
                      &pi))
    throw std::runtime_error("Cannot start " + what + ": " + windows::error_text(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::string make_runnable(const std::filesystem::path&) { return {}; }

}  // namespace kelvane::platform
