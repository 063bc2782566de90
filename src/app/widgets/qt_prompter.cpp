/*
 * Turns each request to the user into a modal dialog built on the stack, runs it in a nested event
 * loop, and maps the code it ends with to the returned answer, so the caller waits until the user
 * is done. Message boxes, questions, text prompts and choices share one dialog frame; the pickers
 * configure a file dialog and hand it to a common helper. Number prompts loop over the text prompt
 * and the number check until one of them settles the matter. Every dialog is given the caller's
 * window, or the main window when there is none.
 */
#include "app/widgets/qt_prompter.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/widgets/theme.h"
#include "core/formats.h"

namespace kelvane::app {

// The result holds either a value with an empty notice, or no value with the notice to show. Both
// bounds are inclusive: with min 1 and max 10, a typed 10 is accepted, while 0 gets the "at least"
// notice and 11 the "at most" one.
NumberCheck check_number(const QString& typed, std::optional<double> min, std::optional<double> max) {
  auto v = parse_number(typed.toStdString());
  if (!v) return {std::nullopt, "Please enter a number."};
  if (min && *v < *min)
    return {std::nullopt,
            QString("Please enter a number of at least %1.").arg(QString::fromStdString(plain_number_text(*min)))};
  if (max && *v > *max)
    return {std::nullopt,
            QString("Please enter a number of at most %1.").arg(QString::fromStdString(plain_number_text(*max)))};
  return {v, {}};
}

namespace {

// The order matters: each value is the index of its picture in the table of sign_pixmap.
enum class Sign { Information, Warning, Error, Question };

QPixmap sign_pixmap(Sign s) {
  static const char* const FILES[] = {":/icons/dialog-information.png", ":/icons/dialog-warning.png",
                                      ":/icons/dialog-error.png", ":/icons/dialog-question.png"};
  QPixmap p(FILES[static_cast<int>(s)]);
  p.setDevicePixelRatio(2.0);  // drawn at 64 px to show sharply at 32
  return p;
}

// What a box's buttons answer: the numbers its dialog ends with.
enum Answer { Cancelled = QDialog::Rejected, Confirmed = QDialog::Accepted, Declined = 2 };

// Longest line of a text, in pixels of this font.
int longest_line(const QFontMetrics& fm, const QString& text) {
  // An empty text splits into one empty line, so the result is then 0.
  int widest = 0;
  for (const auto& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// A text with a wider line than this, in pixels, is wrapped.
constexpr int MAX_TEXT_WIDTH = 560;

// The frame every box and prompt of the program shares: the sign at the left, the text and any
// input beside it, and the program's own buttons at the bottom right. Escape cancels.
class BoxDialog final : public QDialog {
 public:
  // Only the frame and the text are set up here. The caller then adds any input through body(),
  // adds the buttons, and calls run() last. Without a sign the text starts at the left margin.
  BoxDialog(QWidget* parent, const QString& title, const QString& text, std::optional<Sign> sign) : QDialog(parent) {
    setObjectName("promptBox");
    setWindowTitle(title);
    setModal(true);
    // The layout belongs to the dialog, and widgets placed in it or in its nested layouts become
    // the dialog's children. They are created without a parent and deleted along with the dialog.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(16);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    if (sign) {
      auto* icon = new QLabel;
      icon->setObjectName("boxSign");
      icon->setPixmap(sign_pixmap(*sign));
      icon->setFixedSize(32, 32);
      top->addWidget(icon, 0, Qt::AlignTop);
    }
    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    auto* label = new QLabel(text);
    label->setObjectName("boxText");
    // Box texts quote what the program did not write itself (typed names, a server's status
    // line); as plain text, one that looks like markup shows as it is.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    int widest = longest_line(label->fontMetrics(), text);
    // A longest line of 700 pixels gives a label fixed at 560 with wrapped lines; one of exactly
    // 560 is left unwrapped, with a minimum width of 562.
    if (widest > MAX_TEXT_WIDTH) {
      label->setWordWrap(true);
      label->setFixedWidth(MAX_TEXT_WIDTH);
    } else {
      label->setMinimumWidth(widest + 2);  // each line of a short text stays on one line
    }
    // Capped, so that an input sized by it doesn't grow wider than the wrapped text above it.
    text_width_ = std::min(widest, MAX_TEXT_WIDTH);
    body_->addWidget(label);
    top->addLayout(body_, 1);
    outer->addLayout(top);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(10);
    // The stretch comes before the buttons and takes up the free width, which keeps them at the
    // right.
    buttons_->addStretch(1);
    outer->addLayout(buttons_);
    setSizeGripEnabled(false);
  }

  QVBoxLayout* body() const { return body_; }
  int text_width() const { return text_width_; }

  // A button that ends the dialog with `answer`; the first Primary one is the Enter default.
  ModernButton* add_button(const QString& label, ButtonStyle style, int answer) {
    auto* b = new ModernButton(
        label, this, [this, answer] { done(answer); }, style);
    b->setObjectName("box:" + label);
    b->setMinimumWidth(84);
    // Qt makes push buttons in a dialog auto-default, so one with the focus would take Enter for
    // itself. Switching that off on the other buttons leaves Enter to the default one.
    if (style == ButtonStyle::Primary && !has_default_) {
      b->setDefault(true);
      has_default_ = true;
    } else {
      b->setAutoDefault(false);
    }
    buttons_->addWidget(b);
    return b;
  }

  // Returns the code passed to done(). Escape and closing the window end the dialog with
  // QDialog::Rejected, which is the same number as Cancelled.
  int run() {
    layout()->setSizeConstraint(QLayout::SetFixedSize);  // as large as its texts need, no larger
    return exec();
  }

 private:
  QVBoxLayout* body_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  bool has_default_ = false;
  int text_width_ = 0;
};

// The answer is dropped, as OK and Escape mean the same for a plain message.
void show_box(QWidget* parent, Sign sign, const QString& title, const QString& text) {
  BoxDialog box(parent, title, text, sign);
  box.add_button("OK", ButtonStyle::Primary, Confirmed);
  box.run();
}

// One line of input under its prompt: wide enough for the prompt's longest line.
std::optional<QString> ask_line(QWidget* parent, const QString& title, const QString& prompt, const QString& initial) {
  BoxDialog dialog(parent, title, prompt, std::nullopt);
  auto* edit = new QLineEdit(initial);
  edit->setObjectName("promptField");
  // A prompt 420 pixels wide gives a field of at least 420; a short one still gets 300.
  edit->setMinimumWidth(std::max(300, dialog.text_width()));
  dialog.body()->addWidget(edit);
  dialog.add_button("OK", ButtonStyle::Primary, Confirmed);
  dialog.add_button("Cancel", ButtonStyle::Action, Cancelled);
  // With the initial text selected, typing replaces it at once.
  edit->selectAll();
  edit->setFocus();
  // Cancel, Escape and closing the window all end here. An empty field confirmed with OK returns
  // an empty string instead, so callers can tell the two apart.
  if (dialog.run() != Confirmed) return std::nullopt;
  return edit->text();
}

// Qt's own file dialog, the same on every desktop, with its push buttons in the program's styles.
std::optional<QString> pick(QFileDialog& dialog) {
  // Must come before the search for button boxes: they are child widgets only in the dialog that
  // Qt draws itself, not in a native one.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  for (auto* box : dialog.findChildren<QDialogButtonBox*>())
    for (auto* b : box->buttons()) {
      bool accept = box->buttonRole(b) == QDialogButtonBox::AcceptRole;
      b->setProperty("kstyle", style_name(accept ? ButtonStyle::Primary : ButtonStyle::Action));
      b->setIcon({});
      // A style sheet rule that depends on a property is not applied again when the property
      // changes; taking the style off and putting it back makes the button pick up the new value.
      b->style()->unpolish(b);
      b->style()->polish(b);
    }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

void QtPrompter::info(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), Sign::Information, title, text);
}
void QtPrompter::warning(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), Sign::Warning, title, text);
}
void QtPrompter::error(const QString& title, const QString& text, QWidget* parent) {
  show_box(owner(parent), Sign::Error, title, text);
}
// Only Yes gives true. No, Escape and closing the window all give false.
bool QtPrompter::ask_yes_no(const QString& title, const QString& text, QWidget* parent) {
  BoxDialog box(owner(parent), title, text, Sign::Question);
  box.add_button("Yes", ButtonStyle::Primary, Confirmed);
  box.add_button("No", ButtonStyle::Action, Declined);
  return box.run() == Confirmed;
}
// Declined has a number of its own, apart from Rejected, so that Escape or a closed window counts
// as Cancel and not as No.
std::optional<bool> QtPrompter::ask_yes_no_cancel(const QString& title, const QString& text, QWidget* parent) {
  BoxDialog box(owner(parent), title, text, Sign::Question);
  box.add_button("Yes", ButtonStyle::Primary, Confirmed);
  box.add_button("No", ButtonStyle::Action, Declined);
  box.add_button("Cancel", ButtonStyle::Action, Cancelled);
  int answer = box.run();
  if (answer == Confirmed) return true;
  if (answer == Declined) return false;
  return std::nullopt;
}

std::optional<QString> QtPrompter::ask_text(const QString& title, const QString& prompt, const QString& initial,
                                            QWidget* parent) {
  return ask_line(owner(parent), title, prompt, initial);
}

std::optional<double> QtPrompter::ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                             std::optional<double> max, std::optional<double> initial,
                                             QWidget* parent) {
  // A text prompt checked by hand: a spin box would accept neither free typing nor a clear
  // notice, and silently clamps.
  QString text = initial ? QString::fromStdString(plain_number_text(*initial)) : QString();
  // An initial text of "12.0" is offered as "12", while "12.5" stays as it is.
  if (text.endsWith(".0")) text.chop(2);
  for (;;) {
    auto typed = ask_line(owner(parent), title, prompt, text);
    if (!typed) return std::nullopt;
    // The next round starts from what was typed, so the user can correct it instead of starting
    // over.
    text = *typed;
    auto check = check_number(text, min, max);
    if (check.value) return check.value;
    show_box(owner(parent), Sign::Warning, title, check.notice);
  }
}

std::optional<QString> QtPrompter::ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                              int current, QWidget* parent) {
  BoxDialog dialog(owner(parent), title, prompt, std::nullopt);
  auto* choice = new QComboBox;
  choice->setObjectName("promptChoice");
  choice->setEditable(false);
  choice->addItems(options);
  // With three options, a `current` of 7 selects the last and -1 the first. The inner max keeps
  // the upper limit from falling below the lower one when the list is empty, which std::clamp
  // doesn't allow.
  choice->setCurrentIndex(std::clamp(current, 0, std::max(0, static_cast<int>(options.size()) - 1)));
  choice->setMinimumWidth(std::max(300, dialog.text_width()));
  dialog.body()->addWidget(choice);
  dialog.add_button("OK", ButtonStyle::Primary, Confirmed);
  dialog.add_button("Cancel", ButtonStyle::Action, Cancelled);
  // With no options the index stays at -1, so even OK returns nothing.
  if (dialog.run() != Confirmed || choice->currentIndex() < 0) return std::nullopt;
  return choice->currentText();
}

std::optional<QString> QtPrompter::open_file_name(const QString& title, const QString& filter, const QString& dir,
                                                  QWidget* parent) {
  QFileDialog dialog(owner(parent), title, dir, filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The mode has to be set before pick, since changing it replaces the buttons that pick styles.
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  return pick(dialog);
}
// `suggested` is passed as the starting path: Qt opens its folder part and fills in its file name.
// AnyFile lets the user enter a name that doesn't exist yet.
std::optional<QString> QtPrompter::save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                                  QWidget* parent) {
  QFileDialog dialog(owner(parent), title, suggested, filter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  return pick(dialog);
}
std::optional<QString> QtPrompter::folder_name(const QString& title, const QString& dir, QWidget* parent) {
  QFileDialog dialog(owner(parent), title, dir);
  dialog.setFileMode(QFileDialog::Directory);
  // Files are left out of the listing, so only folders are offered.
  dialog.setOption(QFileDialog::ShowDirsOnly);
  return pick(dialog);
}

}  // namespace kelvane::app
