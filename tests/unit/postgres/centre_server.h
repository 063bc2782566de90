#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/people.h"
#include "core/postgres_connection.h"
#include "core/postgres_schema.h"
#include "core/server_roles.h"

namespace kelvane::testing_server {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A libpq connection-string value, quoted so that any name stays one value.
inline std::string conninfo_value(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

// The message of what `f` throws, "no failure" when it throws nothing.
inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// A centre on the run's server (scripts/services/postgres.sh): the centre's tables in a schema of
// their own, its people set up by the test role (CREATEROLE, the database's owner), which is the
// first Manager. Every role the set-up or a test made is dropped again at the end, as roles
// outlive the schema: they belong to the whole server.
class CentreServer : public testing::Test {
 protected:
  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    admin = std::make_unique<PostgresConnection>(
        PostgresAddress{env("KELVANE_TEST_PG_CONNINFO"), env("KELVANE_TEST_PG_PASSWORD"), env("KELVANE_TEST_PG_CA")});
    admin_name = admin->one("SELECT session_user::text")->text(0);
    groups = make_centre(*admin, SCHEMA);
  }

  void TearDown() override {
    people.clear();
    if (!admin) return;
    for (const auto& schema : schemas) drop_centre(schema);
  }

  // A fresh centre in `schema` of the same database, set up; the admin's search path is left on it.
  CentreGroups make_centre(PostgresConnection& c, const std::string& schema) {
    const std::string s = c.quoted_identifier(schema);
    c.exec_script("DROP SCHEMA IF EXISTS " + s + " CASCADE; CREATE SCHEMA " + s + "; SET search_path = " + s +
                  ", public");
    schemas.push_back(schema);
    {
      PostgresTransaction t(c);
      c.exec_script(postgres_schema());
      t.commit();
    }
    return setup_server_roles(c);
  }

  void drop_centre(const std::string& schema) {
    auto& c = *admin;
    const std::string s = c.quoted_identifier(schema);
    try {
      c.exec_script("SET search_path = " + s + ", public");
      auto recorded = centre_groups(c);
      std::vector<std::string> roles;
      if (recorded) {
        for (const auto& row : c.q("SELECT r.rolname::text FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid "
                                   "JOIN pg_roles g ON g.oid = m.roleid WHERE g.rolname IN (?, ?) AND r.rolname <> ?",
                                   {recorded->reception, recorded->manager, admin_name}))
          roles.push_back(row.text(0));
        roles.push_back(recorded->reception);
        roles.push_back(recorded->manager);
      }
      if (recorded)
        for (const auto& row : c.q("SELECT role_name FROM people WHERE role_name <> ?", {admin_name}))
          roles.push_back(row.text(0));
      c.exec_script("DROP SCHEMA IF EXISTS " + s + " CASCADE");
      const std::string db = c.quoted_identifier(c.one("SELECT current_database()")->text(0));
      c.exec_script("GRANT CONNECT ON DATABASE " + db + " TO PUBLIC");
      for (const auto& role : roles) {
        if (!c.one("SELECT 1 FROM pg_roles WHERE rolname = ?", {role})) continue;
        const std::string r = c.quoted_identifier(role);
        c.exec_script("REVOKE ALL ON DATABASE " + db + " FROM " + r + "; DROP ROLE " + r);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the centre in " << schema << " was not removed: " << e.what();
    }
  }

  // A person of the centre signing in with their own password over TLS.
  PostgresConnection& connect_as(const std::string& role, const std::string& password) {
    people.push_back(std::make_unique<PostgresConnection>(PostgresAddress{
        env("KELVANE_TEST_PG_CONNINFO") + " user=" + conninfo_value(role), password, env("KELVANE_TEST_PG_CA")}));
    auto& c = *people.back();
    c.exec_script("SET search_path = " + c.quoted_identifier(SCHEMA) + ", public");
    return c;
  }

  // A person added by the admin (the first Manager) who has changed the first password already.
  PostgresConnection& person(const std::string& role, CentreGroup group, const std::string& password) {
    add_person(*admin, {role, "", group, "first-" + password});
    auto& c = connect_as(role, "first-" + password);
    change_own_password(c, password);
    return connect_as(role, password);
  }

  static constexpr const char* SCHEMA = "centre_people";
  std::unique_ptr<PostgresConnection> admin;
  std::string admin_name;
  CentreGroups groups;
  std::vector<std::string> schemas;
  std::vector<std::unique_ptr<PostgresConnection>> people;
};

}  // namespace kelvane::testing_server
