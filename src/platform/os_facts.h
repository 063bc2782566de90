#pragma once
#include <filesystem>
#include <string>

namespace kelvane::platform {

// The operating system as a support request names it: the version record on Windows, the
// platform's short identifier ("linux", "darwin") elsewhere.
std::string os_version_text();

// The running program's own file (its folder holds the assets).
std::filesystem::path executable_path();

// The calls that led here, one a line, as far as the system can tell without debug symbols.
std::string call_stack_text();

// Whether a window could be shown: a display named in the environment on Linux; always on
// Windows, whose desktop is there whenever a user runs the program.
bool has_display();

// Shows the system's own message box (an error icon, one OK button) and returns once it is
// closed; false where the system has none (on Linux the toolkit's box is shown instead).
bool system_error_box(const std::string& title, const std::string& text);

// A windowed program on Windows has no console of its own: started from cmd.exe or PowerShell,
// it writes what it prints (--version, --help, --backup) to that console, unless the caller
// sent a stream elsewhere. Started from the Start menu or the scheduler there is no console and
// none is made. Nothing to do on other systems.
void attach_parent_console();

// Where fontconfig finds its configuration, before its first use; once a process is enough, more
// is harmless. Linux: the system's, nothing to do. Windows: the fonts folder beside the program,
// which fontconfig finds by itself through narrow (ANSI) names: in a folder whose name has other
// letters (a user's name in Urdu in %LOCALAPPDATA%\Programs) it found no configuration and
// documents no faces. There the folder's short (8.3) name is given to it instead, when the
// volume has short names. A configuration named in FONTCONFIG_FILE is left as it is.
void prepare_font_configuration();

}  // namespace kelvane::platform
