/*
 * Drives the real modal dialogs of QtPrompter and checks what they show and return. Such a call
 * does not return until its dialog closes, so a polling timer is started first; it fires inside
 * the dialog's own event loop, inspects the dialog and then dismisses it. The first test rejects
 * the dialogs and checks that markup stays literal text. The second measures signs, buttons and
 * widths, then presses a named button and checks the answer.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/widgets/qt_prompter.h"
#include "app/widgets/theme.h"

using kelvane::app::QtPrompter;

namespace {

struct Seen {
  bool found = false;
  QString text;  // the box's text or the prompt, as it will be shown
  bool plain = false;
};

// Waits for the modal dialog the call opens, notes how it shows its text, and closes it.
void watch_next_dialog(Seen& seen) {
  // The timer has no parent and must outlive this function, which returns before the dialog
  // exists. It deletes itself once it has found a dialog. `seen` is held by reference, so the
  // caller keeps it alive until the dialog has closed.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    seen.found = true;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      // A message box has one text and one format, so both are read directly. With automatic
      // format detection Qt could draw the tags as rich text although text() still returns the raw
      // string, hence the separate format check.
      seen.text = box->text();
      seen.plain = box->textFormat() == Qt::PlainText;
    } else {
      // Prompts are judged by their labels: one non-empty label that is not plain text makes the
      // result false for good. The text kept is that of the last non-empty label.
      seen.plain = true;
      for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        seen.text = label->text();
        seen.plain = seen.plain && label->textFormat() == Qt::PlainText;
      }
    }
    // Rejecting ends the modal loop, so the blocked call returns its cancelled answer.
    dialog->reject();
  });
  timer->start();
}

}  // namespace

// A server's status line or a typed name can look like markup; the boxes show it as it is.
TEST(QtPrompterBoxes, ShowMarkupAsTyped) {
  const QString text = R"(HTTP error 500 <img src="/tmp/x.png"><b>Published</b>)";
  QtPrompter p;
  // Rejection must give false or an empty optional. For the three-way question EXPECT_FALSE tests
  // whether there is a value at all: an optional holding false, the answer "No", would fail here.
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
      {"choice",
       [&] {
         EXPECT_FALSE(p.ask_choice("Pick", text, {"A", "B"}, 0, nullptr));
       }},
  };
  for (const auto& c : cases) {
    Seen seen;
    // Has to come before open(), which blocks until the watcher closes the dialog.
    watch_next_dialog(seen);
    c.open();
    ASSERT_TRUE(seen.found) << c.kind;
    EXPECT_EQ(seen.text, text) << c.kind;
    EXPECT_TRUE(seen.plain) << c.kind;
  }
}

namespace {

// Runs `open`; when its dialog is up, lets `look` read it and then presses the button whose
// text ends with `press`.
void answer_next_dialog(const std::function<void(QDialog*)>& look, const QString& press) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  // `look` and `press` are copied because the timer fires after this function has returned. What
  // `look` itself captures by reference must still live until the dialog closes.
  QObject::connect(timer, &QTimer::timeout, [timer, look, press] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // `look` measures widgets, so a dialog that is modal but not yet visible is left for the next
    // tick.
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    // A failed ASSERT inside `look` leaves only `look`; the button is still pressed and the
    // blocked call still returns.
    look(dialog);
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text().endsWith(press)) return b->click();
    // Reached only when no button matched. Rejecting keeps the test from hanging in the modal
    // loop.
    ADD_FAILURE() << "no button " << press.toStdString();
    dialog->reject();
  });
  timer->start();
}

}  // namespace

// Every box and prompt looks the same on every desktop: the program's sign and buttons, and a
// prompt as wide as its longest line.
TEST(QtPrompterBoxes, UseTheProgramsOwnSignsAndButtons) {
  const QString line = "Amount to receive (balance Rs. 12,500) for INV-20260314-00042, Muhammad Abdullah Rehmani:";
  // The longest line stands in the middle, so a width taken from the first or last line alone
  // would be too small.
  const QString prompt = "Receive Payment\n" + line + "\nThe rest stays outstanding.";
  QtPrompter p;
  struct Case {
    const char* kind;
    bool sign;
    QStringList buttons;
    QString press;
    std::function<void()> open;
  } cases[] = {
      {"info", true, {"OK"}, "OK", [&] { p.info("Saved", prompt, nullptr); }},
      {"error", true, {"OK"}, "OK", [&] { p.error("Print Failed", prompt, nullptr); }},
      {"yes/no", true, {"Yes", "No"}, "Yes", [&] { EXPECT_TRUE(p.ask_yes_no("Delete", prompt, nullptr)); }},
      {"no of three",
       true,
       {"Yes", "No", "Cancel"},
       "No",
       [&] { EXPECT_EQ(p.ask_yes_no_cancel("Send", prompt, nullptr), std::optional<bool>(false)); }},
      {"cancel of three",
       true,
       {"Yes", "No", "Cancel"},
       "Cancel",
       [&] { EXPECT_EQ(p.ask_yes_no_cancel("Send", prompt, nullptr), std::nullopt); }},
      {"number",
       false,
       {"OK", "Cancel"},
       "OK",
       [&] { EXPECT_EQ(p.ask_number("Receive Payment", prompt, 0.01, 12500.0, 12500.0, nullptr), 12500.0); }},
      {"text", false, {"OK", "Cancel"}, "Cancel", [&] { EXPECT_FALSE(p.ask_text("Reference", prompt, "", nullptr)); }},
      {"choice",
       false,
       {"OK", "Cancel"},
       "OK",
       [&] {
         // Index 1 of {"Cash", "Card"} is preselected, so OK without touching the list returns
         // "Card".
         EXPECT_EQ(p.ask_choice("Pick", prompt, {"Cash", "Card"}, 1, nullptr), "Card");
       }},
  };
  for (const auto& c : cases) {
    bool seen = false;
    answer_next_dialog(
        [&](QDialog* d) {
          seen = true;
          // A missing label and a label without a picture both count as no sign, which is what the
          // input prompts expect.
          auto* sign = d->findChild<QLabel*>("boxSign");
          EXPECT_EQ(sign && !sign->pixmap().isNull(), c.sign) << c.kind;
          QStringList labels;
          for (auto* b : d->findChildren<QPushButton*>()) {
            auto* mb = qobject_cast<kelvane::app::ModernButton*>(b);
            ASSERT_TRUE(mb && mb->button_style()) << c.kind << " " << b->text().toStdString();
            // A label is an icon, two blanks and the words, so taking everything after the first
            // double blank leaves "OK" or "Cancel". A label without an icon would give an empty
            // string and fail the comparison.
            labels << mb->label().section("  ", 1);
          }
          EXPECT_EQ(labels, c.buttons) << c.kind;
          auto* text = d->findChild<QLabel*>("boxText");
          ASSERT_TRUE(text) << c.kind;
          // At least the advance width of the longest line, so that line has room without
          // wrapping.
          EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(line)) << c.kind;
          EXPECT_LE(text->x() + text->width(), d->width()) << c.kind;
          for (auto* field : d->findChildren<QWidget*>())
            if (field->objectName() == "promptField" || field->objectName() == "promptChoice") {
              // The input field may be up to 2 pixels narrower than the prompt above it.
              EXPECT_GE(field->width(), text->width() - 2) << c.kind;
            }
        },
        c.press);
    c.open();
    EXPECT_TRUE(seen) << c.kind;
  }
}
