/*
 * Shows the searchable list of reports and carries out the actions on the selected one. The table
 * reads its rows in pieces through a source built from the search fields, and each new search
 * installs a new source. Buttons, row activation and the print action lead to the same methods,
 * which take the table, look up its selection and return quietly when there is none. Actions that
 * change what the list shows end by calling show_reports, which builds the screen afresh.
 * Uploading, sending and publishing hand over to the package methods of the same class.
 */
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/list_counts.h"
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/text.h"
#include "app/widgets/theme.h"
#include "branding/branded_report.h"
#include "core/error.h"
#include "documents/invoice_document.h"
#include "reports/packages.h"
#include "reports/register.h"

namespace kelvane::app {

namespace {

// Cells are matched to columns by position, so their order has to follow the column list in
// show_reports: invoice, MR number, patient, test, status, PDF, delivery. The report's id becomes
// the row's key, which the actions later get back as the selection.
std::vector<RecordRow> report_rows(const std::vector<reports::ReportListRow>& list) {
  std::vector<RecordRow> rows;
  rows.reserve(list.size());
  for (const auto& r : list)
    rows.push_back({r.id,
                    {qs(r.invoice_no), qs(r.mr_no), qs(r.patient), qs(r.test), qs(r.status),
                     r.pdf_path.empty() ? QString::fromUtf8("\u2014") : QString("Attached"),
                     r.delivered_at.empty() ? QString::fromUtf8("\u2014") : qs(r.delivered_at)},
                    {},
                    {}});
  return rows;
}

// The rows the view shows, read by key; without a term the list knows its length. Each read
// asks the window for the database afresh: a restore may have replaced it since the list was
// loaded.
KeyedRows report_source(App& app, const std::string& term, const std::string& date) {
  KeyedRows source;
  count_list(
      app, source, term.empty(), "reports end",
      [term, date](Database& db, std::int64_t key) { return reports::count_reports(db, term, date, key); },
      [term, date](Database& db, std::int64_t key, std::int64_t span) {
        return reports::count_reports_step(db, term, date, key, span);
      });
  // These readers outlive this call, so the search text and date are copied into them: typing in
  // the fields changes nothing until a search is run. With no row to start from, 0 is passed in
  // place of a report id.
  source.after = [&app, term, date](const RecordRow* row, int limit) {
    return report_rows(reports::list_reports_before(app.db(), term, date, row ? row->id : 0, limit));
  };
  source.before = [&app, term, date](const RecordRow* row, int limit) {
    return report_rows(reports::list_reports_above(app.db(), term, date, row ? row->id : 0, limit));
  };
  source.from_position = [&app, term, date](std::int64_t first, int limit) {
    return report_rows(reports::list_reports(app.db(), term, date, first, limit));
  };
  return source;
}

// The selected report, or nothing after the "Select Record" box.
std::optional<reports::ReportRecord> selected_report(App& app, RecordTable* table) {
  // Empty in two cases, no selection or no record found for the selected id, so callers test one
  // value for both.
  auto id = app.selected_id(table);
  if (!id) return std::nullopt;
  return reports::find_report(app.db(), *id);
}

}  // namespace

// The actions on the selected reports, four to a row; the ones that need the report's file
// start disabled and are handed back in `file_buttons`.
QWidget* ReportScreens::report_actions(RecordTable* table, std::vector<QPushButton*>& file_buttons) {
  auto* grid_host = new QWidget;
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);
  struct Action {
    const char* label;
    void (ReportScreens::*run)(RecordTable*);
    bool needs_file;
  };
  const Action actions[] = {
      {"Upload Final Report PDF", &ReportScreens::upload_report, false},
      {"Open Invoice", &ReportScreens::open_invoice_from_report, false},
      {"Open PDF", &ReportScreens::open_report, true},
      {"Print Preview", &ReportScreens::preview_branded_report, true},
      {"Direct Print", &ReportScreens::print_report, true},
      {"Send Report", &ReportScreens::send_selected_report, true},
      {"Create Duplicate", &ReportScreens::duplicate_report, true},
      {"Delete PDF", &ReportScreens::delete_report_pdf, true},
      // Beyond the register's eight: the status and delivery forms, and a manual publish.
      {"Set Status", &ReportScreens::change_report_status, false},
      {"Record Delivery", &ReportScreens::record_report_delivery, false},
      {"Publish to Portal", &ReportScreens::publish_selected_report, true},
  };
  int index = 0;
  for (const auto& a : actions) {
    // Copied out of the loop because the click handler runs long after the local array is gone.
    auto run = a.run;
    auto* b =
        new ModernButton(a.label, grid_host, [this, run, table] { run_action([=, this] { (this->*run)(table); }); });
    // Index 3 lands in row 0, column 3, and index 4 starts row 1. The eleventh button, index 10,
    // sits in row 2, column 2.
    grid->addWidget(b, index / 4, index % 4);
    if (a.needs_file) {
      // Nothing is selected yet; follow_selection in show_reports switches these on later through
      // the collected pointers.
      b->setEnabled(false);
      file_buttons.push_back(b);
    }
    ++index;
  }
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  return grid_host;
}

// The search fields are created anew on each call, so an action that ends here leaves the user
// with an unfiltered list. Code after such a call should not go on using the table it was given.
void ReportScreens::show_reports() {
  clear("Reports / Delivery");
  auto* search = new QGroupBox("Search Reports");
  search->setObjectName("searchReports");
  auto* row = new QHBoxLayout(search);
  row->addWidget(new QLabel("Patient / MR / Invoice / Report:"));
  auto* term = new QLineEdit;
  term->setObjectName("reportTerm");
  term->setFixedWidth(term->fontMetrics().averageCharWidth() * 32 + 12);
  row->addWidget(term);
  row->addWidget(new QLabel("Date:"));
  auto* date = new QLineEdit;
  date->setObjectName("reportDate");
  date->setFixedWidth(date->fontMetrics().averageCharWidth() * 13 + 12);
  row->addWidget(date);
  auto* search_button = new ModernButton("Search", search);
  auto* clear_button = new ModernButton("Clear", search);
  row->addWidget(search_button);
  row->addWidget(clear_button);
  row->addStretch(1);
  content_layout()->addWidget(search);
  content_layout()->addSpacing(8);

  auto* table = tree({{"invoice", "Invoice"},
                      {"mr", "MR No"},
                      {"patient", "Patient"},
                      {"test", "Test / Report"},
                      {"status", "Status"},
                      {"pdf", "PDF"},
                      {"delivered", "Delivered At"}},
                     {{"patient", 150}, {"test", 250}, {"status", 140}, {"delivered", 160}});
  table->setObjectName("reportsTable");

  content_layout()->addSpacing(8);
  auto* hint = new QLabel("Upload the radiologist's final diagnostic report PDF - not the invoice/receipt.");
  hint->setObjectName("reportHint");
  hint->setStyleSheet("QLabel { color: #52616b; }");
  content_layout()->addWidget(hint);
  content_layout()->addSpacing(6);

  std::vector<QPushButton*> file_buttons;
  content_layout()->addWidget(report_actions(table, file_buttons));

  // The file buttons follow the first selected report: enabled only while its file exists.
  auto follow_selection = [this, table, file_buttons] {
    // The button list was copied into this function, since the local vector ends with
    // show_reports. The report is read again on each change, so a file that has since appeared or
    // gone is noticed.
    auto ids = table->selected_ids();
    bool on = false;
    if (!ids.empty())
      if (auto r = reports::find_report(db(), ids.front())) on = reports::has_file(*r);
    for (auto* b : file_buttons) b->setEnabled(on);
  };
  auto fill = [this, table, term, date, follow_selection] {
    // Spaces alone do not count as a search, matching the trimmed text passed to the source below.
    bool filtered = !term->text().trimmed().isEmpty() || !date->text().trimmed().isEmpty();
    table->set_empty_text(filtered ? "No reports match this search." : "No reports yet.");
    table->records()->set_source(
        report_source(app_, term->text().trimmed().toStdString(), date->text().trimmed().toStdString()));
    // Called directly, so the buttons match the new list without relying on a selection signal
    // from the change of source.
    follow_selection();
  };
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this, follow_selection] { run_action(follow_selection); });
  connect(search_button, &QPushButton::clicked, this, [this, fill] { run_action(fill); });
  connect(term, &QLineEdit::returnPressed, this, [this, fill] { run_action(fill); });
  connect(clear_button, &QPushButton::clicked, this, [this, term, date, fill] {
    // Both fields are emptied first because fill reads them; the other way round would repeat the
    // old search.
    term->clear();
    date->clear();
    run_action(fill);
  });
  connect(table, &RecordTable::row_activated, this,
          [this, table](std::int64_t, int) { run_action([this, table] { open_report(table); }); });
  current_print_action = [this, table] { print_report(table); };
  // The first fill runs outside run_action, so an exception from it reaches whoever called
  // show_reports.
  fill();
}

void ReportScreens::upload_report(RecordTable* table) {
  auto r = selected_report(app_, table);
  if (!r) return;
  // Asked before the file dialog, so a refusal comes before the user has picked a file. The result
  // is not used here: the check can stop the upload only by throwing.
  reports::check_may_attach(db(), *r);
  auto chosen = prompter().open_file_name("Select Final Diagnostic Report PDF", "PDF Files (*.pdf)");
  if (!chosen) return;
  reports::attach_report_pdf(db(), paths(), *r, chosen->toStdString());

  // The upload stands from here on: what follows may fail without undoing it.
  if (db().setting("auto_portal_publish") == "1") publish_report(r->id, true);
  // Both follow-up steps run only when their setting is exactly "1", and both are quiet, so no
  // channel question interrupts the upload.
  if (db().setting("auto_report_send") == "1") send_report_package(r->id, true);
  // Stays empty when the branded copy cannot be made, which is how the last line knows there is
  // nothing to open.
  QString branded;
  try {
    branded = qs(branding::branded_report_pdf(db(), paths(), r->id).string());
    prompter().info("Report Uploaded",
                    "The final diagnostic report PDF has been uploaded successfully. The preview will open now.");
  } catch (const std::exception& e) {
    prompter().warning("Report Uploaded",
                       QString("The report was uploaded, but the branded preview could not be created:\n") + e.what());
  }
  // The list is rebuilt before the preview opens, so it already shows the attached file.
  show_reports();
  if (!branded.isEmpty()) open_file(branded);
}

void ReportScreens::delete_report_pdf(RecordTable* table) {
  auto r = selected_report(app_, table);
  if (!r || r->pdf_path.empty()) return;
  // Runs before the question, so the user is not asked to confirm a deletion that the rules
  // refuse.
  reports::check_may_remove(db(), *r);
  if (!prompter().ask_yes_no("Confirm Delete", "Delete the uploaded report PDF?")) return;
  reports::remove_report_pdf(db(), *r);
  show_reports();
}

void ReportScreens::duplicate_report(RecordTable* table) {
  auto r = selected_report(app_, table);
  if (!r || r->pdf_path.empty()) return;
  QString path = qs(reports::duplicate_report(db(), paths(), *r).string());
  prompter().info("Duplicate Ready", "The watermarked duplicate report has been created:\n" + path);
  open_file(path);
}

void ReportScreens::open_report(RecordTable* table) {
  auto r = selected_report(app_, table);
  // Still needed although the button is disabled without a file: activating a row in the table
  // calls this method directly.
  if (!r || r->pdf_path.empty()) return;
  open_file(qs(reports::report_file_to_open(*r).string()));
}

// Needs just the selected id, not an attached PDF, which is why its button stays enabled for
// reports without a file.
void ReportScreens::open_invoice_from_report(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  auto invoice = reports::report_invoice_id(db(), *id);
  if (!invoice) return;
  open_file(qs(documents::invoice_pdf(db(), paths(), *invoice).string()));
}

namespace {

// The branded copy of the selected report, or nothing after saying why under `title`.
std::optional<QString> branded_copy(App& app, RecordTable* table, const QString& title) {
  auto id = app.selected_id(table);
  if (!id) return std::nullopt;
  // Failures become a box with the caller's title, so preview and print simply do nothing on an
  // empty result.
  try {
    return QString::fromStdString(branding::branded_report_pdf(app.db(), app.paths(), *id).string());
  } catch (const std::exception& e) {
    app.prompter().error(title, e.what());
    return std::nullopt;
  }
}

}  // namespace

void ReportScreens::preview_branded_report(RecordTable* table) {
  if (auto path = branded_copy(app_, table, "Preview")) open_file(*path);
}

void ReportScreens::print_report(RecordTable* table) {
  if (auto path = branded_copy(app_, table, "Print")) print_file(*path);
}

void ReportScreens::send_selected_report(RecordTable* table) {
  if (auto id = selected_id(table)) send_report_package(*id, false);
}

void ReportScreens::publish_selected_report(RecordTable* table) {
  auto r = selected_report(app_, table);
  if (!r || r->pdf_path.empty()) return;
  // As publish_report asking, and a success is worth saying too when the user asked for it.
  publish_report(r->id, false, true);
}

// The dialog is opened without waiting for it, so this method returns while it is still on screen.
// Its handlers therefore hold copies of the report id and the widget pointers, and the dialog
// deletes itself once closed.
void ReportScreens::change_report_status(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  auto* dialog = new QDialog(&app_);
  dialog->setObjectName("ReportStatusDialog");
  dialog->setWindowTitle("Report Status");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addWidget(new QLabel("Select new status:"));
  auto* choice = new QComboBox;
  choice->setObjectName("statusChoice");
  choice->setEditable(false);
  for (const char* s : reports::REPORT_STATUSES) choice->addItem(s);
  // Preselects a fixed entry rather than the report's present status, so pressing Save straight
  // away stores "Test Completed". The text has to match an entry, as a list that cannot be edited
  // ignores unknown text.
  choice->setCurrentText("Test Completed");
  choice->setMinimumWidth(260);
  layout->addWidget(choice);
  std::int64_t report_id = *id;
  auto* save = new ModernButton("Save", dialog, [this, dialog, choice, report_id] {
    run_action([&] {
      // Saving comes first: if it throws, the dialog is not closed and the user can choose again
      // or cancel.
      reports::set_report_status(db(), report_id, choice->currentText().toStdString());
      dialog->close();
      show_reports();
    });
  });
  save->setObjectName("saveStatus");
  auto* cancel = new ModernButton("Cancel", dialog, [dialog] { dialog->close(); });
  cancel->setObjectName("cancelStatus");
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  dialog->open();
}

void ReportScreens::record_report_delivery(RecordTable* table) {
  auto id = selected_id(table);
  if (!id) return;
  auto method = prompter().ask_text("Delivery", "Method: Printed / WhatsApp / Email / Portal", "Printed");
  // Here an empty answer abandons the action just as cancelling does, unlike the recipient prompt
  // below.
  if (!method || method->isEmpty()) return;
  auto person = prompter().ask_text("Received By", "Who received the report?");
  if (!person) return;  // cancelling a prompt abandons the action; only an empty answer means the patient
  QString who = person->isEmpty() ? QString("Patient") : *person;
  reports::record_delivery(db(), *id, method->toStdString(), who.toStdString());
  show_reports();
}

}  // namespace kelvane::app
