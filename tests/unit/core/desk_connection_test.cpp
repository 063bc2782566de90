/*
 * Checks how a desk's PostgreSQL address is typed, saved, read back and refused, and how libpq's
 * failure texts become short reasons. A ServerForm passes through address_from_form to a
 * PostgresAddress, which save_desk_connection splits into a settings file and a separate password
 * file; load_desk_connection joins the two again and form_from_address gives the form back. The
 * tests that save build a Desk of their own, so no state passes between them. Refusals are read
 * through thrown, which turns an Error into text that can be compared.
 */
#include "core/desk_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/key_file_secret_store.h"
#include "core/server_check.h"
#include "support/os_files.h"
#include "support/test_env.h"

using namespace kelvane;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: paths and secrets are built from dir, so dir has to be
// declared first, and it then also outlives them. The key file lies under keys, outside the data
// folder.
struct Desk {
  test::TempDir dir;
  DataPaths paths = DataPaths::under(dir.path() / "Corvana", test::source_dir());
  KeyFileSecretStore secrets{dir.path() / "keys" / "settings.key"};
  Desk() { paths.prepare_dirs(); }
};

// Gives "title: message" for an Error and "no failure" when f returns, so one string tells both
// whether and why a call was refused. Any other kind of exception passes through and fails the
// test.
std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.title() + ": " + e.what();
  }
  return "no failure";
}

}  // namespace

TEST(DeskConnection, TypedValuesCannotEndThemselvesOrAddAKey) {
  struct Case {
    std::string typed;
    std::string written;
  };
  // A plain value is written bare; one with a blank, a quote, a backslash or an equals sign is
  // quoted, with a backslash before each inner quote and backslash. So x' dbname='evil is written
  // 'x\' dbname=\'evil', which ends only at its last quote. The empty value needs '' because libpq
  // skips blanks after the equals sign and would take the next key as the value.
  const std::vector<Case> cases = {
      {"db.centre.lan", "db.centre.lan"},
      {"10.0.0.5", "10.0.0.5"},
      {"/run/postgresql", "/run/postgresql"},
      {"", "''"},
      {"my server", "'my server'"},
      {"O'Brien", R"('O\'Brien')"},
      {R"(C:\certs\ca.pem)", R"('C:\\certs\\ca.pem')"},
      {"trailing\\", R"('trailing\\')"},
      {"x dbname=evil", "'x dbname=evil'"},
      {"x' dbname='evil", R"('x\' dbname=\'evil')"},
      {"x\\' sslmode=disable", R"('x\\\' sslmode=disable')"},
      {"host=evil", "'host=evil'"},
      {"tab\there", "'tab\there'"},
      {"مرکز", "'مرکز'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(conninfo_value(c.typed), c.written);
    // The port behind the value shows that it ended where it should: a value that broke out would
    // change the number of pairs or the second key.
    ConninfoPairs read = parse_conninfo("host=" + conninfo_value(c.typed) + " port=5432");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], (std::pair<std::string, std::string>{"host", c.typed}));
    EXPECT_EQ(read[1].first, "port");
  }
  // libpq's own spellings read the same way.
  EXPECT_EQ(parse_conninfo("host=a\\"), (ConninfoPairs{{"host", "a"}}));
  EXPECT_EQ(parse_conninfo("  host = a\\ b   dbname='x y'  user=u"),
            (ConninfoPairs{{"host", "a b"}, {"dbname", "x y"}, {"user", "u"}}));
  for (const char* bad : {"host", "host='x", "=x", "host x"})
    EXPECT_NE(thrown([&] { parse_conninfo(bad); }), "no failure") << bad;
}

TEST(DeskConnection, SavedAndLoadedWholeWithThePasswordApart) {
  Desk d;
  // A desk never set up is no error: the result is simply empty.
  EXPECT_FALSE(load_desk_connection(d.paths, d.secrets));

  // The values are chosen to need quoting: blanks in the database name and the CA path, quotes in
  // the user name, and a quote and a backslash in the password.
  ServerForm form{"db.centre.lan", "6432", "kelvane centre", "desk 'one'", "s3cr3t p@ss'word\\", "/etc/ca dir/ca.pem"};
  PostgresAddress address = address_from_form(form);
  save_desk_connection(d.paths, d.secrets, address);

  fs::path file = desk_connection_file(d.paths);
  EXPECT_EQ(file.parent_path(), d.dir.path());  // beside the data folder, not in its backups
  std::string text = read_file(file);
  // The password must be readable in neither file: it is left out of the settings and stored only
  // sealed in the other.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(read_file(desk_password_file(d.paths)).find("s3cr3t"), std::string::npos);
  EXPECT_NE(text.find("sslmode=verify-full sslrootcert='/etc/ca dir/ca.pem'"), std::string::npos) << text;
  test::expect_private_file(file);
  test::expect_private_file(desk_password_file(d.paths));

  // The CA path comes back in ca_file, and conninfo equals the one given to the save, although the
  // file's text holds the sslmode and sslrootcert keys as well.
  auto loaded = load_desk_connection(d.paths, d.secrets);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->conninfo, address.conninfo);
  EXPECT_EQ(loaded->password, "s3cr3t p@ss'word\\");
  EXPECT_EQ(loaded->ca_file, "/etc/ca dir/ca.pem");
  ServerForm back = form_from_address(*loaded);
  EXPECT_EQ(back.host, form.host);
  EXPECT_EQ(back.port, form.port);
  EXPECT_EQ(back.database, form.database);
  EXPECT_EQ(back.user, form.user);

  // Saved again without a password (libpq's ~/.pgpass then), the sealed one goes.
  address.password.clear();
  save_desk_connection(d.paths, d.secrets, address);
  EXPECT_FALSE(fs::exists(desk_password_file(d.paths)));
  // A missing password file means an empty password, not a damaged setting.
  EXPECT_EQ(load_desk_connection(d.paths, d.secrets)->password, "");

  forget_desk_connection(d.paths, d.secrets);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(load_desk_connection(d.paths, d.secrets));
}

TEST(DeskConnection, AConnectionStringGivenWholeIsCheckedBeforeAnythingIsWritten) {
  Desk d;
  // Refused here are passwords inside the string, a replication connection, an unknown key, an
  // unclosed quote and an empty string.
  for (const char* conninfo : {"host=a password=hunter2", "host=a sslpassword=hunter2", "host=a replication=database",
                               "host=a nonsense=1", "host='a", ""}) {
    std::string why = thrown([&] { save_desk_connection(d.paths, d.secrets, {conninfo, "", ""}); });
    EXPECT_NE(why, "no failure") << conninfo;
    // The message may be shown or logged, so it must not repeat the password it refuses.
    EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
  }
  // Two different CA files, one in the string and one beside it, contradict each other, so neither
  // is picked.
  EXPECT_NE(thrown([&] {
              save_desk_connection(d.paths, d.secrets, {"host=a sslrootcert=/x", "", "/y"});
            }),
            "no failure");
  // Holds for all the refused saves above together, since they share one Desk.
  EXPECT_FALSE(fs::exists(desk_connection_file(d.paths)));
  EXPECT_FALSE(fs::exists(desk_password_file(d.paths)));

  // A CA file named in the string itself becomes the checked CA file.
  save_desk_connection(d.paths, d.secrets, {"host=a sslmode=prefer sslrootcert=/x/ca.pem", "", ""});
  auto loaded = load_desk_connection(d.paths, d.secrets);
  // Both sslmode and sslrootcert are taken out of the string, so the weaker sslmode=prefer does
  // not survive the save.
  EXPECT_EQ(loaded->conninfo, "host=a");
  EXPECT_EQ(loaded->ca_file, "/x/ca.pem");
}

TEST(DeskConnection, TheFormRefusesWhatCannotBeChecked) {
  // Ports must be whole numbers from 1 to 65535, so 0, 65536 and 54a fail. A server on another
  // computer needs a CA file, and a line break in the host is refused even with one.
  for (const ServerForm& bad :
       {ServerForm{"localhost", "0", "", "", "", ""}, ServerForm{"localhost", "65536", "", "", "", ""},
        ServerForm{"localhost", "54a", "", "", "", ""}, ServerForm{"db.centre.lan", "5432", "k", "u", "p", ""},
        ServerForm{"a\nb", "", "", "", "", "/ca.pem"}})
    EXPECT_NE(thrown([&] { address_from_form(bad); }), "no failure") << bad.host << " " << bad.port;
  // A list of hosts counts as this computer only if each entry does: "localhost,/tmp" passes,
  // "localhost,db.centre.lan" does not. A name that merely begins with 127 or localhost is not
  // local.
  for (const char* here : {"", "localhost", "127.0.0.1", "127.1.2.3", "::1", "/run/postgresql", "localhost,/tmp"})
    EXPECT_TRUE(is_this_computer(here)) << here;
  for (const char* there : {"db.centre.lan", "10.0.0.5", "127.example.org", "localhost,db.centre.lan", "localhost.lan"})
    EXPECT_FALSE(is_this_computer(there)) << there;
  // Empty fields add no key at all, and a password never enters the conninfo.
  EXPECT_EQ(address_from_form({"", "", "", "", "", ""}).conninfo, "");
  EXPECT_EQ(address_from_form({"127.0.0.1", "5432", "k", "u", "p", ""}).conninfo,
            "host=127.0.0.1 port=5432 dbname=k user=u");
}

TEST(DeskConnection, ADamagedOrForeignFileIsRefusedWhole) {
  Desk d;
  save_desk_connection(d.paths, d.secrets, {"host=db port=5432 dbname=k user=u", "pw", "/ca.pem"});
  const std::string good = read_file(desk_connection_file(d.paths));
  // The first line, with its line break, marks the file as the desk's own. Damaged cases that
  // start with it get past that check and fail on what follows.
  const std::string marker = good.substr(0, good.find('\n') + 1);
  const std::vector<std::string> damaged = {
      "",
      marker,
      good.substr(0, good.size() - 1),           // cut short
      good.substr(0, good.size() - 10) + "\n",   // cut inside the last key
      "host=db port=5432\n",                     // a bare string, not ours
      "[database]\nhost=db\n",                   // another program's settings
      marker + "host=db\nport=5432\n",           // a line too many
      marker + "host=db sslrootcert=/ca.pem\n",  // a CA file not checked
      marker + "host=db colour=blue\n",          // a key libpq does not know
      marker + "host='db\n",                     // an unclosed quote
      marker + "host=db\r\n",                    // a control character
      std::string("\x89PNG\r\n\x1a\n", 8),
  };
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(bytes);
    write_file(desk_connection_file(d.paths), bytes);
    std::optional<PostgresAddress> got;
    std::string why = thrown([&] { got = load_desk_connection(d.paths, d.secrets); });
    // rfind with position 0 matches only at the very start, so this tests the title and not a
    // mention further on.
    EXPECT_EQ(why.rfind("Centre Server Settings Unreadable: ", 0), 0u) << why;
    EXPECT_FALSE(got);
  }

  // The password sealed by another user's key, or damaged, is said to be so.
  write_file(desk_connection_file(d.paths), good);
  // The settings file written with the other store is sound, so only the password, sealed with a
  // different key, can cause the refusal.
  KeyFileSecretStore other(d.dir.path() / "other" / "settings.key");
  save_desk_connection(d.paths, other, {"host=db port=5432 dbname=k user=u", "pw", "/ca.pem"});
  EXPECT_NE(thrown([&] { load_desk_connection(d.paths, d.secrets); }).find("cannot be opened by this user"),
            std::string::npos);
  write_file(desk_password_file(d.paths), "pw\n");
  EXPECT_EQ(thrown([&] { load_desk_connection(d.paths, d.secrets); }).rfind("Centre Server Settings Unreadable", 0),
            0u);
}

TEST(ServerCheck, LibpqsReasonsSaidInOneLine) {
  struct Case {
    std::string message, reason;
  };
  // Known failures map to fixed sentences that keep the useful name, such as the host, the CA file
  // or the database. An unknown one keeps the server's own words after FATAL, first line only and
  // closed with a full stop: "sorry, too many clients already\nmore" loses "more".
  const std::vector<Case> cases = {
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  password authentication failed for "
       "user \"desk\"",
       "wrong user name or password."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: fe_sendauth: no password supplied",
       "wrong user name or password."},
      {"could not translate host name \"db.centre.lan\" to address: Name or service not known",
       "unknown server: no computer is called \"db.centre.lan\"."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: SSL error: certificate verify failed",
       "the server's certificate is not trusted: the chosen CA file did not sign it."},
      {"connection to server at \"10.0.0.5\", port 5432 failed: server certificate for \"db.centre.lan\" does not "
       "match host name \"10.0.0.5\"",
       "the server's certificate is for another name than \"10.0.0.5\"."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: root certificate file \"/x/ca.pem\" does not "
       "exist\nEither provide the file or change sslmode to disable server certificate verification.",
       "the CA file \"/x/ca.pem\" cannot be read."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: timeout expired",
       "the server did not answer in time."},
      {"connection to server at \"db\" (10.0.0.5), port 1 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?",
       "nothing answers at that server and port (is the server running?)."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  database \"centre\" does not exist",
       "the server has no database \"centre\"."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  no pg_hba.conf entry for host "
       "\"10.0.0.9\"",
       "the server does not let this desk in (its pg_hba.conf)."},
      {"connection to server at \"db\" (10.0.0.5), port 5432 failed: FATAL:  sorry, too many clients already\nmore",
       "sorry, too many clients already."},
      {"", "the server gave no reason."},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_failure_reason(c.message), c.reason) << c.message;
  // From version 10 on the number is major times 10000 plus minor: 150004 gives 15 and 4. Before
  // that it has three parts, so 90624 splits into 9, 06 and 24.
  EXPECT_EQ(server_version_text(150004), "15.4");
  EXPECT_EQ(server_version_text(90624), "9.6.24");
}
