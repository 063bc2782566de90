// The software update check: the query on the network thread and what its answer opens.
#include <QTimer>

#include "app/admin/admin_screens.h"
#include "app/admin/update_dialog.h"
#include "app/widgets/prompter.h"
#include "core/error.h"
#include "platform/installer.h"
#include "platform/os_facts.h"
namespace kelvane::app {

namespace {

// Gives the installer supplied in the context, or else one built on the vendor's public key. The
// fallback is static because UpdateDialog keeps the reference, so the object has to outlive every
// dialog.
const platform::Installer& installer_of(const AppContext& ctx) {
  static const platform::Ed25519Installer vendor(communications::VENDOR_PUBLIC_KEY);
  return ctx.installer ? *ctx.installer : vendor;
}

}  // namespace

// Schedules one quiet check 2.5 seconds after the start, or none when background tasks are
// switched off. The timer is single-shot and is started again only while a backup is busy, so it
// stops after the check has been asked for.
void AdminScreens::arm_update_check() {
  if (!context().background_tasks) return;
  auto* timer = new QTimer(this);
  timer->setObjectName("updateCheckTimer");
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    // Not in the middle of a backup that is painting its progress: a little later instead.
    if (backup_busy_) {
      timer->start(5000);
      return;
    }
    check_for_updates(false);
  });
  timer->start(2500);
}

void AdminScreens::check_for_updates(bool manual) {
  // Address, system text and limits are gathered here and copied into the job, so the network
  // thread does not read the context.
  std::string url =
      context().update_service_url.empty() ? communications::UPDATE_SERVICE_URL : context().update_service_url;
  std::string os = platform::os_version_text();
  auto limits = context().update_query_limits;
  // A check already on its way answers this one too, and speaks if this one would have.
  if (app_.network_running("update-check")) {
    // For example, if the user presses the button while the timed check is running, no second
    // query starts, but the running one will report its result as a manual check would.
    manual_check_waiting_ = manual_check_waiting_ || manual;
    return;
  }
  app_.run_network("update-check", QString::fromUtf8("Checking for updates\u2026"),
                   [this, url, os, limits, manual](const communications::Connection& connection) -> App::NetworkFinish {
                     std::optional<communications::UpdateRecord> record;
                     std::optional<std::string> failure;
                     // The exception is kept as text instead of leaving the job, because
                     // run_network() would show it in an error box even for a quiet check.
                     try {
                       record = communications::latest_version(url, APP_VERSION, os, connection, limits);
                     } catch (const std::exception& e) {
                       failure = e.what();
                     }
                     return [this, manual, record, failure] {
                       // The flag is read when the answer is delivered, not when the query starts,
                       // so a click made in between counts. It is then reset for the next check.
                       bool asked = manual || manual_check_waiting_;
                       manual_check_waiting_ = false;
                       finish_update_check(asked, record, failure);
                     };
                   });
}

// Decides what an answer leads to: nothing, a message or the update dialog. A failed query is
// thrown again here so that it ends in the same handler as an invalid version, where a quiet check
// drops it and a manual one shows a warning.
void AdminScreens::finish_update_check(bool manual, const std::optional<communications::UpdateRecord>& record,
                                       const std::optional<std::string>& failure) {
  try {
    if (failure) throw Error("Update Check", *failure);
    // No record, an empty version and a version that is not newer than the installed one all count
    // as up to date.
    if (!record || record->version.empty() || communications::compare_versions(record->version, APP_VERSION) <= 0) {
      if (manual) prompter().info("Software Update", QString("TAVRO Kelvane v%1 is up to date.").arg(APP_VERSION));
      return;
    }
    // The version names the installer's file: nothing in it may lead out of the temporary folder.
    if (!communications::version_is_safe(record->version))
      throw Error("Update Check", "The update service announced a version that is not valid.");
    QString version = QString::fromStdString(record->version);
    // The timed check does not offer the same version twice in one run of the program; a manual
    // check opens the dialog again.
    if (!manual && _update_prompted_version == version) return;
    _update_prompted_version = version;
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
    auto* dialog = new UpdateDialog(app_, *record, prompter(), installer_of(context()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  } catch (const std::exception& e) {
    if (manual)
      prompter().warning("Update Check", "Could not check for updates.\n\n" + QString::fromStdString(e.what()));
  }
}

}  // namespace kelvane::app
