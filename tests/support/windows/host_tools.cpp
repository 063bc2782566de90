#include "support/host_tools.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/command_line.h"
#include "platform/windows/system_text.h"
#include "support/os_files.h"
#include "support/test_env.h"

namespace kelvane::test {

namespace fs = std::filesystem;
using platform::windows::wide;

namespace {

// Wine's own export (kernel32): the Unix name of a Windows path, on the process heap.
std::string unix_name(const fs::path& p) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return p.string();
  char* name = convert(fs::absolute(p).wstring().c_str());
  if (!name) return p.string();
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

ToolRun read_back(const fs::path& out, const fs::path& err, int status) {
  ToolRun run;
  run.status = status;
  std::error_code ec;
  if (fs::exists(out, ec)) run.out = read_file(out);
  if (fs::exists(err, ec)) run.err = read_file(err);
  return run;
}

// Wine starts a Unix program as a process of its own, of which the caller gets no handle, and
// Wine's pipes do not reach it (they live in the Wine server, not in a Unix descriptor). So the
// host's shell runs the program with its streams in files, and its exit status is written last,
// under its final name at once: the file appearing is the end of the run.
ToolRun run_under_wine(const std::string& program, const std::vector<std::string>& args) {
  TempDir dir;
  const fs::path out = dir.path() / "out", err = dir.path() / "err", status = dir.path() / "status";
  std::vector<std::wstring> argv = {
      L"-c",
      L"o=$1 e=$2 s=$3; shift 3; \"$@\" <\"/dev/null\" >\"$o\" 2>\"$e\"; echo $? >\"$s.part\"; mv \"$s.part\" \"$s\"",
      L"sh",
      wide(unix_name(out)),
      wide(unix_name(err)),
      wide(unix_name(status)),
      wide(program)};
  for (const auto& a : args) argv.push_back(wide(a));
  std::wstring line = platform::windows::command_line_of(L"sh", argv);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return {-1, "", "the host's shell could not be started: " + platform::windows::error_text(GetLastError())};
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::error_code ec;
  while (!fs::exists(status, ec)) {
    if (std::chrono::steady_clock::now() > give_up) return {-1, "", program + " did not end within 5 minutes"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return read_back(out, err, std::stoi(read_file(status)));
}

// On Windows itself: the program's own Windows build, found on PATH, its streams in files.
ToolRun run_on_windows(const std::string& program, const std::vector<std::string>& args) {
  wchar_t found[MAX_PATH];
  if (!SearchPathW(nullptr, wide(program).c_str(), L".exe", MAX_PATH, found, nullptr))
    return {-1, "", program + ".exe is not on PATH"};
  TempDir dir;
  const fs::path out = dir.path() / "out", err = dir.path() / "err";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  auto create = [&](const fs::path& p) {
    return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  };
  HANDLE out_file = create(out), err_file = create(err);
  std::vector<std::wstring> wide_args;
  for (const auto& a : args) wide_args.push_back(wide(a));
  std::wstring line = platform::windows::command_line_of(found, wide_args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out_file;
  si.hStdError = err_file;
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(found, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD why = GetLastError();
  CloseHandle(out_file);
  CloseHandle(err_file);
  if (!started) return {-1, "", program + " could not be started: " + platform::windows::error_text(why)};
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return read_back(out, err, static_cast<int>(status));
}

}  // namespace

ToolRun run_host_tool(const std::string& program, const std::vector<std::string>& args) {
  return under_wine() ? run_under_wine(program, args) : run_on_windows(program, args);
}

std::string host_path(const fs::path& p) { return under_wine() ? unix_name(p) : p.string(); }

}  // namespace kelvane::test
