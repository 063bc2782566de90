#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::platform {

// Starts `program` with `args` and does not wait for it: no shell in between, and nothing
// runs in a forked copy of this (threaded) program, since posix_spawn starts the program
// directly. The program gets a session of its own, so that it outlives this one. On Windows
// CreateProcessW starts it, with no console window, its arguments quoted so that
// CommandLineToArgvW gives them back unchanged. With `search_path` a bare name is looked up on
// PATH (on Windows, never in the current folder). Throws std::runtime_error "Cannot start
// {what}: {reason}" when it cannot be started. Programs started earlier that have ended are
// reaped on each call.
void start_program(const std::string& program, const std::vector<std::string>& args, bool search_path,
                   const std::string& what);

// Lets this user run the downloaded program at `path` (mode 0700 on POSIX; nothing to do on
// Windows). Returns why it could not, or nothing.
std::string make_runnable(const std::filesystem::path& path);

}  // namespace kelvane::platform
