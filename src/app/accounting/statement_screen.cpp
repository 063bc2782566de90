/*
 * Shows the invoices and balances of one patient picked from a list, and writes that statement as
 * a PDF to preview, print or export. The list position is the link between the combo box and the
 * patients vector, so both must keep the same order. Picking another patient reloads the table
 * quietly, while the View button also explains an empty result in a message. A separate shortcut
 * opens the statement straight from another table's row, without building this screen.
 */
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <memory>

#include "accounting/statements.h"
#include "app/accounting/accounting_common.h"
#include "app/accounting/accounting_screens.h"
#include "app/billing/billing_screens.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

const char* NO_STATEMENT = "This patient has no invoice or statement details.";

// The statement screen's patient list, fixed when the screen is built; chosen by position.
struct StatementScreen {
  std::vector<accounting::StatementPatient> patients;
  QComboBox* choice = nullptr;
  RecordTable* table = nullptr;
  QLabel* summary = nullptr;

  // Turns the list position into a patient id. QComboBox gives -1 when nothing is selected, as
  // with an empty list; with 3 patients, positions 0 to 2 are accepted. Outside that range the
  // user is told to choose and the caller gets nullopt.
  std::optional<std::int64_t> chosen(App& app) const {
    int i = choice->currentIndex();
    if (i < 0 || i >= static_cast<int>(patients.size())) {
      app.prompter().info("Select Patient", "Please select a patient first.");
      return std::nullopt;
    }
    return patients[static_cast<size_t>(i)].id;
  }
};

// The table is emptied first, so a patient without invoices never shows the rows of the one
// before. show_message is false for loads the user did not ask for by button, which keeps message
// boxes from popping up while browsing the list.
void load_statement(App& app, StatementScreen& s, bool show_message) {
  s.table->records()->clear_rows();
  int i = s.choice->currentIndex();
  if (i < 0 || i >= static_cast<int>(s.patients.size())) {
    if (show_message) app.prompter().info("Select Patient", "Please select a patient first.");
    return;
  }
  auto lines = accounting::statement_lines(app.db(), s.patients[static_cast<size_t>(i)].id);
  if (lines.empty()) {
    s.summary->setText("No invoice or statement details are available for this patient.");
    if (show_message) app.prompter().info("No Statement", NO_STATEMENT);
    return;
  }
  // Rows carry the invoice id, which lets an activated row open its invoice.
  for (const auto& l : lines)
    s.table->add_row(l.invoice_id, {qs(l.date), qs(l.invoice_no), qs(money_text(l.billed)), qs(money_text(l.received)),
                                    qs(money_text(l.balance()))});
  s.summary->setText(qs(accounting::statement_summary(accounting::statement_totals(lines))));
}

// Preview and direct print: the statement in its default place, then `hand_on`. A patient
// without invoices ends quietly.
void output_statement(App& app, const StatementScreen& s, const std::function<void(const QString&)>& hand_on) {
  auto id = s.chosen(app);
  if (!id) return;
  auto path = accounting::patient_statement_pdf(app.db(), app.paths().documents_dir, *id);
  if (path) hand_on(qs(path->string()));
}

// The patient is read again by id, because the list dates from when the screen was built and the
// record may be gone since.
void export_statement(App& app, std::int64_t patient_id) {
  auto patient = accounting::statement_patient(app.db(), patient_id);
  if (!patient) {
    app.prompter().info("Patient Not Found", "The selected patient record no longer exists.");
    return;
  }
  // Tested before the save question, so the user is not asked for a file name that would go
  // unused.
  if (accounting::statement_lines(app.db(), patient_id).empty()) {
    app.prompter().info("No Statement", NO_STATEMENT);
    return;
  }
  auto path = ask_save_path(app, "PDF", ".pdf", qs(accounting::statement_file_name(*patient)));
  if (!path) return;
  accounting::patient_statement_pdf(app.db(), app.paths().documents_dir, patient_id, *path);
  app.prompter().info("Exported", "The patient statement PDF has been saved successfully.");
}

}  // namespace

void AccountingScreens::show_patient_statement() {
  clear("Patient Account Statement");
  auto s = std::make_shared<StatementScreen>();
  s->patients = accounting::statement_patients(db());

  auto* row = add_button_row(app_, 0);
  row->addWidget(new QLabel("Patient:"));
  s->choice = new QComboBox;
  s->choice->setObjectName("statementPatient");
  s->choice->setEditable(false);
  s->choice->setMinimumContentsLength(45);
  // Sizes the box by the 45 characters set above rather than by its longest label, so one long
  // name cannot stretch the button row.
  s->choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  QStringList labels;
  labels.reserve(static_cast<int>(s->patients.size()));
  for (const auto& p : s->patients) labels << qs(p.label());
  // One label per patient, in vector order, so that position i in the box is patients[i]. Sorting
  // or filtering the box alone would pick the wrong patient.
  s->choice->addItems(labels);
  row->addSpacing(6);
  row->addWidget(s->choice);
  row->addSpacing(6);
  add_button(app_, row, "View Statement", [this, s] { load_statement(app_, *s, true); });
  add_button(
      app_, row, "Export PDF",
      [this, s] {
        if (auto id = s->chosen(app_)) export_statement(app_, *id);
      },
      6);
  add_button(app_, row, "Print Preview",
             [this, s] { output_statement(app_, *s, [this](const QString& p) { open_file(p); }); });
  add_button(
      app_, row, "Direct Print", [this, s] { output_statement(app_, *s, [this](const QString& p) { print_file(p); }); },
      6);
  row->addStretch(1);
  content_layout()->addSpacing(10);

  s->table = tree({{"date", "Date"},
                   {"invoice", "Invoice"},
                   {"billed", "Invoice Amount"},
                   {"received", "Received"},
                   {"balance", "Balance"}},
                  {{"date", 150}, {"invoice", 150}, {"billed", 150}, {"received", 150}, {"balance", 150}});
  s->table->setObjectName("statementTable");
  s->table->set_empty_text("No invoices for this patient.");
  s->table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->summary = add_summary_line(app_, content_layout(), 13);
  connect(s->table, &RecordTable::row_activated, this, [this, s](std::int64_t, int) {
    run_action([this, s] { app_.billing_screens().open_selected_invoice(s->table); });
  });
  // Connected after the box is filled: adding items to an empty QComboBox selects the first and
  // emits this signal, which would start a load before the table exists. The call at the end does
  // the first load instead.
  connect(s->choice, &QComboBox::currentIndexChanged, this,
          [this, s](int) { run_action([this, s] { load_statement(app_, *s, false); }); });
  current_print_action = [this, s] { output_statement(app_, *s, [this](const QString& p) { print_file(p); }); };
  load_statement(app_, *s, false);
}

// A negative row means "use the selection"; otherwise the row must exist, so in a table of 5 rows
// 4 is accepted and 5 is ignored. The ids of the table passed in are taken as patient ids.
void AccountingScreens::patient_statement_shortcut(RecordTable* table, int row) {
  if (!table) return;
  std::int64_t patient_id = 0;
  if (row < 0) {
    auto ids = table->selected_ids();
    if (ids.empty()) return;
    patient_id = ids.front();
  } else {
    if (row >= table->row_count()) return;
    patient_id = table->id_at(row);
    // Selects the row, so the highlight matches the patient whose statement opens.
    table->select_row(row);
  }
  // The id is captured by value, so the action needs neither the table nor its selection any more.
  run_action([this, patient_id] {
    if (accounting::statement_lines(db(), patient_id).empty()) {
      prompter().info("No Statement", NO_STATEMENT);
      return;
    }
    if (auto path = accounting::patient_statement_pdf(db(), paths().documents_dir, patient_id))
      open_file(qs(path->string()));
  });
}

}  // namespace kelvane::app
