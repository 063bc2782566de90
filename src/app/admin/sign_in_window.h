#pragma once
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/admin/off_thread.h"
#include "core/data_paths.h"
#include "core/people.h"
#include "core/postgres_connection.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kelvane::platform {
class SecretStore;
}

namespace kelvane::app {

// The desk's moment of an attempt, as the audit trail writes it ("2026-03-14T09:30:00").
using SignInClock = std::function<std::string()>;

// The window a desk on a centre server starts with: the server it signs in to, "User Name",
// "Password", "Remember on this computer" and "Sign In". The attempt is made on a thread of its
// own; a refusal is one line in the window, which stays for another try. A person who must
// change their password gives the new one twice before going on. With "Remember on this
// computer", the user name and password are kept with the desk's connection to the server (the
// password sealed by the desk's secret store) and filled in at the next start; without it, a
// password kept before is forgotten and nothing of this one is kept.
class SignInWindow : public QDialog {
  Q_OBJECT
 public:
  SignInWindow(const DataPaths& paths, const platform::SecretStore& secrets, PostgresAddress server,
               std::vector<RefusedSignIn>& refused, SignInClock now, QWidget* parent = nullptr);
  ~SignInWindow() override;

  // After accept(): the signed-in person (once).
  std::optional<SignedIn> take_signed_in() { return std::exchange(signed_in_, std::nullopt); }
  // After accept(): the server as the signed-in person reaches it, their user name and password
  // in it (once: the password goes with it).
  PostgresAddress take_person_address() { return std::exchange(person_address_, {}); }
  // An attempt or a change of password waits on the server.
  bool busy() const { return worker_.busy(); }

  // The way the server is named in the window: "host:port / database".
  static QString server_name(const PostgresAddress& server);

  void reject() override;

 private:
  void sign_in();
  void change_password();
  void finish();
  void show_line(const QString& text, bool failure);
  void set_enabled(bool enabled);

  const DataPaths& paths_;
  const platform::SecretStore& secrets_;
  PostgresAddress server_;
  std::vector<RefusedSignIn>& refused_;
  SignInClock now_;
  std::string password_;  // what signed in, until the window is done with it
  std::optional<SignedIn> signed_in_;
  PostgresAddress person_address_;
  bool quitting_ = false;

  QWidget* sign_in_page_ = nullptr;
  QWidget* change_page_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QPushButton* sign_in_button_ = nullptr;
  QLineEdit* new_password_ = nullptr;
  QLineEdit* new_again_ = nullptr;
  QPushButton* change_button_ = nullptr;
  QLabel* line_ = nullptr;
  OffThread worker_;  // last: joined before the widgets it reports to go
};

// Shows the sign-in window until someone signs in to `server`, or the window is closed
// (nothing: the program quits without opening anything else).
std::optional<SignedIn> sign_in_at_desk(const DataPaths& paths, const platform::SecretStore& secrets,
                                        const PostgresAddress& server, std::vector<RefusedSignIn>& refused,
                                        SignInClock now = {}, QWidget* parent = nullptr);

// The same for the desk that then works as the person: with the address their own connections
// (the window's database, its readers) use. The password lives in memory only, unless the person
// asked for it to be remembered.
struct DeskPerson {
  SignedIn signed_in;
  PostgresAddress address;
};
std::optional<DeskPerson> sign_in_person_at_desk(const DataPaths& paths, const platform::SecretStore& secrets,
                                                 const PostgresAddress& server, std::vector<RefusedSignIn>& refused,
                                                 SignInClock now = {}, QWidget* parent = nullptr);

}  // namespace kelvane::app
