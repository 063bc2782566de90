#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/admin/server_start.h"
#include "core/desk_connection.h"
#include "core/postgres_connection.h"
#include "support/gui_harness.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace kelvane;
using kelvane::test::GuiHarness;
namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer. Callers therefore treat unset and empty alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The run's server (scripts/services/postgres.sh); under the test services a missing one fails.
#define REQUIRE_SERVER()                                                                             \
  do {                                                                                               \
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {                                                   \
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL"; \
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";                           \
    }                                                                                                \
  } while (0)

// The test server's port, from the connection string the services give.
std::string server_port() {
  // A string such as "host=localhost port=5433" gives "5433"; without a port key the result is
  // empty.
  for (const auto& [key, value] : parse_conninfo(env("KELVANE_TEST_PG_CONNINFO")))
    if (key == "port") return value;
  return {};
}

// Looks the field up by object name in the current content area on every call, so no pointer is
// held across a change of screen. The settings screen must be open: findChild gives null for a
// name it cannot find.
QLineEdit* edit(GuiHarness& h, const char* name) { return h.app().content_area()->findChild<QLineEdit*>(name); }
QString result_line(GuiHarness& h) { return h.app().content_area()->findChild<QLabel*>("serverTestResult")->text(); }

// Leaves the CA file field as it was, so tests that depend on it set it separately.
void fill(GuiHarness& h, const std::string& host, const std::string& port, const std::string& password) {
  edit(h, "serverHost")->setText(QString::fromStdString(host));
  edit(h, "serverPort")->setText(QString::fromStdString(port));
  edit(h, "serverDatabase")->setText("kelvane_test");
  edit(h, "serverUser")->setText("kelvane_test");
  edit(h, "serverPassword")->setText(QString::fromStdString(password));
}

PostgresAddress test_server(const std::string& port) {
  return address_from_form(
      {"localhost", port, "kelvane_test", "kelvane_test", env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")});
}

}  // namespace

TEST(CentreServerSection, TestConnectionThenSaveForTheNextStart) {
  // Stands first because a skip or failure returns from the test body, here before any window is
  // built.
  REQUIRE_SERVER();
  GuiHarness h;
  h.app().settings();
  // An assertion rather than an expectation: the following lines dereference this pointer.
  ASSERT_TRUE(edit(h, "serverHost"));
  EXPECT_EQ(edit(h, "serverHost")->text(), "");
  EXPECT_EQ(edit(h, "serverPassword")->echoMode(), QLineEdit::Password);

  // A server on another computer is not reached without a certificate to check.
  fill(h, "db.centre.example", "5432", "x");
  // The refusal comes as a message box straight from the click, so there is no network work to
  // wait for. The size is asserted before the first box is indexed.
  h.click("Test Connection");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_TRUE(h.prompter.boxes()[0].text.contains("CA file")) << h.prompter.boxes()[0].text.toStdString();
  // Empties the recorded boxes so that later counts cover only what follows.
  h.prompter.forget();

  // The file answer is queued before the click that asks for it.
  h.prompter.file(QString::fromStdString(env("KELVANE_TEST_PG_CA")));
  h.click("Choose CA File");
  EXPECT_EQ(edit(h, "serverCaFile")->text().toStdString(), env("KELVANE_TEST_PG_CA"));

  const std::string password = env("KELVANE_TEST_PG_PASSWORD");
  struct Case {
    std::string host, port, password, ca_file;
    QString line;
  };
  // The later cases each change one input of the first, working one, so the message can be put
  // down to that input. Lines are matched by their beginning: "Connected to PostgreSQL 15."
  // accepts whatever minor version follows.
  const std::vector<Case> cases = {
      {"localhost", server_port(), password, env("KELVANE_TEST_PG_CA"), "Connected to PostgreSQL 15."},
      {"localhost", server_port(), password + "x", env("KELVANE_TEST_PG_CA"),
       "Cannot connect: wrong user name or password."},
      {"localhost", server_port(), password, env("KELVANE_TEST_PG_OTHER_CA"),
       "Cannot connect: the server's certificate is not trusted"},
      {"localhost", "1", password, env("KELVANE_TEST_PG_CA"),
       "Cannot connect: nothing answers at that server and port"},
      {"no-such-host.invalid", server_port(), password, env("KELVANE_TEST_PG_CA"),
       "Cannot connect: unknown server: no computer is called \"no-such-host.invalid\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    fill(h, c.host, c.port, c.password);
    edit(h, "serverCaFile")->setText(QString::fromStdString(c.ca_file));
    h.click("Test Connection");
    // The result line holds the outcome only once the network thread has finished.
    ASSERT_TRUE(h.wait_for_network());
    EXPECT_TRUE(result_line(h).startsWith(c.line)) << result_line(h).toStdString();
    // Holds for the wrong-password case too, since password + "x" still contains the real
    // password.
    EXPECT_FALSE(result_line(h).contains(QString::fromStdString(password)));
  }
  EXPECT_TRUE(h.prompter.boxes().empty());

  // Testing wrote nothing; saving does.
  EXPECT_FALSE(fs::exists(desk_connection_file(h.paths)));
  fill(h, "localhost", server_port(), password);
  edit(h, "serverCaFile")->setText(QString::fromStdString(env("KELVANE_TEST_PG_CA")));
  h.click("Save Server Connection");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].text, "This desk works on the centre server from the next start of the program.");
  h.prompter.forget();

  std::string file = test::read_file(desk_connection_file(h.paths));
  // Neither file may hold the password as plain text, yet loading with the same secret store below
  // must give it back unchanged.
  EXPECT_EQ(file.find(password), std::string::npos);
  EXPECT_EQ(test::read_file(desk_password_file(h.paths)).find(password), std::string::npos);
  auto kept = load_desk_connection(h.paths, h.secrets);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->conninfo, "host=localhost port=" + server_port() + " dbname=kelvane_test user=kelvane_test");
  EXPECT_EQ(kept->password, password);
  EXPECT_EQ(kept->ca_file, env("KELVANE_TEST_PG_CA"));
  EXPECT_NO_THROW(PostgresConnection{*kept});

  // The screen shows what is kept; an empty Server goes back to this computer's file.
  h.app().universal_support();
  // Leaving the screen and returning makes the form show the kept connection rather than the text
  // typed earlier.
  h.app().settings();
  EXPECT_EQ(edit(h, "serverHost")->text(), "localhost");
  EXPECT_EQ(edit(h, "serverPassword")->text().toStdString(), password);
  // Only the host is emptied; the other fields stay filled, and both files must still go.
  edit(h, "serverHost")->setText("");
  h.click("Save Server Connection");
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].text,
            "This desk works on this computer's own file from the next start of the program.");
  EXPECT_FALSE(fs::exists(desk_connection_file(h.paths)));
  EXPECT_FALSE(fs::exists(desk_password_file(h.paths)));
}

TEST(CentreServerSection, ADamagedConnectionFileIsSaidAndTheFormStartsEmpty) {
  GuiHarness h;
  // Written before the settings screen opens, because the form reads the file at that moment.
  test::write_file(desk_connection_file(h.paths), "[database]\nhost=db\n");
  h.app().settings();
  EXPECT_EQ(edit(h, "serverHost")->text(), "");
  EXPECT_TRUE(result_line(h).contains("is damaged or is not this program's")) << result_line(h).toStdString();
}

#ifndef _WIN32
// A server that takes the connection and never answers: the check waits for libpq's time-out on the
// network thread while the window goes on.
TEST(CentreServerSection, AServerThatNeverAnswersIsWaitedForOffTheWindow) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, which asks the system for any free port; getsockname
  // below reads back the one it chose.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Listening is enough for the system to complete the TCP handshake without an accept call. The
  // client thus connects and then waits for a reply that never comes.
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);

  GuiHarness h;
  h.app().settings();
  fill(h, "127.0.0.1", std::to_string(ntohs(at.sin_port)), "pw");
  h.click("Test Connection");
  EXPECT_TRUE(h.app().network_running("centre-server-test"));
  EXPECT_EQ(result_line(h), "Connecting…");
  // The limit has to outlast the connection time-out, or the wait would give up first.
  ASSERT_TRUE(h.wait_for_network(30000));
  EXPECT_EQ(result_line(h), "Cannot connect: the server did not answer in time.");
  // Closed only after the check has ended; closing sooner would break the connection and give a
  // different message from the time-out.
  close(listener);
}
#endif

// ---- the start-up question ----

struct StartDesk {
  // Declared first because paths and secrets are built from it; members are destroyed in reverse
  // order, so the directory also outlives them.
  test::TempDir dir;
  DataPaths paths = DataPaths::under(dir.path() / "Corvana", test::source_dir());
  KeyFileSecretStore secrets{dir.path() / "keys" / "settings.key"};
  test::ScriptedPrompter prompter;
  int attempts = 0;
  StartDesk() { paths.prepare_dirs(); }
  ~StartDesk() {
    // ADD_FAILURE records a fault without returning, so the loop reports all of them, and a
    // mismatch between script and questions fails the test that caused it.
    for (const auto& fault : prompter.script_faults()) ADD_FAILURE() << fault.toStdString();
  }
  app::StartOn start(const std::function<void(const PostgresAddress&)>& open) {
    return app::choose_where_to_start(
        paths, secrets,
        [&](const PostgresAddress& a) {
          // Counted before the open function runs, so that function sees 1 during the first
          // attempt.
          ++attempts;
          open(a);
        },
        prompter);
  }
};

TEST(ServerStart, WithoutAConnectionTheDeskOpensItsOwnFileUnasked) {
  StartDesk d;
  EXPECT_EQ(d.start([](const PostgresAddress&) { FAIL() << "no server to try"; }), app::StartOn::this_computers_file);
  EXPECT_EQ(d.attempts, 0);
  EXPECT_TRUE(d.prompter.shown.empty());
}

TEST(ServerStart, AnUnreachableServerIsSaidAndRetriedOrLeftForTheFile) {
  StartDesk d;
  save_desk_connection(d.paths, d.secrets, {"host=db.centre.example port=5432", "pw", "/ca.pem"});
  // Builds an open function that throws until the given attempt. With 3, attempts 1 and 2 throw
  // and the third returns, which makes two questions. The number is captured by value because the
  // parameter is gone by the time the inner function runs.
  auto fails_until = [&](int good_attempt) {
    return [&d, good_attempt](const PostgresAddress& a) {
      EXPECT_EQ(a.password, "pw");
      EXPECT_EQ(a.ca_file, "/ca.pem");
      if (d.attempts < good_attempt)
        throw PostgresError("Cannot connect to the centre server: timeout expired", "08006");
    };
  };

  d.prompter.choice(QString(app::RETRY_CHOICE));
  d.prompter.choice(QString(app::RETRY_CHOICE));
  EXPECT_EQ(d.start(fails_until(3)), app::StartOn::centre_server);
  EXPECT_EQ(d.attempts, 3);
  ASSERT_EQ(d.prompter.shown.size(), 2u);
  EXPECT_EQ(d.prompter.shown[0].title, "Centre Server Unreachable");
  EXPECT_EQ(d.prompter.shown[0].text, "The centre server cannot be reached: the server did not answer in time.");
  EXPECT_EQ(d.prompter.last_options, (QStringList{app::RETRY_CHOICE, app::LOCAL_FILE_CHOICE}));

  d.attempts = 0;
  d.prompter.choice(QString(app::LOCAL_FILE_CHOICE));
  EXPECT_EQ(d.start(fails_until(99)), app::StartOn::this_computers_file);
  EXPECT_EQ(d.attempts, 1);

  d.attempts = 0;
  d.prompter.choice(std::nullopt);  // the question closed: nothing opens
  EXPECT_EQ(d.start(fails_until(99)), app::StartOn::quit);

  // A connection file that cannot be read is asked about the same way, before any attempt.
  test::write_file(desk_connection_file(d.paths), "garbage\n");
  d.attempts = 0;
  d.prompter.forget();
  d.prompter.choice(QString(app::LOCAL_FILE_CHOICE));
  // fails_until(0) would never throw, so trying the server would end in centre_server; the
  // local-file result and the zero count show it was not tried.
  EXPECT_EQ(d.start(fails_until(0)), app::StartOn::this_computers_file);
  EXPECT_EQ(d.attempts, 0);
  EXPECT_TRUE(d.prompter.shown[0].text.contains("is damaged or is not this program's"));
}

TEST(ServerStart, TheEventLoopGoesOnWhileTheServerIsTried) {
  StartDesk d;
  save_desk_connection(d.paths, d.secrets, {"host=localhost", "", ""});
  // Atomic because the timer sets it on the event loop's thread while the open function polls it
  // from another. If the open function ran on the loop's own thread, its sleeping would keep the
  // timer from firing.
  std::atomic<bool> ticked{false};
  QTimer::singleShot(50, [&] { ticked = true; });
  auto waits_for_a_tick = [&](const PostgresAddress&) {
    // Gives up after 1000 waits of 5 ms, about five seconds, so a blocked loop ends in an error
    // rather than a hang.
    for (int i = 0; i < 1000 && !ticked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ticked) throw Error("the window's timers did not run while the server was tried");
  };
  EXPECT_EQ(d.start(waits_for_a_tick), app::StartOn::centre_server);
}

TEST(ServerStart, TheRealServerOpensAndAWrongPortIsSaid) {
  REQUIRE_SERVER();
  StartDesk d;
  auto connect = [](const PostgresAddress& a) { PostgresConnection connection(a); };
  save_desk_connection(d.paths, d.secrets, test_server(server_port()));
  EXPECT_EQ(d.start(connect), app::StartOn::centre_server);
  EXPECT_TRUE(d.prompter.shown.empty());

  // Without a password kept here, libpq's password file answers, as for every libpq program.
  std::string escaped;
  // Colons separate the fields of a password file, so a colon or backslash inside the password
  // needs a backslash before it: a:b becomes a\:b.
  for (char c : env("KELVANE_TEST_PG_PASSWORD")) {
    if (c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  fs::path pgpass = d.dir.path() / "pgpass";
  test::write_file(pgpass, "localhost:" + server_port() + ":kelvane_test:kelvane_test:" + escaped + "\n");
  // On Unix, libpq ignores a password file that group or others can access.
  fs::permissions(pgpass, fs::perms::owner_read | fs::perms::owner_write);
  PostgresAddress without_password = test_server(server_port());
  without_password.password.clear();
  without_password.conninfo += " passfile=" + conninfo_value(pgpass.string());
  save_desk_connection(d.paths, d.secrets, without_password);
  // The first save kept a password; saving again with an empty one must leave no password file
  // behind, so the connection below can only get it through passfile.
  EXPECT_FALSE(fs::exists(desk_password_file(d.paths)));
  EXPECT_EQ(d.start(connect), app::StartOn::centre_server);
  EXPECT_TRUE(d.prompter.shown.empty());

  save_desk_connection(d.paths, d.secrets, test_server("1"));
  d.prompter.choice(QString(app::LOCAL_FILE_CHOICE));
  EXPECT_EQ(d.start(connect), app::StartOn::this_computers_file);
  ASSERT_EQ(d.prompter.shown.size(), 1u);
  EXPECT_EQ(d.prompter.shown[0].text,
            "The centre server cannot be reached: nothing answers at that server and port (is the server running?).");
}
