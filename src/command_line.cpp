#include "command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvane {

namespace {

// Options the window toolkit reads itself. A desktop session restores a program with
// "-session ID"; the others serve a user who needs another platform, style or display.
constexpr std::array<std::string_view, 14> TOOLKIT_OPTIONS_WITH_VALUE = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-style",  "-stylesheet",
    "-display",     "-geometry",           "-name",          "-title"};
constexpr std::array<std::string_view, 5> TOOLKIT_FLAGS = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view arg) {
  // The toolkit takes its options with one dash or two.
  if (arg.size() > 2 && arg.substr(0, 2) == "--") arg.remove_prefix(1);
  return std::find(list.begin(), list.end(), arg) != list.end();
}

CommandLine refuse(const std::string& line) {
  CommandLine c;
  c.mode = CommandLine::Mode::Error;
  c.error = line + " (kelvane --help lists the options)";
  return c;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--verify-runtime") != args.end())
    return {CommandLine::Mode::VerifyRuntime, {}};
  bool help = false, version = false, backup = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--backup") {
      backup = true;
    } else if (among(TOOLKIT_OPTIONS_WITH_VALUE, a)) {
      if (i + 1 == args.size()) return refuse("option '" + a + "' needs a value");
      ++i;
    } else if (among(TOOLKIT_FLAGS, a)) {
      // read by the toolkit
    } else if (!a.empty() && a[0] == '-') {
      return refuse("unknown option '" + a + "'");
    } else {
      return refuse("unexpected argument '" + a + "'");
    }
  }
  if (help) return {CommandLine::Mode::Help, {}};
  if (version) return {CommandLine::Mode::Version, {}};
  if (backup) return {CommandLine::Mode::Backup, {}};
  return {};
}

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
         "  --verify-runtime  check that the window toolkit starts; writes runtime_verified.ok or\n"
         "                    runtime_failed.txt beside the program\n"
         "  --version         print the version and exit\n"
         "  --help, -h        print this help and exit\n"
         "\n"
         "The toolkit's own options (-platform NAME, -style NAME, -display DISPLAY, ...) are passed on.\n"
         "Data folder: $LOCALAPPDATA/Corvana, or ~/Corvana when LOCALAPPDATA is not set.\n";
}

}  // namespace kelvane
