// The window on a real X server while the network hangs: servers on 127.0.0.1 that accept a
// connection and never answer. The window stays usable, the outcome arrives once the time-out
// has passed, and closing the window ends the program soon.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/reports/report_screens.h"
#include "integration/delivery/test_servers.h"
#include "support/audit_log.h"
#include "support/fixtures.h"
#include "support/gui_harness.h"

extern char** environ;

using namespace kelvane;
using namespace kelvane::test;
using namespace std::chrono_literals;

namespace {

// Mail and WhatsApp both lead to a server that never answers.
struct HangingScene {
  TempDir servers;
  SmtpServer smtp{shared_certificates(), servers.path(), /*hang=*/true};
  HttpsServer hook{shared_certificates(), servers.path(), 200, "{}", /*hang=*/true};
  GuiHarness h;
  std::int64_t invoice = 0;

  explicit HangingScene(std::chrono::milliseconds limit)
      : h([limit](app::AppContext& ctx) {
          ctx.tls.ca_file = shared_certificates().ca;
          communications::Limits quick{limit, limit, limit};
          ctx.channel_limits = {quick, quick, quick};
        }) {
    h.db().set_setting("smtp_host", "127.0.0.1");
    h.db().set_setting("smtp_port", std::to_string(smtp.port()));
    h.db().set_setting("smtp_sender", "front@centre.test");
    h.db().set_setting("whatsapp_webhook_url", hook.url("/wa"));
    invoice = make_invoice(h.db(), {.patient_id = make_patient(h.db(), "Ayesha", "0300-1234567", "ayesha@p.test"),
                                    .invoice_no = "INV-20260314-00001"});
  }
  QString status() { return h.app().findChild<QLabel*>("networkStatus")->text(); }
  size_t audit_rows() { return static_cast<size_t>(audit_count(h.db(), "PATIENT_PACKAGE_SEND")); }
};

// A real pointer click on the X server at the middle of a widget.
void x_click(QWidget* w) {
  QPoint at = w->mapToGlobal(w->rect().center());
  std::string command = "xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

TEST(HangingNetwork, TheWindowAnswersWhileASendWaitsAndTheOutcomeFollowsTheTimeOut) {
  HangingScene s(3000ms);
  s.h.app().navigate("Invoices & Payments", [&] { s.h.app().show_invoices(); });
  s.h.settle();
  s.h.table()->select_ids({s.invoice});
  s.h.prompter.text("ALL");
  auto started = std::chrono::steady_clock::now();
  s.h.click("Send Receipt");
  EXPECT_EQ(s.status(), QString::fromUtf8("Sending receipt INV-20260314-00001\u2026"));

  // The same receipt cannot go twice while it is on its way: no second question.
  s.h.click("Send Receipt");
  EXPECT_EQ(s.h.prompter.shown.size(), 1u);

  // A click on another screen is handled at once.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.h.app()));
  auto clicked = std::chrono::steady_clock::now();
  x_click(s.h.app().nav_button("Patients"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return s.h.app().highlighted() == "Patients"; }, 1000));
  auto handled = std::chrono::steady_clock::now() - clicked;
  EXPECT_LT(handled, 1000ms);
  RecordProperty("click_handled_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(handled).count()));
  EXPECT_EQ(s.h.app().screen_title(), "Patients");
  EXPECT_FALSE(s.h.app().network_idle()) << "the send should still be waiting";
  EXPECT_EQ(s.audit_rows(), 0u);

  // Both channels time out one after the other; then the box comes, with the row before it.
  QTRY_VERIFY_WITH_TIMEOUT(!s.h.prompter.boxes().empty(), 20000);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6000ms);
  auto box = s.h.prompter.boxes()[0];
  EXPECT_EQ(box.title, "Send Result");
  EXPECT_TRUE(box.text.startsWith("No configured delivery channel is available.\n\nEmail: ")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("\nWhatsApp: ")) << box.text.toStdString();
  EXPECT_EQ(s.audit_rows(), 1u);
  EXPECT_TRUE(s.status().isEmpty());
  EXPECT_EQ(s.hook.requests().size(), 1u);
}

// Run by the test below in a process of its own: a send to a server that never answers, with
// the program's own time-outs, and the window closed while it waits.
TEST(HangingNetwork, DISABLED_ClosedWhileSending) {
  HangingScene s(std::chrono::milliseconds(communications::WEBHOOK_LIMITS.total));
  s.h.db().execute("UPDATE patients SET email = ''");
  s.h.app().report_screens().send_invoice_package(s.invoice, "", true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.hook.requests().size() == 1; }, 10000));
  std::printf("CLOSING\n");
  std::fflush(stdout);
  s.h.app().close();
  // Cut short, so nothing is recorded as sent.
  EXPECT_EQ(s.audit_rows(), 0u);
}

TEST(HangingNetwork, ClosingTheWindowDuringASendEndsTheProgramWithinFiveSeconds) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string filter = "--gtest_filter=HangingNetwork.DISABLED_ClosedWhileSending";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string output;
  pollfd p{out[0], POLLIN, 0};
  while (output.find("CLOSING\n") == std::string::npos && poll(&p, 1, 30000) > 0) {
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  auto closing = std::chrono::steady_clock::now();
  ASSERT_NE(output.find("CLOSING\n"), std::string::npos) << output;
  int status = 0;
  bool ended = QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000);
  auto took = std::chrono::steady_clock::now() - closing;
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  for (char buf[4096];;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  EXPECT_TRUE(ended) << "still running 5 s after the window closed";
  EXPECT_LT(took, 5000ms);
  RecordProperty("ended_after_close_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}
