#include "app/billing/new_invoice_screen.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/register/patient_picker.h"
#include "app/register/register_screens.h"
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/record_table.h"
#include "app/widgets/theme.h"
#include "billing/invoices.h"
#include "core/error.h"
#include "core/formats.h"
#include "register/patients.h"

namespace kelvane::app {

namespace {

QLabel* grey(const QString& text) {
  auto* l = new QLabel(text);
  l->setStyleSheet("QLabel { color: #52616b; }");
  return l;
}

}  // namespace

void BillingScreens::new_invoice() {
  clear("New Invoice");
  if (!reg::has_patients(db())) {
    content_layout()->addWidget(new QLabel("Add a patient before creating an invoice."));
    content_layout()->addSpacing(10);
    auto* add = new ModernButton("Add Patient", nullptr, [this] { app_.register_screens().add_patient(); });
    content_layout()->addWidget(add, 0, Qt::AlignLeft);
    content_layout()->addStretch(1);
    return;
  }
  auto* form = new NewInvoiceForm(&app_);
  content_layout()->addWidget(form, 1);
  form->test_field()->setFocus();
}

NewInvoiceForm::NewInvoiceForm(App* app) : app_(app) {
  setObjectName("newInvoiceForm");
  tests_ = reg::active_services(app->db(), reg::CatalogueOrder::by_name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  layout->addLayout(patient_row(*app));
  layout->addSpacing(12);

  table_ = new RecordTable({"test", "qty", "rate", "amount"}, {"Test / Service", "Qty", "Rate", "Amount"});
  table_->setObjectName("invoiceItems");
  table_->set_empty_text("No tests added yet.");
  table_->set_column_widths({360, 80, 130, 140});  // the widths to start from; the columns fill the table
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(table_, 1);
  layout->addSpacing(6 + 8);

  layout->addWidget(grey("Type report name or first letter, select it, then press Enter:"));
  layout->addSpacing(4);
  layout->addLayout(add_test_bar());

  total_ = new QLabel("Total: Rs. 0");
  total_->setObjectName("invoiceTotal");
  total_->setFont(ui_font(15, true));
  total_->setAlignment(Qt::AlignRight);
  layout->addSpacing(8);
  layout->addWidget(total_);
  layout->addSpacing(8);

  layout->addLayout(payment_row());

  connect(discount_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(table_, &RecordTable::row_activated, this, [this](std::int64_t, int) { remove_selected(); });
}

// Who the invoice is for, how it is paid, and its discount.
QHBoxLayout* NewInvoiceForm::patient_row(App& app) {
  auto* form = new QHBoxLayout;
  form->setSpacing(12);
  // Found by typing part of the name or MR number; the first patient by name is chosen once the
  // picker's first entries arrive.
  patient_ = new PatientPicker(app, "invoice:patients", true);
  patient_->setObjectName("invoicePatient");
  patient_->setMinimumWidth(chars(patient_, 42));
  method_ = new QComboBox;
  method_->setObjectName("invoiceMethod");
  method_->addItems(payment_methods());
  discount_ = new QLineEdit("0");
  discount_->setObjectName("invoiceDiscount");
  discount_->setFixedWidth(chars(discount_, 14));
  form->addWidget(labelled("Patient:", patient_));
  form->addWidget(labelled("Payment Method:", method_));
  form->addWidget(labelled("Discount:", discount_));
  form->addStretch(1);
  return form;
}

// The test field with its filtered choices, and the buttons that add and remove tests.
QHBoxLayout* NewInvoiceForm::add_test_bar() {
  auto* add_bar = new QHBoxLayout;
  add_bar->setSpacing(10);  // the gap between controls the rest of the program keeps
  add_bar->addWidget(new QLabel("Report / Test:"));
  test_ = new QComboBox;
  test_->setObjectName("testField");
  test_->setEditable(true);
  test_->setInsertPolicy(QComboBox::NoInsert);
  test_->setMinimumWidth(chars(test_, 52));
  // The choices are filtered by our own rule and offered in a completer's list: unlike the
  // drop-down's own list it leaves the typing to the field while it is open, and takes its
  // entries with the arrow keys and Return.
  test_->setCompleter(nullptr);
  choices_model_ = new QStringListModel(this);
  completer_ = new QCompleter(choices_model_, this);
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  test_->lineEdit()->setCompleter(completer_);
  set_choices(labels());
  test_->setEditText("");
  connect(test_->lineEdit(), &QLineEdit::textEdited, this, [this] { filter_choices(); });
  // An entry taken from the list is added at once; Return in the field adds what it holds.
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& label) {
    test_->setEditText(label);
    add_test();
  });
  // Return reaches the field by two roads: straight (caught by the filter, so that the drop-down
  // does not hand it to the field a second time) and through the open list (returnPressed).
  test_->lineEdit()->installEventFilter(this);
  connect(test_->lineEdit(), &QLineEdit::returnPressed, this, [this] { return_in_field(); });
  add_bar->addWidget(test_, 1);
  add_bar->addWidget(new ModernButton("Add Selected Test", this, [this] { add_test(); }));
  add_bar->addWidget(new ModernButton("Remove Selected", this, [this] { remove_selected(); }));
  return add_bar;
}

// The amount paid and the save.
QHBoxLayout* NewInvoiceForm::payment_row() {
  auto* pay_row = new QHBoxLayout;
  pay_row->setSpacing(10);
  pay_row->addWidget(new QLabel("Amount Paid:"));
  paid_ = new QLineEdit("0");
  paid_->setObjectName("invoicePaid");
  paid_->setFixedWidth(chars(paid_, 15));
  pay_row->addWidget(paid_);
  pay_row->addStretch(1);
  auto* tip = grey("Tip: Double-click a report row to remove it");
  tip->setObjectName("invoiceTip");
  pay_row->addWidget(tip);
  auto* save_button =
      new ModernButton("Save & Generate Invoice", this, [this] { app_->run_action([this] { save(); }); });
  save_button->setObjectName("saveInvoice");
  pay_row->addWidget(save_button);
  return pay_row;
}

// One label per test in the order of tests_. add_test() uses a label's index to reach the test, so
// nothing may be skipped or sorted here.
QStringList NewInvoiceForm::labels() const {
  QStringList out;
  for (const auto& t : tests_) out << test_label(t);
  return out;
}

QStringList NewInvoiceForm::choices() const {
  QStringList out;
  for (int i = 0; i < test_->count(); ++i) out << test_->itemText(i);
  return out;
}

void NewInvoiceForm::set_choices(const QStringList& list) {
  // Replacing the items would overwrite what is typed; keep the text and the cursor.
  QString text = test_->currentText();
  int cursor = test_->lineEdit() ? test_->lineEdit()->cursorPosition() : 0;
  // Clearing and refilling would send change signals for states in between; they are held back
  // until the list and the text agree.
  test_->blockSignals(true);
  test_->clear();
  test_->addItems(list);
  // Filling an empty box can select its first entry and put that label in the field.
  test_->setCurrentIndex(-1);
  choices_model_->setStringList(list);
  test_->setEditText(text);
  // setEditText() leaves the cursor at the end, which would make it jump while someone types in
  // the middle of a word.
  if (test_->lineEdit()) test_->lineEdit()->setCursorPosition(cursor);
  test_->blockSignals(false);
}

// Narrows the choices without regard to case. Labels that start with the typed text come before
// those that merely contain it, and both groups keep catalogue order: for "su", a label "Sugar
// Fasting" is listed ahead of "Blood Sugar".
void NewInvoiceForm::filter_choices() {
  QString typed = test_->currentText().trimmed().toLower();
  QStringList all = labels();
  if (typed.isEmpty()) {
    set_choices(all);
    return;
  }
  QStringList starts, contains;
  for (const auto& l : all) {
    QString low = l.toLower();
    if (low.startsWith(typed))
      starts << l;
    else if (low.contains(typed))
      contains << l;
  }
  set_choices(starts + contains);
  // The list opens once the current key event is done. By then the field may be hidden or empty,
  // so both are checked again, and with test_ as context the call is dropped if the field is gone.
  if (!(starts + contains).isEmpty())
    QTimer::singleShot(0, test_, [this] {
      if (test_->isVisible() && !test_->currentText().trimmed().isEmpty()) completer_->complete();
    });
}

// With an entry highlighted in the open list, the completer's activated signal does the adding;
// going on here as well would add the test twice. Otherwise the list is closed and the typed text
// decides.
void NewInvoiceForm::return_in_field() {
  QAbstractItemView* list = completer_->popup();
  if (list->isVisible() && list->currentIndex().isValid()) return;  // the list takes its entry
  list->hide();
  add_test();
}

bool NewInvoiceForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == test_->lineEdit() && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      return_in_field();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void NewInvoiceForm::add_test() {
  QString typed = test_->currentText().trimmed();
  const reg::Service* chosen = nullptr;
  QStringList all = labels();
  if (!typed.isEmpty()) {
    for (size_t i = 0; i < tests_.size() && !chosen; ++i)
      if (all[static_cast<int>(i)] == typed) chosen = &tests_[i];
    QString low = typed.toLower();
    for (size_t i = 0; i < tests_.size() && !chosen; ++i)
      if (all[static_cast<int>(i)].toLower().startsWith(low)) chosen = &tests_[i];
    for (size_t i = 0; i < tests_.size() && !chosen; ++i)
      if (all[static_cast<int>(i)].toLower().contains(low)) chosen = &tests_[i];
  }
  // An empty field is refused rather than taking the first test of the catalogue unasked.
  if (!chosen) {
    app_->prompter().warning("Select Report", "Select a valid report or test from the list.");
    return;
  }
  test_->setEditText(test_label(*chosen));
  working_.push_back(*chosen);
  refresh();
  test_->setEditText("");
  set_choices(all);
  test_->setFocus();
}

// Removes the first selected row. Later tests move up one place, and refresh() renumbers the rows:
// after removing id 1 of 0, 1, 2, the former 2 becomes 1.
void NewInvoiceForm::remove_selected() {
  auto ids = table_->selected_ids();
  if (ids.empty()) return;
  auto pos = static_cast<size_t>(ids.front());
  if (pos >= working_.size()) return;
  working_.erase(working_.begin() + static_cast<std::ptrdiff_t>(pos));
  refresh();
}

void NewInvoiceForm::refresh() {
  table_->records()->clear_rows();
  double subtotal = 0;
  for (size_t i = 0; i < working_.size(); ++i) {
    const auto& t = working_[i];
    subtotal += t.rate;
    // The quantity is fixed at 1, so the amount equals the rate, and rates of 500 and 300 give a
    // subtotal of 800.
    table_->add_row(static_cast<std::int64_t>(i), {qs(t.name), "1", qs(money_text(t.rate)), qs(money_text(t.rate))});
  }
  // Read after the rows are rebuilt, so an unreadable discount does not keep a test from showing
  // or disappearing.
  auto discount = parse_number(discount_->text().toStdString());
  if (!discount) return;  // the label keeps its last value until the field holds a number again
  total_->setText("Total: " + qs(rs_text(billing::invoice_totals(subtotal, *discount, 0).total)));
}

void NewInvoiceForm::save() {
  if (working_.empty()) {
    app_->prompter().warning("Required", "Add at least one test or service.");
    return;
  }
  auto discount = parse_number(discount_->text().toStdString());
  auto paid = parse_number(paid_->text().toStdString());
  if (!discount || !paid) {
    app_->prompter().warning("Invalid Amount", "Enter a number for the discount and for the amount paid.");
    return;
  }
  auto patient = patient_->chosen_id();
  if (!patient) {
    app_->prompter().warning("Select Patient", "Please select a patient first.");
    return;
  }
  std::vector<billing::BilledTest> tests;
  for (const auto& t : working_) tests.push_back({t.id, t.name, t.rate});
  App* app = app_;
  auto saved =
      billing::create_invoice(app->db(), *patient, tests, *discount, *paid, method_->currentText().toStdString());
  // From here on the rows are committed; what follows may fail without taking them back.
  QString path;
  try {
    path = invoice_document(*app, saved.id);
  } catch (const std::exception& e) {
    app->prompter().error(
        "Document Not Written",
        "Invoice " + qs(saved.invoice_no) + " was saved, but its PDF could not be written: " + QString(e.what()));
  }
  if (!path.isEmpty() && app->db().setting("auto_invoice_send") == "1") {
    try {
      app->report_screens().send_invoice_package(saved.id, path, true);
    } catch (const std::exception&) {
      // Quiet sending records its own outcome; it never stops the save.
    }
  }
  app->prompter().info("Invoice Saved", "Invoice " + qs(saved.invoice_no) + " has been saved.\nPatient Access ID: " +
                                            qs(saved.access_id) + "\nPIN: " + qs(saved.pin));
  app->billing_screens().show_invoices();  // destroys this form
}

}  // namespace kelvane::app
