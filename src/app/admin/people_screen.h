#pragma once
#include <QWidget>
#include <functional>
#include <vector>

#include "app/admin/off_thread.h"
#include "core/people.h"
#include "core/postgres_connection.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kelvane::app {

class Prompter;

// The connection the People screen works through. Called only on the screen's own thread for
// server calls, one call at a time, so the connection is never used by two threads at once.
using PeopleConnection = std::function<PostgresConnection&()>;

// A Manager's list of the centre's people, and the changes to it: "Add Person" (name, user
// name, role, a first password typed twice, to be changed at the first sign-in), "Change
// Role", "Disable"/"Enable" and "Reset Password" for the chosen person. Every call to the server
// runs off the window's thread; while one runs the buttons wait. What the server refuses is
// shown as its one line under the list, and the list stays as the server has it.
class PeopleScreen : public QWidget {
  Q_OBJECT
 public:
  PeopleScreen(Prompter& prompter, PeopleConnection connection, QWidget* parent = nullptr);
  ~PeopleScreen() override;

  // Reads the list again from the server.
  void refresh();
  bool busy() const { return worker_.busy(); }
  const std::vector<Person>& people() const { return people_; }
  QString line() const;

 private:
  // Runs `change` and then reads the list, off the window's thread; `done_line` is shown and
  // `after` runs when both succeeded.
  void run(std::function<void(PostgresConnection&)> change, QString done_line, std::function<void()> after = {});
  void show_people(std::vector<Person> people);
  void show_line(const QString& text, bool failure);
  const Person* chosen() const;
  void chosen_changed();
  bool passwords_match();

  void add();
  void change_role();
  void toggle_enabled();
  void reset();

  Prompter& prompter_;
  PeopleConnection connection_;
  std::vector<Person> people_;

  QTableWidget* table_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* user_ = nullptr;
  QComboBox* role_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* again_ = nullptr;
  QPushButton* enable_button_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QLabel* line_ = nullptr;
  OffThread worker_;  // last: joined before the widgets it reports to go
};

}  // namespace kelvane::app
