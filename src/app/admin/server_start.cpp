// The start-up question when the centre server cannot be reached.
#include "app/admin/server_start.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/widgets/prompter.h"
#include "core/desk_connection.h"
#include "core/error.h"
#include "core/server_check.h"

namespace kelvane::app {

namespace {

// Runs `open(address)` on a thread of its own while the event loop goes on, so that the busy
// window paints and answers while libpq waits on the network. Gives back what it threw.
std::exception_ptr attempt(const OpenCentreServer& open, const PostgresAddress& address, QWidget* parent) {
  std::unique_ptr<QProgressDialog> busy;
  if (QApplication::instance()) {
    busy = std::make_unique<QProgressDialog>("Connecting to the centre server…", QString(), 0, 0, parent);
    busy->setWindowTitle("Centre Server");
    busy->setMinimumDuration(400);
    busy->setCancelButton(nullptr);
    busy->setWindowModality(Qt::ApplicationModal);
  }
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      open(address);
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted: delivered once the loop runs, even when the attempt ends before it starts.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return failure;
}

std::string reason_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return connection_failure_reason(e.what());
  } catch (...) {
  }
  return "the server gave no reason.";
}

}  // namespace

StartOn choose_where_to_start(const DataPaths& paths, const platform::SecretStore& secrets,
                              const OpenCentreServer& open, Prompter& prompter, QWidget* parent) {
  for (;;) {
    QString line;
    std::optional<PostgresAddress> address;
    try {
      address = load_desk_connection(paths, secrets);
    } catch (const Error& e) {
      line = QString::fromStdString(e.what());
    }
    if (line.isEmpty()) {
      if (!address) return StartOn::this_computers_file;
      std::exception_ptr failure = attempt(open, *address, parent);
      if (!failure) return StartOn::centre_server;
      line = "The centre server cannot be reached: " + QString::fromStdString(reason_of(failure));
    }
    auto choice = prompter.ask_choice("Centre Server Unreachable", line, {RETRY_CHOICE, LOCAL_FILE_CHOICE}, 0, parent);
    if (!choice) return StartOn::quit;
    if (*choice == LOCAL_FILE_CHOICE) return StartOn::this_computers_file;
  }
}

}  // namespace kelvane::app
