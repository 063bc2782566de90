#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kelvane::app {

// One table row: the record's id and its cell texts in column order.
struct RecordRow {
  std::int64_t id = 0;
  QStringList cells;
  std::optional<QColor> background;  // row colour, e.g. low-stock rows
  std::optional<QColor> foreground;
};

// Reads up to `limit` rows starting at `offset`; fewer than `limit` means the end.
using RowPager = std::function<std::vector<RecordRow>(std::int64_t offset, std::int64_t limit)>;

// A list read by key around the rows the view shows. Each reader returns rows in list order.
struct KeyedRows {
  // How many rows the list has. Empty when counting would cost more than the list (a search):
  // the rows are then read on by key as the view scrolls down, as with a pager.
  std::function<std::int64_t()> count;
  // A list shown without its count counts itself a slice at a time while the window has nothing
  // else to do: the rows among `span` keys from `key` (0: the first), and the key where the next
  // slice begins (0: counted). The model sizes the slices to a few milliseconds each.
  std::function<std::pair<std::int64_t, std::int64_t>(std::int64_t key, std::int64_t span)> count_slice;
  // The rows from `key` (0: the first) to the end: what Ctrl+End asks for when the slices have
  // not come that far. Counted away from the GUI thread (it reads every match left), so the
  // window answers meanwhile; `counted` gets the number, or nothing when the count failed. From
  // then on the list knows its length and the end is one read away.
  using Counted = std::function<void(std::optional<std::int64_t> rows)>;
  std::function<void(std::int64_t key, Counted counted)> count_at_end;
  // Up to `limit` rows after `row` (nullptr: from the top).
  std::function<std::vector<RecordRow>(const RecordRow* row, int limit)> after;
  // Up to `limit` rows just before `row` (nullptr: the last rows of the list).
  std::function<std::vector<RecordRow>(const RecordRow* row, int limit)> before;
  // Up to `limit` rows from the position `first`: a jump far from the rows held.
  std::function<std::vector<RecordRow>(std::int64_t first, int limit)> from_position;
};

// Rows held as plain values, keyed by record id. Rows can be added whole or read page by page
// from a pager as the view scrolls, so a million-row list costs only what is on screen.
class RecordModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit RecordModel(QStringList keys, QStringList headings, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  void add_row(RecordRow row);
  void add_rows(std::vector<RecordRow> rows);
  void clear_rows();
  // Drops the rows held and reads the first page from `pager`; later pages follow on demand.
  // With a `count`, the list is read by position around the rows shown instead, as a source
  // that knows its length is: Ctrl+End reads the last page, not every page above it.
  void set_pager(RowPager pager, int page_size = 200, std::function<std::int64_t()> count = {});
  // Drops the rows held and shows `source`. With a count, the model has every row of the list
  // but holds only a window of a few pages around the rows asked for; Ctrl+End or a drag of the
  // scroll bar reads the rows shown there, not the rows above them.
  void set_source(KeyedRows source, int page_size = 200);
  // A list shown without its count (counting costs more than its first page) learns its length
  // once the screen is up: from then on it holds only a window, and Ctrl+End reaches the end.
  void learn_count(std::int64_t count);
  // Before a move to the end: true when the list knows its length now. Otherwise its count is
  // on its way (`counted_for_end` follows once the list has learnt it) or cannot be had.
  bool learn_count_for_end();
  // Whether a count asked for by a move to the end has not arrived yet.
  bool counting_for_end() const { return end_counting_; }

  // The row at `r`, read when it is outside the rows held (an empty row past the list's end).
  const RecordRow& row(int r) const;
  int column_of(const QString& key) const { return keys_.indexOf(key); }
  const QStringList& keys() const { return keys_; }
  // Row index of a record id among the rows held, or -1.
  int row_of_id(std::int64_t id) const;
  // How many rows are held in memory now, and the position of the first of them.
  int rows_held() const { return static_cast<int>(rows_.size()); }
  std::int64_t first_held() const { return first_; }
  // The row at `r` when it is held, without reading anything; nullptr otherwise.
  const RecordRow* held_row(std::int64_t r) const {
    std::int64_t at = r - first_;
    return at >= 0 && at < static_cast<std::int64_t>(rows_.size()) ? &rows_[static_cast<size_t>(at)] : nullptr;
  }
  // Reads every remaining page (for prints and exports of the whole list).
  void fetch_all();

 signals:
  // Rows `first` to `last` were read into the window of a list that knows its length (rows
  // added whole or by a pager are announced as inserted rows instead).
  void rows_read(int first, int last) const;
  // The count a move to the end asked for has arrived: the list knows its length now.
  void counted_for_end();

 private:
  // Reads the rows around `r` into the window when it is outside.
  void hold(int r) const;
  // One slice of a count by steps, then the next once the event loop is idle again.
  void count_on(std::uint64_t generation);
  void stop_counting();
  void read_around(int r) const;

  QStringList keys_, headings_;
  // The rows held: positions first_ to first_ + size - 1 of the list.
  mutable std::vector<RecordRow> rows_;
  mutable std::int64_t first_ = 0;
  RowPager pager_;
  KeyedRows source_;
  std::int64_t total_ = -1;  // the count of a windowed source; -1 otherwise
  int page_size_ = 200;
  bool exhausted_ = true;
  // A count by steps under way: where the next slice begins and what was counted so far. The
  // generation changes with every new source, so that a step scheduled for the last one stops.
  bool counting_ = false;
  std::int64_t count_key_ = 0, counted_ = 0, count_span_ = 2000;
  std::uint64_t generation_ = 0;
  bool end_counting_ = false;  // count_at_end asked, its answer not in yet
};

// Whether a column holds names or descriptions, which may be cut short with "…" (their whole
// text shows as the tooltip), rather than identifiers, dates, amounts or statuses, which are
// read as a whole and so are never drawn narrower than their text while there is room.
bool elides_text(const QString& key);

// The table view every screen uses.
class RecordTable final : public QTableView {
  Q_OBJECT
 public:
  RecordTable(QStringList keys, QStringList headings, QWidget* parent = nullptr);
  RecordModel* records() const { return model_; }

  void add_row(std::int64_t id, QStringList cells) { model_->add_row({id, std::move(cells), {}, {}}); }
  void add_row(RecordRow row) { model_->add_row(std::move(row)); }
  int row_count() const { return model_->rowCount(); }
  QString cell(int row, const QString& key) const;
  std::int64_t id_at(int row) const { return model_->row(row).id; }

  // Ids of the selected rows in the order they stand in the table.
  std::vector<std::int64_t> selected_ids() const;
  // Selects the rows of these ids (for tests and for keeping a selection across a reload).
  void select_ids(const std::vector<std::int64_t>& ids);
  void select_row(int row);
  // The widths the screen asks for, and from then on the one rule of column widths: every
  // column gets its heading; identifier columns get their widest text among the pages read
  // (each page is measured once, as it is read, whatever the length of the list);
  // spare room then goes to names and descriptions up to their widest text, then to the given
  // widths, and the rest is shared evenly. When even the first step does not fit, the table
  // scrolls sideways instead of cutting an identifier.
  void set_column_widths(std::vector<int> widths);
  // The width the text of a cell needs to be drawn whole in this table.
  int text_width(const QString& text) const;

  // The one muted line an empty table shows, saying what would appear in it.
  void set_empty_text(const QString& text);
  const QString& empty_text() const { return empty_text_; }

 signals:
  // Double click on a row: its id and its row index.
  void row_activated(std::int64_t id, int row);

 private:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  // Widens the columns' text needs to the rows `first` to `last` that are held; true when one grew.
  bool measure_held(int first, int last);
  void measure_all();
  void fit_columns();
  // Fits the columns once control is back in the event loop: rows read while the view paints.
  void fit_later();

  RecordModel* model_;
  std::vector<int> base_widths_;
  std::vector<bool> elides_;
  std::vector<int> text_needs_;  // per column: the widest cell text of the pages read since the reset
  bool fit_pending_ = false;
  bool painting_ = false;
  // Ctrl+End was pressed while the list was still counting: it goes to the end when the count
  // comes, unless the cursor was moved otherwise meanwhile.
  bool end_wanted_ = false;
  QString empty_text_;
};

}  // namespace kelvane::app
