/*
 * Runs the sign-in window against a centre server: people are made over the admin connection,
 * typed into the window's fields, and the outcome is read from its line, its dialog result and the
 * connection it hands over. The windows of a test share the fixture's paths, secrets and list of
 * refusals, so what one window keeps or was refused is there for the next. The server is asked in
 * the background, so results are read only after a wait.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/admin/sign_in_window.h"
#include "signed_in_desk.h"

using namespace kelvane;
using namespace kelvane::testing_server;
namespace fs = std::filesystem;

namespace {

std::string value_in(const PostgresAddress& a, const std::string& key) {
  std::string value;
  // A key given twice yields its last value and an absent key an empty string.
  for (const auto& [k, v] : parse_conninfo(a.conninfo))
    if (k == key) value = v;
  return value;
}

class SignInWindowTest : public DeskCentre {
 protected:
  SignInWindowTest() : DeskCentre("kelvane_gui_sign_in") {}

  std::unique_ptr<app::SignInWindow> window(const PostgresAddress& at) {
    // The clock is fixed, so a time the window takes from it does not depend on the run.
    auto w = std::make_unique<app::SignInWindow>(paths, secrets, at, refused,
                                                 [] { return std::string("2026-03-14T09:00:00"); });
    w->show();
    return w;
  }
  template <class T = QLineEdit>
  static T* part(app::SignInWindow& w, const char* name) {
    return w.findChild<T*>(name);
  }
  // Types and signs in; the line the window shows then.
  static QString attempt(app::SignInWindow& w, const std::string& user, const std::string& password,
                         bool remember = false) {
    part(w, "signInUser")->setText(QString::fromStdString(user));
    part(w, "signInPassword")->setText(QString::fromStdString(password));
    part<QCheckBox>(w, "signInRemember")->setChecked(remember);
    part<QPushButton>(w, "signInButton")->click();
    // The window must be busy straight after the click, so this helper suits only input that the
    // window sends on to the server, not input it turns down by itself.
    EXPECT_TRUE(w.busy());  // the window goes on while the server is asked
    EXPECT_TRUE(wait_for_server(w));
    return part<QLabel>(w, "signInLine")->text();
  }
  // True only while the field and the window around it are both shown.
  static bool asks_new_password(app::SignInWindow& w) { return part(w, "signInNewPassword")->isVisible(); }

  // Outlives each window: refusals gather here over several windows until a sign-in succeeds and
  // they are written to the audit.
  std::vector<RefusedSignIn> refused;
};

}  // namespace

TEST_F(SignInWindowTest, APersonSignsInAndEveryRefusalIsOneLineInTheWindowThatStays) {
  own_person("gui_desk", CentreGroup::reception, "Desk-Pass-1");
  own_person("gui_off", CentreGroup::reception, "Off-Pass-1");
  set_enabled(*admin, "gui_off", false);
  // A role of the server that is none of this centre's people.
  admin->exec_script("DROP ROLE IF EXISTS gui_stranger");
  // Roles belong to the whole PostgreSQL server, not to one database, so one left by an earlier
  // run would make this CREATE fail. That is why it is dropped first, and again at the end of the
  // test.
  admin->exec_script("CREATE ROLE gui_stranger LOGIN PASSWORD " + std::string("'") +
                     admin->password_verifier("gui_stranger", "Stranger-Pass-1") + "'");

  const PostgresAddress at = desk_server();
  PostgresAddress closed = at;
  // libpq takes the last value of a repeated key, so this port replaces the one already in the
  // address while the rest stays the same.
  closed.conninfo += " port=1";
  struct Case {
    const char* what;
    PostgresAddress server;
    std::string user, password;
    QString line;
  };
  const std::vector<Case> cases{
      {"wrong password", at, "gui_desk", "Desk-Pass-2", "The user name or the password is wrong."},
      {"disabled", at, "gui_off", "Off-Pass-1", "The user \"gui_off\" is disabled. A Manager can enable it again."},
      {"not of this centre", at, "gui_stranger", "Stranger-Pass-1",
       "The user \"gui_stranger\" is not one of the people of this centre."},
      {"unreachable", closed, "gui_desk", "Desk-Pass-1",
       "The centre server cannot be reached. Nothing answers at that server and port (is the server running?)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new window, so a line left by the case before cannot pass for this one's.
    auto w = window(c.server);
    EXPECT_EQ(attempt(*w, c.user, c.password), c.line);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->take_signed_in());
    EXPECT_TRUE(part<QPushButton>(*w, "signInButton")->isEnabled());  // for another try
  }
  EXPECT_EQ(refused.size(), 3u);  // the server's refusals, not the one no server made

  auto w = window(at);
  EXPECT_EQ(part<QLabel>(*w, "signInServer")->text(),
            "Centre server: localhost:" + QString::fromStdString(value_in(at, "port")) + " / kelvane_gui_sign_in");
  EXPECT_EQ(part(*w, "signInPassword")->echoMode(), QLineEdit::Password);
  attempt(*w, "gui_desk", "Desk-Pass-1");
  EXPECT_EQ(w->result(), QDialog::Accepted);
  auto in = w->take_signed_in();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->role_name, "gui_desk");
  EXPECT_EQ(in->group, CentreGroup::reception);
  // session_user is the role that logged in and SET ROLE does not change it, so this shows whose
  // connection was handed over.
  EXPECT_EQ(in->connection->one("SELECT session_user::text")->text(0), "gui_desk");
  // The refusals went to the audit with the sign-in.
  EXPECT_TRUE(refused.empty());
  // Four attempts failed but three rows are expected: the unreachable server refused nobody.
  EXPECT_EQ(admin->one("SELECT count(*) FROM audit WHERE action = ?", {SIGN_IN_REFUSED})->integer(0), 3);
  admin->exec_script("DROP ROLE gui_stranger");
}

TEST_F(SignInWindowTest, AFirstPasswordIsChangedBeforeGoingOn) {
  // Added with a first password that still has to be changed, unlike the people from own_person,
  // who sign in above without being asked for a new one.
  add_person(*admin, {"gui_new", "New Desk", CentreGroup::reception, "First-Pass-1"});
  auto w = window(desk_server());
  attempt(*w, "gui_new", "First-Pass-1");
  ASSERT_TRUE(asks_new_password(*w));
  // The first password was right, yet the dialog must not be accepted until it has been replaced.
  EXPECT_NE(w->result(), QDialog::Accepted);

  part(*w, "signInNewPassword")->setText("Own-Pass-1");
  part(*w, "signInNewAgain")->setText("Own-Pass-2");
  part<QPushButton>(*w, "signInChangeButton")->click();
  EXPECT_FALSE(w->busy());  // told at once, the server not asked
  EXPECT_EQ(part<QLabel>(*w, "signInLine")->text(),
            "The two new passwords are not the same. Type the new password twice.");
  EXPECT_TRUE(asks_new_password(*w));

  // The é is two bytes in UTF-8, so the change here and the sign-in further down must encode the
  // password alike or the new one would be refused.
  part(*w, "signInNewPassword")->setText("Own-Pass-é-1");
  part(*w, "signInNewAgain")->setText("Own-Pass-é-1");
  part<QPushButton>(*w, "signInChangeButton")->click();
  ASSERT_TRUE(wait_for_server(*w));
  EXPECT_EQ(w->result(), QDialog::Accepted) << part<QLabel>(*w, "signInLine")->text().toStdString();
  auto in = w->take_signed_in();
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->must_change_password);
  // Asked on the new connection as well, so the mark is gone on the server and not only in the
  // window's result.
  EXPECT_FALSE(must_change_password(*in->connection));

  // The next sign-in takes the new password and asks for nothing more; the first one is gone.
  auto again = window(desk_server());
  // Both tries use one window, which also shows that a refusal does not spoil the next sign-in.
  EXPECT_EQ(attempt(*again, "gui_new", "First-Pass-1"), "The user name or the password is wrong.");
  attempt(*again, "gui_new", "Own-Pass-é-1");
  EXPECT_EQ(again->result(), QDialog::Accepted);
  EXPECT_FALSE(asks_new_password(*again));
}

TEST_F(SignInWindowTest, RememberKeepsThePasswordSealedAndUntickedKeepsNothing) {
  // The quote and the semicolon must come back unchanged from the kept password, which the
  // comparison after loading checks.
  own_person("gui_kept", CentreGroup::manager, "Kept-Pass-'1;");
  {
    auto w = window(desk_server());
    attempt(*w, "gui_kept", "Kept-Pass-'1;", true);
    ASSERT_EQ(w->result(), QDialog::Accepted);
  }
  auto kept = load_desk_connection(paths, secrets);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->password, "Kept-Pass-'1;");
  // Looks for the readable start of the password in both files; npos means that neither holds it
  // as plain text.
  EXPECT_EQ(test::read_file(desk_password_file(paths)).find("Kept-Pass"), std::string::npos);
  EXPECT_EQ(test::read_file(desk_connection_file(paths)).find("Kept-Pass"), std::string::npos);
  {
    // The next start finds both filled in and signs in with them.
    auto w = window(*kept);
    EXPECT_EQ(part(*w, "signInUser")->text(), "gui_kept");
    EXPECT_EQ(part(*w, "signInPassword")->text(), "Kept-Pass-'1;");
    EXPECT_TRUE(part<QCheckBox>(*w, "signInRemember")->isChecked());
    part<QPushButton>(*w, "signInButton")->click();
    ASSERT_TRUE(wait_for_server(*w));
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(w->take_signed_in()->group, CentreGroup::manager);
  }
  {
    // Unticked: the kept password goes, and this one is not kept either.
    auto w = window(*load_desk_connection(paths, secrets));
    attempt(*w, "gui_kept", "Kept-Pass-'1;", false);
    ASSERT_EQ(w->result(), QDialog::Accepted);
  }
  EXPECT_FALSE(fs::exists(desk_password_file(paths)));
  EXPECT_EQ(load_desk_connection(paths, secrets)->password, "");
  auto w = window(*load_desk_connection(paths, secrets));
  // Only the password was dropped: the user name is still filled in for the next sign-in.
  EXPECT_EQ(part(*w, "signInUser")->text(), "gui_kept");
  EXPECT_EQ(part(*w, "signInPassword")->text(), "");
  EXPECT_FALSE(part<QCheckBox>(*w, "signInRemember")->isChecked());
}

TEST_F(SignInWindowTest, ClosingTheWindowQuitsWithNothingOpened) {
  own_person("gui_quit", CentreGroup::reception, "Quit-Pass-1");
  // sign_in_at_desk does not return until its dialog closes, so the closing is queued first. The
  // timer fires once the dialog's event loop runs, when the dialog is the active modal widget.
  QTimer::singleShot(0, [] {
    if (auto* w = qobject_cast<app::SignInWindow*>(QApplication::activeModalWidget())) w->reject();
  });
  EXPECT_FALSE(app::sign_in_at_desk(paths, secrets, desk_server(), refused));

  // Closed while the server is being asked: the window goes at once, and what the attempt brings
  // is dropped, the connection with it.
  const char* sessions = "SELECT count(*) FROM pg_stat_activity WHERE usename = 'gui_quit'";
  // own_person may hold a session of its own for this user, so the count is compared with this
  // start value and not with zero.
  const auto before = admin->one(sessions)->integer(0);
  auto w = window(desk_server());
  part(*w, "signInUser")->setText("gui_quit");
  part(*w, "signInPassword")->setText("Quit-Pass-1");
  part<QPushButton>(*w, "signInButton")->click();
  // The attempt has to be still running here, or the reject below would not test closing in the
  // middle of one.
  ASSERT_TRUE(w->busy());
  w->reject();
  EXPECT_FALSE(w->isVisible());
  ASSERT_TRUE(wait_for_server(*w));
  // The password was right, so the late answer is a success; it must not turn the rejected dialog
  // into an accepted one.
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_FALSE(w->take_signed_in());
  // The server ends a session a moment after the desk closes it.
  for (int i = 0; i < 250 && admin->one(sessions)->integer(0) != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop stops after 250 waits of 20 ms, about 5 seconds, so a session that stays open fails
  // here instead of hanging the test.
  EXPECT_EQ(admin->one(sessions)->integer(0), before);
}
