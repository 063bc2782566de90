// The centre's people, for a Manager, over core/people.
#include "app/admin/people_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/server_roles.h"

namespace kelvane::app {

namespace {

// Builds the people table, the row buttons and the shared entry form, and carries each change to
// the server through `run`. A button's handler checks the choice or the passwords, copies what it
// needs out of the widgets and `people_`, and passes the server call on. `run` makes that call and
// reads the list again on the worker's thread, then comes back to the window's thread to fill the
// table and the line below it. Row r of the table shows `people_[r]`, so both are replaced
// together in `show_people`, and `chosen` depends on that match.
const QString TITLE = "People";

// Rethrowing is the way to reach the text inside an exception_ptr. `failure` must not be null,
// since rethrowing a null one is undefined; `run` calls this only after testing it.
QString line_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
  }
  // Reached when what was thrown does not derive from std::exception and so carries no text.
  return "The server refused the change for a reason the program does not know.";
}

QString named(const std::string& name) { return "\"" + QString::fromStdString(name) + "\""; }

}  // namespace

// `worker_` gets this widget as its context, so the second function given to `worker_.start` runs
// on the window's thread and may touch the widgets.
PeopleScreen::PeopleScreen(Prompter& prompter, PeopleConnection connection, QWidget* parent)
    : QWidget(parent), prompter_(prompter), connection_(std::move(connection)), worker_(this) {
  setObjectName("PeopleScreen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(0);
  auto* heading = new QLabel("People", this);
  heading->setStyleSheet("QLabel { font-size: 16pt; font-weight: bold; }");
  layout->addWidget(heading);
  layout->addSpacing(10);

  table_ = new QTableWidget(0, 5, this);
  table_->setObjectName("peopleTable");
  table_->setHorizontalHeaderLabels({"Name", "User Name", "Role", "Enabled", "Must Change Password"});
  // `chosen` asks for selected rows, and Qt counts a row there only when all its cells are
  // selected, so a click has to select the whole row.
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { chosen_changed(); });
  layout->addWidget(table_, 1);
  layout->addSpacing(8);

  auto* row_actions = new QHBoxLayout;
  // Each button made here also joins `buttons_`, which is how `run` disables them all together; a
  // button made another way would stay active during a server call.
  auto button = [&](QHBoxLayout* into, const QString& text, const char* name, std::function<void()> command) {
    auto* b = new ModernButton(text, this, std::move(command));
    b->setObjectName(name);
    into->addWidget(b);
    into->addSpacing(6);
    buttons_.push_back(b);
    return b;
  };
  button(row_actions, "Change Role", "peopleChangeRole", [this] { change_role(); });
  enable_button_ = button(row_actions, "Disable", "peopleEnable", [this] { toggle_enabled(); });
  button(row_actions, "Reset Password", "peopleReset", [this] { reset(); });
  button(row_actions, "Refresh", "peopleRefresh", [this] { refresh(); });
  row_actions->addStretch(1);
  layout->addLayout(row_actions);

  layout->addSpacing(14);
  auto* form = new QHBoxLayout;
  auto field = [&](const QString& label, const char* name, bool secret) {
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(label, this));
    column->addSpacing(3);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    column->addWidget(edit);
    form->addLayout(column);
    form->addSpacing(8);
    return edit;
  };
  name_ = field("Name", "peopleName", false);
  user_ = field("User Name", "peopleUserName", false);
  auto* role_column = new QVBoxLayout;
  role_column->addWidget(new QLabel("Role", this));
  role_column->addSpacing(3);
  role_ = new QComboBox(this);
  role_->setObjectName("peopleRole");
  // The order matters: `add` reads index 1 as manager and any other index as reception.
  role_->addItems({group_title(CentreGroup::reception), group_title(CentreGroup::manager)});
  role_column->addWidget(role_);
  form->addLayout(role_column);
  form->addSpacing(8);
  password_ = field("Password", "peoplePassword", true);
  again_ = field("Password Again", "peopleAgain", true);
  layout->addLayout(form);
  layout->addSpacing(4);
  auto* note = new QLabel(
      "The password is a first one, for \"Add Person\" or \"Reset Password\": the person changes it at their next "
      "sign-in.",
      this);
  note->setWordWrap(true);
  note->setStyleSheet("QLabel { color: #52616b; }");
  layout->addWidget(note);
  layout->addSpacing(6);
  auto* add_row = new QHBoxLayout;
  button(add_row, "Add Person", "peopleAdd", [this] { add(); });
  add_row->addStretch(1);
  layout->addLayout(add_row);

  layout->addSpacing(8);
  line_ = new QLabel(this);
  line_->setObjectName("peopleLine");
  line_->setWordWrap(true);
  layout->addWidget(line_);

  chosen_changed();
  // Comes last because `run` disables what is in `buttons_` by then, and its result is written to
  // `line_`. The list is still empty when the constructor returns; it fills once the event loop
  // delivers the result.
  refresh();
}

// `worker_` is destroyed first and joins its thread, so closing the screen during a server call
// waits for that call to end.
PeopleScreen::~PeopleScreen() = default;

QString PeopleScreen::line() const { return line_->text(); }

void PeopleScreen::show_line(const QString& text, bool failure) {
  line_->setText(text);
  line_->setStyleSheet(failure ? "QLabel { color: #b3261e; }" : "QLabel { color: #52616b; }");
}

// With no change to make, `run` only reads the list, and the empty line clears the last message
// once the list has arrived. A refresh asked for while a call runs is dropped.
void PeopleScreen::refresh() { run({}, {}); }

void PeopleScreen::run(std::function<void(PostgresConnection&)> change, QString done_line,
                       std::function<void()> after) {
  if (busy()) return;
  // Shared by the two functions below: the worker fills it, and the window's thread reads it only
  // after the worker's part has ended, so no lock is needed.
  auto listed = std::make_shared<std::vector<Person>>();
  for (auto* b : buttons_) b->setEnabled(false);
  if (change) show_line("Waiting for the server…", false);
  // Copied so that the worker's function holds its own connection function and does not reach into
  // the screen.
  PeopleConnection connection = connection_;
  worker_.start(
      [connection, change = std::move(change), listed] {
        PostgresConnection& c = connection();
        // Empty for a plain refresh, and calling an empty std::function throws. When the change
        // itself throws, the list is not read.
        if (change) change(c);
        *listed = list_people(c);
      },
      [this, listed, done_line, after = std::move(after)](std::exception_ptr failure) {
        for (auto* b : buttons_) b->setEnabled(true);
        // Set whichever step threw: getting the connection, the change or reading the list. The
        // table keeps its rows and `after` does not run.
        if (failure) {
          chosen_changed();
          return show_line(line_of(failure), true);
        }
        show_people(std::move(*listed));
        show_line(done_line, false);
        if (after) after();
      });
}

void PeopleScreen::show_people(std::vector<Person> people) {
  // The chosen person stays chosen across a refresh.
  std::string was;
  // The name is copied before `people_` is replaced, because `chosen` points into the old vector.
  if (const Person* p = chosen()) was = p->role_name;
  people_ = std::move(people);
  // Without this, clearing and selecting rows would call `chosen_changed` while the table is half
  // filled; it is called once at the end instead.
  table_->blockSignals(true);
  table_->clearSelection();
  table_->setRowCount(static_cast<int>(people_.size()));
  int keep = -1;
  for (int r = 0; r < static_cast<int>(people_.size()); ++r) {
    const Person& p = people_[r];
    const QString cells[] = {QString::fromStdString(p.display_name), QString::fromStdString(p.role_name),
                             group_title(p.group), p.enabled ? "Yes" : "No", p.must_change_password ? "Yes" : "No"};
    // The table takes ownership of each item and deletes the one it replaces.
    for (int c = 0; c < 5; ++c) table_->setItem(r, c, new QTableWidgetItem(cells[c]));
    // Matched by user name, not by position: someone chosen on row 2 whom the new list has on row
    // 3 gives keep = 3. If the name is gone, keep stays -1 and nobody is chosen.
    if (p.role_name == was) keep = r;
  }
  if (keep >= 0) table_->selectRow(keep);
  table_->blockSignals(false);
  table_->resizeColumnsToContents();
  chosen_changed();
}

// Null when no row is selected. The pointer is into `people_` and ends with the next
// `show_people`, so the handlers copy the name before they start a call.
const Person* PeopleScreen::chosen() const {
  auto rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  int r = rows.front().row();
  return r < static_cast<int>(people_.size()) ? &people_[r] : nullptr;
}

void PeopleScreen::chosen_changed() {
  const Person* p = chosen();
  enable_button_->setText(p && !p->enabled ? "Enable" : "Disable");
}

// Compares the texts exactly, spaces included; two empty fields match. On a mismatch only the
// repeat is cleared, so the first entry stays.
bool PeopleScreen::passwords_match() {
  if (password_->text() == again_->text()) return true;
  show_line("The two passwords are not the same. Type the password twice.", true);
  again_->clear();
  again_->setFocus();
  return false;
}

void PeopleScreen::add() {
  if (busy() || !passwords_match()) return;
  NewPerson p;
  p.role_name = user_->text().toStdString();
  p.display_name = name_->text().trimmed().toStdString();
  p.group = role_->currentIndex() == 1 ? CentreGroup::manager : CentreGroup::reception;
  p.first_password = password_->text().toStdString();
  // The form empties once the person is on the list; a refusal keeps it for a correction.
  run([p](PostgresConnection& c) { add_person(c, p); },
      "Added " + named(p.role_name) + ", who changes the first password at the first sign-in.",
      [this] {
        // The role box is left as it was, ready for another person of the same role.
        for (auto* e : {name_, user_, password_, again_}) e->clear();
      });
}

void PeopleScreen::change_role() {
  const Person* p = chosen();
  if (!p) return show_line("Choose a person in the list first.", true);
  const QStringList roles{group_title(CentreGroup::reception), group_title(CentreGroup::manager)};
  auto choice = prompter_.ask_choice("Change Role", "The role of " + named(p->role_name) + ":", roles,
                                     p->group == CentreGroup::manager ? 1 : 0, this);
  if (!choice) return;
  auto group = group_of_title(choice->toStdString());
  // Picking the role the person already has ends here, without a call to the server.
  if (!group || *group == p->group) return;
  const std::string name = p->role_name;
  run([name, g = *group](PostgresConnection& c) { change_group(c, name, g); },
      named(name) + " is now " + *choice + ".");
}

void PeopleScreen::toggle_enabled() {
  const Person* p = chosen();
  if (!p) return show_line("Choose a person in the list first.", true);
  const std::string name = p->role_name;
  // The wanted state is fixed here from the row as shown, and sent as a value. Only disabling asks
  // first; enabling goes straight to the server.
  const bool enable = !p->enabled;
  if (!enable && !prompter_.ask_yes_no("Disable",
                                       "Disable " + named(name) +
                                           "? They can no longer sign in, and the desks they are signed in at "
                                           "lose the centre server.",
                                       this))
    return;
  run([name, enable](PostgresConnection& c) { set_enabled(c, name, enable); },
      named(name) + (enable ? " can sign in again." : " is disabled."));
}

// Uses the two password fields of the form below the table, together with the person chosen in the
// table; the form's name, user name and role play no part.
void PeopleScreen::reset() {
  const Person* p = chosen();
  if (!p) return show_line("Choose a person in the list first.", true);
  if (!passwords_match()) return;
  const std::string name = p->role_name;
  const std::string password = password_->text().toStdString();
  run([name, password](PostgresConnection& c) { reset_password(c, name, password); },
      named(name) + " has a new first password, to be changed at the next sign-in.",
      [this] {
        // Only the passwords are cleared, so a name already typed for "Add Person" survives a
        // reset.
        password_->clear();
        again_->clear();
      });
}

}  // namespace kelvane::app
