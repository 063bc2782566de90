/*
 * Lets the user change a saved invoice on a working copy and writes it back in one call. The
 * constructor loads the header, the lines and the active services, then builds the fields around
 * them. Adding, repricing and removing change only lines_, and refresh() then redraws the table
 * and the total from it. Row ids are positions in lines_, so every change to its length needs a
 * refresh before the next selection is read. save() hands everything to billing and closes the
 * dialog only when that succeeds.
 */
#include "app/billing/invoice_edit_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/register/patient_picker.h"
#include "app/widgets/prompter.h"
#include "app/widgets/record_table.h"
#include "app/widgets/theme.h"
#include "billing/invoices.h"
#include "core/error.h"
#include "core/formats.h"

namespace kelvane::app {

InvoiceEditDialog::InvoiceEditDialog(App* app, std::int64_t invoice_id)
    : QDialog(app), app_(app), invoice_id_(invoice_id) {
  setObjectName("InvoiceEditDialog");
  Database& db = app->db();
  auto head = billing::find_invoice(db, invoice_id);
  // Throwing before any field is created means the caller gets the error and no dialog.
  if (!head) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  invoice_no_ = head->invoice_no;
  paid_ = head->paid;
  lines_ = billing::load_edit_lines(db, invoice_id);
  tests_ = reg::active_services(db, reg::CatalogueOrder::by_name);

  setWindowTitle(QString::fromUtf8("Edit Invoice \u2014 ") + qs(invoice_no_));
  resize(820, 640);
  setMinimumSize(720, 560);
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* form = new QHBoxLayout;
  form->setSpacing(12);
  patient_ = new PatientPicker(*app, "edit:patients", false, this);
  patient_->setObjectName("editPatient");
  // When no match is found nothing is chosen here, and save() asks for a patient if the picker
  // still has none.
  if (auto current = reg::patient_match(db, head->patient_id)) patient_->choose(*current);
  patient_->setMinimumWidth(chars(patient_, 38));
  method_ = new QComboBox;
  method_->setObjectName("editMethod");
  method_->addItems(payment_methods());
  int m = payment_methods().indexOf(qs(head->payment_method));
  // A method missing from the list gives -1 and shows the first entry, Cash.
  method_->setCurrentIndex(m < 0 ? 0 : m);
  method_->setMinimumWidth(chars(method_, 20));
  // Fifteen significant digits keep the stored amount readable: 1234567.5 stays 1234567.5, where
  // the default six would show 1.23457e+06.
  discount_ = new QLineEdit(QString::number(head->discount, 'g', 15));
  discount_->setObjectName("editDiscount");
  discount_->setFixedWidth(chars(discount_, 14));
  form->addWidget(labelled("Patient:", patient_), 1);
  form->addWidget(labelled("Payment Method:", method_));
  form->addWidget(labelled("Discount:", discount_));
  layout->addLayout(form);

  table_ = new RecordTable({"test", "qty", "rate", "amount"}, {"Test / Service", "Qty", "Rate", "Amount"});
  table_->setObjectName("editItems");
  table_->setColumnWidth(0, 400);
  table_->setColumnWidth(1, 70);
  table_->setColumnWidth(2, 120);
  table_->setColumnWidth(3, 130);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(table_, 1);

  total_ = new QLabel;
  total_->setObjectName("editTotal");
  total_->setFont(ui_font(14, true));
  total_->setAlignment(Qt::AlignRight);
  layout->addWidget(total_);

  auto* add_row = new QHBoxLayout;
  test_ = new QComboBox;
  test_->setObjectName("editTest");
  // Entries are added in the order of tests_, because add_test() uses the chosen index directly in
  // that vector.
  for (const auto& t : tests_) test_->addItem(test_label(t));
  // Adding items selects the first one, so the selection is cleared; otherwise Add Test could add
  // a test nobody picked.
  test_->setCurrentIndex(-1);
  add_row->addWidget(test_, 1);
  // No button of the editor is a default one: Return in a field must not add or remove a test.
  for (auto* b : {new ModernButton("Add Test", this, [this] { add_test(); }),
                  new ModernButton("Change Selected Rate", this, [this] { change_rate(); }),
                  new ModernButton("Remove Selected", this, [this] { remove_selected(); })}) {
    b->setAutoDefault(false);
    add_row->addWidget(b);
  }
  layout->addLayout(add_row);

  auto* notes_row = new QHBoxLayout;
  notes_row->addWidget(new QLabel("Notes:"));
  notes_ = new QLineEdit(qs(head->notes));
  notes_->setObjectName("editNotes");
  notes_row->addWidget(notes_, 1);
  layout->addLayout(notes_row);

  auto* actions = new QHBoxLayout;
  auto* hint = new QLabel("Invoices can be edited only within 24 hours. Received payments remain audited.");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  actions->addWidget(hint);
  actions->addStretch(1);
  auto* save_button = new ModernButton("Save Invoice Changes", this, [this] { save(); });
  save_button->setAutoDefault(false);
  actions->addWidget(save_button);
  layout->addLayout(actions);

  connect(discount_, &QLineEdit::textChanged, this, [this] { refresh(); });
  // The first fill has to wait until here, as refresh() uses the table, the discount field and the
  // total label.
  refresh();
}

void InvoiceEditDialog::refresh() {
  table_->records()->clear_rows();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto& l = lines_[i];
    table_->add_row(static_cast<std::int64_t>(i),
                    {qs(l.description), QString::number(l.qty), qs(money_text(l.rate)), qs(money_text(l.amount()))});
  }
  // Text that is not a number is not stopped here; the parse result goes to edited_total as it is,
  // and the label is always rewritten.
  auto discount = parse_number(discount_->text().toStdString());
  total_->setText("Updated Total: " + qs(rs_text(billing::edited_total(lines_, discount))) +
                  "   |   Already Received: " + qs(rs_text(paid_)));
}

// Uses the first selected row only. It tells the user itself when there is no usable selection, so
// callers just return on nullopt.
std::optional<int> InvoiceEditDialog::selected_line() {
  auto ids = table_->selected_ids();
  if (ids.empty() || ids.front() < 0 || ids.front() >= static_cast<std::int64_t>(lines_.size())) {
    app_->prompter().info("Select Test", "Please select a test row first.", this);
    return std::nullopt;
  }
  return static_cast<int>(ids.front());
}

void InvoiceEditDialog::add_test() {
  int i = test_->currentIndex();
  if (i < 0 || i >= static_cast<int>(tests_.size())) {
    app_->prompter().info("Select Test", "Please select a test or service.", this);
    return;
  }
  // Name and rate are copied from the catalogue, so a later rate change affects this invoice line
  // and not the service. Adding the same test twice gives two lines of quantity 1.
  billing::EditLine l;
  l.service_id = tests_[static_cast<size_t>(i)].id;
  l.description = tests_[static_cast<size_t>(i)].name;
  l.qty = 1;
  l.rate = tests_[static_cast<size_t>(i)].rate;
  lines_.push_back(l);
  refresh();
}

void InvoiceEditDialog::change_rate() {
  auto i = selected_line();
  if (!i) return;
  auto& l = lines_[static_cast<size_t>(*i)];
  // The prompt starts from the current rate and allows zero, with no upper limit. Cancelling
  // leaves the line untouched.
  auto rate = app_->prompter().ask_number("Update Rate", qs(l.description), 0.0, std::nullopt, l.rate, this);
  if (!rate) return;
  l.rate = *rate;
  refresh();
}

void InvoiceEditDialog::remove_selected() {
  auto i = selected_line();
  if (!i) return;
  // Both conditions are needed for a refusal: the line has an item_id, which add_test() does not
  // set, and a report PDF is attached to it.
  if (lines_[static_cast<size_t>(*i)].item_id && lines_[static_cast<size_t>(*i)].has_report_pdf) {
    app_->prompter().error("Report Attached",
                           "This test has an uploaded diagnostic report and cannot be removed from the invoice.", this);
    return;
  }
  // Erasing shifts the later lines down by one, so the ids still in the table are stale until
  // refresh() runs.
  lines_.erase(lines_.begin() + *i);
  refresh();
}

void InvoiceEditDialog::save() {
  billing::InvoiceEdit edit;
  auto patient = patient_->chosen_id();
  if (!patient) {
    app_->prompter().warning("Select Patient", "Please select a patient first.");
    return;
  }
  edit.patient_id = *patient;
  edit.discount = parse_number(discount_->text().toStdString());
  edit.payment_method = method_->currentText().toStdString();
  edit.notes = notes_->text().toStdString();
  edit.lines = lines_;
  try {
    // On an Error the dialog stays open with all edits in place, so the user can correct them and
    // save again.
    billing::save_invoice_edit(app_->db(), invoice_id_, edit);
  } catch (const Error& e) {
    QString title = qs(e.title());
    // The title decides how the message is shown, so this text must match the one billing throws
    // for a missing entry.
    if (title == "Required")
      app_->prompter().warning(title, e.what(), this);
    else
      app_->prompter().error(title, e.what(), this);
    return;
  }
  // These are copied because accept() closes the dialog, which is set to delete itself; what
  // follows must not depend on its members.
  App* app = app_;
  std::int64_t id = invoice_id_;
  QString no = qs(invoice_no_);
  accept();
  app->run_action([app, id, no] {
    // The edit is already saved here. A PDF failure is reported by rebuild_document, and the
    // message and the reload still follow.
    rebuild_document(*app, id);
    app->prompter().info("Invoice Updated", no + " has been updated successfully.");
    app->billing_screens().show_invoices();
  });
}

}  // namespace kelvane::app
