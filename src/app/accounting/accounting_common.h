#pragma once
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "accounting/periods.h"
#include "app/app.h"
#include "app/widgets/text.h"
#include "documents/tabular_pdf.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;

// What the accounting and stock screens share: the period bar, the date check with its box,
// the report state and the three outputs of a tabular report.
namespace kelvane::app {

// The period of the last successful load. Print, preview and export read this, never the
// entry fields, so that they match what the screen shows.
struct ReportState {
  accounting::Period period;
};

struct PeriodFields {
  QLineEdit* from = nullptr;
  QLineEdit* to = nullptr;
};

// Clears the screen under `title` and puts From / To / Refresh across the top. Refresh hands
// the two texts over exactly as they stand.
PeriodFields _period_bar(App& app, const QString& title, std::function<void(QString, QString)> callback);
// The two typed dates written YYYY-MM-DD, or nothing after the "Invalid Date" box.
std::optional<accounting::Period> _valid_dates(App& app, const QString& start, const QString& end);
std::optional<std::string> _valid_date(App& app, const QString& day);

std::filesystem::path _data_pdf_path(App& app, const std::string& prefix, const ReportState& state);
// The rows of a tabular report (and its chart, where it has one), read on the reading thread: a
// year of the cash book or every open invoice is tens of thousands of rows.
using ReportRows = std::function<documents::ReportContent(Database& reader)>;
// Writes under the title's prefix (or `export_prefix` when the title holds a "/") in the report
// folder, then opens or prints it. The rows are read and the PDF written on the reading thread,
// with the progress window when that takes a while.
void preview_data_pdf(App& app, const std::string& title, const ReportState& state, ReportRows rows,
                      const std::string& export_prefix);
void print_data_pdf(App& app, const std::string& title, const ReportState& state, ReportRows rows,
                    const std::string& export_prefix);
void export_data_pdf(App& app, const std::string& prefix, const std::string& title, const ReportState& state,
                     ReportRows rows);

// A save picker for one kind of file; the chosen name gets `extension` when it has none.
std::optional<std::filesystem::path> ask_save_path(App& app, const QString& type_name, const QString& extension,
                                                   const QString& proposed);
void write_report_pdf(App& app, const std::filesystem::path& path, const std::string& title,
                      const documents::TableData& data, const std::optional<documents::Chart>& chart = std::nullopt);
// The same with the rows read and the PDF written on the reading thread, with the progress
// window when that takes a while; `then` gets the file here.
void write_data_pdf_later(App& app, const std::filesystem::path& path, const std::string& title, ReportRows rows,
                          std::function<void(const std::filesystem::path&)> then);

// A row of buttons added to the screen, `above` px below what precedes it.
QHBoxLayout* add_button_row(App& app, int above);
// A row of buttons in two groups, one at the left and one at the right end; when the window is
// too narrow for both, the right group moves to a line of its own below, still at the right.
std::pair<QHBoxLayout*, QHBoxLayout*> add_split_button_row(App& app, int above);
// A button with `margin` px of space on each side.
// Its command runs as a user action (errors shown in a box).
QPushButton* add_button(App& app, QHBoxLayout* row, const QString& label, std::function<void()> command,
                        int margin = 0);
// Export PDF, Direct Print and Print Preview for a tabular report, added to `row`; `state` and
// `rows` are taken when a button is pressed. Gives the direct print, for Ctrl+P.
std::function<void()> add_report_outputs(App& app, QHBoxLayout* row, const std::string& title,
                                         const std::string& export_prefix, std::function<ReportState()> state,
                                         std::function<ReportRows()> rows);
// The part of a screen that a successful load empties and builds again; fills the rest.
QWidget* add_rebuilt_area(App& app, const QString& name);
// A right-aligned bold line with 8 px above and below. A line that `wraps` is a list of items
// apart by three blanks, which goes on below (up to three lines) rather than being cut.
QLabel* add_summary_line(App& app, QVBoxLayout* layout, int point_size, bool wraps = false);
// The text where a figure will be while the reading thread computes it.
QString calculating_text();
// Shows "Calculating…" muted on `line` now and the text of `compute` once the reading thread
// has it: the line's query reads the whole history. A new fill of the same `slot` (a new
// period) replaces one still running; nothing is shown once the screen was left.
void fill_summary_later(App& app, QLabel* line, const std::string& slot, std::function<QString(Database&)> compute);

}  // namespace kelvane::app
