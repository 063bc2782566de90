/*
 * Signs people in to a PostgreSQL centre through the real sign-in window and checks what the main
 * window then shows, whose connections it holds and what signing out leaves behind. The fixture
 * creates the roles, sign_in_as turns a name and password into a DeskPerson, and window_of opens a
 * main window from that person's address. Connections left over from setup would blur the checks
 * on connected roles, so tests drop them before looking. The last test needs no server and pins
 * the window of a desk without sign-in.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/admin/people_screen.h"
#include "app/admin/server_desk.h"
#include "app/admin/sign_in_window.h"
#include "signed_in_desk.h"
#include "support/gui_harness.h"

using namespace kelvane;
using namespace kelvane::testing_server;

namespace {

// Compared as a whole list, so an extra screen, a missing one or a changed order each fail the
// test.
const QStringList RECEPTION_SCREENS = {"Dashboard",          "Patients",      "New Invoice",      "Invoices & Payments",
                                       "Reports / Delivery", "Tests & Rates", "Universal Support"};

QStringList navigation_of(app::App& window) {
  QStringList labels;
  for (const auto& [label, button] : window.navigation()) labels << label;
  return labels;
}

// Adds the sign-in and main window steps to the centre fixture. A test creates its people first,
// then signs one in, and only then opens a window for them.
class SignedInWindowTest : public DeskCentre {
 protected:
  SignedInWindowTest() : DeskCentre("kelvane_gui_signed_in") {}

  // Signs in through the sign-in window, as the desk does at its start.
  app::DeskPerson sign_in_as(const std::string& user, const std::string& password) {
    // The address comes back from disk without a password, so the one typed below is the only one
    // the window can use.
    app::SignInWindow w(paths, secrets, desk_server(), refused, [] { return std::string("2026-03-14T09:00:00"); });
    w.show();
    w.findChild<QLineEdit*>("signInUser")->setText(QString::fromStdString(user));
    w.findChild<QLineEdit*>("signInPassword")->setText(QString::fromStdString(password));
    w.findChild<QPushButton*>("signInButton")->click();
    // The click only starts the sign-in; the dialog's result means nothing until the window is no
    // longer busy.
    EXPECT_TRUE(wait_for_server(w));
    EXPECT_EQ(w.result(), QDialog::Accepted) << w.findChild<QLabel*>("signInLine")->text().toStdString();
    auto signed_in = w.take_signed_in();
    EXPECT_TRUE(signed_in);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed sign-in is
    // reported by EXPECT_TRUE and an empty person is returned.
    if (!signed_in) return {};
    return {std::move(*signed_in), w.take_person_address()};
  }

  // The main window of the desk as the person who signed in.
  std::unique_ptr<test::GuiHarness> window_of(const app::DeskPerson& person) {
    // Only the address, role name and group are passed on, not the connection made at sign-in, so
    // the main window has to open its own.
    return std::make_unique<test::GuiHarness>([&](app::AppContext& ctx) {
      ctx.server = person.address;
      ctx.person = app::AppContext::Person{person.signed_in.role_name, person.signed_in.group};
    });
  }

  // The centre's defaults, filled in when its first Manager (the role that set it up) opened it.
  void opened_by_first_manager() {
    // The database is a local and closes on return, so the first Manager's role does not linger
    // among the connected roles.
    FixedClock clock{"2026-03-14T08:00:00"};
    Database first(address(centre_), paths.db_path, clock, secrets, paths.backups_dir);
  }

  // The roles connected to this centre now, as the server sees them.
  std::vector<std::string> connected_roles() {
    std::vector<std::string> roles;
    // The admin connection that asks is left out by its own pid, and DISTINCT makes the answer
    // independent of how many connections a role holds.
    for (const auto& row : admin->q("SELECT DISTINCT usename::text FROM pg_stat_activity WHERE datname = ? "
                                    "AND pid <> pg_backend_pid() ORDER BY 1",
                                    {centre_}))
      roles.push_back(row.text(0));
    return roles;
  }

  // Handed to each sign-in window a test opens, and kept by the fixture because those windows are
  // gone when sign_in_as returns.
  std::vector<RefusedSignIn> refused;
};

}  // namespace

TEST_F(SignedInWindowTest, AReceptionPersonsWindowWorksAsThemAndLeavesOutTheManagersScreens) {
  opened_by_first_manager();
  own_person("gui_si_desk", CentreGroup::reception, "Desk-Pass-1");
  auto person = sign_in_as("gui_si_desk", "Desk-Pass-1");
  ASSERT_EQ(person.address.user, "gui_si_desk");
  EXPECT_EQ(person.address.password, "Desk-Pass-1");
  // Not asked to remember: nothing of the password is on disk.
  EXPECT_FALSE(std::filesystem::exists(desk_password_file(paths)));
  // Closes the sign-in's connection and lets go of those made during setup, so that the roles
  // counted at the end come from the window alone.
  person.signed_in.connection.reset();
  people.clear();

  auto h = window_of(person);
  EXPECT_EQ(navigation_of(h->app()), RECEPTION_SCREENS);
  EXPECT_EQ(h->app().screen_title(), "Dashboard");
  EXPECT_TRUE(h->app().findChild<QPushButton*>("signOut"));
  EXPECT_EQ(h->app().findChild<QLabel*>("signedInPerson")->text(), "gui_si_desk (Reception)");
  // The window and its readers are the person's connections, nobody else's.
  EXPECT_EQ(connected_roles(), std::vector<std::string>{"gui_si_desk"});
}

TEST_F(SignedInWindowTest, AManagerSeesEveryScreenAndThePeopleOfTheCentre) {
  own_person("gui_si_boss", CentreGroup::manager, "Boss-Pass-1");
  own_person("gui_si_front", CentreGroup::reception, "Front-Pass-1");
  auto person = sign_in_as("gui_si_boss", "Boss-Pass-1");
  person.signed_in.connection.reset();
  people.clear();
  auto h = window_of(person);

  QStringList shown = navigation_of(h->app());
  // A desk without a signed-in person gives the reference list, so a screen added to the program
  // later needs no change here. The Manager must see the same screens in the same order, with
  // People added last.
  test::GuiHarness single_desk;
  QStringList every = navigation_of(single_desk.app());
  EXPECT_FALSE(every.contains("People"));
  EXPECT_EQ(shown, every + QStringList{"People"});

  QTest::mouseClick(h->app().nav_button("People"), Qt::LeftButton);
  h->settle();
  EXPECT_EQ(h->app().screen_title(), "People");
  auto* screen = h->app().content_area()->findChild<app::PeopleScreen*>();
  ASSERT_TRUE(screen);
  // The people are read from the server after the screen opens, so the list is complete only once
  // the screen stops waiting.
  ASSERT_TRUE(wait_for_server(*screen));
  std::vector<std::string> names;
  for (const auto& p : screen->people()) names.push_back(p.role_name);
  // Looks for one known name instead of comparing the full list, which may hold other people of
  // the centre.
  EXPECT_NE(std::find(names.begin(), names.end(), "gui_si_front"), names.end()) << screen->line().toStdString();
  EXPECT_EQ(connected_roles(), std::vector<std::string>{"gui_si_boss"});
}

TEST_F(SignedInWindowTest, SignOutClosesTheWindowAndSaysSo) {
  opened_by_first_manager();
  own_person("gui_si_leave", CentreGroup::reception, "Leave-Pass-1");
  auto person = sign_in_as("gui_si_leave", "Leave-Pass-1");
  person.signed_in.connection.reset();
  auto h = window_of(person);
  // Visible and not signed out before the click, so the opposite values afterwards can only come
  // from it.
  ASSERT_TRUE(h->app().isVisible());
  EXPECT_FALSE(h->app().signed_out());
  QTest::mouseClick(h->app().findChild<QPushButton*>("signOut"), Qt::LeftButton);
  h->settle();
  EXPECT_TRUE(h->app().signed_out());
  EXPECT_FALSE(h->app().isVisible());
}

TEST_F(SignedInWindowTest, SignOutReturnsToTheSignInWindowAndTheNextPersonGetsAWindowOfTheirOwn) {
  own_person("gui_si_first", CentreGroup::manager, "First-Pass-1");
  own_person("gui_si_second", CentreGroup::reception, "Second-Pass-1");
  // The fixture's own connections for both people must go, or the second window's check would
  // still find gui_si_first connected.
  people.clear();
  test::GuiHarness base;  // the desk's services; its own window stays aside
  base.app().hide();
  app::AppContext desk{paths, base.clock, secrets, base.prompter, base.desktop, base.spooler};
  desk.background_tasks = false;

  // What the person at the desk does, each time the program shows them something.
  const std::vector<std::pair<std::string, std::string>> at_desk = {{"gui_si_first", "First-Pass-1"},
                                                                    {"gui_si_second", "Second-Pass-1"}};
  // Index of the next person in at_desk; when it reaches 2, the next sign-in window is rejected
  // and the desk's loop ends.
  size_t sign_ins = 0;
  std::vector<QStringList> windows;
  std::vector<std::vector<std::string>> connected;
  // run_server_desk does not return until the desk is finished, so a timer firing inside its event
  // loop has to play the user.
  QTimer desk_user;
  desk_user.setInterval(20);
  QObject::connect(&desk_user, &QTimer::timeout, [&] {
    for (auto* w : QApplication::topLevelWidgets()) {
      auto* sign_in = qobject_cast<app::SignInWindow*>(w);
      // A busy window is still waiting for the server's answer; filling it in again would submit a
      // second person over the first.
      if (!sign_in || !sign_in->isVisible() || sign_in->busy()) continue;
      if (sign_ins == at_desk.size()) return sign_in->reject();  // nobody else: the program ends
      sign_in->findChild<QLineEdit*>("signInUser")->setText(QString::fromStdString(at_desk[sign_ins].first));
      sign_in->findChild<QLineEdit*>("signInPassword")->setText(QString::fromStdString(at_desk[sign_ins].second));
      // Moved on before the click, so that a tick arriving while the click is handled cannot enter
      // the same person again.
      ++sign_ins;
      sign_in->findChild<QPushButton*>("signInButton")->click();
    }
  });
  desk_user.start();
  app::run_server_desk(desk, desk_server(), [&](app::App* window) {
    if (!window) return;
    // Copied while the window exists; the checks run after run_server_desk has returned and the
    // windows are gone.
    windows.push_back(navigation_of(*window));
    connected.push_back(connected_roles());
    // Signed out once the window has shown its first screen.
    QTimer::singleShot(0, window, [window] { window->findChild<QPushButton*>("signOut")->click(); });
  });

  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0].contains("People"));
  EXPECT_EQ(windows[1], RECEPTION_SCREENS);
  EXPECT_EQ(connected[1], std::vector<std::string>{"gui_si_second"}) << "the first person's connections are gone";
  // Both sign-outs are recorded, each by the server's name for the person.
  auto out = admin->q("SELECT user_name FROM audit WHERE action = ? ORDER BY id", {USER_SIGNED_OUT});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text(0), "gui_si_first");
  EXPECT_EQ(out[1].text(0), "gui_si_second");
}

TEST_F(SignedInWindowTest, TheServerIsReachedWithoutTheSignedInPersonsPassword) {
  own_person("gui_si_kept", CentreGroup::reception, "Kept-Pass-1");
  // Reaching the server is judged apart from signing in: a missing or outdated password must not
  // throw, while an unreachable server must.
  PostgresAddress kept = desk_server();  // no password kept
  kept.user = "gui_si_kept";
  EXPECT_NO_THROW(app::reach_centre_server(kept));
  kept.password = "an-old-password";  // one kept before and changed since
  EXPECT_NO_THROW(app::reach_centre_server(kept));
  PostgresAddress closed = kept;
  // A later setting in a conninfo string overrides an earlier one, so only the port changes and
  // the failure is one of connecting.
  closed.conninfo += " port=1";
  EXPECT_THROW(app::reach_centre_server(closed), PostgresError);
}

// A plain TEST without the centre fixture, so it also runs where no PostgreSQL server is
// available.
TEST(SingleDeskWindow, HasNoSignInNorPeople) {
  test::GuiHarness h;
  EXPECT_FALSE(h.app().findChild<QPushButton*>("signOut"));
  EXPECT_FALSE(h.app().findChild<QLabel*>("signedInPerson"));
  QStringList shown = navigation_of(h.app());
  EXPECT_FALSE(shown.contains("People"));
  for (const char* manager_screen : {"Profit & Loss", "Expenses", "Inventory", "Backup", "Center Settings"})
    EXPECT_TRUE(shown.contains(manager_screen)) << manager_screen;
}
