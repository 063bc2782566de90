#include "app/widgets/record_table.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <numeric>

namespace kelvane::app {

namespace {

// How long after a list is shown its count begins: its first rows are painted by then.
constexpr int COUNT_AFTER_MS = 100;

}  // namespace

RecordModel::RecordModel(QStringList keys, QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), keys_(std::move(keys)), headings_(std::move(headings)) {}

// With a known total the view is told the full length, so its scroll bar covers the whole list
// although only a window of it is in memory.
int RecordModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return total_ >= 0 ? static_cast<int>(total_) : static_cast<int>(rows_.size());
}

// The reference points into rows_ or to a shared empty row. Use it before asking for another row,
// since that may read a page and move or drop the held ones. With first_ at 200, row 250 is found
// at index 50; a row that couldn't be read comes back empty.
const RecordRow& RecordModel::row(int r) const {
  static const RecordRow none;
  if (total_ < 0) return r >= 0 && r < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(r)] : none;
  hold(r);
  std::int64_t at = r - first_;
  return at >= 0 && at < static_cast<std::int64_t>(rows_.size()) ? rows_[static_cast<size_t>(at)] : none;
}

void RecordModel::hold(int r) const {
  if (total_ < 0 || r < 0 || r >= total_) return;
  const std::int64_t n = static_cast<std::int64_t>(rows_.size());
  if (r >= first_ && r < first_ + n) return;
  // Called while the view paints: a read that fails (the data being replaced by a restore)
  // leaves the rows unshown instead of ending the program; the screen is rebuilt afterwards.
  try {
    read_around(r);
  } catch (const std::exception&) {
  }
}

void RecordModel::read_around(int r) const {
  const std::int64_t n = static_cast<std::int64_t>(rows_.size());
  // Enough pages for a tall window and some scrolling either way; older ones are let go.
  const std::int64_t keep = 5 * static_cast<std::int64_t>(page_size_);
  // The positions of the rows read now, announced once they are in the window.
  std::int64_t from = 0, count = 0;
  // A pager with a count reads by position only.
  auto after = [this](const RecordRow* row, std::int64_t at) {
    return source_.after ? source_.after(row, page_size_) : source_.from_position(at, page_size_);
  };
  auto before = [this](const RecordRow* row, std::int64_t end) {
    if (source_.before) return source_.before(row, page_size_);
    std::int64_t start = std::max<std::int64_t>(0, end - page_size_);
    return source_.from_position(start, static_cast<int>(end - start));
  };
  if (n > 0 && r >= first_ + n && r < first_ + n + page_size_) {
    auto more = after(&rows_.back(), first_ + n);
    count = static_cast<std::int64_t>(more.size());
    for (auto& m : more) rows_.push_back(std::move(m));
    if (static_cast<std::int64_t>(rows_.size()) > keep) {
      auto drop = static_cast<std::int64_t>(rows_.size()) - keep;
      rows_.erase(rows_.begin(), rows_.begin() + drop);
      first_ += drop;
    }
    from = first_ + static_cast<std::int64_t>(rows_.size()) - count;
  } else if (n > 0 && r < first_ && r >= first_ - page_size_) {
    auto more = before(&rows_.front(), first_);
    count = static_cast<std::int64_t>(more.size());
    first_ -= count;
    from = first_;
    rows_.insert(rows_.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    if (static_cast<std::int64_t>(rows_.size()) > keep) rows_.resize(static_cast<size_t>(keep));
  } else {
    if (r < page_size_) {
      rows_ = after(nullptr, 0);
      first_ = 0;
    } else if (r >= total_ - page_size_) {
      rows_ = before(nullptr, total_);
      first_ = total_ - static_cast<std::int64_t>(rows_.size());
    } else {
      std::int64_t start = std::max<std::int64_t>(0, r - page_size_ / 2);
      rows_ = source_.from_position(start, page_size_);
      first_ = start;
    }
    from = first_;
    count = static_cast<std::int64_t>(rows_.size());
  }
  if (count > 0) emit rows_read(static_cast<int>(from), static_cast<int>(from + count - 1));
}
int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : keys_.size(); }

// Painting calls this for each visible cell, and with a counted source row() may read a page on
// the way. A row with fewer cells than there are columns shows blanks at the end.
QVariant RecordModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const RecordRow& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return index.column() < r.cells.size() ? r.cells[index.column()] : QString();
    case Qt::BackgroundRole:
      if (r.background) return *r.background;
      return {};
    case Qt::ForegroundRole:
      if (r.foreground) return *r.foreground;
      return {};
    case Qt::TextAlignmentRole: return int(Qt::AlignLeft | Qt::AlignVCenter);
    // Gives the record's id whichever column is asked for.
    case Qt::UserRole: return QVariant::fromValue<qlonglong>(r.id);
    default: return {};
  }
}

QVariant RecordModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o == Qt::Horizontal && role == Qt::DisplayRole && section < headings_.size()) return headings_[section];
  if (o == Qt::Horizontal && role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

// With a known total exhausted_ is set, so the view doesn't ask for more and rows arrive through
// hold() instead.
bool RecordModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !exhausted_; }

void RecordModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || exhausted_ || (!pager_ && !source_.after)) return;
  std::vector<RecordRow> page;
  // The view asks for more while it scrolls, inside Qt's event loop: a read that fails (the data
  // being replaced by a restore, a damaged file) ends the list where it is instead of the program.
  try {
    // A pager is asked by position and a keyed source by the last row held. With 200 rows and
    // pages of 100, the pager gets (200, 100).
    page = pager_ ? pager_(static_cast<std::int64_t>(rows_.size()), page_size_)
                  : source_.after(rows_.empty() ? nullptr : &rows_.back(), page_size_);
  } catch (const std::exception&) {
    exhausted_ = true;
    return;
  }
  // A short page marks the end. A list of exactly 200 rows with pages of 100 takes a third, empty
  // read to find that out.
  if (static_cast<int>(page.size()) < page_size_) exhausted_ = true;
  if (!page.empty()) add_rows(std::move(page));
}

// Qt requires the begin and end calls around the change. The new row's number comes from
// rows_.size(), which is the list's length only while total_ is negative.
void RecordModel::add_row(RecordRow row) {
  int n = static_cast<int>(rows_.size());
  beginInsertRows({}, n, n);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void RecordModel::add_rows(std::vector<RecordRow> rows) {
  // An empty range can't be announced, since its last row would come before its first.
  if (rows.empty()) return;
  int n = static_cast<int>(rows_.size());
  beginInsertRows({}, n, n + static_cast<int>(rows.size()) - 1);
  for (auto& r : rows) rows_.push_back(std::move(r));
  endInsertRows();
}

void RecordModel::clear_rows() {
  stop_counting();
  beginResetModel();
  rows_.clear();
  first_ = 0;
  pager_ = {};
  source_ = {};
  total_ = -1;
  exhausted_ = true;
  endResetModel();
}

void RecordModel::set_pager(RowPager pager, int page_size, std::function<std::int64_t()> count) {
  if (count) {
    KeyedRows source;
    source.count = std::move(count);
    source.from_position = [pager = std::move(pager)](std::int64_t first, int limit) { return pager(first, limit); };
    set_source(std::move(source), page_size);
    return;
  }
  stop_counting();
  beginResetModel();
  rows_.clear();
  first_ = 0;
  source_ = {};
  total_ = -1;
  pager_ = std::move(pager);
  page_size_ = page_size;
  exhausted_ = false;
  endResetModel();
  fetchMore({});
}

void RecordModel::set_source(KeyedRows source, int page_size) {
  stop_counting();
  beginResetModel();
  rows_.clear();
  first_ = 0;
  pager_ = {};
  source_ = std::move(source);
  page_size_ = page_size;
  total_ = source_.count ? std::max<std::int64_t>(0, source_.count()) : -1;
  exhausted_ = total_ >= 0;
  endResetModel();
  if (total_ < 0)
    fetchMore({});
  else
    hold(0);
  // A list read on by key counts itself once the screen is up (its first rows painted), a slice
  // at a time; one whose first page is all it has needs no count.
  if (total_ < 0 && source_.count_slice && !exhausted_) {
    counting_ = true;
    count_key_ = counted_ = 0;
    count_span_ = 2000;
    const std::uint64_t generation = generation_;
    QTimer::singleShot(COUNT_AFTER_MS, this, [this, generation] { count_on(generation); });
  }
}

// Turns a list read forward so far into a counted one without losing the rows held. It needs
// `before` and `from_position`, because from now on the window can move anywhere.
void RecordModel::learn_count(std::int64_t count) {
  // Read on by key so far: the rows held are the first rows of the list.
  if (total_ >= 0 || !source_.before || !source_.from_position) return;
  const auto held = static_cast<std::int64_t>(rows_.size());
  // The count may lag behind what was read: 180 with 200 rows held becomes 200. With 100 held and
  // a count of 1000, rows 100 to 999 are announced, though none of them is read here.
  count = std::max(count, held);
  if (count > held) beginInsertRows({}, static_cast<int>(held), static_cast<int>(count - 1));
  first_ = 0;
  total_ = count;
  exhausted_ = true;
  if (count > held) endInsertRows();
}

bool RecordModel::learn_count_for_end() {
  if (total_ >= 0) return true;
  if (end_counting_) return false;
  // A count that fails (the data being replaced) leaves the list reading on as before.
  try {
    if (source_.count_at_end) {
      // What the slices have counted so far stands; only the rest is counted.
      const std::int64_t counted = counting_ ? counted_ : 0, from = counting_ ? count_key_ : 0;
      const bool had_slices = static_cast<bool>(source_.count_slice);
      stop_counting();
      end_counting_ = true;
      const std::uint64_t generation = generation_;
      QPointer<RecordModel> self(this);
      source_.count_at_end(from, [self, generation, counted, from, had_slices](std::optional<std::int64_t> rest) {
        if (!self || generation != self->generation_) return;  // another list by now
        self->end_counting_ = false;
        if (!rest) {
          // The slices take up again where they were, and may yet count the list.
          if (had_slices) {
            self->counting_ = true;
            self->counted_ = counted;
            self->count_key_ = from;
            QTimer::singleShot(0, self, [self, generation] {
              if (self) self->count_on(generation);
            });
          }
          return;
        }
        self->learn_count(counted + *rest);
        emit self->counted_for_end();
      });
    } else if (counting_) {
      stop_counting();
      while (count_key_ != 0) {
        auto [rows, next] = source_.count_slice(count_key_, count_span_);
        counted_ += rows;
        count_key_ = next;
      }
      learn_count(counted_);
    }
  } catch (const std::exception&) {
    end_counting_ = false;
  }
  return total_ >= 0;
}

void RecordModel::stop_counting() {
  counting_ = false;
  end_counting_ = false;
  ++generation_;
}

void RecordModel::count_on(std::uint64_t generation) {
  if (generation != generation_ || !counting_ || total_ >= 0) return;
  QElapsedTimer took;
  took.start();
  try {
    auto [rows, next] = source_.count_slice(count_key_, count_span_);
    counted_ += rows;
    count_key_ = next;
  } catch (const std::exception&) {
    stop_counting();  // the list reads on as it scrolls, as without a count
    return;
  }
  // Slices of about 10 to 20 ms: the window answers between them, and the count gets on.
  if (took.elapsed() < 8)
    count_span_ *= 2;
  else if (took.elapsed() > 20)
    count_span_ = std::max<std::int64_t>(50, count_span_ / 2);
  if (count_key_ == 0) {
    stop_counting();
    learn_count(counted_);
    return;
  }
  QTimer::singleShot(0, this, [this, generation] { count_on(generation); });
}

// Searches only the rows in memory, so -1 can also mean that the record lies outside the window.
// Index 3 in a window starting at 200 gives row 203.
int RecordModel::row_of_id(std::int64_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(first_ + static_cast<std::int64_t>(i));
  return -1;
}

// Ends when exhausted_ is set, by a short page or by a failed read. With a counted source nothing
// is read.
void RecordModel::fetch_all() {
  while (canFetchMore({})) fetchMore({});
}

// The keys listed here mark the columns that may be cut short with an ellipsis when space is
// tight; other columns keep their full width. The match is exact, including case.
bool elides_text(const QString& key) {
  static const QStringList TEXT_KEYS = {"name",      "patient", "tests",    "test",     "description",
                                        "item",      "doctor",  "category", "supplier", "label",
                                        "reference", "notes",   "address",  "email",    "particulars"};
  return TEXT_KEYS.contains(key);
}

RecordTable::RecordTable(QStringList keys, QStringList headings, QWidget* parent)
    : QTableView(parent), model_(new RecordModel(keys, std::move(headings), this)) {
  for (const auto& k : keys) elides_.push_back(elides_text(k));
  text_needs_.assign(elides_.size(), 0);
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(false);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(30);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(55);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& idx) {
    if (idx.isValid()) emit row_activated(model_->row(idx.row()).id, idx.row());
  });
  // The widths follow the pages read, each measured once as it comes in, however the model
  // comes by it: a reload costs one page of measuring at any length of the list.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& under, int first, int last) {
    if (under.isValid()) return;
    measure_held(first, last);
    fit_columns();
  });
  connect(model_, &RecordModel::rows_read, this, [this](int first, int last) {
    // Rows read while the view paints are fitted after the paint, not inside it.
    if (measure_held(first, last)) painting_ ? fit_later() : fit_columns();
  });
  connect(model_, &RecordModel::counted_for_end, this, [this] {
    if (!end_wanted_ || model_->rowCount() == 0) return;
    end_wanted_ = false;
    const QModelIndex last = model_->index(model_->rowCount() - 1, std::max(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(last);
  });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { end_wanted_ = false; });
  auto remeasure = [this] {
    measure_all();
    fit_columns();
  };
  connect(model_, &QAbstractItemModel::modelReset, this, remeasure);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, remeasure);
  connect(model_, &QAbstractItemModel::dataChanged, this, remeasure);
  connect(model_, &QAbstractItemModel::layoutChanged, this, remeasure);
}

int RecordTable::text_width(const QString& text) const {
  // The item's text is drawn inside a margin on either side (the style's focus-frame margin
  // plus one); one pixel more keeps a rounding of the text layout from eliding it.
  int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // With a style margin of 2, `margin` is 3 and a text of 100 pixels needs 107.
  return fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

namespace {

// Text the table's own font draws, without falling back on another face whose letters may be
// wider than its widest.
bool plain_latin(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x250; });
}

}  // namespace

bool RecordTable::measure_held(int first, int last) {
  // Only rows the model already holds: measuring never reads a row (a list that learns its
  // length announces a million rows it does not hold).
  const int columns = std::min(static_cast<int>(text_needs_.size()), model_->columnCount());
  const std::int64_t lo = std::max<std::int64_t>(first, model_->first_held());
  const std::int64_t hi = std::min<std::int64_t>(last, model_->first_held() + model_->rows_held() - 1);
  const QFontMetrics metrics = fontMetrics();
  // No character is wider than this: a text that cannot be wider than the column's need so far
  // is not shaped at all, which is most of the cells of a page.
  const int widest_char = std::max(1, metrics.maxWidth());
  const int margin = text_width(QString());
  bool grew = false;
  for (std::int64_t r = lo; r <= hi; ++r) {
    const RecordRow* row = model_->held_row(r);
    if (!row) continue;
    for (int c = 0; c < columns && c < row->cells.size(); ++c) {
      const QString& text = row->cells[c];
      int& need = text_needs_[static_cast<size_t>(c)];
      if (text.isEmpty() || (plain_latin(text) && margin + static_cast<int>(text.size()) * widest_char <= need))
        continue;
      int w = text_width(text);
      if (w > need) {
        need = w;
        grew = true;
      }
    }
  }
  return grew;
}

void RecordTable::measure_all() {
  std::fill(text_needs_.begin(), text_needs_.end(), 0);
  measure_held(0, model_->rowCount() - 1);
}

void RecordTable::fit_later() {
  if (fit_pending_) return;
  fit_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        fit_pending_ = false;
        fit_columns();
      },
      Qt::QueuedConnection);
}

// Until widths are set here, fit_columns leaves the columns alone.
void RecordTable::set_column_widths(std::vector<int> widths) {
  base_widths_ = std::move(widths);
  fit_columns();
}

void RecordTable::set_empty_text(const QString& text) {
  empty_text_ = text;
  viewport()->update();
}

void RecordTable::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  fit_columns();
}

void RecordTable::paintEvent(QPaintEvent* e) {
  painting_ = true;
  QTableView::paintEvent(e);
  painting_ = false;
  if (model_->rowCount() > 0 || empty_text_.isEmpty()) return;
  QPainter p(viewport());
  p.setPen(QColor("#748a9a"));
  p.setFont(font());
  p.drawText(viewport()->rect().adjusted(12, 10, -12, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             empty_text_);
}

namespace {

// Widens the columns of `which` towards `target`, in equal steps, until `spare` is used up or
// each has reached its target.
void grow_towards(std::vector<int>& widths, const std::vector<int>& target, const std::vector<bool>& which,
                  int& spare) {
  // Widths 100 and 100 with targets 110 and 200 and 60 to spare: the share is 30, so the first
  // takes 10 and the second 30; the next round gives the second the last 20, ending at 110 and
  // 150.
  for (;;) {
    std::vector<size_t> open;
    for (size_t c = 0; c < widths.size(); ++c)
      if (which[c] && widths[c] < target[c]) open.push_back(c);
    if (open.empty() || spare <= 0) return;
    // At least one pixel, or a spare of 2 among three columns would give a share of 0 and the loop
    // would not end.
    int share = std::max(1, spare / static_cast<int>(open.size()));
    for (size_t c : open) {
      int add = std::min({share, target[c] - widths[c], spare});
      widths[c] += add;
      spare -= add;
      if (spare == 0) return;
    }
  }
}

}  // namespace

// Works with three widths per column, none smaller than the one before: floor, the least it may
// have; need, its heading and widest measured text in full; and base, which also covers the width
// set by the screen. A name column with heading 70, text 240 and base width 160 gets floor 90,
// need 240 and base 240.
void RecordTable::fit_columns() {
  if (base_widths_.empty()) return;
  int n = std::min(static_cast<int>(base_widths_.size()), model_->columnCount());
  if (n == 0) return;
  auto count = static_cast<size_t>(n);
  std::vector<int> need(count), floor(count), base(count);
  std::vector<bool> names(count), all(count, true);
  for (size_t c = 0; c < count; ++c) {
    int heading = std::max(55, horizontalHeader()->sectionSizeHint(static_cast<int>(c)));
    need[c] = std::max(heading, c < text_needs_.size() ? text_needs_[c] : 0);
    names[c] = c < elides_.size() && elides_[c];
    // A name column keeps its heading and room for a few letters before it elides.
    floor[c] = names[c] ? std::min(need[c], std::max(heading, 90)) : need[c];
    base[c] = std::max(base_widths_[c], need[c]);
  }
  std::vector<int> widths = floor;
  // When this is zero or negative the columns stay at their floors, and the table scrolls sideways
  // if they don't fit.
  int spare = viewport()->width() - std::accumulate(floor.begin(), floor.end(), 0);
  if (spare > 0) {
    grow_towards(widths, need, names, spare);  // names and descriptions whole where there is room
    grow_towards(widths, base, all, spare);    // then the widths the screen asked for
    // The remainder goes to the first columns one pixel each, so the viewport is filled exactly: 7
    // pixels over three columns become 3, 2 and 2.
    for (size_t c = 0; c < count; ++c)         // and the rest shared evenly
      widths[c] += spare / n + (static_cast<int>(c) < spare % n ? 1 : 0);
  }
  for (int c = 0; c < n; ++c)
    if (columnWidth(c) != widths[static_cast<size_t>(c)]) setColumnWidth(c, widths[static_cast<size_t>(c)]);
}

QModelIndex RecordTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Ctrl+End goes to the true last row, not to the last row read so far. While the list counts
  // what it has left, the cursor stays where it is and goes there once the count is in.
  end_wanted_ = false;
  if (action == MoveEnd && !model_->learn_count_for_end() && model_->counting_for_end()) {
    end_wanted_ = true;
    return currentIndex();
  }
  return QTableView::moveCursor(action, modifiers);
}

// Gives an empty string for an unknown key, a row out of range or a row with too few cells.
QString RecordTable::cell(int row, const QString& key) const {
  int c = model_->column_of(key);
  if (c < 0) return {};
  const auto& cells = model_->row(row).cells;
  return c < cells.size() ? cells[c] : QString();
}

std::vector<std::int64_t> RecordTable::selected_ids() const {
  std::vector<int> rows;
  for (const auto& idx : selectionModel()->selectedRows()) rows.push_back(idx.row());
  // The selection model promises no order, so sorting returns the ids in the order the rows stand
  // in the table.
  std::sort(rows.begin(), rows.end());
  std::vector<std::int64_t> ids;
  for (int r : rows) ids.push_back(model_->row(r).id);
  return ids;
}

// Replaces the current selection. Ids that are not among the held rows are passed over, so fewer
// rows may end up selected than were asked for.
void RecordTable::select_ids(const std::vector<std::int64_t>& ids) {
  clearSelection();
  for (auto id : ids) {
    int r = model_->row_of_id(id);
    if (r >= 0) selectionModel()->select(model_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

void RecordTable::select_row(int row) {
  selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Also makes the row current, so that the arrow keys continue from it.
  setCurrentIndex(model_->index(row, 0));
}

}  // namespace kelvane::app
