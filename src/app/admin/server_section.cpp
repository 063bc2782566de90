// Center Settings' "Centre Server": the form over core/desk_connection, and its Test Connection.
#include "app/admin/server_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "app/app.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "communications/secure_client.h"
#include "core/desk_connection.h"
#include "core/formats.h"
#include "core/server_check.h"

namespace kelvane::app {

namespace {

// Adds the centre server form to a settings page, filled from the connection this desk keeps, with
// buttons to test and to save it. Both buttons read the fields at the moment of the click, so a
// test checks what is typed, saved or not. A test passes a finished address to the network thread
// and gets back a function that writes the outcome under the buttons. Saving writes the
// connection, or forgets the kept one when the server field is empty. The key below names the test
// when it is handed to `run_network`.
constexpr const char* TEST_KEY = "centre-server-test";

// Plain pointers to widgets that the page owns, so copying the struct into a button's function is
// cheap. They start null, and `form` needs the six edits set.
struct ServerFields {
  QLineEdit* host = nullptr;
  QLineEdit* port = nullptr;
  QLineEdit* database = nullptr;
  QLineEdit* user = nullptr;
  QLineEdit* password = nullptr;
  QLineEdit* ca_file = nullptr;
  QLabel* result = nullptr;

  // Host, port, database and user are trimmed, so stray spaces do not count. The password and the
  // CA path are taken exactly as they stand, since a space can be part of either.
  ServerForm form() const {
    return ServerForm{trim(host->text().toStdString()),     trim(port->text().toStdString()),
                      trim(database->text().toStdString()), trim(user->text().toStdString()),
                      password->text().toStdString(),       ca_file->text().toStdString()};
  }
};

QLineEdit* add_field(QVBoxLayout* v, const char* label, const char* name, int chars, const std::string& value) {
  v->addSpacing(7);
  v->addWidget(new QLabel(label));
  v->addSpacing(2);
  auto* e = new QLineEdit(QString::fromStdString(value));
  e->setObjectName(name);
  e->setFixedWidth(e->fontMetrics().averageCharWidth() * chars);
  v->addWidget(e, 0, Qt::AlignLeft);
  return e;
}

// Green or red by `good`; lines that only report progress, such as "Connecting…", are passed as
// good.
void show_result(QLabel* label, const std::string& line, bool good) {
  label->setText(QString::fromStdString(line));
  label->setStyleSheet(good ? "QLabel { color: #1e7b34; }" : "QLabel { color: #b3261e; }");
}

}  // namespace

// The buttons keep `app` by reference, so it has to outlive `page`. `v` must be the page's own
// layout, through which the new widgets become the page's children.
void add_centre_server_section(App& app, QWidget* page, QVBoxLayout* v) {
  // Stays at its defaults when no connection is kept or the kept one cannot be read.
  ServerForm kept;
  // Holds the reason until the result label exists further down, where it is shown.
  std::string unreadable;
  try {
    if (auto address = load_desk_connection(app.paths(), app.context().secrets)) kept = form_from_address(*address);
  } catch (const std::exception& e) {
    unreadable = e.what();  // the form starts empty; saving it writes a sound connection
  }

  v->addSpacing(22);
  auto* head = new QLabel("Centre Server");
  head->setStyleSheet("QLabel { font-size: 13pt; font-weight: bold; }");
  v->addWidget(head);
  v->addSpacing(4);
  auto* about = new QLabel(
      "Several desks work on one centre database when each of them connects to the centre's PostgreSQL server. "
      "Leave Server empty to work on this computer's own file. The program uses what is saved here from its next "
      "start.");
  about->setWordWrap(true);
  about->setStyleSheet("QLabel { color: #52616b; }");
  about->setFixedWidth(about->fontMetrics().averageCharWidth() * 90);
  v->addWidget(about);

  ServerFields f;
  f.host = add_field(v, "Server", "serverHost", 50, kept.host);
  // 5432 is PostgreSQL's standard port, offered when none is kept; a kept 6000 shows as 6000.
  f.port = add_field(v, "Port", "serverPort", 10, kept.port.empty() ? "5432" : kept.port);
  f.database = add_field(v, "Database", "serverDatabase", 40, kept.database);
  f.user = add_field(v, "User", "serverUser", 40, kept.user);
  f.password = add_field(v, "Password", "serverPassword", 40, kept.password);
  // Hides the characters on the screen only; `text()` still gives `form` the real password.
  f.password->setEchoMode(QLineEdit::Password);

  v->addSpacing(7);
  v->addWidget(new QLabel("CA file"));
  v->addSpacing(2);
  auto* ca_row = new QHBoxLayout;
  f.ca_file = new QLineEdit(QString::fromStdString(kept.ca_file));
  f.ca_file->setObjectName("serverCaFile");
  f.ca_file->setReadOnly(true);
  f.ca_file->setFixedWidth(f.ca_file->fontMetrics().averageCharWidth() * 60);
  ca_row->addWidget(f.ca_file);
  ca_row->addSpacing(6);
  // Only this pointer is captured, because `f` is not complete yet: its result label is still null
  // here.
  QLineEdit* ca_edit = f.ca_file;
  ca_row->addWidget(new ModernButton("Choose CA File", page, [&app, ca_edit] {
    app.run_action([&] {
      auto chosen = app.prompter().open_file_name("Choose the Server's CA File",
                                                  "Certificates (*.crt *.pem *.cer);;All files (*)");
      // Closing the file dialog without a choice leaves the path as it was.
      if (chosen) ca_edit->setText(*chosen);
    });
  }));
  ca_row->addStretch(1);
  v->addLayout(ca_row);
  v->addSpacing(4);
  auto* tls = new QLabel(
      "The connection uses TLS, and the server's certificate must be signed by this authority and carry the "
      "server's name. A CA file is required for a server on another computer.");
  tls->setWordWrap(true);
  tls->setStyleSheet("QLabel { color: #52616b; }");
  tls->setFixedWidth(tls->fontMetrics().averageCharWidth() * 90);
  v->addWidget(tls);

  v->addSpacing(10);
  auto* buttons = new QHBoxLayout;
  // Made before the two buttons, though laid out below them, because their functions copy `f` as
  // it is at that point and the test writes to this label.
  f.result = new QLabel;
  f.result->setObjectName("serverTestResult");
  f.result->setWordWrap(true);
  f.result->setFixedWidth(f.result->fontMetrics().averageCharWidth() * 90);
  if (!unreadable.empty()) show_result(f.result, unreadable, false);

  // `f` is copied since it is a local that is gone by the time of a click.
  buttons->addWidget(new ModernButton("Test Connection", page, [&app, f] {
    app.run_action([&] {
      // An empty server is a valid choice for saving, meaning this computer's file, but it leaves
      // a test nothing to connect to.
      if (f.host->text().trimmed().isEmpty())
        throw Error("Centre Server", "Enter the server to connect to (its name or address).");
      // The fields are read here, on the window's side, so the network thread works on its own
      // copy of the address and touches no widget.
      PostgresAddress address = address_from_form(f.form());
      // Turns null if the label is destroyed, as when the user leaves the page before the test
      // ends.
      QPointer<QLabel> result = f.result;
      show_result(result, "Connecting…", true);
      // The connection waits on the network: it is made on the network thread.
      bool started = app.run_network(TEST_KEY, "Testing the connection to the centre server…",
                                     [address, result](const communications::Connection&) -> App::NetworkFinish {
                                       ServerCheck check = check_server(address);
                                       // The outcome is copied into the function handed back, and
                                       // the label is touched only when that function runs.
                                       return [result, check] {
                                         if (result) show_result(result, check.line, check.connected);
                                       };
                                     });
      // Replaces the "Connecting…" written above, as no new test was started.
      if (!started) show_result(result, "A test of the connection is already running.", true);
    });
  }));
  buttons->addSpacing(6);
  buttons->addWidget(new ModernButton("Save Server Connection", page, [&app, f] {
    app.run_action([&] {
      ServerForm form = f.form();
      // The host is already trimmed, so a field holding only spaces also means going back to this
      // computer's file. Returning early keeps an empty server from being turned into an address.
      if (form.host.empty()) {
        forget_desk_connection(app.paths(), app.context().secrets);
        app.prompter().info("Saved", "This desk works on this computer's own file from the next start of the program.");
        return;
      }
      // Saves without testing first, so a desk can be set up while its server is down.
      save_desk_connection(app.paths(), app.context().secrets, address_from_form(form));
      app.prompter().info("Saved", "This desk works on the centre server from the next start of the program.");
    });
  }));
  buttons->addStretch(1);
  v->addLayout(buttons);
  v->addSpacing(6);
  v->addWidget(f.result);
}

}  // namespace kelvane::app
