/*
 * Shows the patient register as a table read page by page, and adds patients through a modal
 * dialog. Statements are opened by the accounting screens, which get the table and a row. After a
 * patient is added the whole screen is built again, so the list and its count are read afresh.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/accounting/accounting_screens.h"
#include "app/register/add_patient_dialog.h"
#include "app/register/register_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/error.h"
#include "core/formats.h"
#include "register/patients.h"

namespace kelvane::app {

namespace {

// Turns one page of patients into table rows. The seven cells must stay in the order of the
// columns given to tree() in show_patients(), because they are matched by position. The id travels
// beside the cells, as the paging callbacks need it for the next key.
std::vector<RecordRow> patient_rows(const std::vector<reg::PatientRow>& patients) {
  std::vector<RecordRow> rows;
  rows.reserve(patients.size());
  for (const auto& p : patients)
    rows.push_back({p.id,
                    {QString::fromStdString(p.mr_no), QString::fromStdString(p.name), QString::fromStdString(p.age),
                     QString::fromStdString(p.gender), QString::fromStdString(p.phone),
                     QString::fromStdString(p.referring_doctor), QString::fromStdString(rs_text(p.balance))},
                    {},
                    {}});
  return rows;
}

}  // namespace

void RegisterScreens::show_patients() {
  clear("Patients");
  auto* bar = new QWidget;
  bar->setObjectName("buttonBar");
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(new ModernButton("+ Add Patient", bar, [this] { add_patient(); }));
  auto* statement = new ModernButton("View Selected Statement", bar);
  statement->setObjectName("viewSelectedStatement");
  h->addWidget(statement);
  auto* hint = new QLabel("Outstanding balances are shown in the last column.");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  h->addWidget(hint);
  h->addStretch(1);
  content_layout()->addWidget(bar);
  content_layout()->addSpacing(8);

  auto* table = tree({{"mr", "MR No"},
                      {"name", "Patient Name"},
                      {"age", "Age"},
                      {"gender", "Gender"},
                      {"phone", "Phone"},
                      {"doctor", "Referring Doctor"},
                      {"balance", "Outstanding Balance"}},
                     {{"name", 175}, {"doctor", 155}, {"balance", 130}});
  table->setObjectName("patientsTable");
  table->set_empty_text("No patients yet.");
  // Read by key around the rows shown; the count lets Ctrl+End read the last rows, not every row
  // above them.
  KeyedRows source;
  // Counts the whole register in one call, where the invoice search counts its matches in slices.
  source.count = [this] { return reg::count_patients(db()); };
  // Continues from the id of the given row, or from 0 when there is no row yet, which asks for the
  // first page.
  source.after = [this](const RecordRow* row, int limit) {
    return patient_rows(reg::list_patients_before(db(), row ? row->id : 0, limit));
  };
  source.before = [this](const RecordRow* row, int limit) {
    return patient_rows(reg::list_patients_above(db(), row ? row->id : 0, limit));
  };
  source.from_position = [this](std::int64_t first, int limit) {
    return patient_rows(reg::list_patients(db(), first, limit));
  };
  table->records()->set_source(std::move(source));
  // Connected here and not where the button is made, because the handler needs the table. The
  // button has no row of its own and passes -1, while an activated row passes its index.
  connect(statement, &QPushButton::clicked, this,
          [this, table] { app_.accounting_screens().patient_statement_shortcut(table, -1); });
  connect(table, &RecordTable::row_activated, this,
          [this, table](std::int64_t, int row) { app_.accounting_screens().patient_statement_shortcut(table, row); });
}

void RegisterScreens::add_patient() {
  // Runs while the dialog is still open. A refusal is shown with the dialog passed along to the
  // prompter, and false reports that nothing was stored, so the user can correct the entry. Only
  // kelvane::Error is handled here; other exceptions pass through.
  auto* dialog = new AddPatientDialog(&app_, [this](const reg::NewPatient& p, QDialog* d) {
    try {
      reg::add_patient(db(), p);
    } catch (const Error& e) {
      prompter().warning(QString::fromStdString(e.title()), QString::fromStdString(e.what()), d);
      return false;
    }
    return true;
  });
  // open() returns at once, so this function cannot delete the dialog itself; it is deleted when
  // it closes.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Only an accepted dialog rebuilds the list; a cancelled one leaves the screen and its scroll
  // position alone.
  connect(dialog, &QDialog::accepted, this, [this] { run_action([this] { show_patients(); }); });
  // Shown window-modal without a nested event loop, so the caller (and a test) goes on at once.
  dialog->open();
}

}  // namespace kelvane::app
