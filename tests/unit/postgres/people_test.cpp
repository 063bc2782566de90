/*
 * Runs the management of a centre's people against a real PostgreSQL server, with each person
 * signed in on a connection of their own. The fixture builds a new centre for each test and
 * removes it afterwards; its admin connection is the first Manager and serves to set up people and
 * to look at the tables directly. The tests check both what a call reports and what the server
 * holds after it. Roles belong to the whole server and not to one database, so a role made here
 * outside the centre's groups has to be dropped by the test itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "centre_server.h"

using namespace kelvane;
using namespace kelvane::testing_server;

namespace {

using People = CentreServer;

// The result points into the given vector and is null when the role is not listed. It must not be
// kept longer than that vector: a temporary list is good only until the end of the statement that
// uses it.
const Person* find(const std::vector<Person>& people, const std::string& role) {
  for (const auto& p : people)
    if (p.role_name == role) return &p;
  return nullptr;
}

}  // namespace

TEST_F(People, AManagerAddsChangesAndDisablesPeopleWhoseNamesStayNames) {
  // The fixture owns the connection through a pointer in its list, so this reference stays valid
  // while later sign-ins make the list grow.
  auto& manager = person("office", CentreGroup::manager, "Manager-Pass-1");
  // Quotes, semicolons, a backslash, a blank and Arabic letters: each would break or change a
  // statement that pasted the name in without quoting it.
  const std::vector<std::string> names{
      "o'brien\"; DROP TABLE patients; --", "Zainab Khan", "نور الهدى", "\"quoted\"", "a;b'c\\",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    add_person(manager, {name, "Desk of " + name, CentreGroup::reception, "First-Pass-1"});
    // Kept in a variable because p points into it.
    auto listed = list_people(manager);
    const Person* p = find(listed, name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->display_name, "Desk of " + name);
    EXPECT_EQ(p->group, CentreGroup::reception);
    EXPECT_TRUE(p->enabled);
    EXPECT_TRUE(p->must_change_password);

    // The first sign-in, then their own password, which clears the mark; the first one goes.
    auto& first = connect_as(name, "First-Pass-1");
    EXPECT_EQ(first.one("SELECT session_user::text")->text(0), name);
    EXPECT_EQ(signed_in_group(first), CentreGroup::reception);
    EXPECT_TRUE(must_change_password(first));
    change_own_password(first, "Own-Pass-é-1");
    EXPECT_FALSE(must_change_password(first));
    EXPECT_FALSE(find(list_people(manager), name)->must_change_password);
    // The exception comes from opening the connection, before anything is added to the fixture's
    // list, so a refused sign-in leaves no entry behind.
    EXPECT_NE(failure([&] { connect_as(name, "First-Pass-1"); }).find("password authentication failed"),
              std::string::npos);
    connect_as(name, "Own-Pass-é-1");

    change_group(manager, name, CentreGroup::manager);
    // Signing in anew shows the group that the next session gets after the change.
    EXPECT_EQ(signed_in_group(connect_as(name, "Own-Pass-é-1")), CentreGroup::manager);
    EXPECT_EQ(find(list_people(manager), name)->group, CentreGroup::manager);
    change_group(manager, name, CentreGroup::reception);
    EXPECT_EQ(signed_in_group(connect_as(name, "Own-Pass-é-1")), CentreGroup::reception);

    // Disabled: the desk signed in loses the centre, the server refuses the next sign-in; enabled
    // again: it takes it.
    auto& signed_in = connect_as(name, "Own-Pass-é-1");
    set_enabled(manager, name, false);
    EXPECT_NE(failure([&] {
                // The open session may end a moment after set_enabled returns, so it is queried
                // for about a second (100 times 10 ms) until a query fails. If it never fails, the
                // text is "no failure" and the check does not pass.
                for (int i = 0; i < 100; ++i) signed_in.q("SELECT pg_sleep(0.01)");
              }).find("The connection to the centre server was lost"),
              std::string::npos);
    EXPECT_FALSE(find(list_people(manager), name)->enabled);
    EXPECT_NE(failure([&] { connect_as(name, "Own-Pass-é-1"); }).find("is not permitted to log in"), std::string::npos);
    set_enabled(manager, name, true);
    // The person's own password still works, so disabling did not touch it.
    connect_as(name, "Own-Pass-é-1");

    // A forgotten password: a new first one from a Manager, to be changed again.
    reset_password(manager, name, "Reset-Pass-1");
    EXPECT_TRUE(must_change_password(connect_as(name, "Reset-Pass-1")));
  }
  // Every name stayed a name.
  EXPECT_EQ(admin->one("SELECT count(*) FROM patients")->integer(0), 0);
  EXPECT_EQ(list_people(manager).size(), names.size() + 2);  // and the office and the first Manager
  EXPECT_EQ(find(list_people(*admin), admin_name)->group, CentreGroup::manager);
}

TEST_F(People, RefusedChangesSayWhyAndChangeNothing) {
  auto& manager = person("office", CentreGroup::manager, "Manager-Pass-1");
  auto& reception = person("front_desk", CentreGroup::reception, "Reception-Pass-1");
  // A role of the server in neither group (dropped again below; a run cut short left it behind).
  admin->exec_script("DROP ROLE IF EXISTS kelvane_not_a_person; CREATE ROLE kelvane_not_a_person LOGIN");
  // Someone the server's administrator gave more than a centre's group: no Manager may take it over.
  add_person(*admin, {"desk_more", "", CentreGroup::reception, "More-Pass-1"});
  // One more membership besides the centre's group is enough to take this person out of a
  // Manager's reach, as the "given more by hand" case below expects.
  admin->exec_script("GRANT pg_read_all_stats TO desk_more");
  // Taken after all the setup, so any difference at the end comes from the refused changes.
  const auto before = list_people(manager);

  const std::string manager_only = "Only a Manager can change the people of this centre.";
  // One byte over the limit of 63.
  const std::string too_long(64, 'x');
  struct Case {
    const char* what;
    // Runs only in the loop further down. The lambdas hold references to the local variables
    // above, which therefore have to live until then.
    std::function<void()> change;
    std::string says;
  };
  // The cases go from people without the right, through a Manager acting on themselves or on roles
  // outside their reach, to unusable names and passwords. Those that use q call the server's
  // functions directly, so there the refusal must come from the server and not from the desk's own
  // checks.
  const std::vector<Case> cases{
      {"reception adds",
       [&] {
         add_person(reception, {"new_desk", "", CentreGroup::manager, "P-1"});
       },
       manager_only},
      {"reception promotes itself", [&] { change_group(reception, "front_desk", CentreGroup::manager); }, manager_only},
      {"reception disables", [&] { set_enabled(reception, "office", false); }, manager_only},
      {"reception resets", [&] { reset_password(reception, "office", "P-1"); }, manager_only},
      {"reception calls the server's own function", [&] { reception.q("SELECT people_group_role('Manager')"); },
       "permission denied for function people_group_role"},
      {"own sign-in", [&] { set_enabled(manager, "office", false); }, "You cannot disable your own sign-in."},
      {"own role", [&] { change_group(manager, "office", CentreGroup::reception); },
       "You cannot change your own role."},
      {"the role that set the centre up", [&] { reset_password(manager, admin_name, "P-1"); },
       "\"" + admin_name + "\" is not one of the people of this centre."},
      {"a role of nobody's", [&] { set_enabled(manager, "kelvane_not_a_person", false); },
       "\"kelvane_not_a_person\" is not one of the people of this centre."},
      {"a person given more by hand", [&] { reset_password(manager, "desk_more", "P-1"); },
       "\"desk_more\" is not one of the people of this centre."},
      {"a name taken",
       [&] {
         // Role names are shared by the whole server, so the message speaks of the server and not
         // of the centre.
         add_person(manager, {"front_desk", "", CentreGroup::reception, "P-1"});
       },
       "The server already has a user named \"front_desk\"."},
      {"a name too long",
       [&] {
         add_person(manager, {too_long, "", CentreGroup::reception, "P-1"});
       },
       "A user name is 1 to 63 bytes long."},
      {"a name of the server's",
       [&] {
         add_person(manager, {"pg_desk", "", CentreGroup::reception, "P-1"});
       },
       "A user name cannot begin with \"pg_\"."},
      {"a padded name",
       [&] {
         add_person(manager, {" desk3", "", CentreGroup::reception, "P-1"});
       },
       "A user name cannot begin or end with a space or hold control characters."},
      {"a line break",
       [&] {
         add_person(manager, {"desk\n4", "", CentreGroup::reception, "P-1"});
       },
       "A user name cannot begin or end with a space or hold control characters."},
      {"no name",
       [&] {
         add_person(manager, {"", "", CentreGroup::reception, "P-1"});
       },
       "Enter the user name."},
      {"no password",
       [&] {
         add_person(manager, {"desk5", "", CentreGroup::reception, ""});
       },
       "The password cannot be empty."},
      {"a password in clear", [&] { manager.q("SELECT add_person('desk6', '', 'Reception', 'Clear-Pass')"); },
       "A password reaches the server only as a SCRAM verifier."},
      {"a group the centre has not",
       [&] { manager.q("SELECT add_person('desk7', '', 'Cleaner', 'SCRAM-SHA-256$4096:x')"); },
       "There is no role \"Cleaner\" on this centre's server."},
  };
  // A change that went through would give "no failure" and so miss the expected text.
  for (const auto& c : cases) EXPECT_EQ(failure(c.change), c.says) << c.what;
  admin->exec_script("DROP ROLE kelvane_not_a_person");

  const auto after = list_people(manager);
  ASSERT_EQ(after.size(), before.size());
  // The lists are compared place by place, which relies on list_people returning the same order
  // both times.
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].role_name, before[i].role_name);
    EXPECT_EQ(after[i].group, before[i].group);
    EXPECT_EQ(after[i].enabled, before[i].enabled);
  }
  // The list above shows only the people of the centre. Asking pg_roles also finds a role that was
  // created but left without a group when a later step was refused.
  for (const char* name : {"new_desk", "desk5", "desk6", "desk7"})
    EXPECT_FALSE(admin->one("SELECT 1 FROM pg_roles WHERE rolname = ?", {name})) << name;

  // What leaves the desk is the verifier, never the password.
  const std::string verifier = manager.password_verifier("front_desk", "Secret-Pass-42");
  // The verifier begins with the name of the method and its iteration count; a salt and keys
  // derived from the password follow.
  EXPECT_EQ(verifier.rfind("SCRAM-SHA-256$4096:", 0), 0u) << verifier;
  EXPECT_EQ(verifier.find("Secret-Pass-42"), std::string::npos);
  EXPECT_NE(manager.password_verifier("front_desk", "Secret-Pass-42"), verifier);  // salted afresh
}

// Writes audit rows and an invoice under a false user name, in several ways, and expects the
// signed-in role in the finished rows. The one exception is a Manager who asks for the recorded
// names to be kept.
TEST_F(People, TheAuditNamesTheSignedInRoleWhateverAStatementSays) {
  auto& reception = person("desk_audit", CentreGroup::reception, "Reception-Pass-1");
  auto& manager = person("office_audit", CentreGroup::manager, "Manager-Pass-1");
  // The statement a desk's Database writes its rows with: the user name from its own settings.
  const char* audit = "INSERT INTO audit (event_time, user_name, action, details) VALUES (?, ?, ?, ?)";
  // Claims to be "Administrator"; the row is expected under desk_audit.
  reception.execute(audit, {"2026-03-14T10:00:00", "Administrator", "PAYMENT_RECEIVED", "one"});
  reception.execute(
      "INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-000001', 'Ali', '2026-03-14T10:00:00')");
  reception.execute(
      "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, created_by, created_at) "
      "SELECT 'INV-20260314-00001', id, '2026-03-14', 10, 10, 'Administrator', '2026-03-14T10:00:00' FROM patients");
  {
    // Asking to keep the names counts only for a role that could rewrite the rows anyway.
    PostgresTransaction t(reception);
    // The setting is accepted without an error but has no effect for this role: the row "kept?" is
    // expected under desk_audit as well.
    reception.exec_script("SET LOCAL kelvane.keep_recorded_user = on");
    reception.execute(audit, {"2026-03-14T10:01:00", "Administrator", "PAYMENT_RECEIVED", "kept?"});
    t.commit();
  }
  // Neither update fails, yet the names stay as they were: the checks at the end still find
  // desk_audit in the audit rows and in the invoice.
  manager.execute("UPDATE audit SET user_name = 'someone else'");
  manager.execute("UPDATE invoices SET created_by = 'someone else'");
  {
    // A restore keeps the names of the rows it writes back.
    PostgresTransaction t(manager);
    // SET LOCAL ends with its transaction, so the next row the Manager writes, "after", is again
    // recorded under office_audit although it names "Administrator".
    manager.exec_script("SET LOCAL kelvane.keep_recorded_user = on");
    manager.execute(audit, {"2025-01-01T09:00:00", "Administrator", "INVOICE_CREATED", "restored"});
    t.commit();
  }
  manager.execute(audit, {"2026-03-14T10:02:00", "Administrator", "EXPENSE_ADDED", "after"});

  record_sign_in(reception);
  record_sign_out(reception);
  // The row belongs to the Manager who records it. The person who was refused, the time and the
  // reason all go into the details.
  record_refused_sign_in(manager, "o'brien", "2026-03-14T10:03:00", "password authentication failed");

  struct Expected {
    const char* action;
    const char* details;
    const char* user;
  };
  // In the order of writing, which the query below follows by id. The count has to match too:
  // adding the two people and opening their connections leaves no row of its own, since only
  // record_sign_in writes a sign-in.
  const std::vector<Expected> expected{
      {"PAYMENT_RECEIVED", "one", "desk_audit"},
      {"PAYMENT_RECEIVED", "kept?", "desk_audit"},
      {"INVOICE_CREATED", "restored", "Administrator"},
      {"EXPENSE_ADDED", "after", "office_audit"},
      {USER_SIGNED_IN, "from 127.0.0.1", "desk_audit"},
      {USER_SIGNED_OUT, "", "desk_audit"},
      {SIGN_IN_REFUSED, "o'brien at 2026-03-14T10:03:00: password authentication failed", "office_audit"},
  };
  auto rows = admin->q("SELECT action, details, user_name, event_time FROM audit ORDER BY id");
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text("action"), expected[i].action) << i;
    EXPECT_EQ(rows[i].text("details"), expected[i].details) << i;
    EXPECT_EQ(rows[i].text("user_name"), expected[i].user) << i;
  }
  // The sign-in's moment is the server's, in the trail's own form.
  EXPECT_EQ(rows[4].text("event_time").size(), 19u) << rows[4].text("event_time");
  // The insert named "Administrator" and the update "someone else"; the role that made the invoice
  // is what remains.
  EXPECT_EQ(admin->one("SELECT created_by FROM invoices")->text(0), "desk_audit");
}

TEST_F(People, SignInSaysInOneLineWhyItWasRefusedAndTheNextOneRecordsIt) {
  add_person(*admin, {"desk_in", "", CentreGroup::reception, "First-Pass-1"});
  add_person(*admin, {"desk_off", "", CentreGroup::reception, "Off-Pass-1"});
  set_enabled(*admin, "desk_off", false);
  // A role that can sign in to the server but belongs to neither group of the centre. The fixture
  // removes only members of the centre's groups, so this one is dropped at the end of the test,
  // and here first in case an earlier run stopped before that.
  server->exec_script(
      "DROP ROLE IF EXISTS kelvane_elsewhere; CREATE ROLE kelvane_elsewhere LOGIN PASSWORD 'Else-Pass-1'");
  const PostgresAddress centre = address(DATABASE);
  PostgresAddress closed = centre;
  // In a libpq connection string a later setting replaces an earlier one, so this address differs
  // from the centre's only in its port.
  closed.conninfo += " port=1";
  // Shared by all the sign-ins below. Refusals gather here because a person who was refused has no
  // session to write them with; the next successful sign-in writes them to the audit and empties
  // the list.
  std::vector<RefusedSignIn> refused;

  struct Case {
    const char* what;
    PostgresAddress server;
    std::string user, password, says;
    // Whether the refusal is added to the list. An empty user name or password is turned down
    // without being recorded.
    bool kept;
  };
  // A wrong password and an unknown user get the same words, so the message does not reveal which
  // names exist.
  const std::vector<Case> cases{
      {"wrong password", centre, "desk_in", "First-Pass-2", "The user name or the password is wrong.", true},
      {"no such user", centre, "nobody_here", "First-Pass-1", "The user name or the password is wrong.", true},
      {"disabled", centre, "desk_off", "Off-Pass-1",
       "The user \"desk_off\" is disabled. A Manager can enable it again.", true},
      {"a role of the server, not of the centre", centre, "kelvane_elsewhere", "Else-Pass-1",
       "The user \"kelvane_elsewhere\" is not one of the people of this centre.", true},
      {"no user name", centre, "", "First-Pass-1", "Enter your user name.", false},
      {"no password", centre, "desk_in", "", "Enter your password.", false},
  };
  for (const auto& c : cases) {
    const size_t before = refused.size();
    EXPECT_EQ(failure([&] { sign_in(c.server, c.user, c.password, refused, "2026-03-14T09:00:00"); }), c.says)
        << c.what;
    EXPECT_EQ(refused.size(), before + (c.kept ? 1 : 0)) << c.what;
  }
  // A server that does not answer is no refusal of the person.
  std::string unreachable =
      failure([&] { sign_in(closed, "desk_in", "First-Pass-1", refused, "2026-03-14T09:00:00"); });
  EXPECT_EQ(unreachable.rfind("The centre server cannot be reached. ", 0), 0u) << unreachable;
  // The four cases marked as kept; the two empty entries and the unreachable server added nothing.
  EXPECT_EQ(refused.size(), 4u);

  // Has to come after the refusals, since this is the call that writes them down.
  auto in = sign_in(centre, "desk_in", "First-Pass-1", refused, "2026-03-14T09:01:00");
  EXPECT_EQ(in.role_name, "desk_in");
  EXPECT_EQ(in.group, CentreGroup::reception);
  EXPECT_TRUE(in.must_change_password);
  EXPECT_TRUE(refused.empty());
  auto rows = admin->q("SELECT user_name, action, details FROM audit ORDER BY id");
  // Four gathered refusals, then the sign-in itself.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].text("details"), "desk_in at 2026-03-14T09:00:00: The user name or the password is wrong.");
  EXPECT_EQ(rows[2].text("details"),
            "desk_off at 2026-03-14T09:00:00: The user \"desk_off\" is disabled. A Manager can enable it again.");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].text("action"), SIGN_IN_REFUSED) << i;
  EXPECT_EQ(rows[4].text("action"), USER_SIGNED_IN);
  // Every row carries the role whose session wrote it, even those about desk_off or nobody_here,
  // whose names stand in the details.
  for (const auto& row : rows) EXPECT_EQ(row.text("user_name"), "desk_in");
  server->exec_script("DROP ROLE kelvane_elsewhere");
}
