#include <cxxabi.h>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/admin/server_desk.h"
#include "app/admin/server_start.h"
#include "app/app.h"
#include "app/qt_spooler.h"
#include "app/widgets/qt_prompter.h"
#include "app/widgets/theme.h"
#include "backup/backup_file.h"
#include "backup/data_folder_lock.h"
#include "backup/restore.h"
#include "command_line.h"
#include "core/clock.h"
#include "core/data_paths.h"
#include "core/desk_connection.h"
#include "core/files.h"
#include "core/key_file_secret_store.h"
#include "core/private_files.h"
#include "platform/cloud_folder.h"
#include "platform/desktop.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/os_facts.h"

namespace fs = std::filesystem;
using namespace kelvane;

namespace {

fs::path executable_dir() { return platform::executable_path().parent_path(); }

std::string call_stack() { return platform::call_stack_text(); }

// The toolkit ends the process itself (qFatal, then abort) when it cannot start, for instance
// without a reachable display: no exception reaches main. Its fatal message is caught here so
// that the failure still leaves its file, with the toolkit's last messages that say why.
struct FatalReport {
  fs::path file;
  bool diagnostic = false;  // startup-error.txt form (kind, message, call stack) or the bare message
  QtMessageHandler previous = nullptr;
  std::mutex mutex;  // Qt may log from the network thread too
  std::deque<std::string> recent;
};
FatalReport fatal_report;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  if (fatal_report.previous) fatal_report.previous(type, context, msg);
  std::lock_guard<std::mutex> lock(fatal_report.mutex);
  if (type != QtFatalMsg) {
    std::string line =
        (context.category && std::strcmp(context.category, "default") != 0 ? std::string(context.category) + ": "
                                                                           : std::string()) +
        msg.toStdString();
    fatal_report.recent.push_back(line);
    if (fatal_report.recent.size() > 8) fatal_report.recent.pop_front();
    return;
  }
  std::string earlier;
  for (const auto& l : fatal_report.recent) earlier += "  " + l + "\n";
  std::string text = fatal_report.diagnostic ? "Kind: Qt fatal error\nMessage: " + msg.toStdString() +
                                                   "\nEarlier messages:\n" + earlier + "Call stack:\n" + call_stack()
                                             : msg.toStdString() + (earlier.empty() ? "" : "\n" + earlier);
  bool written = false;
  {
    std::ofstream out(fatal_report.file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    written = !out.fail();
    platform::make_private(fatal_report.file, false);
  }
  if (fatal_report.diagnostic)
    std::fprintf(stderr, "%s could not start.\n\nError log:\n%s\n", app::APP_NAME,
                 written ? utf8_path(fatal_report.file).c_str() : "(could not be written)");
  std::_Exit(1);
}

void report_fatal_messages_to(const fs::path& file, bool diagnostic) {
  fatal_report.file = file;
  fatal_report.diagnostic = diagnostic;
  fatal_report.previous = qInstallMessageHandler(on_qt_message);
}

bool has_display() { return platform::has_display(); }

int verify_runtime(int argc, char** argv) {
  fs::path dir = executable_dir();
  // Each probe leaves only the file of its own outcome: a marker left by an earlier run must not
  // pass for this one.
  std::error_code ec;
  fs::remove(dir / "runtime_verified.ok", ec);
  fs::remove(dir / "runtime_failed.txt", ec);
  try {
    // The probe checks that the toolkit's libraries and plugins load; with no display it uses
    // the offscreen platform so that an installer can run it headless.
    if (!has_display() && qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    report_fatal_messages_to(dir / "runtime_failed.txt", false);
    QApplication qapp(argc, argv);
    {
      auto root = std::make_unique<QWidget>();
      root->hide();
      QApplication::processEvents();
    }
    write_file_atomically(dir / "runtime_verified.ok", "Tk runtime OK");
    return 0;
  } catch (const std::exception& e) {
    try {
      write_file_atomically(dir / "runtime_failed.txt", e.what());
    } catch (...) {
    }
    return 1;
  }
}

// `kelvane --backup`, for the system's scheduler: today's backup file as the Backup screen
// writes it, without a display. A failure is recorded as the automatic backups record theirs.
int scheduled_backup() {
  DataPaths paths = DataPaths::from_environment(executable_dir());
  SystemClock clock;
  std::unique_ptr<KeyFileSecretStore> secrets;
  std::unique_ptr<Database> db;
  try {
    paths.prepare_dirs();
    // A restore in the window is waited for: the database and the files are read as one state.
    bool told = false;
    auto hold = backup::DataFolderLock::take(
        paths.root, backup::DataFolderLock::Use::backup,
        [&] {
          if (!told)
            std::fprintf(stderr, "A restore of %s is running; the backup waits for it.\n",
                         utf8_path(paths.root).c_str());
          told = true;
        },
        std::chrono::minutes(30));
    // What a killed restore left is settled first; there is no one to show a box to.
    if (auto recovery = backup::recover_interrupted_restore(paths.root))
      std::fprintf(stderr, "%s\n", recovery->text.c_str());
    tighten_private_tree(paths.root);
    secrets = std::make_unique<KeyFileSecretStore>(KeyFileSecretStore::default_key_file());
    // A desk of a centre server backs up the centre's data; one that cannot reach the server fails
    // rather than backing up this computer's own file in its place.
    if (auto server = load_desk_connection(paths, *secrets))
      db = std::make_unique<Database>(*server, paths.db_path, clock, *secrets, paths.backups_dir);
    else
      db = std::make_unique<Database>(paths.db_path, clock, *secrets, paths.backups_dir);
    backup::remove_abandoned_backup_work(paths.backups_dir);
    platform::PlainCloudFolder cloud;
    fs::path file = backup::create_full_backup(*db, paths, clock, true, cloud);
    std::printf("%s\n", utf8_path(file).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Backup failed: %s\n", e.what());
    if (db) {
      try {
        db->audit("AUTO_BACKUP_FAILED", e.what());
      } catch (...) {
      }
    }
    return 1;
  }
}

std::string describe(const std::exception_ptr& ep) {
  std::string kind = "unknown", message;
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    kind = status == 0 && name ? name : typeid(e).name();
    std::free(name);
    message = e.what();
  } catch (...) {
  }
  return "Kind: " + kind + "\nMessage: " + message + "\nCall stack:\n" + call_stack();
}

}  // namespace

int main(int argc, char** argv) {
  platform::attach_parent_console();
  platform::prepare_font_configuration();
  const CommandLine command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.mode) {
    case CommandLine::Mode::VerifyRuntime: return verify_runtime(argc, argv);
    case CommandLine::Mode::Backup: return scheduled_backup();
    case CommandLine::Mode::MoveToServer:
      return run_move_to_server(command, DataPaths::from_environment(executable_dir()));
    case CommandLine::Mode::ServerSetup:
      return run_server_setup(command, DataPaths::from_environment(executable_dir()));
    case CommandLine::Mode::Version: std::printf("%s %s\n", app::APP_NAME, app::APP_VERSION); return 0;
    case CommandLine::Mode::Help: std::fputs(help_text(app::APP_NAME, app::APP_VERSION).c_str(), stdout); return 0;
    case CommandLine::Mode::Error: std::fprintf(stderr, "kelvane: %s\n", command.error.c_str()); return 2;
    case CommandLine::Mode::Window: break;
  }

  DataPaths paths = DataPaths::from_environment(executable_dir());
  std::unique_ptr<QApplication> qapp;
  try {
    paths.prepare_dirs();
    std::error_code ec;
    fs::remove(paths.root / "startup-error.txt", ec);

    report_fatal_messages_to(paths.root / "startup-error.txt", true);
    qapp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(app::APP_NAME);
    QApplication::setApplicationVersion(app::APP_VERSION);
    // Ties the window to the installed menu entry (its icon in the task bar, on Wayland too).
    QGuiApplication::setDesktopFileName("example.tavro.kelvane");
    app::configure_modern_theme(*qapp);

    // One window per data folder: a second one would keep the database open under a restore of
    // the first and fail its saves afterwards. Held until the process ends.
    platform::FileLock::Refusal refusal;
    auto window_lock = platform::FileLock::try_lock(paths.root / backup::WINDOW_LOCK_FILE,
                                                    platform::FileLock::Mode::exclusive, &refusal);
    if (!window_lock && refusal == platform::FileLock::Refusal::busy) {
      std::string text = std::string(app::APP_NAME) + " is already open on the data folder " + paths.root.string() +
                         ". Use the window that is open; close it before starting the program again.";
      std::fprintf(stderr, "%s\n", text.c_str());
      if (QGuiApplication::platformName() != "offscreen") {
        app::QtPrompter box;
        box.info(QString(app::APP_NAME) + " Is Already Open", QString::fromStdString(text), nullptr);
      }
      return 3;
    }

    SystemClock clock;
    KeyFileSecretStore secrets(KeyFileSecretStore::default_key_file());
    platform::XdgDesktop desktop;
    app::QtSpooler spooler;
    app::QtPrompter prompter;
    // A desk that joined a centre server works on it; one that cannot reach it opens nothing in
    // its place unless the user chooses this computer's own file. Reaching the server comes
    // before the sign-in: a person can only sign in once it answers, and the question offers the
    // way to this computer's file, which the sign-in window does not.
    std::optional<PostgresAddress> server;
    auto start = app::choose_where_to_start(
        paths, secrets,
        [&](const PostgresAddress& address) {
          app::reach_centre_server(address);
          server = address;
        },
        prompter);
    if (start == app::StartOn::quit) return 0;
    app::AppContext context{paths, clock, secrets, prompter, desktop, spooler};
    if (start == app::StartOn::centre_server) {
      // Everyone works as themselves there, signing in first; "Sign Out" comes back to it.
      app::run_server_desk(context, *server, [&](app::App* window) { prompter.set_main_window(window); });
      return 0;
    }
    app::App window(std::move(context));
    prompter.set_main_window(&window);
    window.show();
    QApplication::exec();
    return 0;
  } catch (...) {
    fs::path error_file = paths.root / "startup-error.txt";
    std::string text = describe(std::current_exception());
    std::string not_written;  // why the error log could not be written, when it could not
    // Written whole: an empty or cut-off log would say nothing, or the wrong thing.
    try {
      write_file_atomically(error_file, text);
    } catch (const FileWriteError& e) {
      not_written = e.reason();
    }
    // A start from a terminal (or a data folder that cannot be made, so no log either) must not
    // end in silence.
    if (not_written.empty())
      std::fprintf(stderr, "%s could not start.\n\nError log:\n%s\n", app::APP_NAME, utf8_path(error_file).c_str());
    else
      std::fprintf(stderr, "%s could not start.\nThe error log %s could not be written: %s\n%s", app::APP_NAME,
                   utf8_path(error_file).c_str(), not_written.c_str(), text.c_str());
    // The box needs the toolkit; a failure before it started still gets one when there is a display.
    // No one could see a box on the offscreen platform; it would only hang an unattended run.
    // Windows shows its own message box, which needs no toolkit.
    try {
      QString file = QString::fromStdString(utf8_path(error_file));
      QString body = not_written.empty()
                         ? QString("%1 could not start.\n\nError log:\n%2").arg(app::APP_NAME, file)
                         : QString("%1 could not start.\n\n%2\n\nThe error log %3 could not be written: %4")
                               .arg(app::APP_NAME, QString::fromStdString(text.substr(0, text.find("\nCall stack:"))),
                                    file, QString::fromStdString(not_written));
      QString title = QString(app::APP_NAME) + " - Startup Error";
      bool offscreen =
          qapp ? QGuiApplication::platformName() == "offscreen" : qgetenv("QT_QPA_PLATFORM") == "offscreen";
      if (!offscreen && !platform::system_error_box(title.toStdString(), body.toStdString())) {
        if (!qapp && has_display()) qapp = std::make_unique<QApplication>(argc, argv);
        if (qapp && QGuiApplication::platformName() != "offscreen") {
          app::QtPrompter box;
          box.error(title, body, nullptr);
        }
      }
    } catch (...) {
    }
    return 1;
  }
}
