#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/widgets/prompter.h"

namespace kelvane::test {

// Answers prompts in the order they were queued and records every box that was shown.
// A prompt with no queued answer (or an answer of the wrong kind) is cancelled and noted in
// `unexpected`. The GuiHarness fails a test that ends with an unexpected prompt or with an
// answer nobody asked for.
class ScriptedPrompter final : public app::Prompter {
 public:
  struct Shown {
    QString kind;  // "info", "warning", "error", "yes_no", "yes_no_cancel", "text", "number", "choice",
                   // "open_file", "save_file", "folder"
    QString title;
    QString text;
  };

  // Queue answers.
  void yes(bool answer = true) { answers_.push_back(Answer{Kind::YesNo, answer, {}}); }
  void no() { yes(false); }
  void yes_no_cancel(std::optional<bool> answer) { answers_.push_back(Answer{Kind::YesNoCancel, answer, {}}); }
  void text(std::optional<QString> answer) { answers_.push_back(Answer{Kind::Text, {}, answer}); }
  // A number prompt answer as typed ("1500", "abc", "nan"); nothing cancels.
  void number(std::optional<QString> typed) { answers_.push_back(Answer{Kind::Number, {}, typed}); }
  void number(double v) { number(QString::number(v, 'g', 17)); }
  void choice(std::optional<QString> answer) { answers_.push_back(Answer{Kind::Choice, {}, answer}); }
  void file(std::optional<QString> path) { answers_.push_back(Answer{Kind::File, {}, path}); }
  void folder(std::optional<QString> path) { answers_.push_back(Answer{Kind::Folder, {}, path}); }

  std::vector<Shown> shown;
  std::vector<QString> unexpected;
  size_t pending() const { return answers_.size(); }
  // What is wrong with the script when the test ends: unexpected prompts, unused answers.
  std::vector<QString> script_faults() const;
  // The boxes (info, warning, error) only.
  std::vector<Shown> boxes() const;
  bool saw(const QString& title) const;
  void forget() { shown.clear(); }

  void info(const QString& title, const QString& text, QWidget* parent) override;
  void warning(const QString& title, const QString& text, QWidget* parent) override;
  void error(const QString& title, const QString& text, QWidget* parent) override;
  bool ask_yes_no(const QString& title, const QString& text, QWidget* parent) override;
  std::optional<bool> ask_yes_no_cancel(const QString& title, const QString& text, QWidget* parent) override;
  std::optional<QString> ask_text(const QString& title, const QString& prompt, const QString& initial,
                                  QWidget* parent) override;
  std::optional<double> ask_number(const QString& title, const QString& prompt, std::optional<double> min,
                                   std::optional<double> max, std::optional<double> initial, QWidget* parent) override;
  std::optional<QString> ask_choice(const QString& title, const QString& prompt, const QStringList& options,
                                    int current, QWidget* parent) override;
  std::optional<QString> open_file_name(const QString& title, const QString& filter, const QString& dir,
                                        QWidget* parent) override;
  std::optional<QString> save_file_name(const QString& title, const QString& suggested, const QString& filter,
                                        QWidget* parent) override;
  std::optional<QString> folder_name(const QString& title, const QString& dir, QWidget* parent) override;

  // Runs once while the next question is open, as a timer of the event loop would fire while a
  // real box waits for its answer.
  std::function<void()> while_asking;

  // What the last prompts offered (for checks of initial values and choice lists).
  QString last_initial;
  QStringList last_options;

 private:
  enum class Kind { YesNo, YesNoCancel, Text, Number, Choice, File, Folder };
  struct Answer {
    Kind kind;
    std::optional<bool> flag;
    std::optional<QString> value;
  };
  std::optional<Answer> next(Kind kind, const QString& title);
  std::deque<Answer> answers_;
};

}  // namespace kelvane::test
