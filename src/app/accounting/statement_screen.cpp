/*
 * Builds the patient account statement screen and produces the statement PDF. Choosing a patient
 * or pressing View Statement runs load_statement, which reads the invoice lines in the background
 * and fills the table and summary when they arrive. Preview, direct print and export go through
 * write_statement_later, which writes the PDF and passes its path to a callback that opens it,
 * prints it or reports the save. The button handlers and pending reads share one StatementScreen,
 * so they act on the patient chosen at the moment of the click. The shortcut at the end takes its
 * patient from a table row and needs no statement screen.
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
#include "app/register/patient_picker.h"
#include "app/widgets/prompter.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

const char* NO_STATEMENT = "This patient has no invoice or statement details.";

// The statement screen: the patient is chosen in a picker that finds patients as their name or
// MR number is typed; the statement of the one chosen is read on the reading thread.
struct StatementScreen {
  PatientPicker* choice = nullptr;
  RecordTable* table = nullptr;
  QLabel* summary = nullptr;

  // Tells the user when nobody is chosen, so a caller that gets an empty result just returns
  // without a message of its own.
  std::optional<std::int64_t> chosen(App& app) const {
    auto id = choice->chosen_id();
    if (!id) app.prompter().info("Select Patient", "Please select a patient first.");
    return id;
  }
};

// `show_message` is true for the View Statement button and false when the picker's signal starts
// the load, so choosing a patient never raises a dialog.
void load_statement(App& app, const std::shared_ptr<StatementScreen>& s, bool show_message) {
  // Cleared before the patient is looked up, so the previous patient's rows are gone while the
  // read runs and also when nobody is chosen.
  s->table->records()->clear_rows();
  auto id = s->choice->chosen_id();
  if (!id) {
    if (show_message) app.prompter().info("Select Patient", "Please select a patient first.");
    return;
  }
  s->summary->setText(calculating_text());
  app.read_later(
      "statement:lines", [id = *id](Database& reader) { return accounting::statement_lines(reader, id); },
      [&app, s, show_message](std::vector<accounting::StatementLine> lines) {
        if (lines.empty()) {
          s->summary->setText("No invoice or statement details are available for this patient.");
          if (show_message) app.prompter().info("No Statement", NO_STATEMENT);
          return;
        }
        std::vector<RecordRow> rows;
        rows.reserve(lines.size());
        // Each row carries its invoice id, and its texts must keep the order of the columns
        // declared in show_patient_statement: date, invoice, billed, received, balance.
        for (const auto& l : lines)
          rows.push_back({l.invoice_id,
                          {qs(l.date), qs(l.invoice_no), qs(money_text(l.billed)), qs(money_text(l.received)),
                           qs(money_text(l.balance()))},
                          {},
                          {}});
        s->table->records()->add_rows(std::move(rows));
        // The totals come from `lines`, not from `rows`, which has been moved from by now.
        s->summary->setText(qs(accounting::statement_summary(accounting::statement_totals(lines))));
      });
}

// Writes the statement PDF on the reading thread (a patient of many years has thousands of
// invoices), with the progress window when it takes a while, then hands the file on. Nothing
// when the patient has gone or has no invoice.
void write_statement_later(App& app, std::int64_t patient_id, std::optional<std::filesystem::path> target,
                           std::function<void(const std::filesystem::path&)> hand_on) {
  // The work's lambda holds copies of the folder, the id and the target, so it reads nothing from
  // `app` while it runs on the other thread.
  app.read_with_progress(
      "Writing the Statement", "statement:pdf",
      [folder = app.paths().documents_dir, patient_id, target](Database& reader) {
        return accounting::patient_statement_pdf(reader, folder, patient_id, target);
      },
      [hand_on = std::move(hand_on)](std::optional<std::filesystem::path> path) {
        if (path) hand_on(*path);
      });
}

// Preview and direct print: the statement in its default place, then `hand_on`. A patient
// without invoices ends quietly.
void output_statement(App& app, const StatementScreen& s, const std::function<void(const QString&)>& hand_on) {
  auto id = s.chosen(app);
  if (!id) return;
  // `hand_on` is captured by copy because the PDF is finished after this function has returned,
  // when the caller's reference may no longer be valid.
  write_statement_later(app, *id, std::nullopt, [hand_on](const std::filesystem::path& p) { hand_on(qs(p.string())); });
}

// Both checks come before the save dialog, so nobody picks a file name for a statement that cannot
// be written. The patient record read first also supplies the suggested name.
void export_statement(App& app, std::int64_t patient_id) {
  auto patient = accounting::statement_patient(app.db(), patient_id);
  if (!patient) {
    app.prompter().info("Patient Not Found", "The selected patient record no longer exists.");
    return;
  }
  if (!accounting::has_statement(app.db(), patient_id)) {
    app.prompter().info("No Statement", NO_STATEMENT);
    return;
  }
  auto path = ask_save_path(app, "PDF", ".pdf", qs(accounting::statement_file_name(*patient)));
  // No path means the dialog was given up, which ends the export without a message.
  if (!path) return;
  write_statement_later(app, patient_id, *path, [&app](const std::filesystem::path&) {
    app.prompter().info("Exported", "The patient statement PDF has been saved successfully.");
  });
}

}  // namespace

void AccountingScreens::show_patient_statement() {
  clear("Patient Account Statement");
  // Shared because the handlers below run long after this function returns; each one that captures
  // `s` keeps the struct alive, though not the widgets it points to.
  auto s = std::make_shared<StatementScreen>();

  auto* row = add_button_row(app_, 0);
  row->addWidget(new QLabel("Patient:"));
  s->choice = new PatientPicker(app_, "statement:patients", true);
  s->choice->setObjectName("statementPatient");
  s->choice->setMinimumContentsLength(45);
  // With this policy the box is sized for the 45 characters set above instead of for its longest
  // entry, so a long patient name does not widen the row.
  s->choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row->addSpacing(6);
  row->addWidget(s->choice);
  row->addSpacing(6);
  add_button(app_, row, "View Statement", [this, s] { load_statement(app_, s, true); });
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
  // The activated row's id is ignored: open_selected_invoice is given the table itself to work
  // from.
  connect(s->table, &RecordTable::row_activated, this, [this, s](std::int64_t, int) {
    run_action([this, s] { app_.billing_screens().open_selected_invoice(s->table); });
  });
  // The first patient by name is chosen when the picker's first entries arrive, and loaded then.
  connect(s->choice, &PatientPicker::chosen, this,
          [this, s](std::int64_t) { run_action([this, s] { load_statement(app_, s, false); }); });
  // The window's print action does the same as the Direct Print button, including the prompt when
  // no patient is chosen.
  current_print_action = [this, s] { output_statement(app_, *s, [this](const QString& p) { print_file(p); }); };
}

// Expects a table whose row ids are patient ids. A negative `row` means the current selection, of
// which the first id is taken; an empty selection does nothing.
void AccountingScreens::patient_statement_shortcut(RecordTable* table, int row) {
  if (!table) return;
  std::int64_t patient_id = 0;
  if (row < 0) {
    auto ids = table->selected_ids();
    if (ids.empty()) return;
    patient_id = ids.front();
  } else {
    // Valid rows run from 0 to row_count() - 1: with 20 rows, 19 is accepted and 20 returns here,
    // before id_at is asked for it.
    if (row >= table->row_count()) return;
    patient_id = table->id_at(row);
    table->select_row(row);
  }
  run_action([this, patient_id] {
    // Checked up front so that the user gets a message; write_statement_later alone would end
    // silently for a patient without invoices.
    if (!accounting::has_statement(db(), patient_id)) {
      prompter().info("No Statement", NO_STATEMENT);
      return;
    }
    write_statement_later(app_, patient_id, std::nullopt,
                          [this](const std::filesystem::path& p) { open_file(qs(p.string())); });
  });
}

}  // namespace kelvane::app
