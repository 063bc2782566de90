/*
 * Drives the people window through its named widgets and checks what comes of it in the window's
 * own list and line and, over the separate admin connection, in the database. The fixture opens
 * the window on the connection of a person of a chosen group, so the same presses run with a
 * Manager's or a receptionist's rights. The server is asked off the window's thread, so each press
 * waits for the answer before a test reads anything. Questions are answered from a script, which
 * has to be filled before the press that asks them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <string>

#include "app/admin/people_screen.h"
#include "signed_in_desk.h"
#include "support/scripted_prompter.h"

using namespace kelvane;
using namespace kelvane::testing_server;

namespace {

class PeopleScreenTest : public DeskCentre {
 protected:
  PeopleScreenTest() : DeskCentre("kelvane_gui_people") {}
  ~PeopleScreenTest() override {
    // Read once the test body and its windows are gone, so a fault in the script fails a test
    // whose other expectations all held.
    for (const auto& fault : prompter.script_faults()) ADD_FAILURE() << fault.toStdString();
  }

  std::unique_ptr<app::PeopleScreen> screen(PostgresConnection& as) {
    // The lambda outlives this call, but `as` is itself a reference, so it captures the caller's
    // connection and no local. That connection has to live as long as the window.
    auto s = std::make_unique<app::PeopleScreen>(prompter, [&as]() -> PostgresConnection& { return as; });
    s->show();
    EXPECT_TRUE(s->busy());  // the list is read off the window's thread
    EXPECT_TRUE(wait_for_server(*s));
    return s;
  }
  template <class T = QLineEdit>
  static T* part(app::PeopleScreen& s, const char* name) {
    // Null when no child has both this type and this object name. Callers use the result at once,
    // so both must match the window's.
    return s.findChild<T*>(name);
  }
  static void press(app::PeopleScreen& s, const char* name) {
    part<QPushButton>(s, name)->click();
    EXPECT_TRUE(wait_for_server(s));
  }
  static void choose(app::PeopleScreen& s, const std::string& role) {
    // Row i of the table is taken to be entry i of people(), so the table has to keep that list's
    // order. The selected row is what the next role, enable or reset press acts on.
    for (size_t i = 0; i < s.people().size(); ++i)
      if (s.people()[i].role_name == role) return part<QTableWidget>(s, "peopleTable")->selectRow(static_cast<int>(i));
    ADD_FAILURE() << role << " is not listed";
  }
  // The result points into the vector given. From a temporary such as list_people(*admin) it is
  // good only to the end of that same statement.
  static const Person* listed(const std::vector<Person>& people, const std::string& role) {
    for (const auto& p : people)
      if (p.role_name == role) return &p;
    return nullptr;
  }

  test::ScriptedPrompter prompter;
};

}  // namespace

TEST_F(PeopleScreenTest, AManagerAddsAHostileNameChangesItsRoleAndDisablesIt) {
  auto& manager = own_person("gui_office", CentreGroup::manager, "Office-Pass-1");
  auto s = screen(manager);
  ASSERT_EQ(s->people().size(), 2u);  // the office and the first Manager
  EXPECT_EQ(part<QTableWidget>(*s, "peopleTable")->rowCount(), 2);
  EXPECT_EQ(part(*s, "peoplePassword")->echoMode(), QLineEdit::Password);

  // The quotes, semicolon and comment mark would break up a statement joined from plain text, so
  // this name works only if it is quoted or passed as a value everywhere.
  const std::string hostile = "gui_o'brien\"; DROP TABLE patients; --";
  part(*s, "peopleName")->setText("O'Brien; \"Front\" Desk");
  part(*s, "peopleUserName")->setText(QString::fromStdString(hostile));
  part<QComboBox>(*s, "peopleRole")->setCurrentText("Reception");
  part(*s, "peoplePassword")->setText("First-Pass-1");
  part(*s, "peopleAgain")->setText("First-Pass-2");
  press(*s, "peopleAdd");
  EXPECT_EQ(s->line(), "The two passwords are not the same. Type the password twice.");
  EXPECT_FALSE(listed(list_people(*admin), hostile));

  part(*s, "peopleAgain")->setText("First-Pass-1");
  press(*s, "peopleAdd");
  EXPECT_EQ(s->line().toStdString(), "Added \"" + hostile + "\", who changes the first password at the first sign-in.");
  const Person* p = listed(s->people(), hostile);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->display_name, "O'Brien; \"Front\" Desk");
  EXPECT_EQ(p->group, CentreGroup::reception);
  EXPECT_TRUE(p->must_change_password);
  EXPECT_TRUE(part(*s, "peoplePassword")->text().isEmpty());
  // Had the name run as SQL, the table would be gone and this query would fail.
  EXPECT_EQ(admin->one("SELECT count(*) FROM patients")->integer(0), 0);
  auto& first = connect_as(hostile, "First-Pass-1", centre_);
  EXPECT_TRUE(must_change_password(first));

  choose(*s, hostile);
  prompter.choice("Manager");
  press(*s, "peopleChangeRole");
  EXPECT_EQ(listed(list_people(*admin), hostile)->group, CentreGroup::manager) << s->line().toStdString();
  EXPECT_EQ(listed(s->people(), hostile)->group, CentreGroup::manager);

  // The chosen row stays chosen through the refresh: disable, then enable again.
  EXPECT_EQ(part<QPushButton>(*s, "peopleEnable")->text(), "Disable");
  prompter.yes();
  press(*s, "peopleEnable");
  EXPECT_FALSE(listed(list_people(*admin), hostile)->enabled) << s->line().toStdString();
  // The row is the entry's distance from the start of the list: an entry at data() + 2 is row 2.
  // Both calls must therefore give the same vector.
  EXPECT_EQ(part<QTableWidget>(*s, "peopleTable")
                ->item(static_cast<int>(listed(s->people(), hostile) - s->people().data()), 3)
                ->text(),
            "No");
  EXPECT_EQ(part<QPushButton>(*s, "peopleEnable")->text(), "Enable");
  press(*s, "peopleEnable");
  EXPECT_TRUE(listed(list_people(*admin), hostile)->enabled);

  // A new first password; the server's own refusals come back as their line.
  part(*s, "peoplePassword")->setText("Reset-Pass-1");
  part(*s, "peopleAgain")->setText("Reset-Pass-1");
  press(*s, "peopleReset");
  EXPECT_TRUE(must_change_password(connect_as(hostile, "Reset-Pass-1", centre_)));
  choose(*s, "gui_office");
  prompter.yes();
  press(*s, "peopleEnable");
  EXPECT_EQ(s->line(), "You cannot disable your own sign-in.");
  EXPECT_TRUE(listed(list_people(*admin), "gui_office")->enabled);
}

TEST_F(PeopleScreenTest, AReceptionDeskIsShownTheServersRefusal) {
  auto& reception = own_person("gui_reception", CentreGroup::reception, "Reception-Pass-1");
  auto s = screen(reception);
  const size_t before = list_people(*admin).size();
  part(*s, "peopleUserName")->setText("gui_promoted");
  part<QComboBox>(*s, "peopleRole")->setCurrentText("Manager");
  // The two passwords agree, so the refusal expected below is about the person's rights and not
  // about the typing.
  part(*s, "peoplePassword")->setText("P-1");
  part(*s, "peopleAgain")->setText("P-1");
  press(*s, "peopleAdd");
  EXPECT_EQ(s->line(), "Only a Manager can change the people of this centre.");
  EXPECT_EQ(list_people(*admin).size(), before);
  EXPECT_EQ(part(*s, "peopleUserName")->text(), "gui_promoted");  // kept for a correction
}
