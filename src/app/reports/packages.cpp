/*
 * Sends a patient's invoice or report package over the chosen channels and publishes reports to
 * the portal, all within the calling function. Each entry point wraps its work in guarded, looks
 * up what it needs in the database and gives up silently when a record is missing. Both package
 * kinds then meet in _send_channels, which settles the channel choice, delivers and shows the
 * result. The caller waits until the delivery calls have returned.
 */
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "branding/branded_report.h"
#include "reports/packages.h"

namespace kelvane::app {

namespace {

// The channel run shared by both package kinds: asks for the channels unless quiet, runs them,
// and shows the outcome unless quiet.
void _send_channels(App& app, const reports::PatientPackage& pkg, const std::string& subject,
                    const std::string& message, const std::filesystem::path& attachment, bool quiet) {
  std::string choice = "AUTO";
  if (!quiet) {
    auto answer = app.prompter().ask_text("Send Report", "Enter EMAIL, WHATSAPP, SMS, or ALL:", "ALL");
    // No answer and an empty answer both stop here, before any delivery object is built.
    if (!answer || answer->isEmpty()) return;
    choice = answer->toUpper().toStdString();
  }
  reports::LiveDelivery delivery(app.db(), app.context().desktop);
  auto result = reports::send_channels(app.db(), delivery, pkg, subject, message, attachment, choice, quiet);
  if (!quiet) app.prompter().info("Send Result", QString::fromStdString(reports::send_result_text(result)));
}

// Quiet work runs after something that must stand (a saved invoice, an uploaded report): an
// unexpected failure goes to the audit trail instead of a box, and never reaches the caller.
template <class F>
void guarded(App& app, bool quiet, const char* action, const std::string& subject, F&& work) {
  if (!quiet) {
    work();
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    try {
      // without_credentials filters the error text before it is stored next to the subject.
      app.db().audit(action, subject + ": " + reports::without_credentials(app.db(), e.what()));
    } catch (...) {
    }
  }
}

}  // namespace

void ReportScreens::send_invoice_package(std::int64_t invoice_id, const QString& pdf_path, bool quiet) {
  guarded(app_, quiet, "PATIENT_PACKAGE_SEND", "invoice " + std::to_string(invoice_id), [&] {
    auto pkg = reports::patient_package(db(), invoice_id);
    if (!pkg) return;
    _send_channels(app_, *pkg, "Invoice / Receipt", reports::access_message(db(), *pkg, "receipt"),
                   pdf_path.toStdString(), quiet);
  });
}

// Goes from report to invoice, because the package is looked up by invoice id. The branded PDF is
// made before that lookup, so a failure to make it ends the call with nothing sent.
void ReportScreens::send_report_package(std::int64_t report_id, bool quiet) {
  guarded(app_, quiet, "PATIENT_PACKAGE_SEND", "report " + std::to_string(report_id), [&] {
    auto invoice_id = reports::report_invoice_id(db(), report_id);
    if (!invoice_id) return;
    std::filesystem::path branded;
    try {
      branded = branding::branded_report_pdf(db(), paths(), report_id);
    } catch (const std::exception& e) {
      if (!quiet) prompter().error("Send", e.what());
      return;
    }
    auto pkg = reports::patient_package(db(), *invoice_id);
    if (!pkg) return;
    _send_channels(app_, *pkg, "Radiology Report", reports::access_message(db(), *pkg, "radiology report"), branded,
                   quiet);
  });
}

void ReportScreens::publish_report(std::int64_t report_id, bool quiet) {
  guarded(app_, quiet, "PORTAL_PUBLISH_FAILED", std::to_string(report_id), [&] {
    reports::LiveDelivery delivery(db(), context().desktop);
    // Failures arrive in two ways: an error inside the outcome is shown unless quiet, while an
    // exception is left to guarded.
    auto outcome = reports::publish_report(db(), paths(), delivery, report_id);
    if (outcome.error && !quiet) prompter().error("Portal", QString::fromStdString(*outcome.error));
  });
}

}  // namespace kelvane::app
