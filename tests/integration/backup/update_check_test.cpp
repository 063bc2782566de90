/*
 * Runs the update check, the update dialog and the installer download against a local HTTPS server
 * and a throwaway signing key. A Scene ties these together: a test publishes a reply and files on
 * the server, lets the window check, then works the dialog that opens. Network work ends on the
 * window's event loop, so tests wait through check() or wait_for() before they look at boxes,
 * dialogs or launches. Files must be on the server before the click that fetches them. The
 * temporary folder is redirected through TMPDIR, so the downloaded installer can be found and
 * compared.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/admin/admin_screens.h"
#include "app/admin/update_dialog.h"
#include "communications/update_service.h"
#include "https_server.h"
#include "platform/installer.h"
#include "support/gui_harness.h"

using namespace kelvane;
using kelvane::test::GuiHarness;
using kelvane::test::HttpsServer;
namespace fs = std::filesystem;

namespace {

// A signing key of this run: the real verification with it, but a recorded launch.
struct TestInstaller final : platform::Installer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::unique_ptr<platform::Ed25519Installer> real;
  // Mutable because launch() is const in the interface, yet has to record its calls here.
  mutable std::vector<fs::path> launched;
  mutable bool fail_launch = false;
  TestInstaller() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
    // Two hex digits for each key byte and one for the closing zero that sodium_bin2hex writes.
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    real = std::make_unique<platform::Ed25519Installer>(hex);
  }
  // Signs with the multi-part functions, which hash the data first (Ed25519ph). The result differs
  // from that of crypto_sign_detached, so signing and verification must stay with the same form.
  // The raw signature bytes are what the tests publish as the ".sig" file.
  std::string sign(const std::string& data) const {
    crypto_sign_state st;
    crypto_sign_init(&st);
    crypto_sign_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_final_create(&st, sig, nullptr, sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  void verify(const fs::path& f, const std::string& s) const override { real->verify(f, s); }
  // A launch told to fail throws before it is recorded, so `launched` holds successful launches
  // only. Nothing is executed.
  void launch(const fs::path& f) const override {
    if (fail_launch) throw std::runtime_error("Exec format error");
    launched.push_back(f);
  }
};

// The window is given a pointer to `installer` and the address of `server`, so both have to
// outlive `h`. The setup function captures `this`, so a Scene must stay where it was built.
struct Scene {
  test::TempDir tmp;
  HttpsServer server{tmp.path() / "server"};
  TestInstaller installer;
  std::unique_ptr<GuiHarness> h;
  // `trusted`: the window trusts the server's authority, as the tests hand it in.
  explicit Scene(bool trusted = true) {
    // The installer lands in this test's own temporary folder.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    h = std::make_unique<GuiHarness>([this, trusted](app::AppContext& ctx) {
      ctx.update_service_url = server.url("status");
      ctx.installer = &installer;
      if (trusted) ctx.tls.ca_file = server.ca_file();
    });
  }
  // One check, with its outcome back.
  void check(bool manual) {
    // `manual` tells a check the user asked for from the automatic one. The ASSERT leaves only
    // this helper; the test itself goes on after a timeout.
    h->app().admin_screens().check_for_updates(manual);
    ASSERT_TRUE(h->wait_for_network());
  }
  // The same trust as the window's, for tests that call the download function without a window.
  communications::Connection trust() const { return {{server.ca_file()}}; }
  ~Scene() {
    // The window goes first, while the server, the installer and TMPDIR are still in place for it.
    h.reset();
    unsetenv("TMPDIR");
  }
  void reply(const nlohmann::json& record) { server.put("status", nlohmann::json{{"latest_version", record}}.dump()); }
  // Lets pending events run, then looks for a visible dialog, because one that was closed may
  // still be a child of the window. Null means that none is open.
  app::UpdateDialog* dialog() {
    h->settle();
    for (auto* d : h->app().findChildren<app::UpdateDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  // Waits for the network thread's outcome: a box, or the window closing.
  bool wait_for(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // qWait keeps the event loop turning, so results handed over from the network thread arrive;
      // a plain sleep would hold them back until the time limit.
      QTest::qWait(20);
    }
    return true;
  }
};

}  // namespace

TEST(UpdateCheck, NothingNewerPublished) {
  Scene s;
  struct Case {
    const char* name;
    std::string reply;
  };
  // The installed version is 2.2.3. Replies without a usable version count as "nothing newer" and
  // not as failures, so they give the same message as an equal or older version.
  const Case cases[] = {
      {"no latest_version", "{}"},
      {"null record", R"({"latest_version":null})"},
      {"same version", R"({"latest_version":{"version":"2.2.3","download_url":"https://x/y"}})"},
      {"older", R"({"latest_version":{"version":"2.2.2"}})"},
      {"no digits", R"({"latest_version":{"version":"beta"}})"},
      {"empty version", R"({"latest_version":{"version":"  "}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.server.put("status", c.reply);
    // Clears the boxes of the previous case, so the count of one below belongs to this case.
    s.h->prompter.forget();
    // The automatic check comes first and must leave no trace; the manual check on the same reply
    // then has to speak.
    s.check(false);
    EXPECT_TRUE(s.h->prompter.shown.empty());
    s.check(true);
    ASSERT_EQ(s.h->prompter.boxes().size(), 1u);
    EXPECT_EQ(s.h->prompter.boxes()[0].title, "Software Update");
    EXPECT_EQ(s.h->prompter.boxes()[0].text, "TAVRO Kelvane v2.2.3 is up to date.");
    EXPECT_FALSE(s.dialog());
  }
  // A manual check while the automatic one is on its way: one query, and its answer is shown.
  auto queries = [&] {
    // The server logs one line per request, so the number of newlines is the number of requests.
    std::string log = s.server.requests();
    return std::count(log.begin(), log.end(), '\n');
  };
  auto before = queries();
  s.h->prompter.forget();
  // The two calls follow each other without a wait, so the second meets the first still under way.
  // It must add no request, but turn the silent check into one that reports.
  s.h->app().admin_screens().check_for_updates(false);
  s.h->app().admin_screens().check_for_updates(true);
  ASSERT_TRUE(s.h->wait_for_network());
  EXPECT_EQ(queries(), before + 1);
  ASSERT_EQ(s.h->prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h->prompter.boxes()[0].text, "TAVRO Kelvane v2.2.3 is up to date.");
  // The query as the service sees it.
  auto line = s.server.requests().substr(0, s.server.requests().find('\n'));
  auto req = nlohmann::json::parse(line);
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  EXPECT_EQ(req["headers"]["user-agent"], "TAVRO-Kelvane");
  // The query carries the installed version, in a JSON body.
  EXPECT_EQ(nlohmann::json::parse(std::string(req["body"]))["version"], "2.2.3");
}

TEST(UpdateCheck, FailuresAreShownOnlyWhenAsked) {
  Scene s;
  struct Case {
    const char* name;
    std::function<void()> setup;
    QString text;  // what follows "Could not check for updates.\n\n"; empty: only its start is checked
    QString starts;
  };
  // A JSON "error" member is shown as it is; an error page without one falls back to the HTTP
  // status line. For a reply that is not JSON only the start is compared, since the rest is the
  // detail of the failure.
  const Case cases[] = {
      {"error member",
       [&] { s.server.put("status", R"({"error":"Licence suspended"})", 403); },
       "Licence suspended",
       {}},
      {"bare error",
       [&] { s.server.put("status", "<html>oops</html>", 500); },
       "HTTP Error 500: Internal Server Error",
       {}},
      {"not JSON", [&] { s.server.put("status", "<html>ok</html>"); }, {}, "Cloud connection failed: "},
      {"unsafe version",
       [&] {
         // The version becomes part of the installer's file name, so one with path separators has
         // to be refused before any dialog offers it.
         s.reply({{"version", "9.9/../../../evil"}, {"download_url", s.server.url("i")}});
       },
       "The update service announced a version that is not valid.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    s.h->prompter.forget();
    // The automatic check meets the same failure and must stay silent about it.
    s.check(false);
    EXPECT_TRUE(s.h->prompter.shown.empty());
    s.check(true);
    ASSERT_EQ(s.h->prompter.boxes().size(), 1u);
    EXPECT_EQ(s.h->prompter.boxes()[0].kind, "warning");
    EXPECT_EQ(s.h->prompter.boxes()[0].title, "Update Check");
    QString text = s.h->prompter.boxes()[0].text;
    if (!c.text.isEmpty())
      EXPECT_EQ(text, "Could not check for updates.\n\n" + c.text);
    else
      EXPECT_TRUE(text.startsWith("Could not check for updates.\n\n" + c.starts)) << text.toStdString();
    EXPECT_FALSE(s.dialog());
  }
  // A window that was handed no authority trusts only the system's roots: the test server's
  // certificate is refused, whatever the environment says.
  setenv("KELVANE_TEST_CA_FILE", s.server.ca_file().c_str(), 1);
  // Built after the variable is set, so a window that read it at its start would be caught as
  // well.
  Scene untrusted(false);
  // A version that is clearly newer: if the certificate were accepted, a dialog would open and the
  // last expectation would fail.
  untrusted.reply({{"version", "9.0"}});
  untrusted.check(true);
  unsetenv("KELVANE_TEST_CA_FILE");
  ASSERT_EQ(untrusted.h->prompter.boxes().size(), 1u);
  QString refused = untrusted.h->prompter.boxes()[0].text;
  EXPECT_TRUE(refused.startsWith("Could not check for updates.\n\nCloud connection failed: SSL"))
      << refused.toStdString();
  EXPECT_FALSE(untrusted.dialog());
}

TEST(UpdateCheck, NewerVersionsOpenTheDialogOncePerRunWhenAutomatic) {
  Scene s;
  // Both are newer than 2.2.3: the first by an extra part, the second because parts compare as
  // numbers. As text, "2.2.10" would sort before "2.2.3". The second round also shows that putting
  // off one version does not silence the next.
  for (const char* v : {"2.2.3.1", "2.2.10"}) {
    SCOPED_TRACE(v);
    s.reply({{"version", v}, {"notes", "Faster backups."}, {"download_url", s.server.url("setup.exe")}});
    s.check(false);
    auto* d = s.dialog();
    // An ASSERT, because the lines below use the pointer.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "TAVRO Kelvane Update Available");
    EXPECT_EQ(d->findChild<QLabel*>("updateHeading")->text(), QString("TAVRO Kelvane v%1 is available").arg(v));
    EXPECT_EQ(d->findChild<QLabel*>("updateInstalled")->text(), "Installed version: v2.2.3");
    EXPECT_TRUE(d->findChild<QPushButton*>("updateLater"));
    EXPECT_TRUE(d->status()->text().isEmpty());
    s.h->click("Later", d);
    EXPECT_FALSE(s.dialog());
    // The same version again: the automatic check keeps quiet, a manual one announces it.
    s.check(false);
    EXPECT_FALSE(s.dialog());
    s.check(true);
    ASSERT_TRUE(s.dialog());
    s.h->click("Later", s.dialog());
  }
}

TEST(UpdateCheck, MandatoryUpdateCannotBePutOff) {
  Scene s;
  // The flag arrives as the text "yes", not as a JSON boolean, and must still count.
  s.reply({{"version", "3.0"}, {"mandatory", "yes"}, {"download_url", ""}});
  s.check(false);
  auto* d = s.dialog();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->findChild<QPushButton*>("updateLater"));
  EXPECT_EQ(d->findChild<QLabel*>("updateInstalled")->text(),
            QString::fromUtf8("Installed version: v2.2.3   \u2022   Mandatory update"));
  // Without a "Later" button, closing the window and pressing Escape are the ways left to dismiss
  // it. Both must leave the very same dialog open.
  d->close();
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_EQ(s.dialog(), d);
  // No download address: said so, and the button stays usable.
  s.h->click("Update Now", d);
  ASSERT_EQ(s.h->prompter.boxes().size(), 1u);
  EXPECT_EQ(s.h->prompter.boxes()[0].title, "Update Error");
  EXPECT_EQ(s.h->prompter.boxes()[0].text, "The update download URL is missing.");
  EXPECT_TRUE(d->update_button()->isEnabled());
}

TEST(UpdateCheck, DownloadsThatMustNotStart) {
  Scene s;
  // Long enough to pass the size check, so that the cases using it get as far as the signature.
  std::string installer = std::string(200000, 'M') + "installer body";
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> serve;
    QString message;
  };
  // The messages show the order of the checks. The 500-byte file has no signature either, but is
  // refused for its size. A missing installer gives the bare HTTP error, while a missing signature
  // gives the same error inside the signature message.
  const Case cases[] = {
      {"500 bytes", [&](const std::string& f) { s.server.put(f, std::string(500, 'x')); },
       "Downloaded installer is invalid or empty."},
      {"bad signature",
       [&](const std::string& f) {
         s.server.put(f, installer);
         // A genuine signature by the right key, but over other bytes than those served.
         s.server.put(f + ".sig", s.installer.sign(installer + "tampered"));
       },
       "The installer's signature is not valid."},
      {"no signature", [&](const std::string& f) { s.server.put(f, installer); },
       "The installer's signature is not valid (HTTP Error 404: Not Found)."},
      {"missing file", [&](const std::string&) {}, "HTTP Error 404: Not Found"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh version and file name for each case, such as "setup-3.0.2.exe", so a ".sig" left on
    // the server by one case cannot serve another.
    std::string version = "3.0." + std::to_string(++n), file = "setup-" + version + ".exe";
    c.serve(file);
    // The blanks around the address are deliberate: they must be trimmed before the download.
    s.reply({{"version", version}, {"download_url", " " + s.server.url(file) + " "}});
    s.h->prompter.forget();
    s.check(true);
    auto* d = s.dialog();
    ASSERT_TRUE(d);
    s.h->click("Update Now", d);
    // The button is off until the outcome is shown, which keeps a second download from starting
    // beside the first.
    EXPECT_FALSE(d->update_button()->isEnabled());
    ASSERT_TRUE(s.wait_for([&] { return !s.h->prompter.boxes().empty(); }));
    EXPECT_EQ(s.h->prompter.boxes()[0].title, "Update Download Failed");
    EXPECT_EQ(s.h->prompter.boxes()[0].text, c.message);
    EXPECT_TRUE(d->update_button()->isEnabled());
    EXPECT_TRUE(d->status()->text().isEmpty());
    EXPECT_TRUE(s.installer.launched.empty());
    // A refused download must not stay behind under the name a good installer would have.
    EXPECT_FALSE(fs::exists(s.tmp.path() / ("TAVRO-Kelvane-Setup-v" + version + ".exe")));
    // Closes this dialog, so dialog() finds the one of the next case.
    s.h->click("Later", d);
  }
}

TEST(UpdateCheck, VerifiedInstallerStartsAndTheWindowCloses) {
  Scene s;
  // 600010 bytes in all: two full pieces of 262144 and a rest of 75722.
  std::string installer = "#!/bin/sh\n" + std::string(600000, '#');  // a few 256 KiB pieces
  s.server.put("setup.exe", installer);
  s.server.put("setup.exe.sig", s.installer.sign(installer));
  s.reply({{"version", "2.3.0"}, {"download_url", s.server.url("setup.exe")}});

  s.installer.fail_launch = true;  // first the launch fails: the program stays
  s.check(false);
  auto* d = s.dialog();
  ASSERT_TRUE(d);
  s.h->click("Update Now", d);
  ASSERT_TRUE(s.wait_for([&] { return !s.h->prompter.boxes().empty(); }));
  EXPECT_EQ(s.h->prompter.boxes()[0].title, "Update Error");
  EXPECT_EQ(s.h->prompter.boxes()[0].text, "Exec format error");
  EXPECT_TRUE(d->update_button()->isEnabled());
  EXPECT_TRUE(s.h->app().isVisible());

  s.installer.fail_launch = false;
  s.h->prompter.forget();
  // The retry uses the same dialog, which therefore has to be usable again after a failed launch.
  s.h->click("Update Now", d);
  ASSERT_TRUE(s.wait_for([&] { return !s.installer.launched.empty(); }));
  fs::path expected = s.tmp.path() / "TAVRO-Kelvane-Setup-v2.3.0.exe";
  // The first entry belongs to the second click, as the failed launch was not recorded.
  EXPECT_EQ(s.installer.launched[0], expected);
  EXPECT_EQ(test::read_file(expected), installer);
  EXPECT_EQ(d->status()->text(), QString::fromUtf8("Download complete. Starting installer\u2026"));
  EXPECT_TRUE(s.h->app().isVisible());  // not at once: 700 ms later
  // The closing is delayed by a timer, so the event loop has to run for it; 5 seconds leave ample
  // room.
  ASSERT_TRUE(s.wait_for([&] { return !s.h->app().isVisible(); }, 5000));
  EXPECT_TRUE(s.h->prompter.boxes().empty());
  // The download names the installed version in its user agent, unlike the status query, which
  // sends the bare name.
  EXPECT_NE(s.server.requests().find("\"user-agent\": \"TAVRO-Kelvane/2.2.3\""), std::string::npos);
}

TEST(UpdateDownload, WrittenInPiecesOf256KiBWithProgress) {
  Scene s;
  // 787432 bytes: three full pieces and 1000 bytes more, so the last piece is a short one.
  std::string body = std::string(3 * 262144 + 1000, 'Z');
  s.server.put("big.exe", body);
  s.server.put("big.exe.sig", s.installer.sign(body));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  // Called without a window. The progress function gets the bytes so far and the total, and the
  // returned path is that of the verified file.
  auto path = communications::download_installer(
      s.server.url("big.exe"), "4.0.0", "2.2.3", s.installer,
      [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); }, s.trust());
  EXPECT_EQ(path, s.tmp.path() / "TAVRO-Kelvane-Setup-v4.0.0.exe");
  EXPECT_EQ(test::read_file(path), body);
  // A link placed under the installer's name beforehand leads nowhere: the file it named is
  // untouched, and the installer is a new file of its own.
  fs::path victim = s.tmp.path() / "someone-elses-file";
  test::write_file(victim, "keep me");
  // The name has to be free first, as create_symlink fails on an existing one.
  fs::remove(path);
  fs::create_symlink(victim, path);
  // An empty progress function must be accepted. It also leaves `reports` with the entries of the
  // first download alone.
  communications::download_installer(s.server.url("big.exe"), "4.0.0", "2.2.3", s.installer, {}, s.trust());
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(test::read_file(path), body);
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // One report per piece, each with the running sum; the last one equals the total even though its
  // piece is short.
  EXPECT_EQ(reports,
            (std::vector<P>{
                {262144, body.size()}, {524288, body.size()}, {786432, body.size()}, {body.size(), body.size()}}));
  // The dialog's status line shows them.
  s.reply({{"version", "4.0.0"}, {"download_url", s.server.url("big.exe")}});
  s.check(true);
  auto* d = s.dialog();
  ASSERT_TRUE(d);
  d->update_button()->setEnabled(false);  // as while a download runs
  // A megabyte is 1048576 bytes here, so 524288 of 1048576 reads as 0.5 of 1.0.
  d->download_progress(524288, 1048576);
  EXPECT_EQ(d->status()->text(), QString::fromUtf8("Downloading update\u2026 0.5 MB of 1.0 MB"));
  d->update_button()->setEnabled(true);
  s.h->click("Later", d);
}
