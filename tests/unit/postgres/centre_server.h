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

// A centre on the run's server (scripts/services/postgres.sh): a database of its own with the
// centre's tables, its people set up by the test role (CREATEROLE, CREATEDB, the database's owner),
// which is the first Manager. The database and every role of its groups are dropped again at the
// end, and before the start when a run cut short left them: roles belong to the whole server.
class CentreServer : public testing::Test {
 protected:
  void SetUp() override {
    if (env("KELVANE_TEST_PG_CONNINFO").empty()) {
      if (!env("KELVANE_SERVICES_RUN").empty()) FAIL() << "the test services started no PostgreSQL";
      GTEST_SKIP() << "no test PostgreSQL server: run through ./dev test";
    }
    server = std::make_unique<PostgresConnection>(address(""));
    admin_name = server->one("SELECT session_user::text")->text(0);
    admin = make_centre(DATABASE, groups);
  }

  void TearDown() override {
    people.clear();
    admin.reset();
    others.clear();
    if (!server) return;
    for (const auto& database : databases) drop_centre(database);
  }

  // The test role's address, in `database` when one is named.
  static PostgresAddress address(const std::string& database, const std::string& role = {},
                                 const std::string& password = env("KELVANE_TEST_PG_PASSWORD")) {
    std::string conninfo = env("KELVANE_TEST_PG_CONNINFO");
    if (!database.empty()) conninfo += " dbname=" + conninfo_value(database);
    return {conninfo, password, env("KELVANE_TEST_PG_CA"), role};
  }

  // A fresh centre in `database`, set up; the test role's connection to it.
  std::unique_ptr<PostgresConnection> make_centre(const std::string& database, CentreGroups& made,
                                                  const std::function<void()>& before_setup = {}) {
    drop_centre(database);
    databases.push_back(database);
    server->exec_script("CREATE DATABASE " + server->quoted_identifier(database) +
                        " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8'");
    auto c = std::make_unique<PostgresConnection>(address(database));
    {
      PostgresTransaction t(*c);
      c->exec_script(postgres_schema());
      t.commit();
    }
    if (before_setup) before_setup();
    made = setup_server_roles(*c);
    return c;
  }

  void drop_centre(const std::string& database) {
    auto& c = *server;
    try {
      c.exec_script("DROP DATABASE IF EXISTS " + c.quoted_identifier(database));
      for (CentreGroup g : {CentreGroup::reception, CentreGroup::manager})
        for (int attempt = 1; attempt <= 3; ++attempt) {
          const std::string group = group_role_name(database, g, attempt);
          for (const auto& row :
               c.q("SELECT r.rolname::text FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid "
                   "JOIN pg_roles g ON g.oid = m.roleid WHERE g.rolname = ? AND r.rolname <> ?",
                   {group, admin_name}))
            c.exec_script("DROP ROLE " + c.quoted_identifier(row.text(0)));
          c.exec_script("DROP ROLE IF EXISTS " + c.quoted_identifier(group));
        }
      for (int attempt = 1; attempt <= 3; ++attempt)
        c.exec_script("DROP ROLE IF EXISTS " + c.quoted_identifier(people_role_name(database, attempt)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the centre " << database << " was not removed: " << e.what();
    }
  }

  // A person signing in with their own password over TLS, to the first centre unless told.
  PostgresConnection& connect_as(const std::string& role, const std::string& password,
                                 const std::string& database = DATABASE) {
    people.push_back(std::make_unique<PostgresConnection>(address(database, role, password)));
    return *people.back();
  }

  // A person added by the admin (the first Manager) who has changed the first password already.
  PostgresConnection& person(const std::string& role, CentreGroup group, const std::string& password) {
    add_person(*admin, {role, "", group, "first-" + password});
    auto& c = connect_as(role, "first-" + password);
    change_own_password(c, password);
    return connect_as(role, password);
  }

  static constexpr const char* DATABASE = "kelvane_people_a";
  std::unique_ptr<PostgresConnection> server;  // to the run's own database, which makes the centres
  std::unique_ptr<PostgresConnection> admin;   // the test role in the first centre
  std::string admin_name;
  CentreGroups groups;
  std::vector<std::string> databases;
  std::vector<std::unique_ptr<PostgresConnection>> others;  // the test role in other centres
  std::vector<std::unique_ptr<PostgresConnection>> people;
};

}  // namespace kelvane::testing_server
