#include "core/server_roles.h"

#include <cctype>
#include <functional>

#include "core/error.h"
#include "core/postgres_connection.h"

namespace kelvane {

namespace {

constexpr auto R = CentreGroup::reception;
constexpr auto M = CentreGroup::manager;

// What each screen of a desk needs, table by table. Reception: the Dashboard, patients (registering
// them), the catalogue read only, new invoices and duplicates, invoices and payments (the edit
// within the first day included), the report register and delivery. Manager: everything, the
// accounting tables, stock, settings, backup and restore (which empty the tables and write them
// again) and the people list included; never the tables themselves nor triggers on them. A
// write-off changes what the accounts are owed: the Manager's.
const std::vector<TableGrant> GRANTS{
    // The desk checks the server's schema before anything else.
    {"kelvane_schema", R, "SELECT", false},
    {"kelvane_schema", M, "SELECT", false},
    // The centre's name, address, logo and portal address on invoices, branded copies and messages;
    // changed on the settings screens only.
    {"settings", R, "SELECT", false},
    {"settings", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", false},
    // Passwords and tokens of the channels: not even readable at reception.
    {"protected_settings", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", false},
    // Reception registers the patients (New Patient on the Dashboard and the register) and finds them.
    {"patients", R, "SELECT, INSERT", true},
    {"patients", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // Tests and rates: read on New Invoice; the catalogue is changed by a Manager.
    {"services", R, "SELECT", true},
    {"services", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // New invoices and duplicates; a payment raises `paid`; the edit within the first day changes
    // the patient, the figures, the method and the notes. Never the number, who made it or when,
    // the portal credentials; no deletion.
    {"invoices", R, "SELECT, INSERT, UPDATE (patient_id, subtotal, discount, total, paid, payment_method, notes)",
     true},
    {"invoices", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // A new invoice's tests; the edit replaces, changes and removes them.
    {"invoice_items", R, "SELECT, INSERT, UPDATE, DELETE", true},
    {"invoice_items", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // One report per billed test, its status, its PDF and its delivery.
    {"reports", R, "SELECT, INSERT, UPDATE (status, pdf_path, delivered_to, delivery_method, delivered_at, updated_at)",
     true},
    {"reports", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // Payments received; the edit carries a changed method to the first payment.
    {"payments", R, "SELECT, INSERT, UPDATE (payment_method)", true},
    {"payments", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // Every balance subtracts them, so reception reads them; only a Manager writes off.
    {"invoice_adjustments", R, "SELECT", true},
    {"invoice_adjustments", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // Each action's row is written by whoever acts; no screen reads the trail, a restore replaces it.
    {"audit", R, "INSERT", true},
    {"audit", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // The accounts, expenses and stock: the Manager's alone.
    {"expenses", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    {"financial_accounts", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    {"inventory_items", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    {"stock_movements", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", true},
    // The report PDFs every desk opens and the logo: reception attaches and replaces a report's
    // PDF; a file goes only with a Manager's restore.
    {"stored_files", R, "SELECT, INSERT, UPDATE", false},
    {"stored_files", M, "SELECT, INSERT, UPDATE, DELETE, TRUNCATE", false},
    // Which server roles are this centre's two groups: every desk shows what its person may do.
    {"centre_groups", R, "SELECT", false},
    {"centre_groups", M, "SELECT", false},
    // The people list; they are added and changed through the functions below.
    {"people", M, "SELECT, UPDATE (display_name)", false},
    {"people_functions_owner", M, "SELECT", false},
};

const char* const PEOPLE_TABLES = R"SQL(
CREATE TABLE IF NOT EXISTS centre_groups (
  grp text COLLATE "C" PRIMARY KEY CHECK (grp IN ('Reception', 'Manager')),
  role_name text COLLATE "C" UNIQUE NOT NULL
);
CREATE TABLE IF NOT EXISTS people (
  role_name text COLLATE "C" PRIMARY KEY,
  display_name text COLLATE "C" NOT NULL,
  must_change_password boolean NOT NULL DEFAULT false
);
CREATE TABLE IF NOT EXISTS people_functions_owner (
  role_name text COLLATE "C" PRIMARY KEY
);
)SQL";

// The people functions run with their owner's right to make roles (SECURITY DEFINER), so that no
// Manager needs CREATEROLE, which on PostgreSQL 15 lets its holder grant itself nearly anything on
// the whole server. Their owner is a role of the centre's own that may create roles and do nothing
// else, whoever set the centre up. Each one does one thing, only to a role in one of this centre's
// groups that holds no power of its own, and checks that the caller is a Manager by its
// signed-in role.
// Names go into the role commands through format's %I, the password only as a verifier (%L).
const char* const PEOPLE_FUNCTIONS = R"SQL(
CREATE OR REPLACE FUNCTION people_check_manager() RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM centre_groups g
                 WHERE g.grp = 'Manager' AND pg_has_role(session_user, g.role_name, 'MEMBER')) THEN
    RAISE EXCEPTION 'Only a Manager can change the people of this centre.' USING ERRCODE = '42501';
  END IF;
END $fn$;

CREATE OR REPLACE FUNCTION people_group_role(grp_title text) RETURNS text LANGUAGE plpgsql AS $fn$
DECLARE found_role text;
BEGIN
  SELECT g.role_name INTO found_role FROM centre_groups g WHERE g.grp = grp_title;
  IF found_role IS NULL THEN
    RAISE EXCEPTION 'There is no role "%" on this centre''s server.', grp_title USING ERRCODE = '22023';
  END IF;
  RETURN found_role;
END $fn$;

-- The group a person made here is in, refusing a role of another centre and one with powers of its
-- own or through another role.
CREATE OR REPLACE FUNCTION people_group_of(person text) RETURNS text LANGUAGE plpgsql AS $fn$
DECLARE found_grp text;
BEGIN
  SELECT g.grp INTO found_grp
  FROM centre_groups g
  JOIN pg_roles gr ON gr.rolname = g.role_name
  JOIN pg_auth_members m ON m.roleid = gr.oid
  JOIN pg_roles r ON r.oid = m.member
  WHERE r.rolname = person AND NOT r.rolsuper AND NOT r.rolcreaterole AND NOT r.rolcreatedb
    AND NOT r.rolreplication AND NOT r.rolbypassrls
    -- in no role but the centre's groups, with no members of its own: a person, not a group
    AND NOT EXISTS (SELECT 1 FROM pg_auth_members o JOIN pg_roles orl ON orl.oid = o.roleid
                    WHERE o.member = r.oid AND orl.rolname NOT IN (SELECT role_name FROM centre_groups))
    AND NOT EXISTS (SELECT 1 FROM pg_auth_members o WHERE o.roleid = r.oid)
  ORDER BY g.grp = 'Manager' DESC LIMIT 1;
  IF found_grp IS NULL THEN
    RAISE EXCEPTION '"%" is not one of the people of this centre.', person USING ERRCODE = '42704';
  END IF;
  RETURN found_grp;
END $fn$;

CREATE OR REPLACE FUNCTION people_check_verifier(verifier text) RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  IF verifier IS NULL OR verifier NOT LIKE 'SCRAM-SHA-256$%' THEN
    RAISE EXCEPTION 'A password reaches the server only as a SCRAM verifier.' USING ERRCODE = '22023';
  END IF;
END $fn$;

CREATE OR REPLACE FUNCTION add_person(person text, display text, grp_title text, verifier text)
RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE group_role text;
BEGIN
  PERFORM people_check_manager();
  IF person IS NULL OR person = '' OR octet_length(person) > 63 THEN
    RAISE EXCEPTION 'A user name is 1 to 63 bytes long.' USING ERRCODE = '22023';
  END IF;
  IF person ~ '[[:cntrl:]]' OR person <> btrim(person) THEN
    RAISE EXCEPTION 'A user name cannot begin or end with a space or hold control characters.' USING ERRCODE = '22023';
  END IF;
  IF person LIKE 'pg\_%' THEN
    RAISE EXCEPTION 'A user name cannot begin with "pg_".' USING ERRCODE = '22023';
  END IF;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = person) THEN
    RAISE EXCEPTION 'The server already has a user named "%".', person USING ERRCODE = '42710';
  END IF;
  group_role := people_group_role(grp_title);
  PERFORM people_check_verifier(verifier);
  EXECUTE format('CREATE ROLE %I LOGIN INHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS '
                 'PASSWORD %L IN ROLE %I', person, verifier, group_role);
  INSERT INTO people (role_name, display_name, must_change_password)
  VALUES (person, COALESCE(NULLIF(btrim(display), ''), person), true)
  ON CONFLICT (role_name) DO UPDATE SET display_name = excluded.display_name, must_change_password = true;
END $fn$;

CREATE OR REPLACE FUNCTION set_person_group(person text, grp_title text) RETURNS void LANGUAGE plpgsql AS $fn$
DECLARE old_grp text; new_role text;
BEGIN
  PERFORM people_check_manager();
  IF person = session_user THEN
    RAISE EXCEPTION 'You cannot change your own role.' USING ERRCODE = '42501';
  END IF;
  old_grp := people_group_of(person);
  new_role := people_group_role(grp_title);
  IF old_grp = grp_title THEN RETURN; END IF;
  EXECUTE format('REVOKE %I FROM %I', people_group_role(old_grp), person);
  EXECUTE format('GRANT %I TO %I', new_role, person);
END $fn$;

CREATE OR REPLACE FUNCTION set_person_enabled(person text, enabled boolean) RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  PERFORM people_check_manager();
  IF person = session_user THEN
    RAISE EXCEPTION 'You cannot disable your own sign-in.' USING ERRCODE = '42501';
  END IF;
  PERFORM people_group_of(person);
  EXECUTE format('ALTER ROLE %I %s', person, CASE WHEN enabled THEN 'LOGIN' ELSE 'NOLOGIN' END);
END $fn$;

-- Once a person is disabled (committed, so that they cannot sign in again meanwhile), the desks
-- they are still signed in at lose their connection to this centre.
CREATE OR REPLACE FUNCTION end_sessions_of_disabled(person text) RETURNS integer LANGUAGE plpgsql AS $fn$
DECLARE ended integer;
BEGIN
  PERFORM people_check_manager();
  PERFORM people_group_of(person);
  SELECT count(*) FILTER (WHERE pg_terminate_backend(a.pid)) INTO ended
  FROM pg_stat_activity a JOIN pg_roles r ON r.oid = a.usesysid
  WHERE r.rolname = person AND NOT r.rolcanlogin AND a.datname = current_database() AND a.pid <> pg_backend_pid();
  RETURN ended;
END $fn$;

CREATE OR REPLACE FUNCTION reset_person_password(person text, verifier text) RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  PERFORM people_check_manager();
  PERFORM people_group_of(person);
  PERFORM people_check_verifier(verifier);
  EXECUTE format('ALTER ROLE %I PASSWORD %L', person, verifier);
  INSERT INTO people (role_name, display_name, must_change_password) VALUES (person, person, true)
  ON CONFLICT (role_name) DO UPDATE SET must_change_password = true;
END $fn$;

-- A person of either group sets their own password; the mark of the first one goes with it.
CREATE OR REPLACE FUNCTION set_own_password(verifier text) RETURNS void LANGUAGE plpgsql AS $fn$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM centre_groups g WHERE pg_has_role(session_user, g.role_name, 'MEMBER')) THEN
    RAISE EXCEPTION 'Only the people of this centre can change their password here.' USING ERRCODE = '42501';
  END IF;
  PERFORM people_check_verifier(verifier);
  EXECUTE format('ALTER ROLE %I PASSWORD %L', session_user, verifier);
  UPDATE people SET must_change_password = false WHERE role_name = session_user;
END $fn$;

CREATE OR REPLACE FUNCTION must_change_password() RETURNS boolean LANGUAGE sql STABLE AS $fn$
  SELECT COALESCE((SELECT must_change_password FROM people WHERE role_name = session_user), false)
$fn$;
)SQL";

// What a desk's program refuses after an invoice's first day, the server refuses to reception as
// well, so that a desk changed by hand cannot rewrite an old invoice's figures or tests either: its
// patient, figures, method and notes, its items, its payments' method. Payments go on at any age,
// each of more than 0; what was paid only grows. A new invoice's moment is the server's, so that
// its first day cannot be stretched. A Manager (who may delete invoices) passes; the program's own
// checks still hold there. The tables are named with the trigger's own schema: a temporary table
// of a user's could otherwise stand in for them.
const char* const FIRST_DAY_RULES = R"SQL(
CREATE OR REPLACE FUNCTION reception_first_day() RETURNS trigger LANGUAGE plpgsql AS $fn$
DECLARE
  invoice_ids bigint[];
  made text;
  locked boolean;
BEGIN
  IF has_table_privilege(session_user, format('%I.invoices', TG_TABLE_SCHEMA), 'DELETE') THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  IF TG_TABLE_NAME = 'invoices' THEN
    IF TG_OP = 'INSERT' THEN
      NEW.created_at := to_char(localtimestamp(0), 'YYYY-MM-DD"T"HH24:MI:SS');
      RETURN NEW;
    END IF;
    IF NEW.paid < OLD.paid THEN
      RAISE EXCEPTION 'What was paid on an invoice cannot be lowered.' USING ERRCODE = '42501';
    END IF;
    IF (NEW.patient_id, NEW.subtotal, NEW.discount, NEW.total, NEW.payment_method, NEW.notes)
       IS NOT DISTINCT FROM (OLD.patient_id, OLD.subtotal, OLD.discount, OLD.total, OLD.payment_method, OLD.notes) THEN
      RETURN NEW;
    END IF;
    invoice_ids := ARRAY[OLD.id];
  ELSIF TG_TABLE_NAME = 'payments' THEN
    IF TG_OP = 'INSERT' THEN
      IF NOT NEW.amount > 0 THEN
        RAISE EXCEPTION 'A payment must be more than 0.' USING ERRCODE = '42501';
      END IF;
      RETURN NEW;
    END IF;
    invoice_ids := ARRAY[OLD.invoice_id, NEW.invoice_id];
  ELSIF TG_OP = 'INSERT' THEN
    invoice_ids := ARRAY[NEW.invoice_id];
  ELSIF TG_OP = 'DELETE' THEN
    invoice_ids := ARRAY[OLD.invoice_id];
  ELSE
    invoice_ids := ARRAY[OLD.invoice_id, NEW.invoice_id];
  END IF;
  FOR made IN EXECUTE format('SELECT created_at FROM %I.invoices WHERE id = ANY ($1)', TG_TABLE_SCHEMA)
      USING invoice_ids LOOP
    -- As the program's lock: 24 hours after the moment it was made, or unreadable.
    BEGIN
      locked := made IS NULL OR localtimestamp >= made::timestamp + interval '24 hours';
    EXCEPTION WHEN invalid_datetime_format OR datetime_field_overflow OR invalid_parameter_value THEN
      locked := true;
    END;
    IF locked THEN
      RAISE EXCEPTION 'This invoice is more than 24 hours old and cannot be edited. Create a duplicate instead.'
        USING ERRCODE = '42501';
    END IF;
  END LOOP;
  RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $fn$;
-- The condition spares a Manager's rows the function call: a restore or a move writes millions.
DROP TRIGGER IF EXISTS reception_first_day ON invoices;
CREATE TRIGGER reception_first_day BEFORE INSERT OR UPDATE ON invoices FOR EACH ROW
  WHEN (NOT has_table_privilege(session_user, 'invoices'::regclass, 'DELETE'))
  EXECUTE FUNCTION reception_first_day();
DROP TRIGGER IF EXISTS reception_first_day ON invoice_items;
CREATE TRIGGER reception_first_day BEFORE INSERT OR UPDATE OR DELETE ON invoice_items FOR EACH ROW
  WHEN (NOT has_table_privilege(session_user, 'invoices'::regclass, 'DELETE'))
  EXECUTE FUNCTION reception_first_day();
DROP TRIGGER IF EXISTS reception_first_day ON payments;
CREATE TRIGGER reception_first_day BEFORE INSERT OR UPDATE ON payments FOR EACH ROW
  WHEN (NOT has_table_privilege(session_user, 'invoices'::regclass, 'DELETE'))
  EXECUTE FUNCTION reception_first_day();
)SQL";

// name: (arguments, who may call it from the outside)
struct Function {
  const char* signature;
  bool reception;
};
const Function FUNCTIONS[] = {
    {"people_check_manager()", false},
    {"people_group_role(text)", false},
    {"people_group_of(text)", false},
    {"people_check_verifier(text)", false},
    {"add_person(text, text, text, text)", false},
    {"set_person_group(text, text)", false},
    {"set_person_enabled(text, boolean)", false},
    {"end_sessions_of_disabled(text)", false},
    {"reset_person_password(text, text)", false},
    {"set_own_password(text)", true},
    {"must_change_password()", true},
};

bool role_exists(PostgresConnection& c, const std::string& role) {
  return c.one("SELECT 1 FROM pg_roles WHERE rolname = ?", {role}).has_value();
}

}  // namespace

const char* group_title(CentreGroup group) { return group == CentreGroup::manager ? "Manager" : "Reception"; }

std::optional<CentreGroup> group_of_title(std::string_view title) {
  if (title == "Manager") return CentreGroup::manager;
  if (title == "Reception") return CentreGroup::reception;
  return std::nullopt;
}

const std::vector<TableGrant>& table_grants() { return GRANTS; }

namespace {

std::string centre_role_name(std::string_view database, const char* ending, int attempt) {
  // Within the server's 63 bytes with the longest ending ("_reception_99").
  std::string middle;
  for (unsigned char ch : database) {
    if (middle.size() == 42) break;
    middle += std::isalnum(ch) && ch < 0x80 ? static_cast<char>(std::tolower(ch)) : '_';
  }
  std::string name = "kelvane_" + middle + ending;
  if (attempt > 1) name += "_" + std::to_string(attempt);
  return name;
}

// The name a role of the centre has been given (`key` of `table`), else the first that no role of
// the server has yet, then recorded: a name another database took already is theirs.
std::string recorded_or_free(PostgresConnection& c, const char* table, const char* key, const std::string& key_value,
                             const std::function<std::string(int)>& name_of) {
  const std::string where = key ? std::string(" WHERE ") + key + " = ?" : "";
  const Params by_key = key ? Params{key_value} : Params{};
  if (auto row = c.one(std::string("SELECT role_name FROM ") + table + where, by_key)) return row->text(0);
  std::string name;
  for (int attempt = 1; name.empty() || role_exists(c, name); ++attempt) {
    if (attempt > 99) throw Error("Centre Server", "No free name for the centre's roles on this server.");
    name = name_of(attempt);
  }
  Params values = by_key;
  values.emplace_back(name);
  c.execute(std::string("INSERT INTO ") + table + " (" + (key ? std::string(key) + ", " : "") + "role_name) VALUES (" +
                (key ? "?, " : "") + "?)",
            values);
  return name;
}

}  // namespace

std::string group_role_name(std::string_view database, CentreGroup group, int attempt) {
  return centre_role_name(database, group == CentreGroup::manager ? "_manager" : "_reception", attempt);
}

std::string people_role_name(std::string_view database, int attempt) {
  return centre_role_name(database, "_people", attempt);
}

std::optional<CentreGroups> centre_groups(PostgresConnection& connection) {
  if (!connection.one("SELECT to_regclass('centre_groups') IS NOT NULL AS there")->integer(0)) return std::nullopt;
  CentreGroups groups;
  for (const auto& row : connection.q("SELECT grp, role_name FROM centre_groups")) {
    if (row.text(0) == "Manager") groups.manager = row.text(1);
    if (row.text(0) == "Reception") groups.reception = row.text(1);
  }
  if (groups.manager.empty() || groups.reception.empty()) return std::nullopt;
  return groups;
}

std::optional<CentreGroup> signed_in_group(PostgresConnection& connection) {
  if (!centre_groups(connection)) return std::nullopt;
  auto row = connection.one(
      "SELECT grp FROM centre_groups WHERE pg_has_role(session_user, role_name, 'MEMBER') "
      "ORDER BY grp = 'Manager' DESC LIMIT 1");
  if (!row) return std::nullopt;
  return group_of_title(row->text(0));
}

CentreGroups setup_server_roles(PostgresConnection& connection, std::string_view first_manager_role) {
  auto& c = connection;
  auto me = c.one(
      "SELECT session_user::text AS who, current_database() AS db, current_schema() AS schema, "
      "r.rolcreaterole OR r.rolsuper AS may, "
      "r.rolsuper OR d.datdba = r.oid AS owns_database "
      "FROM pg_roles r, pg_database d WHERE r.rolname = current_user AND d.datname = current_database()");
  if (!me) throw Error("Centre Server", "The server did not say who is connected.");
  const std::string who = me->text("who");
  if (!me->integer("may"))
    throw Error("Centre Server",
                "Setting up the centre's people needs a server role that may create roles "
                "(CREATEROLE); \"" +
                    who + "\" may not.");
  if (me->is_null("schema")) throw Error("Centre Server", "The connection names no schema for the centre's tables.");
  const std::string database = me->text("db");
  const std::string schema = c.quoted_identifier(me->text("schema"));
  const std::string first = first_manager_role.empty() ? who : std::string(first_manager_role);

  PostgresTransaction t(c);
  c.exec_script(PEOPLE_TABLES);

  CentreGroups groups;
  for (CentreGroup g : {R, M}) {
    const std::string name = recorded_or_free(c, "centre_groups", "grp", group_title(g),
                                              [&](int attempt) { return group_role_name(database, g, attempt); });
    if (!role_exists(c, name)) c.exec_script("CREATE ROLE " + c.quoted_identifier(name) + " NOLOGIN");
    (g == M ? groups.manager : groups.reception) = name;
  }
  const std::string owner_name = recorded_or_free(c, "people_functions_owner", nullptr, "",
                                                  [&](int attempt) { return people_role_name(database, attempt); });
  const std::string owner = c.quoted_identifier(owner_name);
  if (!role_exists(c, owner_name)) c.exec_script("CREATE ROLE " + owner + " NOLOGIN CREATEROLE");
  // To end the sessions of a person just disabled (never a superuser's: the server refuses that).
  c.exec_script("GRANT pg_signal_backend TO " + owner);
  const std::string reception = c.quoted_identifier(groups.reception);
  const std::string manager = c.quoted_identifier(groups.manager);
  const std::string both = reception + ", " + manager;

  c.exec_script("GRANT USAGE ON SCHEMA " + schema + " TO " + both);
  // Made afresh: what a group may no longer do goes too.
  std::string grants;
  auto sequence_of = [&](const TableGrant& g) { return c.quoted_identifier(std::string(g.table) + "_id_seq"); };
  for (const auto& g : GRANTS) {
    grants += "REVOKE ALL ON TABLE " + c.quoted_identifier(g.table) + " FROM " + both + ";\n";
    if (g.identity) grants += "REVOKE ALL ON SEQUENCE " + sequence_of(g) + " FROM " + both + ";\n";
  }
  for (const auto& g : GRANTS) {
    const std::string role = g.group == M ? manager : reception;
    grants +=
        std::string("GRANT ") + g.privileges + " ON TABLE " + c.quoted_identifier(g.table) + " TO " + role + ";\n";
    // A restore or a move sets the sequences past the ids it wrote; reception only draws new ids.
    if (g.group == M && g.identity)
      grants += "GRANT USAGE, SELECT, UPDATE ON SEQUENCE " + sequence_of(g) + " TO " + role + ";\n";
    else if (g.identity && std::string_view(g.privileges).find("INSERT") != std::string_view::npos)
      grants += "GRANT USAGE ON SEQUENCE " + sequence_of(g) + " TO " + role + ";\n";
  }
  c.exec_script(grants);

  // The owner of the people functions makes and changes roles and reads and writes the people
  // tables; nothing else. The set-up role is its member, to hand the functions to it now and
  // replace them at a later set-up.
  c.exec_script("GRANT " + owner + " TO " + c.quoted_identifier(who) + "; GRANT USAGE, CREATE ON SCHEMA " + schema +
                " TO " + owner + "; GRANT SELECT ON TABLE centre_groups TO " + owner +
                "; GRANT SELECT, INSERT, UPDATE ON TABLE people TO " + owner);
  c.exec_script(PEOPLE_FUNCTIONS);
  std::string functions;
  for (const auto& f : FUNCTIONS) {
    functions += std::string("ALTER FUNCTION ") + f.signature + " OWNER TO " + owner + ";\n";
    functions +=
        std::string("ALTER FUNCTION ") + f.signature + " SECURITY DEFINER SET search_path = " + schema + ", pg_temp;\n";
    functions += std::string("REVOKE ALL ON FUNCTION ") + f.signature + " FROM PUBLIC;\n";
    functions +=
        std::string("GRANT EXECUTE ON FUNCTION ") + f.signature + " TO " + (f.reception ? both : manager) + ";\n";
  }
  // Owning them needed CREATE on the schema; running them does not.
  functions += "REVOKE CREATE ON SCHEMA " + schema + " FROM " + owner + ";\n";
  c.exec_script(functions);

  c.exec_script(FIRST_DAY_RULES);

  // Another centre's people on the same server cannot even connect here. Only the database's
  // owner may say so; a set-up by another role leaves the database's rules as they are.
  if (me->integer("owns_database")) {
    const std::string db = c.quoted_identifier(database);
    c.exec_script("REVOKE CONNECT ON DATABASE " + db + " FROM PUBLIC; GRANT CONNECT ON DATABASE " + db + " TO " + both);
  }

  if (!role_exists(c, first))
    throw Error("Centre Server", "The server has no user named \"" + first + "\" to make the first Manager.");
  c.exec_script("GRANT " + manager + " TO " + c.quoted_identifier(first));
  c.execute("INSERT INTO people (role_name, display_name) VALUES (?, ?) ON CONFLICT (role_name) DO NOTHING",
            {first, first});
  t.commit();
  return groups;
}

}  // namespace kelvane
