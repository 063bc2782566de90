#include <QLabel>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/billing/billing_ui.h"
#include "app/billing/invoice_edit_dialog.h"
#include "app/widgets/prompter.h"
#include "billing/invoice_edit.h"
#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/lock.h"
#include "documents/invoice_document.h"

namespace kelvane::app {

QString invoice_document(App& app, std::int64_t invoice_id) {
  return QString::fromStdString(documents::invoice_pdf(app.db(), app.paths(), invoice_id).string());
}

QString patient_label(const billing::PatientChoice& p) {
  return qs(p.mr_no) + QString::fromUtf8(" \u2014 ") + qs(p.name);
}

QString test_label(const billing::TestChoice& t) {
  return qs(t.name) + QString::fromUtf8(" \u2014 ") + qs(rs_text(t.rate));
}

QWidget* labelled(const QString& label, QWidget* input) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  v->addWidget(new QLabel(label));
  v->addWidget(input);
  return w;
}

int chars(QWidget* w, int n) { return w->fontMetrics().averageCharWidth() * n + 24; }

const QStringList& payment_methods() {
  static const QStringList methods = {"Cash", "Card", "Bank Transfer", "Easypaisa", "JazzCash", "Credit"};
  return methods;
}

void rebuild_document(App& app, std::int64_t invoice_id) {
  try {
    invoice_document(app, invoice_id);
  } catch (const std::exception& e) {
    app.prompter().error("Document Not Updated",
                         "The change was saved, but the invoice PDF could not be written: " + QString(e.what()));
  }
}

void App::open_selected_invoice(RecordTable* table) {
  if (!table || table->selected_ids().empty()) return;
  open_invoice(table);
}

void App::open_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { open_file(invoice_document(*this, *id)); });
}

void App::print_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { print_file(invoice_document(*this, *id)); });
}

void App::print_invoice_dialog(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { preview_print_pdf(invoice_document(*this, *id), "Invoice / Receipt"); });
}

void App::export_invoice_pdf(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto head = billing::find_invoice(*dbx, *id);
    if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
    auto chosen = prompter().save_file_name("Export Invoice PDF", qs(head->invoice_no) + ".pdf",
                                            "PDF Files (*.pdf)");
    if (!chosen || chosen->isEmpty()) return;
    documents::export_invoice_pdf(*dbx, paths(), *id, chosen->toStdString());
    prompter().info("Export Complete", "The invoice PDF has been saved successfully.");
  });
}

void App::send_selected_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] { send_invoice_package(*id, invoice_document(*this, *id), false); });
}

void App::receive_payment(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto offer = billing::payment_offer(*dbx, *id);
    if (offer.gross <= 0) {
      prompter().info("Paid", "This invoice is already fully paid.");
      return;
    }
    QString text = "Current receivable: " + qs(rs_text(offer.outstanding)) + "\nBad debt written off: " +
                   qs(rs_text(offer.written)) + "\nMaximum payment: " + qs(rs_text(offer.gross));
    auto amount = prompter().ask_number("Receive Payment", text, 0.01, offer.gross);
    if (!amount) return;
    QString preset = offer.payment_method.empty() ? QString("Cash") : qs(offer.payment_method);
    auto method = prompter().ask_text("Payment Method", "Cash / Card / Bank Transfer / Easypaisa / JazzCash", preset);
    std::string chosen = method && !method->isEmpty() ? method->toStdString() : std::string("Cash");
    billing::receive_payment(*dbx, *id, *amount, chosen);
    rebuild_document(*this, *id);
    show_invoices();
  });
}

void App::write_off_bad_debt(RecordTable* table, std::function<void()> refresh) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto offer = billing::payment_offer(*dbx, *id);
    if (offer.outstanding <= 0) {
      prompter().info("No Receivable", "This invoice has no outstanding receivable to write off.");
      return;
    }
    auto amount = prompter().ask_number(
        "Write Off Bad Debt", "Outstanding receivable: " + qs(rs_text(offer.outstanding)) + "\nAmount to write off:",
        0.01, offer.outstanding);
    if (!amount) return;
    auto reason = prompter().ask_text("Write-off Reason", "Reason for bad-debt write-off:",
                                      "Uncollectible patient balance");
    if (!reason) return;
    if (!prompter().ask_yes_no("Confirm Bad Debt", "Write off " + qs(rs_text(*amount)) + " from " +
                                                       qs(offer.invoice_no) +
                                                       "?\n\nThe invoice will remain unchanged and the adjustment "
                                                       "will be audited."))
      return;
    billing::write_off_bad_debt(*dbx, *id, *amount, reason->toStdString());
    rebuild_document(*this, *id);
    if (refresh)
      refresh();
    else
      show_invoices();
  });
}

void App::edit_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    billing::check_editable(*dbx, *id);
    auto* dialog = new InvoiceEditDialog(this, *id);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
  });
}

void App::duplicate_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto saved = billing::duplicate_invoice(*dbx, *id);
    rebuild_document(*this, saved.id);
    prompter().info("Duplicate Created", qs(saved.invoice_no) + " has been created with a DUPLICATE watermark.");
    show_invoices();
  });
}

void App::delete_invoice(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  run_action([&] {
    auto head = billing::find_invoice(*dbx, *id);
    if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
    if (is_locked(head->created_at, clock())) {
      prompter().error("Record Locked", billing::DELETE_LOCKED_TEXT);
      return;
    }
    if (!prompter().ask_yes_no("Confirm Delete", "Delete invoice " + qs(head->invoice_no) + "?")) return;
    billing::delete_invoice(*dbx, *id);
    show_invoices();
  });
}

}  // namespace kelvane::app
