/*
 * Draws amounts as rows, columns or a line, and lets the user point at, step through and pick a
 * label. The setters store the figures, refresh the accessible description and ask for a repaint.
 * Painting and hit testing both take their geometry from frame(), computed afresh from the current
 * size and figures, so what is drawn and what the pointer finds agree. Mouse and keyboard share
 * one hovered index, which shading, tooltips and the clicked signal build on. Until there are
 * figures worth drawing, a waiting or empty text takes the chart's place.
 */
#include "app/widgets/bar_chart.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "app/widgets/text.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// The table's colours of the theme: its border and grid, the muted text of an empty list, the
// headings' ink.
const QColor BORDER("#d4dee6");
const QColor GRID("#edf2f6");
const QColor AXIS("#9aaab5");
const QColor MUTED("#748a9a");
const QColor TICK_INK("#52616b");

constexpr int PAD = 8;

// The smallest step of 1, 2, 2.5 or 5 times a power of ten that cuts lo to hi into at most
// `most` parts, whole steps from a multiple of it.
double nice_step(double lo, double hi, int most) {
  // Needs hi above lo, since the logarithm of zero or less gives no usable step. For 0 to 870 in
  // at most 4 parts, raw is 217.5 and magnitude 100: steps of 100 and 200 need 9 and 5 parts, 250
  // needs 4 and is returned.
  const double raw = (hi - lo) / std::max(1, most);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The multiples go past 10 because rounding both ends outward can add a part. From -100 to 1500
  // in 2 parts, 1000 still needs 3, so 2000 is taken.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0, 20.0}) {
    const double step = m * magnitude;
    if (std::ceil(hi / step) - std::floor(lo / step) <= most) return step;
  }
  // With `most` at 2 or more the loop has already returned; frame() asks for 2 to 5.
  return 50 * magnitude;
}

QString money(double amount) { return qs(rs_text(amount)); }

}  // namespace

struct BarChart::Frame {
  QRectF plot;  // where the bars stand
  double lo = 0, hi = 1;
  std::vector<double> ticks;
  int label_width = 0;  // rows: the column of labels at the left
  int legend = 0;       // columns and line: the legend's height above the plot
  double slot = 0;      // the room of one label along the axis of the labels

  // Where a value lies along the value axis.
  double at(double v, bool rows) const {
    // In a range of 0 to 1000, 250 gives a quarter: a quarter of the width from the left for rows,
    // or a quarter of the height up from the bottom, as y grows downwards. It divides by the
    // range, so hi must differ from lo.
    double f = (v - lo) / (hi - lo);
    return rows ? plot.left() + f * plot.width() : plot.bottom() - f * plot.height();
  }
};

BarChart::BarChart(Shape shape, QWidget* parent) : QWidget(parent), shape_(shape) {
  // Without tracking, move events would arrive only while a button is held, and hovering would not
  // work.
  setMouseTracking(true);
  // Promises Qt that every pixel is painted here, so paintEvent has to fill the whole rectangle
  // before anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  describe();
}

void BarChart::set_waiting_text(const QString& text) {
  waiting_text_ = text;
  describe();
  update();
}

void BarChart::clear_figures(const QString& waiting) {
  labels_.clear();
  bars_.clear();
  line_.reset();
  figures_set_ = has_data_ = false;
  // The chosen index goes too, whereas set_figures keeps it when it still fits.
  hovered_ = chosen_ = -1;
  set_waiting_text(waiting);
}

void BarChart::set_empty_text(const QString& text) {
  empty_text_ = text;
  describe();
  update();
}

void BarChart::set_figures(QStringList labels, std::vector<ChartSeries> bars, std::optional<ChartSeries> line,
                           std::optional<bool> has_data) {
  labels_ = std::move(labels);
  bars_ = std::move(bars);
  line_ = std::move(line);
  figures_set_ = true;
  if (has_data) {
    // The caller's word decides, except that a chart without labels has no data whatever the
    // caller says.
    has_data_ = *has_data && !labels_.isEmpty();
  } else {
    // Without the caller's word, one non-zero value is enough, negative ones included; figures
    // that are all zero show the empty text.
    has_data_ = false;
    for (const auto& s : bars_)
      for (double v : s.values) has_data_ = has_data_ || v != 0;
    if (line_)
      for (double v : line_->values) has_data_ = has_data_ || v != 0;
  }
  hovered_ = -1;
  // A choice survives new figures while its index exists: index 5 stays with 12 labels and is
  // dropped with 5.
  if (chosen_ >= labels_.size()) chosen_ = -1;
  describe();
  // The preferred height of the rows shape depends on the number of labels, so the layout has to
  // ask again.
  updateGeometry();
  update();
}

void BarChart::set_clickable(bool clickable) {
  clickable_ = clickable;
  // Keys reach keyPressEvent only with focus, so a clickable chart accepts it by tab and by click.
  setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
  if (!clickable) unsetCursor();
}

void BarChart::set_chosen(int index) {
  // Any index outside the labels means no choice, and then no bar is dimmed.
  chosen_ = index >= 0 && index < labels_.size() ? index : -1;
  describe();
  update();
}

// An empty result is the signal to draw the figures; paintEvent and describe both rely on that.
QString BarChart::shown_text() const {
  if (!figures_set_) return waiting_text_;
  return has_data_ ? QString() : empty_text_;
}

QString BarChart::figures_text(int index) const {
  if (index < 0 || index >= labels_.size()) return {};
  QStringList lines{labels_[index]};
  auto add = [&lines, index](const ChartSeries& s) {
    // A series may be shorter than the labels; its missing values are left out rather than shown
    // as zero.
    if (static_cast<std::size_t>(index) >= s.values.size()) return;
    double v = s.values[static_cast<std::size_t>(index)];
    lines << (s.name.isEmpty() ? money(v) : s.name + ": " + money(v));
  };
  for (const auto& s : bars_) add(s);
  if (line_) add(*line_);
  return lines.join('\n');
}

void BarChart::describe() {
  QString text = shown_text();
  if (text.isEmpty()) {
    QStringList rows;
    for (int k = 0; k < labels_.size(); ++k) {
      // Relies on figures_text putting the label on the first line and one series on each line
      // after it.
      QStringList lines = figures_text(k).split('\n');
      rows << lines.first() + ": " + lines.mid(1).join(", ");
    }
    text = rows.join('\n');
  }
  setAccessibleDescription(text);
}

BarChart::Frame BarChart::frame() const {
  Frame f;
  const QFontMetrics fm(font());
  const bool rows = shape_ == Shape::rows;
  // Starting both ends at zero keeps zero on the axis, which the bars need as their base.
  double lo = 0, hi = 0;
  for (const auto& s : bars_)
    for (double v : s.values) lo = std::min(lo, v), hi = std::max(hi, v);
  if (line_)
    for (double v : line_->values) lo = std::min(lo, v), hi = std::max(hi, v);
  // With all values at zero the range becomes 0 to 1, so nice_step gets a positive span.
  if (hi - lo <= 0) hi = lo + 1;
  // Rows get about one part per 140 pixels, so a width of 480 allows 3, held between 2 and 5.
  const int most = shape_ == Shape::line ? 3 : rows ? std::clamp(width() / 140, 2, 5) : 4;
  const double step = nice_step(lo, hi, most);
  // Both ends move outward to whole steps: 0 to 870 with a step of 250 becomes 0 to 1000.
  f.lo = std::floor(lo / step) * step;
  f.hi = std::ceil(hi / step) * step;
  if (f.hi <= f.lo) f.hi = f.lo + step;
  // The extra half step keeps the last tick when repeated adding drifts slightly past the end.
  // Values near zero are set to exactly 0, because paintEvent finds the axis line with an equality
  // test.
  for (double t = f.lo; t <= f.hi + step / 2; t += step) f.ticks.push_back(std::abs(t) < step / 1e6 ? 0 : t);

  const int n = std::max<int>(1, static_cast<int>(labels_.size()));
  const int line_height = fm.height();
  if (rows) {
    for (const auto& l : labels_) f.label_width = std::max(f.label_width, fm.horizontalAdvance(l));
    // Long labels get at most two fifths of the width; paintEvent shortens what does not fit.
    f.label_width = std::min(f.label_width, width() * 2 / 5);
    // The amount written after the longest bar needs room at the right end.
    int amount_width = 0;
    for (const auto& s : bars_)
      for (double v : s.values) amount_width = std::max(amount_width, fm.horizontalAdvance(qs(money_text(v))));
    f.plot = QRectF(PAD + f.label_width + PAD, PAD, width() - f.label_width - 3 * PAD - amount_width - PAD,
                    height() - 2 * PAD - line_height - 4);
    // The cap stops a few rows from stretching: two rows in a plot 200 high take 30 each and leave
    // the rest empty.
    f.slot = std::min(f.plot.height() / n, 30.0);
  } else {
    int tick_width = 0;
    for (double t : f.ticks) tick_width = std::max(tick_width, fm.horizontalAdvance(qs(money_text(t))));
    const bool legend = bars_.size() > 1 || (line_ && !bars_.empty());
    f.legend = legend ? line_height + 6 : 0;
    // Half a line of text is kept free above the plot because the top figure is centred on its
    // grid line.
    const double top = PAD + f.legend + line_height / 2.0;
    f.plot =
        QRectF(PAD + tick_width + 6, top, width() - tick_width - 6 - 2 * PAD, height() - top - PAD - line_height - 4);
    f.slot = f.plot.width() / n;
  }
  return f;
}

int BarChart::index_at(const QPoint& pos) const {
  if (!has_data_ || labels_.isEmpty()) return -1;
  Frame f = frame();
  int k = -1;
  if (shape_ == Shape::rows) {
    // A position above the plot must be refused here: the cast below rounds towards zero, so a
    // slight negative offset would count as row 0. The label column is part of the row and can be
    // pointed at too.
    if (pos.y() < f.plot.top() || pos.x() < PAD || pos.x() > width() - PAD) return -1;
    k = static_cast<int>((pos.y() - f.plot.top()) / f.slot);
  } else {
    if (pos.x() < f.plot.left() || pos.x() >= f.plot.right() || pos.y() < PAD || pos.y() > height() - PAD) return -1;
    k = static_cast<int>((pos.x() - f.plot.left()) / f.slot);
  }
  // Also rejects the empty space below the last row, which exists when the row height is capped.
  return k >= 0 && k < labels_.size() ? k : -1;
}

QPoint BarChart::centre_of(int index) const {
  Frame f = frame();
  if (shape_ == Shape::rows)
    return QPoint(static_cast<int>(f.plot.left() + 4), static_cast<int>(f.plot.top() + (index + 0.5) * f.slot));
  return QPoint(static_cast<int>(f.plot.left() + (index + 0.5) * f.slot), static_cast<int>(f.plot.center().y()));
}

QSize BarChart::sizeHint() const {
  const int line = QFontMetrics(font()).height();
  if (shape_ == Shape::line) return {400, 4 * line + 2 * PAD};
  if (shape_ == Shape::rows) return {480, 2 * PAD + line + 4 + 26 * std::max<int>(3, static_cast<int>(labels_.size()))};
  return {480, 14 * line};
}

QSize BarChart::minimumSizeHint() const {
  const int line = QFontMetrics(font()).height();
  return {160, shape_ == Shape::line ? 3 * line + 2 * PAD : 6 * line};
}

void BarChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Base));
  p.setPen(BORDER);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const QString text = shown_text();
  if (!text.isEmpty() || labels_.isEmpty()) {
    p.setPen(MUTED);
    p.drawText(rect().adjusted(12, 10, -12, -10), Qt::AlignCenter | Qt::TextWordWrap, text);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  const Frame f = frame();
  const QFontMetrics fm(font());
  const bool rows = shape_ == Shape::rows;
  const int n = static_cast<int>(labels_.size());

  // The value axis: its grid and figures, a figure only where it does not touch the one below.
  double last_figure = 1e9;
  // Ticks run from low to high, so in upright charts each one lies above the last. The large
  // starting value lets the lowest figure through; the gap to the last written figure decides on
  // the others, and a skipped one still has its grid line.
  for (double t : f.ticks) {
    const double at = f.at(t, rows);
    const QString tick = qs(money_text(t));
    p.setPen(QPen(t == 0 ? AXIS : GRID, 1));
    if (rows) {
      p.drawLine(QPointF(at, f.plot.top()), QPointF(at, f.plot.top() + n * f.slot));
      p.setPen(TICK_INK);
      const int w = fm.horizontalAdvance(tick);
      p.drawText(QPointF(at - w / 2.0, f.plot.top() + n * f.slot + fm.ascent() + 4), tick);
    } else {
      p.drawLine(QPointF(f.plot.left(), at), QPointF(f.plot.right(), at));
      if (last_figure - at < fm.height()) continue;
      last_figure = at;
      p.setPen(TICK_INK);
      p.drawText(QRectF(PAD, at - fm.height() / 2.0, f.plot.left() - PAD - 6, fm.height()),
                 Qt::AlignRight | Qt::AlignVCenter, tick);
    }
  }

  // Hovering wins over dimming, so a bar that is not the chosen one still darkens at full strength
  // under the pointer.
  auto shade = [this](QColor c, int k) {
    if (k == hovered_) return c.darker(115);
    if (chosen_ >= 0 && k != chosen_) c.setAlpha(90);
    return c;
  };

  // The bars of each label, side by side.
  const double zero = f.at(0, rows);
  const auto series = static_cast<double>(std::max<std::size_t>(1, bars_.size()));
  for (int k = 0; k < n; ++k) {
    const double start = (rows ? f.plot.top() : f.plot.left()) + k * f.slot;
    // With a slot of 50 and two series, 36 is shared out as 18 each, leaving 7 free on both sides;
    // the second bar starts 25 into the slot.
    const double inner = f.slot * (rows ? 0.7 : 0.72);
    const double thickness = inner / series;
    for (std::size_t s = 0; s < bars_.size(); ++s) {
      if (static_cast<std::size_t>(k) >= bars_[s].values.size()) continue;
      const double v = f.at(bars_[s].values[static_cast<std::size_t>(k)], rows);
      const double across = start + (f.slot - inner) / 2 + static_cast<double>(s) * thickness;
      // Ordering the two ends keeps the rectangle's size from going negative when a value lies
      // below zero.
      QRectF bar = rows ? QRectF(QPointF(std::min(zero, v), across), QPointF(std::max(zero, v), across + thickness))
                        : QRectF(QPointF(across, std::min(zero, v)), QPointF(across + thickness, std::max(zero, v)));
      p.fillRect(bar, shade(bars_[s].colour, k));
    }
    // The label: at the left of its row, or under its column when there is room for it.
    p.setPen(palette().color(QPalette::WindowText));
    if (rows) {
      const QString shown = fm.elidedText(labels_[k], Qt::ElideRight, f.label_width);
      p.drawText(QRectF(PAD, start, f.label_width, f.slot), Qt::AlignRight | Qt::AlignVCenter, shown);
      if (!bars_.empty() && static_cast<std::size_t>(k) < bars_[0].values.size()) {
        const double v = bars_[0].values[static_cast<std::size_t>(k)];
        p.setPen(TICK_INK);
        // Starts right of the bar or of the zero line, whichever is further, so the amount of a
        // negative value is not written over its bar. Only the first series gets an amount.
        p.drawText(QRectF(std::max(zero, f.at(v, true)) + 4, start, width(), f.slot), Qt::AlignLeft | Qt::AlignVCenter,
                   qs(money_text(v)));
      }
    }
  }
  if (!rows) {
    int widest = 0;
    for (const auto& l : labels_) widest = std::max(widest, fm.horizontalAdvance(l));
    // A widest label of 60 in slots of 25 gives 68 / 25, rounded up to 3. Of 12 labels, 0, 3 and 6
    // are then drawn, 9 is left out as too near the end, and 11 closes the axis.
    const int every = std::max(1, static_cast<int>(std::ceil((widest + 8) / std::max(1.0, f.slot))));
    p.setPen(palette().color(QPalette::WindowText));
    for (int k = 0; k < n; ++k) {
      // Every label when they fit; otherwise every few, the last always, none too near it.
      if (k != n - 1 && (k % every != 0 || n - 1 - k < every)) continue;
      const double centre = f.plot.left() + (k + 0.5) * f.slot;
      const int w = fm.horizontalAdvance(labels_[k]);
      const double x = std::clamp(centre - w / 2.0, 2.0, static_cast<double>(width() - w - 2));
      p.drawText(QPointF(x, f.plot.bottom() + fm.ascent() + 4), labels_[k]);
    }
  }

  // The line over the groups.
  if (line_ && !rows) {
    QPainterPath path;
    std::vector<QPointF> points;
    // Stops at the shorter of labels and values, so a line with fewer values ends early.
    for (int k = 0; k < n && static_cast<std::size_t>(k) < line_->values.size(); ++k)
      points.emplace_back(f.plot.left() + (k + 0.5) * f.slot, f.at(line_->values[static_cast<std::size_t>(k)], false));
    for (std::size_t k = 0; k < points.size(); ++k) k == 0 ? path.moveTo(points[k]) : path.lineTo(points[k]);
    p.setPen(QPen(line_->colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setBrush(line_->colour);
    const double r = shape_ == Shape::line ? 2.0 : 3.0;
    for (std::size_t k = 0; k < points.size(); ++k)
      p.drawEllipse(points[k], static_cast<int>(k) == hovered_ ? r + 2 : r,
                    static_cast<int>(k) == hovered_ ? r + 2 : r);
  }

  // The legend: a square of each colour and its name.
  if (f.legend > 0) {
    // Each entry moves x past its square and its name, so the next begins where this one ended.
    // There is no wrapping to a second line.
    double x = f.plot.left();
    const double y = PAD;
    auto entry = [&](const ChartSeries& s, bool is_line) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.colour);
      if (is_line)
        p.fillRect(QRectF(x, y + fm.height() / 2.0 - 1, 12, 3), s.colour);
      else
        p.fillRect(QRectF(x, y + fm.height() / 2.0 - 5, 10, 10), s.colour);
      x += 16;
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(QPointF(x, y + fm.ascent()), s.name);
      x += fm.horizontalAdvance(s.name) + 18;
    };
    for (const auto& s : bars_) entry(s, false);
    if (line_) entry(*line_, true);
  }
}

bool BarChart::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const int k = index_at(help->pos());
    if (k < 0) {
      QToolTip::hideText();
      e->ignore();
    } else {
      QToolTip::showText(help->globalPos(), figures_text(k), this);
    }
    return true;
  }
  return QWidget::event(e);
}

void BarChart::mouseMoveEvent(QMouseEvent* e) {
  const int k = index_at(e->position().toPoint());
  // Repaints only when the pointer reaches another label, not on every movement.
  if (k != hovered_) {
    hovered_ = k;
    if (clickable_) k >= 0 ? setCursor(Qt::PointingHandCursor) : unsetCursor();
    update();
  }
  QWidget::mouseMoveEvent(e);
}

void BarChart::mouseReleaseEvent(QMouseEvent* e) {
  if (clickable_ && e->button() == Qt::LeftButton) {
    const int k = index_at(e->position().toPoint());
    // The base handler still runs on this chart after the signal, so a connected slot must not
    // delete it on the spot.
    if (k >= 0) emit bar_clicked(k);
  }
  QWidget::mouseReleaseEvent(e);
}

void BarChart::leaveEvent(QEvent* e) {
  if (hovered_ >= 0) {
    hovered_ = -1;
    update();
  }
  QWidget::leaveEvent(e);
}

void BarChart::keyPressEvent(QKeyEvent* e) {
  const int n = static_cast<int>(labels_.size());
  // Keys the chart has no use for go to the base class, which lets a parent widget handle them.
  if (!clickable_ || !has_data_ || n == 0) return QWidget::keyPressEvent(e);
  const bool back = e->key() == Qt::Key_Left || e->key() == Qt::Key_Up;
  const bool on = e->key() == Qt::Key_Right || e->key() == Qt::Key_Down;
  if (back || on) {
    // With nothing hovered, a forward key starts at the first label and a back key at the last.
    // After that it moves by one and stops at the ends: with 5 labels, going on from index 4 stays
    // at 4.
    hovered_ = hovered_ < 0 ? (back ? n - 1 : 0) : std::clamp(hovered_ + (back ? -1 : 1), 0, n - 1);
    QToolTip::showText(mapToGlobal(centre_of(hovered_)), figures_text(hovered_), this);
    update();
  } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && hovered_ >= 0) {
    emit bar_clicked(hovered_);
  } else {
    QWidget::keyPressEvent(e);
  }
}

}  // namespace kelvane::app
