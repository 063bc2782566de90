/*
 * Provides the parts the accounting and stock screens are put together from, and the route from a
 * report's rows to a PDF. A screen starts with _period_bar, which clears what was there; the
 * functions that add rows and areas then append to the content layout in the order they are
 * called. Preview, print and export each settle on a path first and then go through
 * write_data_pdf_later, differing in what they do with the finished file. Slow reads run on the
 * reading thread, and their results come back through a callback that may touch widgets.
 */
#include "app/accounting/accounting_common.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"

namespace kelvane::app {

namespace fs = std::filesystem;

// Pre-fills the first of the month and today but does not run the callback itself, so a screen
// that wants data at once has to make its first load from the returned fields.
PeriodFields _period_bar(App& app, const QString& title, std::function<void(QString, QString)> callback) {
  app.clear(title);
  auto* bar = new QWidget;
  bar->setObjectName("periodBar");
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  PeriodFields fields;
  auto add_field = [&](const QString& caption, const std::string& value, const char* name) {
    h->addWidget(new QLabel(caption));
    h->addSpacing(5);
    auto* edit = new QLineEdit(qs(value));
    edit->setObjectName(name);
    // Room for 13 digits plus 12 px, where a YYYY-MM-DD date takes 10 characters. With digits 8 px
    // wide the field is 8 * 13 + 12 = 116 px.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 13 + 12);
    h->addWidget(edit);
    h->addSpacing(5);
    return edit;
  };
  fields.from = add_field("From:", accounting::first_of_month(app.clock()), "periodFrom");
  fields.to = add_field("To:", app.clock().today_text(), "periodTo");
  auto from = fields.from, to = fields.to;
  // The two pointers are captured by value because the locals are gone when the button is pressed.
  // The fields live in the same bar as the button. Their texts are passed on unchecked; checking
  // is left to _valid_dates.
  add_button(
      app, h, "Refresh", [from, to, callback] { callback(from->text(), to->text()); }, 6);
  h->addStretch(1);
  app.content_layout()->addWidget(bar);
  app.content_layout()->addSpacing(10);
  return fields;
}

namespace {

void invalid_date(App& app) { app.prompter().error("Invalid Date", "Enter the date in YYYY-MM-DD format."); }

}  // namespace

// Shows one box even if both dates are wrong. On an empty result the user has already been told,
// so the caller only needs to stop.
std::optional<accounting::Period> _valid_dates(App& app, const QString& start, const QString& end) {
  auto p = accounting::valid_dates(start.toStdString(), end.toStdString());
  if (!p) invalid_date(app);
  return p;
}

std::optional<std::string> _valid_date(App& app, const QString& day) {
  auto d = accounting::normalize_date(day.toStdString());
  if (!d) invalid_date(app);
  return d;
}

fs::path _data_pdf_path(App& app, const std::string& prefix, const ReportState& state) {
  return app.paths().documents_dir / accounting::period_file_name(prefix, state.period, app.clock());
}

// Works on the calling thread with the app's own database and returns once simple_pdf is done,
// unlike write_data_pdf_later.
void write_report_pdf(App& app, const fs::path& path, const std::string& title, const documents::TableData& data,
                      const std::optional<documents::Chart>& chart) {
  documents::simple_pdf(app.db(), path, title, data, chart);
}

void write_data_pdf_later(App& app, const fs::path& path, const std::string& title, ReportRows rows,
                          std::function<void(const fs::path&)> then) {
  // The task owns its path, title and rows, since it outlives this call. It runs on the reading
  // thread, so `rows` must use the reader it is given and not app.db(), and should hold its period
  // by value.
  app.read_with_progress(
      "Writing the Report", "report:pdf",
      [path, title, rows = std::move(rows)](Database& reader) {
        auto content = rows(reader);
        documents::simple_pdf(reader, path, title, content.table, content.chart);
        return path;
      },
      std::move(then));
}

void preview_data_pdf(App& app, const std::string& title, const ReportState& state, ReportRows rows,
                      const std::string& export_prefix) {
  // The path is worked out before the read starts, so the task never refers to `state`, which may
  // change or go away meanwhile.
  auto path = _data_pdf_path(app, accounting::print_prefix(title, export_prefix), state);
  write_data_pdf_later(app, path, title, std::move(rows), [&app](const fs::path& p) { app.open_file(qs(p.string())); });
}

void print_data_pdf(App& app, const std::string& title, const ReportState& state, ReportRows rows,
                    const std::string& export_prefix) {
  auto path = _data_pdf_path(app, accounting::print_prefix(title, export_prefix), state);
  write_data_pdf_later(app, path, title, std::move(rows),
                       [&app](const fs::path& p) { app.print_file(qs(p.string())); });
}

std::optional<fs::path> ask_save_path(App& app, const QString& type_name, const QString& extension,
                                      const QString& proposed) {
  auto chosen = app.prompter().save_file_name("Save As", proposed, type_name + " (*" + extension + ")");
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  QString name = *chosen;
  // The comparison ignores case: "march.PDF" stays as it is, "march" becomes "march.pdf" and
  // "march.txt" becomes "march.txt.pdf".
  if (!name.endsWith(extension, Qt::CaseInsensitive)) name += extension;
  return fs::path(name.toStdString());
}

void export_data_pdf(App& app, const std::string& prefix, const std::string& title, const ReportState& state,
                     ReportRows rows) {
  // Only the file name is proposed; the folder part is dropped here.
  auto proposed = _data_pdf_path(app, prefix, state).filename().string();
  auto path = ask_save_path(app, "PDF Files", ".pdf", qs(proposed));
  if (!path) return;
  write_data_pdf_later(app, *path, title, std::move(rows), [&app](const fs::path&) {
    app.prompter().info("Export Complete", "The PDF has been saved successfully.");
  });
}

QHBoxLayout* add_button_row(App& app, int above) {
  app.content_layout()->addSpacing(above);
  auto* bar = new QWidget;
  bar->setObjectName("buttonBar");
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  app.content_layout()->addWidget(bar);
  return h;
}

namespace {

// Keeps the left group in the first grid cell and moves the right group between the end of that
// row and a row of its own, as the width changes.
class SplitButtonBar final : public QWidget {
 public:
  SplitButtonBar() : grid_(new QGridLayout(this)), left_(new QWidget), right_(new QWidget) {
    setObjectName("buttonBar");
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(6);
    for (auto* group : {left_, right_}) {
      auto* h = new QHBoxLayout(group);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(0);
    }
    grid_->addWidget(left_, 0, 0, Qt::AlignLeft);
    // The empty middle column takes the spare width, which keeps the groups at opposite ends.
    grid_->setColumnStretch(1, 1);
    place(false);
  }
  // The cast holds because the constructor gives both groups a QHBoxLayout; a change of layout
  // type there must be made here too.
  QHBoxLayout* left() const { return static_cast<QHBoxLayout*>(left_->layout()); }
  QHBoxLayout* right() const { return static_cast<QHBoxLayout*>(right_->layout()); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Compares the groups' size hints, not their present positions, so the answer for a given
    // width is the same in both arrangements and the bar cannot flip back and forth. Groups of 300
    // and 250 px share a row at 550 px and wrap at 549.
    bool wrap = left_->sizeHint().width() + right_->sizeHint().width() > e->size().width();
    if (wrap != wrapped_) place(wrap);
  }

 private:
  void place(bool wrap) {
    // Leaves the old cell before entering the new one; on the first call the group is in no cell
    // and this does nothing. When wrapped, it spans all three columns so that right alignment
    // means the right end of the bar.
    grid_->removeWidget(right_);
    if (wrap)
      grid_->addWidget(right_, 1, 0, 1, 3, Qt::AlignRight);
    else
      grid_->addWidget(right_, 0, 2, Qt::AlignRight);
    wrapped_ = wrap;
  }

  QGridLayout* grid_;
  QWidget* left_;
  QWidget* right_;
  bool wrapped_ = true;
};

}  // namespace

std::pair<QHBoxLayout*, QHBoxLayout*> add_split_button_row(App& app, int above) {
  app.content_layout()->addSpacing(above);
  auto* bar = new SplitButtonBar;
  app.content_layout()->addWidget(bar);
  return {bar->left(), bar->right()};
}

QPushButton* add_button(App& app, QHBoxLayout* row, const QString& label, std::function<void()> command, int margin) {
  auto* b = new ModernButton(label, nullptr, [&app, command = std::move(command)] { app.run_action(command); });
  // Neighbouring margins add up: two buttons with a margin of 6 stand 12 px apart.
  if (margin) row->addSpacing(margin);
  row->addWidget(b);
  if (margin) row->addSpacing(margin);
  return b;
}

// `state` and `rows` are called inside the handlers, so a press uses the period loaded last, not
// the one from when the buttons were made. The returned function does the same work as Direct
// Print but without run_action around it, which only the button adds.
std::function<void()> add_report_outputs(App& app, QHBoxLayout* row, const std::string& title,
                                         const std::string& export_prefix, std::function<ReportState()> state,
                                         std::function<ReportRows()> rows) {
  add_button(app, row, "Export PDF", [&app, title, export_prefix, state, rows] {
    export_data_pdf(app, export_prefix, title, state(), rows());
  });
  auto print = [&app, title, export_prefix, state, rows] {
    print_data_pdf(app, title, state(), rows(), export_prefix);
  };
  add_button(app, row, "Direct Print", print, 6);
  add_button(app, row, "Print Preview", [&app, title, export_prefix, state, rows] {
    preview_data_pdf(app, title, state(), rows(), export_prefix);
  });
  return print;
}

QWidget* add_rebuilt_area(App& app, const QString& name) {
  auto* area = new QWidget;
  area->setObjectName(name);
  auto* v = new QVBoxLayout(area);
  v->setContentsMargins(0, 0, 0, 0);
  // The stretch of 1 lets the area take the height left over by the fixed rows above it.
  app.content_layout()->addWidget(area, 1);
  return area;
}

namespace {

// A one-line summary that never widens the window: a plain label asks for the width of its
// whole text, so a balance line with a few added bank accounts would push the main window past
// the screen. Where the room runs out the line is cut with "…" and shown whole as a tooltip.
// A line that wraps asks for the height of the lines its items take at the width it is given.
class SummaryLine final : public QLabel {
 public:
  explicit SummaryLine(bool wraps) : wraps_(wraps) {}
  // Both hints report a width of 0, so the text never forces the layout wider, while the height
  // stays the label's own.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
  bool hasHeightForWidth() const override { return wraps_; }
  // Counts lines with the same lines_for that painting uses, so the height asked for matches what
  // is drawn. Two lines in a font 15 px high need 30 px plus the margins.
  int heightForWidth(int width) const override {
    QMargins m = contentsMargins();
    auto lines = static_cast<int>(lines_for(width - m.left() - m.right()).size());
    return std::max(lines, 1) * fontMetrics().height() + m.top() + m.bottom();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QRect room = contentsRect();
    auto lines = lines_for(room.width());
    // A single line gets the full height so that the label's vertical alignment applies; several
    // lines are stacked at the font's height.
    int line_height = lines.size() > 1 ? fontMetrics().height() : room.height();
    bool cut = lines.size() > 1 && static_cast<int>(lines.size()) * line_height > room.height();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    // Centres the block of lines. In 60 px, two lines of 15 px start 15 px down; in 20 px the min
    // makes the offset 0, so the first line stays visible and the overflow is at the bottom.
    int top = room.top() + (room.height() - std::min(room.height(), static_cast<int>(lines.size()) * line_height)) / 2;
    for (const auto& line : lines) {
      QString shown = fontMetrics().elidedText(line, Qt::ElideRight, room.width());
      cut = cut || shown != line;
      painter.drawText(QRect(room.left(), top, room.width(), line_height), static_cast<int>(alignment()), shown);
      top += line_height;
    }
    // A tooltip is read as markup when it looks like it; account names are shown as typed.
    setToolTip(cut ? Qt::convertFromPlainText(text(), Qt::WhiteSpacePre) : QString());
  }

 private:
  // The text as drawn in `width`: whole, or for a line that wraps, its items as many to a line
  // as fit, the items of the lines past the last one left on it.
  std::vector<QString> lines_for(int width) const {
    if (!wraps_) return {text()};
    static const QString GAP = "   ";
    const QStringList items = text().split(GAP);
    std::vector<QString> lines{items.value(0)};
    for (qsizetype i = 1; i < items.size(); ++i) {
      QString joined = lines.back() + GAP + items[i];
      // Fills each line until the next item would not fit. Once there are three lines the width no
      // longer counts: if no two of five items fit together, the third line gets items three to
      // five, and painting shortens it with an ellipsis.
      if (lines.size() < MAX_LINES && fontMetrics().horizontalAdvance(joined) > width)
        lines.push_back(items[i]);
      else
        lines.back() = joined;
    }
    return lines;
  }

  static constexpr size_t MAX_LINES = 3;
  bool wraps_;
};

}  // namespace

QLabel* add_summary_line(App&, QVBoxLayout* layout, int point_size, bool wraps) {
  auto* label = new SummaryLine(wraps);
  label->setObjectName("summaryLine");
  label->setFont(ui_font(point_size, true));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addSpacing(8);
  // Added without an alignment so that the label fills the row; with one, the layout would go by
  // its width hint of 0.
  layout->addWidget(label);
  layout->addSpacing(8);
  return label;
}

QString calculating_text() { return QString::fromUtf8("Calculating\xE2\x80\xA6"); }

void fill_summary_later(App& app, QLabel* line, const std::string& slot, std::function<QString(Database&)> compute) {
  // The normal palette is saved before muting, because the callback needs it to restore the colour
  // when the result arrives.
  QPalette normal = line->palette();
  QPalette muted = normal;
  muted.setColor(QPalette::WindowText, normal.color(QPalette::PlaceholderText));
  line->setPalette(muted);
  line->setText(calculating_text());
  // The label may be deleted while the query runs, as when a reload rebuilds the area. The
  // QPointer then turns null and the late result is dropped.
  QPointer<QLabel> guard(line);
  app.read_later(slot, std::move(compute), [guard, normal](QString text) {
    if (!guard) return;
    guard->setPalette(normal);
    guard->setText(text);
  });
}

}  // namespace kelvane::app
