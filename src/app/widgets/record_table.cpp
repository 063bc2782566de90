#include "app/widgets/record_table.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

namespace kelvane::app {

RecordModel::RecordModel(QStringList keys, QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), keys_(std::move(keys)), headings_(std::move(headings)) {}

int RecordModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : keys_.size(); }

QVariant RecordModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const RecordRow& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return index.column() < r.cells.size() ? r.cells[index.column()] : QString();
    case Qt::BackgroundRole:
      if (r.background) return *r.background;
      return {};
    case Qt::ForegroundRole:
      if (r.foreground) return *r.foreground;
      return {};
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
      return QVariant::fromValue<qlonglong>(r.id);
    default:
      return {};
  }
}

QVariant RecordModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o == Qt::Horizontal && role == Qt::DisplayRole && section < headings_.size()) return headings_[section];
  if (o == Qt::Horizontal && role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

bool RecordModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !exhausted_; }

void RecordModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || exhausted_ || !pager_) return;
  auto page = pager_(static_cast<std::int64_t>(rows_.size()), page_size_);
  if (static_cast<int>(page.size()) < page_size_) exhausted_ = true;
  if (!page.empty()) add_rows(std::move(page));
}

void RecordModel::add_row(RecordRow row) {
  int n = static_cast<int>(rows_.size());
  beginInsertRows({}, n, n);
  rows_.push_back(std::move(row));
  endInsertRows();
}

void RecordModel::add_rows(std::vector<RecordRow> rows) {
  if (rows.empty()) return;
  int n = static_cast<int>(rows_.size());
  beginInsertRows({}, n, n + static_cast<int>(rows.size()) - 1);
  for (auto& r : rows) rows_.push_back(std::move(r));
  endInsertRows();
}

void RecordModel::clear_rows() {
  beginResetModel();
  rows_.clear();
  pager_ = {};
  exhausted_ = true;
  endResetModel();
}

void RecordModel::set_pager(RowPager pager, int page_size) {
  beginResetModel();
  rows_.clear();
  pager_ = std::move(pager);
  page_size_ = page_size;
  exhausted_ = false;
  endResetModel();
  fetchMore({});
}

int RecordModel::row_of_id(std::int64_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<int>(i);
  return -1;
}

void RecordModel::fetch_all() {
  while (canFetchMore({})) fetchMore({});
}

RecordTable::RecordTable(QStringList keys, QStringList headings, QWidget* parent)
    : QTableView(parent), model_(new RecordModel(std::move(keys), std::move(headings), this)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(false);
  setShowGrid(false);
  setWordWrap(false);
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
}

void RecordTable::set_column_widths(std::vector<int> widths) {
  base_widths_ = std::move(widths);
  share_spare_width();
}

void RecordTable::resizeEvent(QResizeEvent* e) {
  QTableView::resizeEvent(e);
  share_spare_width();
}

void RecordTable::share_spare_width() {
  if (base_widths_.empty()) return;
  int n = std::min(static_cast<int>(base_widths_.size()), model_->columnCount());
  if (n == 0) return;
  std::vector<int> widths(base_widths_.begin(), base_widths_.begin() + n);
  int spare = viewport()->width();
  for (int w : widths) spare -= w;
  // Spare room goes first to headings cut at their given width, then evenly to all columns.
  for (int c = 0; c < n && spare > 0; ++c) {
    int short_by = horizontalHeader()->sectionSizeHint(c) - widths[static_cast<size_t>(c)];
    if (short_by <= 0) continue;
    int add = std::min(short_by, spare);
    widths[static_cast<size_t>(c)] += add;
    spare -= add;
  }
  spare = std::max(0, spare);
  for (int c = 0; c < n; ++c) setColumnWidth(c, widths[static_cast<size_t>(c)] + spare / n + (c < spare % n ? 1 : 0));
}

QString RecordTable::cell(int row, const QString& key) const {
  int c = model_->column_of(key);
  if (c < 0) return {};
  const auto& cells = model_->row(row).cells;
  return c < cells.size() ? cells[c] : QString();
}

std::vector<std::int64_t> RecordTable::selected_ids() const {
  std::vector<int> rows;
  for (const auto& idx : selectionModel()->selectedRows()) rows.push_back(idx.row());
  std::sort(rows.begin(), rows.end());
  std::vector<std::int64_t> ids;
  for (int r : rows) ids.push_back(model_->row(r).id);
  return ids;
}

void RecordTable::select_ids(const std::vector<std::int64_t>& ids) {
  clearSelection();
  for (auto id : ids) {
    int r = model_->row_of_id(id);
    if (r >= 0)
      selectionModel()->select(model_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

void RecordTable::select_row(int row) {
  selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setCurrentIndex(model_->index(row, 0));
}

}  // namespace kelvane::app
