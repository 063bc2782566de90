/*
 * Plays the user's part in prompts without showing a window. Each question is recorded in `shown`
 * first, then takes its answer from the front of one queue through next(), which checks that the
 * kind fits. Info, warning and error boxes are only recorded and use up no answer. What goes wrong
 * on the way collects in `unexpected`, and script_faults() adds the answers still queued, so it is
 * meant to be called last.
 */
#include "support/scripted_prompter.h"

#include <utility>

namespace kelvane::test {

std::vector<ScriptedPrompter::Shown> ScriptedPrompter::boxes() const {
  std::vector<Shown> out;
  for (const auto& s : shown)
    if (s.kind == "info" || s.kind == "warning" || s.kind == "error") out.push_back(s);
  return out;
}

bool ScriptedPrompter::saw(const QString& title) const {
  for (const auto& s : shown)
    if (s.title == title) return true;
  return false;
}

std::vector<QString> ScriptedPrompter::script_faults() const {
  std::vector<QString> faults;
  for (const auto& u : unexpected) faults.push_back("unexpected prompt: " + u);
  // Indexed by the value of Kind, so the order here must follow the enum and a new kind needs its
  // name added.
  static const char* const KINDS[] = {"yes/no", "yes/no/cancel", "text", "number", "choice", "file", "folder"};
  for (const auto& a : answers_)
    faults.push_back(
        QString("unused answer: a %1 answer was queued but never asked for").arg(KINDS[static_cast<int>(a.kind)]));
  return faults;
}

std::optional<ScriptedPrompter::Answer> ScriptedPrompter::next(Kind kind, const QString& title) {
  if (answers_.empty()) {
    unexpected.push_back("no answer queued for " + title);
    return std::nullopt;
  }
  Answer a = answers_.front();
  // An answer of the wrong kind stays at the front. If a text answer is queued and a yes/no
  // question comes, the question is noted as unexpected and the text still waits for a later text
  // prompt; without one it is reported as unused too.
  if (a.kind != kind) {
    unexpected.push_back("answer of another kind queued for " + title);
    return std::nullopt;
  }
  answers_.pop_front();
  return a;
}

void ScriptedPrompter::info(const QString& title, const QString& text, QWidget*) {
  shown.push_back({"info", title, text});
}
void ScriptedPrompter::warning(const QString& title, const QString& text, QWidget*) {
  shown.push_back({"warning", title, text});
}
void ScriptedPrompter::error(const QString& title, const QString& text, QWidget*) {
  shown.push_back({"error", title, text});
}

bool ScriptedPrompter::ask_yes_no(const QString& title, const QString& text, QWidget*) {
  shown.push_back({"yes_no", title, text});
  // Cleared before it runs, so a question asked from inside the callback does not start it again.
  // It runs before the answer is taken: it may still queue that answer, and a prompt it opens
  // takes from the queue first.
  if (auto during = std::exchange(while_asking, nullptr)) during();
  auto a = next(Kind::YesNo, title);
  // This prompt has no cancelled outcome, so a missing answer counts as no.
  return a && a->flag.value_or(false);
}

std::optional<bool> ScriptedPrompter::ask_yes_no_cancel(const QString& title, const QString& text, QWidget*) {
  shown.push_back({"yes_no_cancel", title, text});
  auto a = next(Kind::YesNoCancel, title);
  // Callers see the same empty result for a scripted cancel and a missing answer; only
  // `unexpected` tells them apart.
  if (!a) return std::nullopt;
  return a->flag;
}

std::optional<QString> ScriptedPrompter::ask_text(const QString& title, const QString& prompt, const QString& initial,
                                                  QWidget*) {
  shown.push_back({"text", title, prompt});
  last_initial = initial;
  auto a = next(Kind::Text, title);
  return a ? a->value : std::nullopt;
}

std::optional<double> ScriptedPrompter::ask_number(const QString& title, const QString& prompt,
                                                   std::optional<double> min, std::optional<double> max,
                                                   std::optional<double> initial, QWidget*) {
  // Seventeen significant digits identify a double exactly, so 0.1 is recorded as
  // "0.10000000000000001".
  last_initial = initial ? QString::number(*initial, 'g', 17) : QString();
  // A refused number brings a warning and the question again, and every try uses up an answer. If
  // "abc" is refused and "5" accepted, `shown` gains number, warning, number and the result is 5.
  // An empty queue ends the loop as a cancel.
  for (;;) {
    shown.push_back({"number", title, prompt});
    auto a = next(Kind::Number, title);
    if (!a || !a->value) return std::nullopt;
    auto check = app::check_number(*a->value, min, max);
    if (check.value) return check.value;
    shown.push_back({"warning", title, check.notice});
  }
}

std::optional<QString> ScriptedPrompter::ask_choice(const QString& title, const QString& prompt,
                                                    const QStringList& options, int, QWidget*) {
  shown.push_back({"choice", title, prompt});
  last_options = options;
  // The answer is returned without a look at the options; a test that cares compares it with
  // last_options.
  auto a = next(Kind::Choice, title);
  return a ? a->value : std::nullopt;
}

std::optional<QString> ScriptedPrompter::open_file_name(const QString& title, const QString& filter, const QString& dir,
                                                        QWidget*) {
  // Here the recorded text is the filter and last_initial the folder; save_file_name records the
  // suggested name in both.
  shown.push_back({"open_file", title, filter});
  last_initial = dir;
  auto a = next(Kind::File, title);
  return a ? a->value : std::nullopt;
}

std::optional<QString> ScriptedPrompter::save_file_name(const QString& title, const QString& suggested, const QString&,
                                                        QWidget*) {
  shown.push_back({"save_file", title, suggested});
  last_initial = suggested;
  // Opening and saving share one kind, so an answer queued with file() serves whichever comes
  // first.
  auto a = next(Kind::File, title);
  return a ? a->value : std::nullopt;
}

std::optional<QString> ScriptedPrompter::folder_name(const QString& title, const QString& dir, QWidget*) {
  // A folder prompt has no text besides its title, so the text is left empty.
  shown.push_back({"folder", title, {}});
  last_initial = dir;
  auto a = next(Kind::Folder, title);
  return a ? a->value : std::nullopt;
}

}  // namespace kelvane::test
