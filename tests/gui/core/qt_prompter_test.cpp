#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "app/widgets/qt_prompter.h"

using kelvane::app::QtPrompter;

namespace {

struct Seen {
  bool found = false;
  QString text;  // the box's text or the prompt, as it will be shown
  bool plain = false;
};

// Waits for the modal dialog the call opens, notes how it shows its text, and closes it.
void watch_next_dialog(Seen& seen) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    seen.found = true;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      seen.text = box->text();
      seen.plain = box->textFormat() == Qt::PlainText;
    } else {
      seen.plain = true;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        seen.text = label->text();
        seen.plain = seen.plain && label->textFormat() == Qt::PlainText;
      }
    }
    dialog->reject();
  });
  timer->start();
}

}  // namespace

// A server's status line or a typed name can look like markup; the boxes show it as it is.
TEST(QtPrompterBoxes, ShowMarkupAsTyped) {
  const QString text = R"(HTTP error 500 <img src="/tmp/x.png"><b>Published</b>)";
  QtPrompter p;
  struct Case {
    const char* kind;
    std::function<void()> open;
  } cases[] = {
      {"info", [&] { p.info("Portal", text, nullptr); }},
      {"warning", [&] { p.warning("Portal", text, nullptr); }},
      {"error", [&] { p.error("Portal", text, nullptr); }},
      {"yes/no", [&] { EXPECT_FALSE(p.ask_yes_no("Confirm", text, nullptr)); }},
      {"yes/no/cancel", [&] { EXPECT_FALSE(p.ask_yes_no_cancel("Confirm", text, nullptr)); }},
      {"text", [&] { EXPECT_FALSE(p.ask_text("Name", text, "", nullptr)); }},
      {"number", [&] { EXPECT_FALSE(p.ask_number("Update Rate", text, 0.0, std::nullopt, 5.0, nullptr)); }},
      {"choice", [&] { EXPECT_FALSE(p.ask_choice("Pick", text, {"A", "B"}, 0, nullptr)); }},
  };
  for (const auto& c : cases) {
    Seen seen;
    watch_next_dialog(seen);
    c.open();
    ASSERT_TRUE(seen.found) << c.kind;
    EXPECT_EQ(seen.text, text) << c.kind;
    EXPECT_TRUE(seen.plain) << c.kind;
  }
}
