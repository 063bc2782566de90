#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>

#include "../../unit/postgres/centre_server.h"
#include "core/data_paths.h"
#include "core/desk_connection.h"
#include "core/key_file_secret_store.h"
#include "support/test_env.h"

namespace kelvane::testing_server {

// A centre of its own on the run's server (its own database, so that it meets no other test
// program's) and a desk's data folder beside it. The people these tests add have names of their
// own too: roles belong to the whole server.
class DeskCentre : public CentreServer {
 protected:
  explicit DeskCentre(std::string centre) : centre_(std::move(centre)) {}

  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    server = std::make_unique<PostgresConnection>(address(""));
    admin_name = server->one("SELECT session_user::text")->text(0);
    admin = make_centre(centre_, groups);
    paths.prepare_dirs();
  }

  // The centre as this desk keeps it (its user name and no password), read back as at a start.
  PostgresAddress desk_server() {
    PostgresAddress a = address(centre_);
    a.password.clear();
    save_desk_connection(paths, secrets, a);
    return *load_desk_connection(paths, secrets);
  }

  // A person added by the first Manager, with their own password set already.
  PostgresConnection& own_person(const std::string& role, CentreGroup group, const std::string& password) {
    add_person(*admin, {role, "", group, "first-" + password});
    change_own_password(connect_as(role, "first-" + password, centre_), password);
    return connect_as(role, password, centre_);
  }

  std::string centre_;
  test::TempDir dir;
  DataPaths paths = DataPaths::under(dir.path() / "Corvana", test::source_dir());
  KeyFileSecretStore secrets{dir.path() / "keys" / "settings.key"};
};

// Runs the event loop until `window` waits on the server no more (false after `ms`).
template <class Window>
bool wait_for_server(const Window& window, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (window.busy()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QCoreApplication::processEvents();
  return true;
}

}  // namespace kelvane::testing_server
