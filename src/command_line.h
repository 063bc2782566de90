#pragma once
#include <string>
#include <vector>

namespace kelvane {

// What the program was asked to do by its arguments. Decided before anything else runs, so
// that asking for help or the version needs neither a display nor the data folder.
struct CommandLine {
  enum class Mode { Window, VerifyRuntime, Backup, Version, Help, Error };
  Mode mode = Mode::Window;
  std::string error;  // Mode::Error: one line saying which argument was refused
};

// `args` are the arguments after the program's name. "--verify-runtime" anywhere wins over
// everything else, unknown arguments included: an installer's probe must never be refused.
// The toolkit's own options (-platform NAME, -style NAME, -session ID, ...) are let through for
// the toolkit to read.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of `kelvane --help`.
std::string help_text(const std::string& program, const std::string& version);

}  // namespace kelvane
