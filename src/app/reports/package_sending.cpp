// Sending patient packages from the window: the invoice's and the report's, on the network thread.
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "branding/branded_report.h"
#include "reports/packages.h"

namespace kelvane::app {

namespace {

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
    // The audit write can fail too, for instance when the database is what broke the work.
    // Dropping that second failure keeps a quiet call from disturbing the step it follows.
    try {
      // The stored text is the subject, a colon and the error, as in "invoice 42: ...". The error
      // passes through without_credentials before it reaches the table.
      app.db().audit(action, subject + ": " + reports::without_credentials(app.db(), e.what()));
    } catch (...) {
    }
  }
}

// The channel run shared by both package kinds: asks for the channels unless quiet, then sends
// on the network thread; the audit row and, unless quiet, the outcome follow when it is back.
// `key` names the package: while it is on its way, the same package is not sent again.
void _send_channels(App& app, const std::string& key, const reports::PatientPackage& pkg, const std::string& subject,
                    const std::string& message, const std::filesystem::path& attachment, bool quiet,
                    const std::string& subject_for_audit) {
  std::string choice = "AUTO";
  if (!quiet) {
    auto answer = app.prompter().ask_text("Send Report", "Enter EMAIL, WHATSAPP, SMS, or ALL:", "ALL");
    // Cancelling and clearing the answer both end the send here, before a plan is made or a job
    // started, so nothing is recorded.
    if (!answer || answer->isEmpty()) return;
    // Typed text is only upper-cased, so "email" becomes "EMAIL"; it is not compared with the
    // offered words here but handed on to plan_channels as it is.
    choice = answer->toUpper().toStdString();
  }
  // Plan and settings are read from the database now, because the job below works from its own
  // copies and does not touch the database until its finish function runs.
  auto plan = reports::plan_channels(app.db(), pkg, subject, message, attachment, choice, quiet);
  auto settings = reports::ChannelSettings::read(app.db());
  // The desktop is captured by reference and must outlive the job; the limits are copied.
  auto& desktop = app.context().desktop;
  auto limits = app.context().channel_limits;
  // The wording hangs on the exact subject text: "Radiology Report" gives "report ", any other
  // subject gives "receipt ". Changing that subject in send_report_package changes the status line
  // as well.
  QString what = QString::fromStdString((subject == "Radiology Report" ? "report " : "receipt ") + pkg.invoice_no);
  App* window = &app;
  app.run_network(key, QString::fromUtf8("Sending %1\u2026").arg(what),
                  [window, plan, settings, &desktop, limits, quiet,
                   subject_for_audit](const communications::Connection& connection) -> App::NetworkFinish {
                    reports::LiveDelivery delivery(settings, desktop, connection, limits);
                    auto result = reports::run_channels(delivery, plan);
                    // The finish function takes copies, since the job's own locals are gone by the
                    // time it runs.
                    return [window, plan, result, quiet, subject_for_audit] {
                      // Guarded a second time: the guarded call around the send covers the work up
                      // to starting the job, not this later step.
                      guarded(*window, quiet, "PATIENT_PACKAGE_SEND", subject_for_audit, [&] {
                        // Recorded before the result box, so the outcome is stored whether or not
                        // a box follows.
                        reports::record_channels(window->db(), plan, result);
                        if (!quiet)
                          window->prompter().info("Send Result",
                                                  QString::fromStdString(reports::send_result_text(result)));
                      });
                    };
                  });
}

}  // namespace

void ReportScreens::send_invoice_package(std::int64_t invoice_id, const QString& pdf_path, bool quiet) {
  std::string key = App::invoice_package_key(invoice_id);
  // Tested before anything is read or asked. A repeated request ends here without a box, even when
  // it is not quiet.
  if (app_.network_running(key)) return;
  std::string subject = "invoice " + std::to_string(invoice_id);
  // Capturing by reference is sound because guarded runs the work before it returns; what the
  // network job needs is copied inside _send_channels.
  guarded(app_, quiet, "PATIENT_PACKAGE_SEND", subject, [&] {
    auto pkg = reports::patient_package(db(), invoice_id);
    if (!pkg) return;
    _send_channels(app_, key, *pkg, "Invoice / Receipt", reports::access_message(db(), *pkg, "receipt"),
                   pdf_path.toStdString(), quiet, subject);
  });
}

void ReportScreens::send_report_package(std::int64_t report_id, bool quiet) {
  // Report 7 gets "package:report:7" here and "publish:7" in publish_report, so sending a report
  // and publishing it do not block each other.
  std::string key = "package:report:" + std::to_string(report_id);
  if (app_.network_running(key)) return;
  std::string subject = "report " + std::to_string(report_id);
  guarded(app_, quiet, "PATIENT_PACKAGE_SEND", subject, [&] {
    auto invoice_id = reports::report_invoice_id(db(), report_id);
    if (!invoice_id) return;
    std::filesystem::path branded;
    // Caught here so that the user gets a box titled "Send"; a quiet call just ends, as there is
    // no file to attach.
    try {
      branded = branding::branded_report_pdf(db(), paths(), report_id);
    } catch (const std::exception& e) {
      if (!quiet) prompter().error("Send", e.what());
      return;
    }
    auto pkg = reports::patient_package(db(), *invoice_id);
    if (!pkg) return;
    _send_channels(app_, key, *pkg, "Radiology Report", reports::access_message(db(), *pkg, "radiology report"),
                   branded, quiet, subject);
  });
}

void ReportScreens::publish_report(std::int64_t report_id, bool quiet, bool announce) {
  std::string key = "publish:" + std::to_string(report_id);
  if (app_.network_running(key)) return;
  std::string subject = std::to_string(report_id);
  guarded(app_, quiet, "PORTAL_PUBLISH_FAILED", subject, [&] {
    // Three ways on: an exception is recorded as a failed publish, an empty request ends the call
    // without a record, and a filled one goes to the network.
    std::optional<reports::PublishRequest> request;
    try {
      request = reports::publish_request(db(), paths(), report_id);
    } catch (const std::exception& e) {
      // A request that could not be built is recorded as a reply holding just an error, so it
      // takes the same record_publish path as an answer from the portal.
      auto outcome =
          reports::record_publish(db(), report_id, {std::nullopt, reports::without_credentials(db(), e.what())});
      if (!quiet) prompter().error("Portal", QString::fromStdString(*outcome.error));
      return;
    }
    if (!request) return;
    auto settings = reports::ChannelSettings::read(db());
    auto& desktop = context().desktop;
    auto limits = context().channel_limits;
    QString status =
        QString::fromUtf8("Sending report %1 to the portal\u2026").arg(QString::fromStdString(request->invoice_no));
    // The request is copied out of the optional into the job, which outlives this call. The screen
    // is held by plain pointer and must still exist when the finish function runs.
    app_.run_network(key, status,
                     [this, report_id, request = *request, settings, &desktop, limits, quiet, announce,
                      subject](const communications::Connection& connection) -> App::NetworkFinish {
                       reports::LiveDelivery delivery(settings, desktop, connection, limits);
                       auto reply = reports::send_publish(delivery, request);
                       return [this, report_id, reply, quiet, announce, subject] {
                         guarded(app_, quiet, "PORTAL_PUBLISH_FAILED", subject, [&] {
                           auto outcome = reports::record_publish(db(), report_id, reply);
                           if (outcome.error && !quiet)
                             prompter().error("Portal", QString::fromStdString(*outcome.error));
                           else if (announce && outcome.attempted)
                             prompter().info("Portal", "The report has been published to the patient portal.");
                         });
                       };
                     });
  });
}

}  // namespace kelvane::app
