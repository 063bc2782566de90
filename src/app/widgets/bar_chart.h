#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

namespace kelvane::app {

// The colours the charts draw in: the Profit & Loss cards' (revenue, expenses, net) and the
// theme's blue, so that a figure has the same colour in a card and in a chart.
inline QColor income_colour() { return QColor("#1b7f4b"); }
inline QColor spending_colour() { return QColor("#b23a48"); }
inline QColor net_colour() { return QColor("#173f5f"); }
inline QColor owed_colour() { return QColor("#1769aa"); }

// One row of figures the chart draws: a bar (or a point of the line) per label.
struct ChartSeries {
  QString name;
  QColor colour;
  std::vector<double> values;
};

// The program's own chart, painted with QPainter: bars side by side per label with an optional
// line over them, horizontal bars, or a line alone (a small trend). Its labels go through Qt's
// text like every other text of the window, so names typed in any script show as they print.
// Until it has figures it says what it waits for; with figures that hold nothing it says so
// instead of drawing an empty frame.
//
// What it shows is also readable without looking at it: its accessible description lists every
// label with its figures, and the accessors below give the series as they were set.
class BarChart final : public QWidget {
  Q_OBJECT
 public:
  enum class Shape { columns, rows, line };
  explicit BarChart(Shape shape, QWidget* parent = nullptr);

  // The text shown while no figures have been set (the reading thread still computes them).
  void set_waiting_text(const QString& text);
  // Drops the figures: the chart shows `waiting` until the next ones are set.
  void clear_figures(const QString& waiting);
  // The text shown when the figures set hold nothing.
  void set_empty_text(const QString& text);
  // Replaces the figures: one label per bar group, each series one value per label. `line`, when
  // given, is drawn over the groups (for a line chart it is the whole chart). `has_data` false
  // shows the empty text; by default the chart is empty when every value is 0.
  void set_figures(QStringList labels, std::vector<ChartSeries> bars, std::optional<ChartSeries> line = std::nullopt,
                   std::optional<bool> has_data = std::nullopt);
  // Bars that can be clicked show a pointing hand and send `bar_clicked` with the label's index;
  // from the keyboard, the arrows move between the bars and Enter or Space clicks the one marked.
  void set_clickable(bool clickable);
  // The label whose bars are drawn as chosen (the others paler); -1 for none.
  void set_chosen(int index);

  const QStringList& labels() const { return labels_; }
  const std::vector<ChartSeries>& bars() const { return bars_; }
  const std::optional<ChartSeries>& line() const { return line_; }
  bool has_figures() const { return figures_set_; }
  bool shows_empty() const { return figures_set_ && !has_data_; }
  // What the chart shows in place of figures now: the waiting or the empty text, or nothing.
  QString shown_text() const;
  int chosen() const { return chosen_; }
  // The label under a point of the widget, or -1.
  int index_at(const QPoint& pos) const;
  // The exact figures of a label, as hovering over it shows them.
  QString figures_text(int index) const;
  // The centre of a label's first bar (or its point of the line), for clicks in tests.
  QPoint centre_of(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void bar_clicked(int index);

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Frame;
  Frame frame() const;
  void describe();

  Shape shape_;
  QString waiting_text_, empty_text_;
  QStringList labels_;
  std::vector<ChartSeries> bars_;
  std::optional<ChartSeries> line_;
  bool figures_set_ = false, has_data_ = false, clickable_ = false;
  int chosen_ = -1, hovered_ = -1;
};

}  // namespace kelvane::app
