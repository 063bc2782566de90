#pragma once
#include <string>
#include <vector>

namespace kelvane::platform {

// Starts `program` with `args` and does not wait for it: no shell in between, and nothing
// runs in a forked copy of this (threaded) program, since posix_spawn starts the program
// directly. The program gets a session of its own, so that it outlives this one. With
// `search_path` a bare name is looked up on PATH. Throws std::runtime_error "Cannot start
// {what}: {reason}" when it cannot be started. Programs started earlier that have ended are
// reaped on each call.
void start_program(const std::string& program, const std::vector<std::string>& args, bool search_path,
                   const std::string& what);

}  // namespace kelvane::platform
