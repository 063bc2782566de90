#pragma once
#include <string>
#include <vector>

#include "core/data_paths.h"

namespace kelvane {

// What the program was asked to do by its arguments. Decided before anything else runs, so
// that asking for help or the version needs neither a display nor the data folder.
struct CommandLine {
  enum class Mode { Window, VerifyRuntime, Backup, MoveToServer, ServerSetup, Version, Help, Error };
  Mode mode = Mode::Window;
  std::string error;  // Mode::Error: one line saying which argument was refused
  // Mode::MoveToServer and Mode::ServerSetup: the server's libpq connection string (without a
  // password), and the authority its certificate must chain to, when given.
  std::string conninfo;
  std::string ca_file;
};

// `args` are the arguments after the program's name. "--verify-runtime" anywhere wins over
// everything else, unknown arguments included: an installer's probe must never be refused.
// The toolkit's own options (-platform NAME, -style NAME, -session ID, ...) are let through for
// the toolkit to read.
CommandLine parse_command_line(const std::vector<std::string>& args);

// `kelvane --move-to-server CONNINFO`: this desk's data copied into an empty server database,
// with a progress line on standard error and the rows of each table on standard output. The
// desk's data folder is held meanwhile (no window, no backup, no restore on it). 0 on success,
// 1 with the reason on standard error.
int run_move_to_server(const CommandLine& command, const DataPaths& paths);
// `kelvane --server-setup CONNINFO`: the centre's tables created in an empty server database, its
// two groups of people made with the connecting role as the first Manager, and this desk connected.
int run_server_setup(const CommandLine& command, const DataPaths& paths);

// The text of `kelvane --help`.
std::string help_text(const std::string& program, const std::string& version);

}  // namespace kelvane
