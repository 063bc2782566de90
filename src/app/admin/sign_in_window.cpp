// The sign-in window of a desk on a centre server.
#include "app/admin/sign_in_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/widgets/theme.h"
#include "core/desk_connection.h"
#include "core/error.h"

namespace kelvane::app {

namespace {

// Signs a person in to a centre server and hands back the open session, with the address they
// connect by if wanted. The two free functions at the end run the window modally. sign_in() and
// change_password() make their server calls through worker_ and pick up the outcome in a callback;
// finish() saves what is to be remembered, builds the address and accepts. signed_in_ carries the
// session between these steps: sign_in() needs it empty, change_password() and finish() need it
// filled. The take functions are meant to be called once, after accept().
std::string value_of(const ConninfoPairs& pairs, std::string_view key) {
  // Searched from the end, so the last of a repeated key counts: with host=a and then host=b the
  // answer is b.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->first == key) return it->second;
  // A missing key and a key with an empty value look the same to the callers.
  return {};
}

// Rethrows the stored exception to reach its text. The pointer must not be null: both callbacks
// test it first.
QString line_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
  }
  return "The sign-in failed for a reason the program does not know.";
}

// Adds a caption and an edit below it to the layout. Both widgets are children of the page, which
// deletes them, so the returned pointer is not to be deleted by the caller.
QLineEdit* field(QVBoxLayout* layout, QWidget* page, const QString& label, const char* name, bool secret) {
  layout->addSpacing(8);
  layout->addWidget(new QLabel(label, page));
  layout->addSpacing(3);
  auto* edit = new QLineEdit(page);
  edit->setObjectName(name);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  layout->addWidget(edit);
  return edit;
}

}  // namespace

// For example, host=db1 port=5433 dbname=centre gives "db1:5433 / centre"; without port and dbname
// it is just "db1".
QString SignInWindow::server_name(const PostgresAddress& server) {
  ConninfoPairs pairs;
  try {
    pairs = parse_conninfo(server.conninfo);
  } catch (const Error&) {
    return QString::fromStdString(server.conninfo);
  }
  std::string host = value_of(pairs, "host");
  // libpq reads a host that starts with / as the folder of a Unix socket and one that starts with
  // @ as an abstract socket. Both are on this machine, as an absent host is taken to be.
  if (host.empty() || host.front() == '/' || host.front() == '@') host = "this computer";
  std::string port = value_of(pairs, "port");
  std::string database = value_of(pairs, "dbname");
  std::string name = host + (port.empty() ? "" : ":" + port) + (database.empty() ? "" : " / " + database);
  return QString::fromStdString(name);
}

// Paths, secrets and the refused list are held by reference and must outlive the window. The
// server is moved into server_, so the body reads the member, not the parameter.
SignInWindow::SignInWindow(const DataPaths& paths, const platform::SecretStore& secrets, PostgresAddress server,
                           std::vector<RefusedSignIn>& refused, SignInClock now, QWidget* parent)
    : QDialog(parent),
      paths_(paths),
      secrets_(secrets),
      server_(std::move(server)),
      refused_(refused),
      now_(std::move(now)),
      worker_(this) {
  setObjectName("SignInWindow");
  setWindowTitle("Sign In");
  setModal(true);
  setMinimumWidth(440);
  // Calling an empty std::function throws, and sign_in() calls the clock without a test, so a
  // default is put in here.
  if (!now_) now_ = [] { return QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss").toStdString(); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 20, 30, 16);
  layout->setSpacing(0);
  auto* server_label = new QLabel("Centre server: " + server_name(server_), this);
  server_label->setObjectName("signInServer");
  layout->addWidget(server_label);

  sign_in_page_ = new QWidget(this);
  auto* in = new QVBoxLayout(sign_in_page_);
  in->setContentsMargins(0, 0, 0, 0);
  in->setSpacing(0);
  user_ = field(in, sign_in_page_, "User Name", "signInUser", false);
  password_edit_ = field(in, sign_in_page_, "Password", "signInPassword", true);
  in->addSpacing(8);
  remember_ = new QCheckBox("Remember on this computer", sign_in_page_);
  remember_->setObjectName("signInRemember");
  in->addWidget(remember_);
  in->addSpacing(10);
  sign_in_button_ = new ModernButton("Sign In", sign_in_page_, [this] { sign_in(); });
  sign_in_button_->setObjectName("signInButton");
  // Enter presses the default button. The role passes to the change button when that page is
  // shown, and back if finish() fails.
  sign_in_button_->setDefault(true);
  in->addWidget(sign_in_button_, 0, Qt::AlignLeft);
  layout->addWidget(sign_in_page_);

  change_page_ = new QWidget(this);
  auto* change = new QVBoxLayout(change_page_);
  change->setContentsMargins(0, 0, 0, 0);
  change->setSpacing(0);
  change->addSpacing(8);
  auto* why =
      new QLabel("The password you signed in with was a first password. Choose your own to go on.", change_page_);
  why->setWordWrap(true);
  change->addWidget(why);
  new_password_ = field(change, change_page_, "New Password", "signInNewPassword", true);
  new_again_ = field(change, change_page_, "New Password Again", "signInNewAgain", true);
  change->addSpacing(10);
  change_button_ = new ModernButton("Change Password", change_page_, [this] { change_password(); });
  change_button_->setObjectName("signInChangeButton");
  change->addWidget(change_button_, 0, Qt::AlignLeft);
  layout->addWidget(change_page_);
  // Shown only when the server accepts a password that must be changed.
  change_page_->hide();

  layout->addSpacing(10);
  line_ = new QLabel(this);
  line_->setObjectName("signInLine");
  line_->setWordWrap(true);
  layout->addWidget(line_);
  layout->addStretch(1);

  // What this desk remembers: the user name always, the password when it was asked to.
  try {
    user_->setText(QString::fromStdString(value_of(parse_conninfo(server_.conninfo), "user")));
  } catch (const Error&) {
  }
  // finish() stores a password only when the box is ticked, so a stored one means the box was
  // ticked last time.
  if (!server_.password.empty()) {
    password_edit_->setText(QString::fromStdString(server_.password));
    remember_->setChecked(true);
  }
  (user_->text().isEmpty() ? user_ : password_edit_)->setFocus();
}

SignInWindow::~SignInWindow() = default;

void SignInWindow::show_line(const QString& text, bool failure) {
  line_->setText(text);
  line_->setStyleSheet(failure ? "QLabel { color: #b3261e; }" : "QLabel { color: #52616b; }");
}

// Only the pages are disabled, not the window, so it can still be closed while the server is
// awaited.
void SignInWindow::set_enabled(bool enabled) {
  sign_in_page_->setEnabled(enabled);
  change_page_->setEnabled(enabled);
}

void SignInWindow::sign_in() {
  // A session already held blocks a second attempt; finish() clears it when it sends the person
  // back to this page.
  if (busy() || signed_in_) return;
  const std::string user = user_->text().toStdString();
  const std::string password = password_edit_->text().toStdString();
  // The attempt works on copies; the window takes them back when it ends.
  auto refused = std::make_shared<std::vector<RefusedSignIn>>(refused_);
  auto result = std::make_shared<SignedIn>();
  const std::string at = now_();
  const PostgresAddress server = server_;
  set_enabled(false);
  show_line("Signing in…", false);
  // The copy capture takes only locals and no this, so the worker touches no member. The qualified
  // name is needed because the member sign_in would hide the free function.
  worker_.start([=] { *result = kelvane::sign_in(server, user, password, *refused, at); },
                [this, refused, result, password](std::exception_ptr failure) {
                  // Taken back before the tests below, so refusals noted in the copy reach the
                  // caller's list on each path, failure and quitting included.
                  refused_ = std::move(*refused);
                  if (quitting_) return QDialog::reject();
                  // Comes before any setFocus, because a disabled field cannot take the focus.
                  set_enabled(true);
                  if (failure) {
                    show_line(line_of(failure), true);
                    password_edit_->selectAll();
                    password_edit_->setFocus();
                    return;
                  }
                  // Kept for change_password(), which compares the new one with it, and for
                  // finish(), which may store it and puts it in the address.
                  password_ = password;
                  signed_in_ = std::move(*result);
                  if (!signed_in_->must_change_password) return finish();
                  sign_in_page_->hide();
                  change_page_->show();
                  change_button_->setDefault(true);
                  new_password_->setFocus();
                  show_line("", false);
                });
}

void SignInWindow::change_password() {
  // The session is needed because its connection is used below.
  if (busy() || !signed_in_) return;
  const std::string first = new_password_->text().toStdString();
  if (first != new_again_->text().toStdString()) {
    show_line("The two new passwords are not the same. Type the new password twice.", true);
    new_again_->clear();
    new_again_->setFocus();
    return;
  }
  if (!first.empty() && first == password_) {
    show_line("Choose a new password, not the one you signed in with.", true);
    return;
  }
  // The pointer stays good during the change: reject() leaves signed_in_ alone while busy, and
  // worker_, declared last, is destroyed before it.
  PostgresConnection* connection = signed_in_->connection.get();
  set_enabled(false);
  show_line("Changing your password…", false);
  worker_.start([connection, first] { change_own_password(*connection, first); },
                [this, first](std::exception_ptr failure) {
                  if (quitting_) return QDialog::reject();
                  set_enabled(true);
                  // The session is kept on failure, so another password can be tried without
                  // signing in again.
                  if (failure) return show_line(line_of(failure), true);
                  // Replaced before finish(), so that the new password, not the first one, is
                  // remembered and goes into the address.
                  password_ = first;
                  signed_in_->must_change_password = false;
                  finish();
                });
}

void SignInWindow::finish() {
  // Kept beside the desk's connection, as its own password is: only when asked, and a password
  // kept before goes when it is not.
  try {
    ConninfoPairs pairs = parse_conninfo(server_.conninfo);
    const std::string kept_user = value_of(pairs, "user");
    const std::string keep_password = remember_->isChecked() ? password_ : std::string();
    // Saves only on a difference. With the same user and password remembered nothing is written;
    // with a stored password and the box unticked, keep_password is empty, differs, and the save
    // drops the old one.
    if (kept_user != signed_in_->role_name || keep_password != server_.password) {
      PostgresAddress kept = server_;
      // The old user goes before the new one is added, so just one user entry is left.
      pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "user"; }),
                  pairs.end());
      pairs.emplace_back("user", signed_in_->role_name);
      kept.conninfo = format_conninfo(pairs);
      kept.password = keep_password;
      save_desk_connection(paths_, secrets_, kept);
      // Only after the save has succeeded, so a failed save leaves server_ as it was and the next
      // try compares against that.
      server_ = std::move(kept);
    }
  } catch (const std::exception& e) {
    // Signed in, but what was asked for is not kept: no half of it goes on either.
    signed_in_.reset();
    password_.clear();
    sign_in_page_->show();
    change_page_->hide();
    sign_in_button_->setDefault(true);
    show_line("Not signed in: this computer could not keep the sign-in. " + QString::fromStdString(e.what()), true);
    return;
  }
  // A separate copy, because the person's address carries the password even when server_ must not
  // keep it.
  person_address_ = server_;
  try {
    ConninfoPairs pairs = parse_conninfo(person_address_.conninfo);
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "user"; }),
                pairs.end());
    pairs.emplace_back("user", signed_in_->role_name);
    person_address_.conninfo = format_conninfo(pairs);
  } catch (const Error&) {
    // A string libpq reads some other way (a URI): the user below still names the person.
  }
  person_address_.user = signed_in_->role_name;
  person_address_.password = std::move(password_);
  // A moved-from string may still hold text, so it is emptied explicitly.
  password_.clear();
  accept();
}

void SignInWindow::reject() {
  if (busy()) {
    // The attempt ends on its own thread; what it brings is dropped then.
    quitting_ = true;
    hide();
    return;
  }
  // Closing on the change page comes here with a session in hand; it is dropped, not handed out.
  signed_in_.reset();
  QDialog::reject();
}

// Blocks in exec() until the window ends. The session is moved out before the local window is
// destroyed.
std::optional<SignedIn> sign_in_at_desk(const DataPaths& paths, const platform::SecretStore& secrets,
                                        const PostgresAddress& server, std::vector<RefusedSignIn>& refused,
                                        SignInClock now, QWidget* parent) {
  SignInWindow window(paths, secrets, server, refused, std::move(now), parent);
  if (window.exec() != QDialog::Accepted) return std::nullopt;
  return window.take_signed_in();
}

// Differs from sign_in_at_desk in also taking the address, password included, which must be
// fetched while the window still exists.
std::optional<DeskPerson> sign_in_person_at_desk(const DataPaths& paths, const platform::SecretStore& secrets,
                                                 const PostgresAddress& server, std::vector<RefusedSignIn>& refused,
                                                 SignInClock now, QWidget* parent) {
  SignInWindow window(paths, secrets, server, refused, std::move(now), parent);
  if (window.exec() != QDialog::Accepted) return std::nullopt;
  auto signed_in = window.take_signed_in();
  if (!signed_in) return std::nullopt;
  return DeskPerson{std::move(*signed_in), window.take_person_address()};
}

}  // namespace kelvane::app
