#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "centre_server.h"

using namespace kelvane;
using namespace kelvane::testing_server;

namespace {

class ServerRoles : public CentreServer {
 protected:
  void SetUp() override {
    CentreServer::SetUp();
    if (IsSkipped() || HasFailure()) return;
    // One of each row the statements below touch; an invoice made now, and one made exactly 24 hours
    // ago, whose first day is over.
    admin->exec_script(R"SQL(
      INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-000001', 'Ali', '2026-03-14T10:00:00');
      INSERT INTO services (name, category, rate) VALUES ('X-Ray Chest PA View', 'X-Ray', 1500);
      INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at)
        SELECT 'INV-NEW', id, '2026-03-14', 1500, 1500, 500,
          to_char(date_trunc('second', localtimestamp), 'YYYY-MM-DD"T"HH24:MI:SS') FROM patients;
      INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at)
        SELECT 'INV-OLD', id, '2026-01-01', 1500, 1500, 500,
          to_char(date_trunc('second', localtimestamp) - interval '24 hours', 'YYYY-MM-DD"T"HH24:MI:SS') FROM patients;
      INSERT INTO invoice_items (invoice_id, description, qty, rate, amount)
        SELECT id, 'X-Ray Chest PA View', 1, 1500, 1500 FROM invoices;
      INSERT INTO reports (invoice_item_id, updated_at, created_at)
        SELECT id, '2026-03-14T10:00:00', '2026-03-14T10:00:00' FROM invoice_items;
      INSERT INTO payments (invoice_id, payment_date, amount, payment_method, created_at)
        SELECT id, '2026-03-14', 500, 'Cash', '2026-03-14T10:00:00' FROM invoices;
      INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Film', 900);
      INSERT INTO financial_accounts (name) VALUES ('Cash');
      INSERT INTO settings (key, value) VALUES ('center_name', 'My Radiology Center');
      INSERT INTO protected_settings (key, value) VALUES ('smtp_password', 'sealed');
    )SQL");
  }

  // Whether the server lets `c` run `sql`; what it ran is rolled back, so each line starts from the
  // same rows. Only a refusal of the privilege counts as "no": any other failure fails the test.
  bool allowed(PostgresConnection& c, const std::string& sql) {
    PostgresTransaction t(c);
    try {
      c.exec_script(sql);
      return true;
    } catch (const PostgresError& e) {
      EXPECT_EQ(e.sqlstate(), "42501") << sql << ": " << e.what();
      return false;
    }
  }
};

const char* const INVOICE =
    "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, total, paid, created_at) "
    "SELECT 'INV-20260314-00002', id, '2026-03-14', 800, 800, 0, '2099-03-14T11:00:00' FROM patients";

}  // namespace

TEST_F(ServerRoles, TheServerHoldsWhatEachGroupMayDo) {
  auto& reception = person("desk_one", CentreGroup::reception, "Reception-Pass-1");
  auto& manager = person("office_one", CentreGroup::manager, "Manager-Pass-1");
  EXPECT_EQ(signed_in_group(reception), CentreGroup::reception);
  EXPECT_EQ(signed_in_group(manager), CentreGroup::manager);
  EXPECT_EQ(reception.one("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")->integer(0), 1);

  struct Case {
    std::string sql;
    bool reception;
    bool manager;
  };
  const std::vector<Case> cases{
      // The Dashboard, the register and the catalogue.
      {"SELECT count(*) FROM patients", true, true},
      {"INSERT INTO patients (mr_no, name, created_at) VALUES ('MR-000002', 'Sara', '2026-03-14T11:00:00')", true,
       true},
      {"SELECT name, rate FROM services", true, true},
      {"UPDATE services SET rate = 1", false, true},
      {"INSERT INTO services (name, category, rate) VALUES ('Mammography', 'Mammography', 5000)", false, true},
      {"SELECT count(*) FROM reports WHERE status <> 'Delivered'", true, true},
      // New invoice, payments, the edit within the first day.
      {std::string(INVOICE) + " RETURNING id", true, true},
      // Payments at any age; the edit of the first day only, as the program allows it.
      {"INSERT INTO payments (invoice_id, payment_date, amount, payment_method, created_at) "
       "SELECT id, '2026-03-14', 100, 'Card', '2026-03-14T12:00:00' FROM invoices",
       true, true},
      {"INSERT INTO payments (invoice_id, payment_date, amount, payment_method, created_at) "
       "SELECT id, '2026-03-14', -100, 'Cash', '2026-03-14T12:00:00' FROM invoices",
       false, true},
      {"UPDATE invoices SET paid = paid + 100", true, true},
      {"UPDATE invoices SET paid = paid - 100 WHERE invoice_no = 'INV-NEW'", false, true},
      {"SELECT id FROM invoices FOR UPDATE", true, true},
      {"UPDATE invoices SET discount = 10, total = total - 10 WHERE invoice_no = 'INV-NEW'", true, true},
      {"UPDATE invoices SET discount = 10, total = total - 10 WHERE invoice_no = 'INV-OLD'", false, true},
      {"UPDATE invoices SET notes = 'changed' WHERE invoice_no = 'INV-OLD'", false, true},
      {"INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) "
       "SELECT id, 'CD Charges', 1, 300, 300 FROM invoices WHERE invoice_no = 'INV-NEW'",
       true, true},
      {"INSERT INTO invoice_items (invoice_id, description, qty, rate, amount) "
       "SELECT id, 'CD Charges', 1, 300, 300 FROM invoices WHERE invoice_no = 'INV-OLD'",
       false, true},
      {"UPDATE invoice_items SET qty = 2 WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_no = 'INV-OLD')",
       false, true},
      {"DELETE FROM invoice_items WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_no = 'INV-NEW')", true,
       true},
      {"DELETE FROM invoice_items WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_no = 'INV-OLD')", false,
       true},
      {"UPDATE payments SET payment_method = 'Card' "
       "WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_no = 'INV-NEW')",
       true, true},
      {"UPDATE payments SET payment_method = 'Card' "
       "WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_no = 'INV-OLD')",
       false, true},
      {"UPDATE invoices SET invoice_no = 'INV-X' WHERE invoice_no = 'INV-NEW'", false, true},
      {"UPDATE invoices SET portal_pin = '000000'", false, true},
      {"DELETE FROM invoices", false, true},
      {"UPDATE payments SET amount = 1", false, true},
      {"DELETE FROM payments", false, true},
      // Reports and delivery.
      {"UPDATE reports SET status = 'Delivered', delivered_to = 'Ali', delivery_method = 'Paper'", true, true},
      {"DELETE FROM reports", false, true},
      // Balances read the adjustments; writing off is the Manager's.
      {"SELECT coalesce(sum(amount), 0) FROM invoice_adjustments", true, true},
      {"INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, created_at) "
       "SELECT id, '2026-03-14', 'BAD_DEBT_WRITE_OFF', 100, '2026-03-14T12:00:00' FROM invoices",
       false, true},
      // The accounts, expenses and stock.
      {"SELECT name, opening_balance FROM financial_accounts", false, true},
      {"UPDATE financial_accounts SET opening_balance = 5", false, true},
      {"SELECT sum(amount) FROM expenses", false, true},
      {"INSERT INTO expenses (expense_date, description, amount) VALUES ('2026-03-14', 'Ink', 10)", false, true},
      {"SELECT count(*) FROM inventory_items", false, true},
      {"SELECT count(*) FROM stock_movements", false, true},
      // Settings read where a screen shows them, changed by a Manager; secrets not even read.
      {"SELECT value FROM settings WHERE key = 'center_name'", true, true},
      {"UPDATE settings SET value = 'Other' WHERE key = 'center_name'", false, true},
      {"INSERT INTO settings (key, value) VALUES ('smtp_host', 'mail') "
       "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
       false, true},
      {"SELECT value FROM protected_settings", false, true},
      {"UPDATE protected_settings SET value = 'x'", false, true},
      // The trail is written by all, read and replaced (a restore) by a Manager.
      {"INSERT INTO audit (event_time, action) VALUES ('2026-03-14T12:00:00', 'PAYMENT_RECEIVED')", true, true},
      {"SELECT count(*) FROM audit", false, true},
      {"DELETE FROM audit", false, true},
      // A restore replaces every row and sets the ids past them.
      {"TRUNCATE invoices CASCADE", false, true},
      {"SELECT setval('invoices_id_seq', 100)", false, true},
      // The people: listed by a Manager, changed only through the functions.
      {"SELECT role_name FROM people", false, true},
      {"UPDATE people SET must_change_password = false", false, false},
      {"SELECT must_change_password()", true, true},
      {"SELECT add_person('someone', '', 'Manager', 'SCRAM-SHA-256$4096:x')", false, true},
      // Nobody changes the schema but its owner.
      {"CREATE TABLE notes_of_mine (x text)", false, false},
      {"ALTER TABLE invoices DISABLE TRIGGER invoice_created_by", false, false},
      {"ALTER TABLE audit ADD COLUMN x text", false, false},
      {"CREATE TRIGGER of_mine BEFORE INSERT ON audit FOR EACH ROW EXECUTE FUNCTION audit_user_name()", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(reception, c.sql), c.reception) << "reception: " << c.sql;
    EXPECT_EQ(allowed(manager, c.sql), c.manager) << "manager: " << c.sql;
  }
  // The write lock every desk's save takes is open to both. A new invoice's moment is the server's,
  // so that a desk cannot give itself a longer first day.
  PostgresTransaction t(reception);
  reception.execute(INVOICE);
  t.commit();
  EXPECT_EQ(admin
                ->one("SELECT created_at = to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS') "
                      "OR created_at < to_char(localtimestamp(0), 'YYYY-MM-DD\"T\"HH24:MI:SS') "
                      "FROM invoices WHERE invoice_no = 'INV-20260314-00002'")
                ->integer(0),
            1);
  EXPECT_EQ(admin->one("SELECT created_at > '2099' FROM invoices WHERE invoice_no = 'INV-20260314-00002'")->integer(0),
            0);
}

TEST_F(ServerRoles, EveryTableHasItsGrantsAndASecondSetUpChangesNothing) {
  // A table the grants forget would be out of every Manager's reach.
  std::set<std::string> granted;
  for (const auto& g : table_grants())
    if (g.group == CentreGroup::manager) granted.insert(g.table);
  for (const auto& row : admin->q("SELECT tablename::text FROM pg_tables WHERE schemaname = current_schema()"))
    EXPECT_TRUE(granted.count(row.text(0))) << row.text(0) << " has no grants for a Manager";

  // The people functions run as a role that may create roles and nothing else, and signs in nowhere.
  auto owners = admin->q(
      "SELECT DISTINCT r.rolname::text AS name, r.rolcanlogin AS login, r.rolsuper AS super, r.rolcreaterole AS roles, "
      "r.rolcreatedb AS dbs, has_schema_privilege(r.oid, current_schema(), 'CREATE') AS creates "
      "FROM pg_proc p JOIN pg_roles r ON r.oid = p.proowner "
      "WHERE p.pronamespace = current_schema()::regnamespace AND p.prosecdef");
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0].text("name"), people_role_name(DATABASE));
  EXPECT_EQ(owners[0].integer("roles"), 1);
  for (const char* power : {"login", "super", "dbs", "creates"}) EXPECT_EQ(owners[0].integer(power), 0) << power;

  // A privilege given by hand is taken back by the next set-up; the groups stay the same roles.
  admin->exec_script("GRANT SELECT ON expenses TO " + admin->quoted_identifier(groups.reception));
  auto again = setup_server_roles(*admin);
  EXPECT_EQ(again.reception, groups.reception);
  EXPECT_EQ(again.manager, groups.manager);
  auto& reception = person("desk_two", CentreGroup::reception, "Reception-Pass-2");
  EXPECT_EQ(failure([&] { reception.q("SELECT * FROM expenses"); }), "permission denied for table expenses");
  EXPECT_EQ(signed_in_group(*admin), CentreGroup::manager);
}

TEST_F(ServerRoles, EachCentreOfAServerHasItsOwnGroups) {
  struct Case {
    const char* database;
    CentreGroup group;
    int attempt;
    const char* name;
  };
  const std::vector<Case> cases{
      {"kelvane_test", CentreGroup::reception, 1, "kelvane_kelvane_test_reception"},
      {"Centre-A", CentreGroup::manager, 1, "kelvane_centre_a_manager"},
      {"centre a", CentreGroup::manager, 3, "kelvane_centre_a_manager_3"},
      {"مركز", CentreGroup::reception, 1, "kelvane__________reception"},
  };
  for (const auto& c : cases) EXPECT_EQ(group_role_name(c.database, c.group, c.attempt), c.name) << c.database;
  EXPECT_LE(group_role_name(std::string(200, 'x'), CentreGroup::reception, 99).size(), 63u);

  // A second centre on the same server has its own pair; a name some other role took already
  // (a centre dropped without its roles, another program's) goes to the next one.
  EXPECT_EQ(groups.reception, "kelvane_kelvane_people_a_reception");
  CentreGroups second;
  others.push_back(make_centre("kelvane_people_b", second,
                               [&] { server->exec_script("CREATE ROLE kelvane_kelvane_people_b_reception NOLOGIN"); }));
  EXPECT_EQ(second.reception, "kelvane_kelvane_people_b_reception_2");
  EXPECT_EQ(second.manager, "kelvane_kelvane_people_b_manager");
  auto recorded = centre_groups(*others.back());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->reception, second.reception);

  // Each centre's people sign in to their own centre only.
  add_person(*others.back(), {"office_b", "", CentreGroup::manager, "Other-Pass-1"});
  EXPECT_EQ(signed_in_group(connect_as("office_b", "Other-Pass-1", "kelvane_people_b")), CentreGroup::manager);
  EXPECT_NE(failure([&] { connect_as("office_b", "Other-Pass-1"); }).find("permission denied for database"),
            std::string::npos);
  person("desk_a", CentreGroup::reception, "Reception-Pass-1");
  EXPECT_NE(failure([&] {
              connect_as("desk_a", "Reception-Pass-1", "kelvane_people_b");
            }).find("permission denied for database \"kelvane_people_b\""),
            std::string::npos);
  // Nor can one centre's Manager change the other's people.
  EXPECT_EQ(failure([&] { set_enabled(connect_as("office_b", "Other-Pass-1", "kelvane_people_b"), "desk_a", false); }),
            "\"desk_a\" is not one of the people of this centre.");
}

TEST_F(ServerRoles, ARoleThatMayNotCreateRolesIsToldWhy) {
  add_person(*admin, {"plain_office", "", CentreGroup::manager, "Plain-Pass"});
  auto& plain = connect_as("plain_office", "Plain-Pass");
  EXPECT_EQ(failure([&] { setup_server_roles(plain); }),
            "Setting up the centre's people needs a server role that may create roles (CREATEROLE); "
            "\"plain_office\" may not.");
}

TEST_F(ServerRoles, ASetUpThatFailsLeavesNothingAndTheFirstManagerMayBeNamed) {
  CentreGroups none;
  std::unique_ptr<PostgresConnection> centre;
  // A centre's tables without its people yet: the set-up is what this test runs.
  EXPECT_EQ(failure([&] {
              others.push_back(make_centre("kelvane_people_c", none, [&] {
                centre = std::make_unique<PostgresConnection>(address("kelvane_people_c"));
                setup_server_roles(*centre, "no_such_person");
              }));
            }),
            "The server has no user named \"no_such_person\" to make the first Manager.");
  for (const auto& name :
       {group_role_name("kelvane_people_c", CentreGroup::reception),
        group_role_name("kelvane_people_c", CentreGroup::manager), people_role_name("kelvane_people_c")})
    EXPECT_FALSE(server->one("SELECT 1 FROM pg_roles WHERE rolname = ?", {name})) << name;
  EXPECT_FALSE(centre_groups(*centre));

  server->exec_script("DROP ROLE IF EXISTS office_c; CREATE ROLE office_c LOGIN PASSWORD 'Office-Pass-1'");
  setup_server_roles(*centre, "office_c");
  auto& office = connect_as("office_c", "Office-Pass-1", "kelvane_people_c");
  EXPECT_EQ(signed_in_group(office), CentreGroup::manager);
  centre.reset();
}
