/*
 * Carries out what the user can do with an invoice selected in a table, and holds a few small
 * helpers shared by the billing screens. The handlers turn the selection into an id, stop when
 * there is none, and work inside run_action. Preview, print and send first obtain the PDF path
 * from invoice_document. Payment, write-off and duplication go through billing first, then write
 * the PDF anew, then reload the list, so that a PDF failure cannot hide a saved change.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/billing/invoice_edit_dialog.h"
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "billing/invoice_edit.h"
#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/lock.h"
#include "documents/invoice_document.h"

namespace kelvane::app {

// A failure to write the PDF passes through as an exception. Callers that have already saved
// something catch it, as rebuild_document does.
QString invoice_document(App& app, std::int64_t invoice_id) {
  return QString::fromStdString(documents::invoice_pdf(app.db(), app.paths(), invoice_id).string());
}

// The label is also a search key: the new invoice form compares typed text with it, so a change of
// format changes what typing can find.
QString test_label(const reg::Service& t) { return qs(t.name) + QString::fromUtf8(" \u2014 ") + qs(rs_text(t.rate)); }

// The returned widget has no parent, so the caller must put it in a layout. The input becomes its
// child and is destroyed with it.
QWidget* labelled(const QString& label, QWidget* input) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(new QLabel(label));
  v->addWidget(input);
  return w;
}

// Takes the widget's font as it is at the call: with an average character of 7 pixels, n = 14
// gives 7 * 14 + 24 = 122 pixels.
int chars(QWidget* w, int n) { return w->fontMetrics().averageCharWidth() * n + 24; }

// Cash must stay first: the editor falls back to index 0 for a stored method that is not in this
// list. The list is built once, so the reference stays valid.
const QStringList& payment_methods() {
  static const QStringList methods = {"Cash", "Card", "Bank Transfer", "Easypaisa", "JazzCash", "Credit"};
  return methods;
}

// Call this only after the change is saved. It reports a PDF failure itself instead of throwing,
// so the caller still goes on to its message and its reload.
void rebuild_document(App& app, std::int64_t invoice_id) {
  try {
    invoice_document(app, invoice_id);
  } catch (const std::exception& e) {
    app.prompter().error("Document Not Updated",
                         "The change was saved, but the invoice PDF could not be written: " + QString(e.what()));
  }
}

void BillingScreens::open_selected_invoice(RecordTable* table) {
  if (!table || table->selected_ids().empty()) return;
  open_invoice(table);
}

void BillingScreens::open_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  // The lambda borrows id by reference, so it relies on run_action calling it before returning.
  // The other handlers do the same.
  run_action([&] { open_file(invoice_document(app_, *id)); });
}

void BillingScreens::print_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { print_file(invoice_document(app_, *id)); });
}

void BillingScreens::print_invoice_dialog(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { preview_print_pdf(invoice_document(app_, *id), "Invoice / Receipt"); });
}

void BillingScreens::export_invoice_pdf(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    // The invoice is read again because the table may show one deleted since it was loaded. Its
    // number also gives the suggested file name.
    auto head = billing::find_invoice(db(), *id);
    if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
    auto chosen = prompter().save_file_name("Export Invoice PDF", qs(head->invoice_no) + ".pdf", "PDF Files (*.pdf)");
    if (!chosen || chosen->isEmpty()) return;
    documents::export_invoice_pdf(db(), app_.paths(), *id, chosen->toStdString());
    prompter().info("Export Complete", "The invoice PDF has been saved successfully.");
  });
}

void BillingScreens::send_selected_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  // While the receipt is on its way its PDF is being read: it is not written anew meanwhile.
  if (app_.network_running(App::invoice_package_key(*id))) return;
  // The PDF path is obtained before the send starts, so a failure there sends nothing. The last
  // argument is false for a send the user asked for; the quiet send after saving a new invoice
  // passes true.
  run_action([&] { app_.report_screens().send_invoice_package(*id, invoice_document(app_, *id), false); });
}

void BillingScreens::receive_payment(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto offer = billing::payment_offer(db(), *id);
    // The limit is gross, not outstanding: with outstanding 0 and gross 500 the prompt still
    // opens, for 0.01 to 500.
    if (offer.gross <= 0) {
      prompter().info("Paid", "This invoice is already fully paid.");
      return;
    }
    QString text = "Current receivable: " + qs(rs_text(offer.outstanding)) +
                   "\nBad debt written off: " + qs(rs_text(offer.written)) +
                   "\nMaximum payment: " + qs(rs_text(offer.gross));
    auto amount = prompter().ask_number("Receive Payment", text, 0.01, offer.gross);
    if (!amount) return;
    QString preset = offer.payment_method.empty() ? QString("Cash") : qs(offer.payment_method);
    auto method = prompter().ask_text("Payment Method", "Cash / Card / Bank Transfer / Easypaisa / JazzCash", preset);
    std::string chosen = method && !method->isEmpty() ? method->toStdString() : std::string("Cash");
    billing::receive_payment(db(), *id, *amount, chosen);
    rebuild_document(app_, *id);
    // This clears the screen and builds a new table, so the table passed in must not be used
    // afterwards.
    show_invoices();
  });
}

// A caller on another screen passes refresh to reload its own view; with an empty one the invoice
// list is shown.
void BillingScreens::write_off_bad_debt(RecordTable* table, std::function<void()> refresh) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto offer = billing::payment_offer(db(), *id);
    // Unlike a payment, a write-off is limited by outstanding alone.
    if (offer.outstanding <= 0) {
      prompter().info("No Receivable", "This invoice has no outstanding receivable to write off.");
      return;
    }
    auto amount = prompter().ask_number(
        "Write Off Bad Debt",
        "Outstanding receivable: " + qs(rs_text(offer.outstanding)) + "\nAmount to write off:", 0.01,
        offer.outstanding);
    if (!amount) return;
    auto reason =
        prompter().ask_text("Write-off Reason", "Reason for bad-debt write-off:", "Uncollectible patient balance");
    if (!reason) return;
    if (!prompter().ask_yes_no("Confirm Bad Debt", "Write off " + qs(rs_text(*amount)) + " from " +
                                                       qs(offer.invoice_no) +
                                                       "?\n\nThe invoice will remain unchanged and the adjustment "
                                                       "will be audited."))
      return;
    // The first write comes after the last prompt, so cancelling at the amount, the reason or the
    // confirmation leaves the invoice as it was.
    billing::write_off_bad_debt(db(), *id, *amount, reason->toStdString());
    rebuild_document(app_, *id);
    if (refresh)
      refresh();
    else
      show_invoices();
  });
}

void BillingScreens::edit_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    // The result is not looked at, so a refusal has to arrive as an exception, which keeps the
    // dialog from being built.
    billing::check_editable(db(), *id);
    auto* dialog = new InvoiceEditDialog(&app_, *id);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once while the dialog stays up. The dialog deletes itself on closing, so no
    // pointer to it is kept here.
    dialog->open();
  });
}

void BillingScreens::duplicate_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto saved = billing::duplicate_invoice(db(), *id);
    // The PDF is written for the new invoice's id, not for the selected one.
    rebuild_document(app_, saved.id);
    prompter().info("Duplicate Created", qs(saved.invoice_no) + " has been created with a DUPLICATE watermark.");
    show_invoices();
  });
}

void BillingScreens::delete_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto head = billing::find_invoice(db(), *id);
    if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
    // The lock is checked before the confirmation, so the user is not asked to confirm a deletion
    // that would be refused.
    if (is_locked(head->created_at, clock())) {
      prompter().error("Record Locked", billing::DELETE_LOCKED_TEXT);
      return;
    }
    if (!prompter().ask_yes_no("Confirm Delete", "Delete invoice " + qs(head->invoice_no) + "?")) return;
    billing::delete_invoice(db(), *id);
    show_invoices();
  });
}

}  // namespace kelvane::app
