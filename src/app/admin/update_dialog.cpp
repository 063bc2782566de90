// The "update available" dialog: the background download and the launch of the installer.
#include "app/admin/update_dialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/network_worker.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/error.h"
#include "platform/installer.h"

namespace kelvane::app {

namespace {

// Offers a newer version, downloads its installer and starts it, then closes the program.
// update_now() hands the download to the network thread, whose reports come back on the GUI thread
// as download_progress() and then either launch() or download_failed(). The update button is the
// shared state: disabled, it means a download or launch is under way. ending_ is set once the
// installer has started and lets even a mandatory dialog close.
QString megabytes(quint64 n) { return QString::number(static_cast<double>(n) / (1024.0 * 1024.0), 'f', 1) + " MB"; }

}  // namespace

// The prompter and the installer are held by reference and must outlive the dialog. The record is
// moved into record_, so the body reads the member. app_ and main_ point to the same window, but
// main_ turns null if that window is deleted.
UpdateDialog::UpdateDialog(App& main_window, communications::UpdateRecord record, Prompter& prompter,
                           const platform::Installer& installer)
    : QDialog(&main_window),
      record_(std::move(record)),
      prompter_(prompter),
      installer_(installer),
      app_(&main_window),
      main_(&main_window) {
  setObjectName("UpdateDialog");
  setWindowTitle("TAVRO Kelvane Update Available");
  setModal(true);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(22, 22, 22, 22);
  v->setSpacing(0);
  v->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
  auto* head = new QLabel(QString("TAVRO Kelvane v%1 is available").arg(QString::fromStdString(record_.version)));
  head->setObjectName("updateHeading");
  head->setFont(ui_font(15, true));
  head->setStyleSheet("QLabel { color: #173f5f; font-size: 15pt; font-weight: bold; }");
  v->addWidget(head);
  v->addSpacing(4);
  QString installed = QString("Installed version: v%1").arg(APP_VERSION);
  if (record_.mandatory) installed += QString::fromUtf8("   \u2022   Mandatory update");
  auto* sub = new QLabel(installed);
  sub->setObjectName("updateInstalled");
  sub->setStyleSheet("QLabel { color: #667; }");
  v->addWidget(sub);
  v->addSpacing(12);
  auto* notes = new QPlainTextEdit(QString::fromStdString(record_.notes));
  notes->setObjectName("updateNotes");
  notes->setReadOnly(true);
  notes->setWordWrapMode(QTextOption::WordWrap);
  notes->setFont(ui_font(9));
  notes->setStyleSheet("QPlainTextEdit { border: 1px solid #b8c6d1; }");
  QFontMetrics fm(notes->font());
  // Room for about 68 average characters by nine lines, plus 12 pixels each way; longer notes
  // scroll.
  notes->setFixedSize(fm.averageCharWidth() * 68 + 12, fm.lineSpacing() * 9 + 12);
  v->addWidget(notes);
  v->addSpacing(10);
  status_ = new QLabel;
  status_->setObjectName("updateStatus");
  status_->setStyleSheet("QLabel { color: #52616b; }");
  v->addWidget(status_);
  v->addSpacing(12);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // A mandatory update gets no way to postpone: no button here, and reject() and closeEvent()
  // refuse as well.
  if (!record_.mandatory) {
    auto* later = new ModernButton("Later", this, [this] { done(QDialog::Rejected); });
    later->setObjectName("updateLater");
    // Push buttons in a QDialog are auto-default unless told otherwise; with this off on both,
    // Enter does not choose for the user.
    later->setAutoDefault(false);
    row->addWidget(later);
    row->addSpacing(8);
  }
  update_ = new ModernButton(
      "Update Now", this, [this] { update_now(); }, ButtonStyle::Primary);
  update_->setObjectName("updateNow");
  update_->setAutoDefault(false);
  row->addWidget(update_);
  v->addLayout(row);
}

void UpdateDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* s = screen()) {
    QRect r = s->geometry();
    move(std::max(0, (r.width() - width()) / 2), std::max(0, (r.height() - height()) / 2));
  }
}

// Refuses Escape for a mandatory update until launch() has set ending_.
void UpdateDialog::reject() {
  if (!record_.mandatory || ending_) QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent* e) {
  if (record_.mandatory && !ending_) {
    // An ignored close event keeps the window open.
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void UpdateDialog::update_now() {
  if (record_.download_url.empty()) {
    prompter_.error("Update Error", "The update download URL is missing.", this);
    return;
  }
  // Prevents a second start and lets download_progress() accept reports. It is enabled again on
  // each path that fails.
  update_->setEnabled(false);
  status_->setText(QString::fromUtf8("Downloading update\u2026"));
  // The network thread gets copies of everything it needs and reaches the dialog only through
  // queued calls; a call for a dialog that has gone meanwhile is dropped with it. Closing the
  // program cancels the download, and a cancelled download leaves no installer behind.
  QPointer<UpdateDialog> self(this);
  App& app = *app_;
  NetworkWorker& worker = app.network_worker();
  auto limits = app.context().download_limits;
  bool started =
      app.run_network("update-download", QString::fromUtf8("Downloading update\u2026"),
                      [self, &worker, url = record_.download_url, version = record_.version, &installer = installer_,
                       limits](const communications::Connection& connection) -> App::NetworkFinish {
                        try {
                          // Runs on the network thread, so it only queues the figures for the GUI
                          // thread.
                          auto progress = [&](std::uint64_t done, std::uint64_t total) {
                            worker.to_gui([self, done, total] {
                              if (self) self->download_progress(done, total);
                            });
                          };
                          auto path = communications::download_installer(url, version, APP_VERSION, installer, progress,
                                                                         connection, limits);
                          QString p = QString::fromStdString(path.string());
                          // The returned function is run by run_network's finish step on the GUI
                          // thread, so launch() may touch the widgets.
                          return [self, p] {
                            if (self) self->launch(p);
                          };
                        } catch (const std::exception& e) {
                          // Caught here because run_network would otherwise show a general error
                          // box itself, and the button would stay disabled.
                          QString msg = QString::fromStdString(e.what());
                          return [self, msg] {
                            if (self) self->download_failed(msg);
                          };
                        }
                      });
  // run_network refuses when a download is already running or the window is closing. No outcome
  // will then come to enable the button, so it is done here.
  if (!started) update_->setEnabled(true);
}

// For example, 1572864 of 3145728 bytes reads "1.5 MB of 3.0 MB". With a total of 0 only the
// amount received is shown.
void UpdateDialog::download_progress(quint64 done, quint64 total) {
  if (update_->isEnabled()) return;  // a late report after the outcome
  QString text = QString::fromUtf8("Downloading update\u2026 ") + megabytes(done);
  if (total > 0) text += " of " + megabytes(total);
  status_->setText(text);
}

void UpdateDialog::launch(const QString& installer_path) {
  status_->setText(QString::fromUtf8("Download complete. Starting installer\u2026"));
  try {
    installer_.launch(installer_path.toStdString());
  } catch (const std::exception& e) {
    prompter_.error("Update Error", QString::fromStdString(e.what()), this);
    // Lets the user try again, which downloads the installer anew. After a successful launch the
    // button stays disabled.
    update_->setEnabled(true);
    return;
  }
  // Set only once the installer has started, so a failed launch leaves a mandatory update in
  // force.
  ending_ = true;
  QPointer<QWidget> main = main_;
  QPointer<UpdateDialog> self(this);
  // The timer's context is qApp, not the dialog, so the main window is closed even if the dialog
  // is gone by then. The guarded pointers cover either of them being deleted first.
  QTimer::singleShot(700, qApp, [main, self] {
    // The dialog ends before the main window is closed. If a running backup holds that close back,
    // App::close_after_backup() tries again only when no modal window is open.
    if (self) self->done(QDialog::Accepted);
    if (main) main->close();  // the last window: the program ends while the installer runs
  });
}

void UpdateDialog::download_failed(const QString& message) {
  status_->setText(QString());
  prompter_.error("Update Download Failed", message, this);
  // Enabled only after the error call, so the user can start the download again.
  update_->setEnabled(true);
}

}  // namespace kelvane::app
