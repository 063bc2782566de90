/*
 * Turns the program's arguments into one mode of work and carries out the two centre server
 * commands, moving a desk's data and setting up an empty server. Parsing only fills a CommandLine
 * and reports bad input as an Error mode with a message; it prints and runs nothing. The two run
 * functions return the exit status, 0 or 1, and both finish by pointing this desk at the server.
 * In a build without KELVANE_CENTRE_SERVER the options still parse, but running them prints a
 * refusal and returns 1.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "backup/backup_file.h"
#include "backup/data_folder_lock.h"
#include "core/clock.h"
#include "core/database.h"
#include "core/files.h"
#include "core/key_file_secret_store.h"
#include "core/schema.h"
#include "platform/file_lock.h"
#ifdef KELVANE_CENTRE_SERVER
#include "core/desk_connection.h"
#include "core/postgres_connection.h"
#include "core/server_copy.h"
#include "core/server_roles.h"
#endif

namespace kelvane {

namespace {

// Options the window toolkit reads itself. A desktop session restores a program with
// "-session ID"; the others serve a user who needs another platform, style or display.
constexpr std::array<std::string_view, 14> TOOLKIT_OPTIONS_WITH_VALUE = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-name",          "-title"};
// These stand alone, so the parser must not skip the argument that follows them.
constexpr std::array<std::string_view, 5> TOOLKIT_FLAGS = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

// Matches whole arguments only: "--style" is compared as "-style", but "-style=NAME" is not found.
// A bare "--" keeps both dashes because of the length test.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view arg) {
  // The toolkit takes its options with one dash or two.
  if (arg.size() > 2 && arg.substr(0, 2) == "--") arg.remove_prefix(1);
  return std::find(list.begin(), list.end(), arg) != list.end();
}

CommandLine only(CommandLine::Mode mode) {
  CommandLine c;
  c.mode = mode;
  return c;
}

// Puts the message in the result instead of throwing; whatever was parsed before it is dropped.
CommandLine refuse(const std::string& line) {
  CommandLine c;
  c.mode = CommandLine::Mode::Error;
  c.error = line + " (kelvane --help lists the options)";
  return c;
}

}  // namespace

// Works in two stages: the loop collects options in whatever order they come, then the checks
// after it settle which ones may go together and which one wins.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  // Looked for before anything else, so it wins even beside arguments that would otherwise be
  // refused.
  if (std::find(args.begin(), args.end(), "--verify-runtime") != args.end())
    return only(CommandLine::Mode::VerifyRuntime);
  bool help = false, version = false, backup = false;
  // Gathers the server options as they come. A mode still at Window means that neither server
  // command has been seen.
  CommandLine server;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--move-to-server" || a == "--server-setup" || a == "--server-ca") {
      if (i + 1 == args.size()) return refuse("option '" + a + "' needs a value");
      // The next argument is taken as the value whatever it looks like, even when it starts with a
      // dash.
      const std::string& value = args[++i];
      if (a == "--server-ca") {
        server.ca_file = value;
        // The certificate file may come before its command, so whether it belongs to one can only
        // be checked after the loop.
        continue;
      }
      auto mode = a == "--move-to-server" ? CommandLine::Mode::MoveToServer : CommandLine::Mode::ServerSetup;
      // Repeating the same command is allowed and the later value stands; mixing the two is
      // refused.
      if (server.mode != CommandLine::Mode::Window && server.mode != mode)
        return refuse("--move-to-server and --server-setup go one at a time");
      server.mode = mode;
      server.conninfo = value;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--backup") {
      backup = true;
    } else if (among(TOOLKIT_OPTIONS_WITH_VALUE, a)) {
      if (i + 1 == args.size()) return refuse("option '" + a + "' needs a value");
      // Steps over the value, which would otherwise be refused as an unexpected argument: in
      // "-style NAME" the parser must not judge NAME.
      ++i;
    } else if (among(TOOLKIT_FLAGS, a)) {
      // read by the toolkit
    } else if (!a.empty() && a[0] == '-') {
      return refuse("unknown option '" + a + "'");
    } else {
      // An empty argument also ends up here, since the dash test above requires at least one
      // character.
      return refuse("unexpected argument '" + a + "'");
    }
  }
  // Help wins over version, and both win over the commands. An error found in the loop has already
  // returned, so "--help --unknown" is refused instead of showing the help.
  if (help) return only(CommandLine::Mode::Help);
  if (version) return only(CommandLine::Mode::Version);
  if (!server.ca_file.empty() && server.mode == CommandLine::Mode::Window)
    return refuse("option '--server-ca' goes with --move-to-server or --server-setup");
  if (backup && server.mode != CommandLine::Mode::Window)
    return refuse("--backup and the centre server's options go one at a time");
  if (backup) return only(CommandLine::Mode::Backup);
  // Returned whole, because the run functions need the connection string and the certificate file
  // along with the mode.
  if (server.mode != CommandLine::Mode::Window) return server;
  return {};
}

namespace {

#ifdef KELVANE_CENTRE_SERVER

// From the next start the window works on the centre server. The password is not kept: it comes
// from this user's password file, or is typed once in the settings.
void connect_this_desk(const CommandLine& command, const DataPaths& paths) {
  const std::string checked = command.ca_file.empty() ? "" : ", server certificate checked against " + command.ca_file;
  // Runs after the server work is done, so a failure here is only reported and does not change the
  // exit status. The message repeats the connection so that it can be entered by hand.
  try {
    KeyFileSecretStore secrets(KeyFileSecretStore::default_key_file());
    save_desk_connection(paths, secrets, PostgresAddress{command.conninfo, "", command.ca_file});
    std::printf(
        "This desk works on the centre server from its next start: %s%s\nIts password comes from this user's "
        "password file (~/.pgpass), or is entered once in Center Settings, Centre Server.\n",
        command.conninfo.c_str(), checked.c_str());
  } catch (const std::exception& e) {
    std::printf(
        "This desk still works on its own database file: its connection to the centre server could not be saved "
        "(%s). Enter it in Center Settings, Centre Server.\nConnection for the desk: %s%s\n",
        e.what(), command.conninfo.c_str(), checked.c_str());
  }
}

PostgresConnection connect_to_server(const CommandLine& command) {
  // The password comes from PGPASSWORD or ~/.pgpass, as for every libpq program.
  return PostgresConnection(PostgresAddress{command.conninfo, "", command.ca_file});
}

std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits left is a multiple of three, except at the
    // start: 1234567 gets one before the 2 and one before the 5, while 123 gets none.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

#endif

}  // namespace

// The order matters: check that the database exists, lock the folder, bring the file up to date,
// connect, copy, and only then switch the desk over. A failure before the switch lands in the
// catch below, so the desk's saved connection is left as it was.
int run_move_to_server(const CommandLine& command, const DataPaths& paths) {
#ifdef KELVANE_CENTRE_SERVER
  try {
    std::error_code missing;
    // With the error code overload, a path that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    if (!std::filesystem::exists(paths.db_path, missing))
      throw Error("There is no database of this desk to move: " + utf8_path(paths.db_path) + " does not exist.");
    // The desk's data must not change while it moves: no window on the folder, and no restore.
    platform::FileLock::Refusal refusal;
    auto window = platform::FileLock::try_lock(paths.root / backup::WINDOW_LOCK_FILE,
                                               platform::FileLock::Mode::exclusive, &refusal);
    // A busy lock means the window is open, which the user can fix by closing it; other refusals
    // get their own message below.
    if (!window && refusal == platform::FileLock::Refusal::busy)
      throw Error("The program's window is open on " + utf8_path(paths.root) +
                  ". Close it first: the desk's data must not change while it moves.");
    if (!window) throw Error("The data folder " + utf8_path(paths.root) + " cannot be locked for the move.");
    // Both this hold and the window lock are kept in variables of the try block, so they last
    // through the upgrade, the copy and the switch.
    auto hold = backup::DataFolderLock::take(
        paths.root, backup::DataFolderLock::Use::backup, [] {}, std::chrono::minutes(30));
    // A file of an earlier version is brought up to date first, as a start of the window
    // would; a current one is only read.
    SystemClock clock;
    KeyFileSecretStore secrets(KeyFileSecretStore::default_key_file());
    // This Database is a temporary that is gone before the body runs, so the file is not open
    // twice when the upgrade opens it.
    if (Database(paths.db_path, clock, secrets, Database::Untrusted{}).schema_version() < SCHEMA_VERSION) {
      std::fprintf(stderr, "Bringing this desk's database up to this version of the program first...\n");
      // Opened only for the upgrade that opening brings; it closes at the end of this block,
      // before the copy reads the file.
      Database desk(paths.db_path, clock, secrets, paths.backups_dir);
    }
    PostgresConnection server = connect_to_server(command);
    // A steady clock, so that a change of the system time during a long copy does not distort the
    // duration.
    const auto began = std::chrono::steady_clock::now();
    auto moved = move_to_server(paths.db_path, server, [](const CopyStep& s) {
      // An empty database counts as 100% and avoids dividing by zero. Multiplying first keeps the
      // whole-number share right: 50 of 200 rows gives 25, where dividing first would give 0.
      int share = s.rows_total ? static_cast<int>(100 * s.rows_done / s.rows_total) : 100;
      // Progress goes to stderr, leaving stdout to the summary. The carriage return redraws the
      // same line, and the padded table name covers what a longer one left behind.
      std::fprintf(stderr, "\rMoving to the centre server: %3d%% (%s of %s rows), %-20s", share,
                   grouped(s.rows_done).c_str(), grouped(s.rows_total).c_str(), s.table.c_str());
      std::fflush(stderr);
    });
    std::fprintf(stderr, "\n");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::int64_t rows = 0;
    std::printf("Moved to the centre server, checked table by table (rows, and the sums of the amounts):\n");
    for (const auto& t : moved) {
      // Stored files get a line of their own with their size in bytes, and the continue keeps them
      // out of the row total printed under "all".
      if (t.table == "stored_files") {
        std::string bytes = t.money.empty() ? "0" : t.money.front().second;
        std::printf("  %-20s %12s files (report PDFs and the logo), %s bytes\n", "files", grouped(t.rows).c_str(),
                    grouped(std::stoll(bytes)).c_str());
        continue;
      }
      std::printf("  %-20s %12s\n", t.table.c_str(), grouped(t.rows).c_str());
      rows += t.rows;
    }
    std::printf("  %-20s %12s rows in %.1f s\n", "all", grouped(rows).c_str(), seconds);
    connect_this_desk(command, paths);
    return 0;
  } catch (const std::exception& e) {
    // The leading line break moves the message off a progress line that may be half drawn.
    std::fprintf(stderr, "\nThe move to the centre server failed: %s\n", e.what());
    return 1;
  }
#else
  (void)command;
  (void)paths;
  std::fprintf(stderr, "This build of the program cannot reach a centre server.\n");
  return 1;
#endif
}

// Tables come first, then the first settings, then the groups of people, and last this desk's own
// connection. Each step needs the one before it to have succeeded.
int run_server_setup(const CommandLine& command, const DataPaths& paths) {
#ifdef KELVANE_CENTRE_SERVER
  try {
    PostgresConnection server = connect_to_server(command);
    set_up_server(server);
    {
      // The centre's first settings, payment accounts and sample tests, as the program's own opening
      // makes them: a Reception person, who may not insert them, may be the first to open the centre.
      SystemClock clock;
      KeyFileSecretStore secrets(KeyFileSecretStore::default_key_file());
      // Never used after this line: opening it is what writes the first rows. The block closes it
      // before the groups are made.
      Database seeded(PostgresAddress{command.conninfo, "", command.ca_file}, paths.db_path, clock, secrets,
                      paths.backups_dir);
    }
    std::printf("The centre's tables were created in the server database.\n");
    // Has its own catch so that the user learns the tables already exist. It returns 1 before the
    // desk is connected, so this desk's saved connection stays as it was.
    try {
      auto groups = setup_server_roles(server);
      std::printf("Its people's groups were made (%s, %s), and this role is its first Manager.\n",
                  groups.reception.c_str(), groups.manager.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "The centre's tables were created, but not its groups of people: %s\n", e.what());
      return 1;
    }
    connect_this_desk(command, paths);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The centre server's set-up failed: %s\n", e.what());
    return 1;
  }
#else
  (void)command;
  (void)paths;
  std::fprintf(stderr, "This build of the program cannot reach a centre server.\n");
  return 1;
#endif
}

// Builds the text and leaves printing to the caller. The options here are written by hand, so a
// change in parse_command_line has to be repeated in this text.
std::string help_text(const std::string& program, const std::string& version) {
  return program + " " + version +
         " - front desk and back office of a radiology centre\n"
         "\n"
         "Usage: kelvane [OPTION]\n"
         "\n"
         "  (none)            open the main window; one per data folder (a second start says so\n"
         "                    and ends with exit status 3)\n"
         "  --backup          write today's backup file without a display, print its path and exit\n"
         "                    (exit status 1 and the reason on failure)\n"
         "  --move-to-server CONNINFO\n"
         "                    copy this desk's data into an empty centre server database (a libpq\n"
         "                    connection string without the password: it comes from PGPASSWORD or\n"
         "                    ~/.pgpass), check it table by table and print what was moved\n"
         "  --server-setup CONNINFO\n"
         "                    create the centre's tables in an empty server database\n"
         "  --server-ca FILE  with either: the authority the server's certificate must chain to\n"
         "  --verify-runtime  check that the window toolkit starts; writes runtime_verified.ok or\n"
         "                    runtime_failed.txt beside the program\n"
         "  --version         print the version and exit\n"
         "  --help, -h        print this help and exit\n"
         "\n"
         "The toolkit's own options (-platform NAME, -style NAME, -display DISPLAY, ...) are passed on.\n"
         "Data folder: $LOCALAPPDATA/Corvana, or ~/Corvana when LOCALAPPDATA is not set.\n";
}

}  // namespace kelvane
