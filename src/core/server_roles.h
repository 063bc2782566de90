#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class PostgresConnection;

// The two kinds of person of a centre on its server. What each may do is held by the server's
// grants (below), so that a desk whose program was changed by hand still cannot read the accounts.
enum class CentreGroup { reception, manager };

// "Reception" / "Manager": the words the program and the server's functions use.
const char* group_title(CentreGroup group);
std::optional<CentreGroup> group_of_title(std::string_view title);

// One line of what a group may do with one table: `privileges` is the GRANT clause as the server
// reads it ("SELECT, INSERT", "UPDATE (paid)"); a table a group may not touch has no line for it.
// `identity` marks the tables whose ids come from an identity sequence named "{table}_id_seq".
struct TableGrant {
  const char* table;
  CentreGroup group;
  const char* privileges;
  bool identity;
};
const std::vector<TableGrant>& table_grants();

// The server roles of the two groups. Roles belong to the whole server, not to one database, so
// each centre's database has its own pair, named from the database and recorded in it
// (`centre_groups`): "kelvane_{database}_reception" / "kelvane_{database}_manager", the database
// name in lower-case letters, digits and "_", with "_2", "_3"… when another database took the name.
struct CentreGroups {
  std::string reception;
  std::string manager;
  const std::string& of(CentreGroup group) const { return group == CentreGroup::manager ? manager : reception; }
};
std::string group_role_name(std::string_view database, CentreGroup group, int attempt = 1);
// The role the people functions run as ("kelvane_{database}_people"): it may create roles and
// nothing else, and nobody signs in as it.
std::string people_role_name(std::string_view database, int attempt = 1);

// Creates the two group roles where missing, the tables of the centre's people, their grants and
// the functions through which a Manager adds and changes people, and makes `first_manager_role`
// (the connecting role when empty) a Manager. Runs again without harm: the grants are made
// afresh, so a rerun after a change of the table above narrows them too. Asks nothing. The
// connecting role must be able to create roles (CREATEROLE) and own the centre's tables; the
// people functions belong to a role of their own, so that they run with no more than CREATEROLE
// even when a superuser sets the centre up. All or nothing, in one transaction.
CentreGroups setup_server_roles(PostgresConnection& connection, std::string_view first_manager_role = {});

// The group roles recorded in this database; none before the set-up.
std::optional<CentreGroups> centre_groups(PostgresConnection& connection);

// The group of the person signed in on this connection (Manager when in both); none for a role
// that is in neither.
std::optional<CentreGroup> signed_in_group(PostgresConnection& connection);

}  // namespace kelvane
