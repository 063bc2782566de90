#include "app/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <exception>

#include "app/accounting/accounting_screens.h"
#include "app/admin/admin_screens.h"
#include "app/admin/people_screen.h"
#include "app/billing/billing_screens.h"
#include "app/network_worker.h"
#include "app/register/register_screens.h"
#include "app/reports/report_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "app/widgets/work_progress.h"
#include "backup/restore.h"
#include "core/error.h"
#include "core/postgres_connection.h"
#include "core/private_files.h"
#include "core/server_roles.h"
#include "core/stored_paths.h"

namespace kelvane::app {

namespace {

struct NavEntry {
  const char* label;
  const char* icon;
  void (App::*open)();
  // Who sees the entry. On a centre server the server's grants hold whatever the window shows;
  // a Reception desk leaves out what it may not use. A desk of its own file shows every screen
  // but People, which only a centre has.
  enum class Shown { everyone, manager, manager_on_server } shown;
};

using Shown = NavEntry::Shown;

const NavEntry NAV_ENTRIES[] = {
    {"Dashboard", "\u2302", &App::show_dashboard, Shown::everyone},
    {"Patients", "\u2659", &App::show_patients, Shown::everyone},
    {"New Invoice", "+", &App::new_invoice, Shown::everyone},
    {"Invoices & Payments", "\u25A4", &App::show_invoices, Shown::everyone},
    {"Reports / Delivery", "\u25A7", &App::show_reports, Shown::everyone},
    {"Tests & Rates", "\u2261", &App::show_services, Shown::everyone},
    {"Patient Statements", "\u25A6", &App::show_patient_statement, Shown::manager},
    {"Profit & Loss", "\u2197", &App::show_profit_loss, Shown::manager},
    {"Cash & Bank Book", "$", &App::show_cashbook, Shown::manager},
    {"Receivables / Aging", "\u25F7", &App::show_receivables, Shown::manager},
    {"Daily Closing", "\u2713", &App::show_daily_closing, Shown::manager},
    {"Financial Reports", "\u25A5", &App::show_financial_reports, Shown::manager},
    {"Expenses", "\u2212", &App::show_expenses, Shown::manager},
    {"Inventory", "\u25A1", &App::show_inventory, Shown::manager},
    {"Backup", "\u25C6", &App::backup, Shown::manager},
    {"Universal Support", "?", &App::universal_support, Shown::everyone},
    {"Communication Settings", "\u2709", &App::communication_settings, Shown::manager},
    {"Center Settings", "\u2699", &App::settings, Shown::manager},
    {"People", "\u263A", &App::show_people, Shown::manager_on_server},
};

// The plain and the highlighted style share padding and font size, so an entry keeps its place
// when navigate() swaps them. The highlight has no hover rule and therefore stays blue under the
// pointer.
const char* NAV_PLAIN =
    "QPushButton { background: #eef3f7; color: #29475d; border: none; padding: 8px 16px; text-align: left;"
    " font-family: 'Segoe UI'; font-size: 9pt; font-weight: normal; }"
    "QPushButton:hover { background: #e1edf5; }"
    "QPushButton:pressed { background: #dceaf4; color: #123b5d; }";
const char* NAV_HIGHLIGHT =
    "QPushButton { background: #1769aa; color: white; border: none; padding: 8px 16px; text-align: left;"
    " font-family: 'Segoe UI'; font-size: 9pt; font-weight: bold; }";

// A navigation entry: the icon, three spaces and the label, with the icons in a column as wide as
// the widest of them, so that the labels of all entries start at one line whatever their icon.
class NavButton final : public QPushButton {
 public:
  NavButton(const QString& icon, const QString& label)
      : QPushButton(icon + "   " + QString(label).replace("&", "&&")),
        icon_(icon),
        label_(QString(label).replace("&", "&&")) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);  // background and border from the style sheet
    int column = 0;
    for (const auto& e : NAV_ENTRIES)
      column = std::max(column, fontMetrics().horizontalAdvance(QString::fromUtf8(e.icon)));
    opt.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);  // inside the padding
    opt.text = icon_;
    p.drawControl(QStyle::CE_PushButtonLabel, opt);
    opt.text = label_;
    opt.rect.adjust(column + fontMetrics().horizontalAdvance("   "), 0, 0, 0);
    p.drawControl(QStyle::CE_PushButtonLabel, opt);
  }

 private:
  QString icon_, label_;
};

// Gives a null pixmap when the path is empty, the file is missing or it cannot be read as an
// image; the callers then leave the picture out. Otherwise the result is exactly w by h, whatever
// the proportions of the source.
QPixmap load_scaled(const QString& path, int w, int h) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return {};
  QPixmap p(path);
  if (p.isNull()) return {};
  // Qt's smooth transformation stands in for the Lanczos filter.
  return p.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QLabel* colored_label(const QString& text, const char* color, const QFont& font, const char* bg) {
  auto* l = new QLabel(text);
  l->setFont(font);
  l->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(color, bg));
  return l;
}

// Keeps the centre identity centred on 52 % of the header's width, as far as it can without
// running over the program's name at the left or past the right edge: a long centre name on a
// narrow window moves right, and when even that is not enough it wraps.
class HeaderBand final : public QWidget {
 public:
  // Both pointers are set by build_header(). The identity is a child of the band but in no layout,
  // so place() alone decides its position; names marks where the program's name ends.
  QWidget* identity = nullptr;
  QWidget* names = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    place();
  }
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    place();
  }

 public:
  // Example with a width of 1280 and names ending at 300: left is 316, right is 1266 and the
  // centre 665. An identity 400 wide goes to 465. One 1000 wide would start at 165, is pushed to
  // 316 and would then end at 1316, so it is cut to 950 and its text wraps.
  void place() {
    if (!identity) return;
    auto texts = identity->findChildren<QLabel*>();
    // Wrapping left over from an earlier, narrower size is switched off first; otherwise the size
    // hint below would not be that of the unwrapped text.
    for (auto* l : texts) l->setWordWrap(false);
    identity->adjustSize();
    QSize s = identity->sizeHint();
    int left = names ? names->geometry().right() + 16 : 0;
    int right = width() - 14;
    int x = static_cast<int>(width() * 0.52) - s.width() / 2;
    // The right edge is applied before the left one, so when both cannot be kept the program's
    // name stays uncovered and the width is reduced below.
    x = std::max(std::min(x, right - s.width()), left);
    int w = s.width(), h = s.height();
    if (x + w > right && right - x > 0) {
      w = right - x;
      // Labels that carry a pixmap are left out, so wrapping applies to the texts and not to the
      // logo.
      for (auto* l : texts) l->setWordWrap(l->pixmap().isNull());
      // The wrapped text may need more height than the band has; the limit keeps the identity
      // inside it.
      h = std::min(identity->layout()->totalHeightForWidth(w), height());
    }
    identity->setGeometry(x, (height() - h) / 2, w, h);
  }
};

}  // namespace

App::App(AppContext ctx, QWidget* parent)
    : QMainWindow(parent),
      ctx_(std::move(ctx)),
      network_(std::make_unique<NetworkWorker>()),
      reads_(std::make_unique<BackgroundReads>([this] { return open_reader(ctx_); })),
      backups_(std::make_unique<BackupWorker>()) {
  // Creating the QApplication switched the C library to the user's locale. Under one with a
  // decimal comma, printf-style number text (PDF drawing commands, workbook cells, stock
  // figures) would come out as "1,5" and sscanf/strtod would stop at the point. Qt's own
  // QLocale is unaffected; everything else here writes numbers with a point.
  std::setlocale(LC_NUMERIC, "C");
  setObjectName("App");
  setStyleSheet("QMainWindow#App { background: #f4f7fa; }");
  ctx_.paths.prepare_dirs();
  // A restore that was killed part-way is finished or undone before the database is opened.
  if (auto recovery = backup::recover_interrupted_restore(ctx_.paths.root))
    prompter().warning(QString::fromStdString(recovery->title), QString::fromStdString(recovery->text));
  tighten_private_tree(ctx_.paths.root);
  open_database();
  remove_abandoned_backup_work();
  register_ = new RegisterScreens(*this);
  billing_ = new BillingScreens(*this);
  reports_ = new ReportScreens(*this);
  accounting_ = new AccountingScreens(*this);
  admin_ = new AdminScreens(*this);
  setWindowTitle(APP_NAME);
  resize(1280, 760);
  setMinimumSize(1050, 650);
  current_print_action_ = nullptr;
  for (auto seq : {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)}) {
    auto* sc = new QShortcut(seq, this);
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, [this] { ctrl_print(); });
  }
  build_ui();
  navigate("Dashboard", [this] { show_dashboard(); });
  admin_->arm_update_check();
  backups_->on_finished([this] {
    if (close_after_backup_) close_after_backup();
  });
}

// The worker threads go first: cancelled and joined while everything they were started from
// still exists.
App::~App() {
  network_->stop();
  reads_->stop();
  backups_->wait();
}

void App::show_failure(std::exception_ptr failure) {
  run_action([&] { std::rethrow_exception(failure); });
}

std::function<void(std::int64_t, KeyedRows::Counted)> App::count_at_end_later(const std::string& slot,
                                                                              CountAtEnd count) {
  return [this, slot, count = std::move(count)](std::int64_t key, KeyedRows::Counted counted) {
    read_later(
        slot, [count, key](Database& reader) { return count(reader, key); },
        [counted](std::int64_t rows) { counted(rows); }, [counted] { counted(std::nullopt); });
  };
}

QObject* App::waiting_window(const QString& title) {
  auto* d = new QProgressDialog(title + QString::fromUtf8("\u2026"), "Cancel", 0, 0, this);
  d->setObjectName("readProgress");
  d->setWindowTitle(title);
  d->setWindowModality(Qt::WindowModal);
  d->setAutoClose(false);
  d->setAutoReset(false);
  d->setMinimumWidth(420);
  // The window shows by itself once the moment has passed: the timer that shows it is started
  // again for the duration only while the bar stands at its minimum.
  d->setValue(0);
  d->setMinimumDuration(WorkProgress::moment_ms);
  return d;
}

void App::watch_waiting_window(QObject* window, std::uint64_t ticket) {
  auto* d = static_cast<QProgressDialog*>(window);
  connect(d, &QProgressDialog::canceled, this, [this, d, ticket] {
    reads_->drop(ticket);
    close_waiting_window(d);
  });
  // The window lasts as long as its read is wanted: a read that failed, or whose screen was left
  // before the window showed, takes it along.
  auto* watch = new QTimer(d);
  connect(watch, &QTimer::timeout, d, [this, d, ticket] {
    if (!reads_->wanted(ticket)) close_waiting_window(d);
  });
  watch->start(30);
}

void App::close_waiting_window(QObject* window) {
  auto* d = static_cast<QProgressDialog*>(window);
  d->hide();
  d->deleteLater();
}

// Starts a job on the network thread under a key that can run once at a time. It returns false,
// and the job does not run, when that key is still active or the worker no longer accepts work.
// The job itself returns a closure with its outcome, which is run afterwards to update the window.
bool App::run_network(const std::string& key, const QString& status, NetworkJob job) {
  if (network_running(key)) return false;
  // Copied into the job, so the network thread works with its own options and not with ctx_.
  communications::TlsOptions tls = ctx_.tls;
  auto run = [this, key, tls, job = std::move(job)](const std::atomic<bool>& cancel) -> NetworkWorker::Finish {
    NetworkFinish finish;
    std::string failure;
    try {
      finish = job(communications::Connection{tls, &cancel});
    } catch (const std::exception& e) {
      failure = e.what();
    }
    return [this, key, finish = std::move(finish), failure] {
      // The key is freed before the outcome is handled, so the outcome may start the same job
      // again, and a message box it opens does not hold the key.
      network_jobs_.erase(key);
      show_network_status();
      // A job that threw has no closure, so its message is shown instead. An empty closure without
      // a failure ends the job silently.
      if (finish)
        run_action(finish);
      else if (!failure.empty())
        prompter().error("Error", QString::fromStdString(failure));
    };
  };
  if (!network_->post(std::move(run))) return false;  // the window is closing
  // The growing serial number records the order of starting, which the key order of the map does
  // not show.
  network_jobs_[key] = {++network_serial_, status};
  show_network_status();
  return true;
}

void App::closeEvent(QCloseEvent* event) {
  // A backup cut short would leave no file for today: the window stays until it is whole.
  if (backups_->running()) {
    close_after_backup_ = true;
    event->ignore();
    show_work_status(work_text_);
    return;
  }
  close_after_backup_ = false;
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) {
    network_->stop();
    reads_->stop();
  }
}

void App::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  if (painted_) return;
  painted_ = true;
  // After this paint has reached the screen: the automatic backup due at start may take a while
  // on a large centre, and the window is up meanwhile, with the backup's progress in its footer.
  QTimer::singleShot(0, this, [this] { admin_->start_backup_schedule(); });
}

void App::close_after_backup() {
  // Once the action that waited for the backup has shown its outcome, and no box of another
  // is open.
  QTimer::singleShot(100, this, [this] {
    if (backups_->running()) return;  // another began meanwhile; its end comes here again
    if (QApplication::activeModalWidget())
      close_after_backup();
    else
      close();
  });
}

void App::show_work_status(const QString& text) {
  work_text_ = text;
  if (!work_status_) return;
  QString shown = text;
  if (close_after_backup_ && backups_->running())
    shown = (text.isEmpty() ? QString("A backup is being written") : text) +
            QString::fromUtf8(" \u2014 the window closes when it has finished");
  work_status_->setText(shown);
  work_status_->setVisible(!shown.isEmpty());
}

QString App::work_status() const { return work_status_ ? work_status_->text() : QString(); }

// With jobs 4 and 7 running, the text of job 4 is shown until it ends, then that of job 7. Without
// jobs the label is emptied. Until build_footer() has made the label there is nothing to update.
void App::show_network_status() {
  if (!network_status_) return;
  // The oldest job still running is the one the user waits for first.
  const QString* text = nullptr;
  std::uint64_t first = 0;
  for (const auto& [key, job] : network_jobs_)
    if (!text || job.first < first) {
      first = job.first;
      text = &job.second;
    }
  network_status_->setText(text ? *text : QString());
}

void App::open_database() {
  // The first opening of a large file from the earlier version builds its indexes: the window
  // says so when that takes more than a moment. A failure still ends the start as before.
  WorkProgress preparing(this, "Preparing the Database", true);
  if (ctx_.server)
    db_ = std::make_unique<Database>(*ctx_.server, ctx_.paths.db_path, ctx_.clock, ctx_.secrets, ctx_.paths.backups_dir,
                                     preparing.callback());
  else
    db_ = std::make_unique<Database>(ctx_.paths.db_path, ctx_.clock, ctx_.secrets, ctx_.paths.backups_dir,
                                     preparing.callback());
}

std::unique_ptr<Database> open_reader(const AppContext& ctx) {
  if (ctx.server)
    return std::make_unique<Database>(*ctx.server, ctx.paths.db_path, ctx.clock, ctx.secrets, Database::ReadOnly{});
  return std::make_unique<Database>(ctx.paths.db_path, ctx.clock, ctx.secrets, Database::ReadOnly{});
}

void App::remove_abandoned_backup_work() {
  // Working files of killed backups are as large as a backup; the next backup would also remove
  // them, but that may be hours away, or, in a folder no longer used, never.
  try {
    backup::remove_abandoned_backup_work(ctx_.paths.backups_dir);
    backup::remove_abandoned_backup_work(backup::backup_folder(*db_, ctx_.paths));
  } catch (const std::exception&) {
  }
}

// Opens the database on demand when none is open, for example after a reopening that failed. While
// files are being switched it throws instead, since opening at that moment would use files that
// are about to be replaced.
Database& App::db() {
  if (!db_) {
    if (replacing_database_)
      throw Error("Restore Running", "The data is being replaced. Please try again when the restore has finished.");
    open_database();
  }
  return *db_;
}

void App::replace_database(const std::function<void()>& switch_files) {
  {
    struct Replacing {
      bool& flag;
      explicit Replacing(bool& f) : flag(f) { flag = true; }
      ~Replacing() { flag = false; }
    } replacing(replacing_database_);
    // The reading thread's connection goes before the files are switched, and a backup is not
    // copying them meanwhile (a restore does not start while one runs).
    reads_->stop();
    backups_->wait();
    db_.reset();
    try {
      switch_files();
    } catch (const std::exception& e) {
      replacing.flag = false;
      try {
        open_database();
      } catch (const std::exception& reopen) {
        throw Error("Restore Failed", std::string(e.what()) + "\n\n" + reopen.what());
      }
      throw;
    }
  }
  open_database();
  run_action([this] { show_dashboard(); });
}

void App::build_ui() {
  auto* central = new QWidget;
  central->setObjectName("central");
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(build_header());

  auto* body = new QWidget;
  auto* body_layout = new QHBoxLayout(body);
  body_layout->setContentsMargins(0, 0, 0, 0);
  body_layout->setSpacing(0);
  body_layout->addWidget(build_navigation());

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  content_ = new QWidget;
  content_->setObjectName("content");
  content_->setStyleSheet("QWidget#content { background: #f4f7fa; }");
  content_layout_ = new QVBoxLayout(content_);
  content_layout_->setContentsMargins(18, 18, 18, 18);
  content_layout_->setSpacing(0);
  right_layout->addWidget(content_, 1);
  right_layout->addWidget(build_footer());
  body_layout->addWidget(right, 1);

  outer->addWidget(body, 1);
  setCentralWidget(central);
}

QWidget* App::build_header() {
  auto* header = new HeaderBand;
  header->setObjectName("header");
  header->setFixedHeight(86);
  header->setAttribute(Qt::WA_StyledBackground, true);
  header->setStyleSheet("QWidget#header { background: #123b5d; }");
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(14, 0, 0, 0);
  layout->setSpacing(0);

  app_icon_ = load_scaled(QString::fromStdString(ctx_.paths.app_icon.string()), 52, 52);
  if (!app_icon_.isNull()) {
    auto* icon = new QLabel;
    icon->setObjectName("appIcon");
    icon->setPixmap(app_icon_);
    icon->setStyleSheet("QLabel { background: #173f5f; }");
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addSpacing(7);
  }
  auto* names = new QWidget;
  names->setStyleSheet("background: transparent;");
  auto* names_layout = new QVBoxLayout(names);
  names_layout->setContentsMargins(0, 0, 0, 0);
  names_layout->setSpacing(0);
  names_layout->addWidget(colored_label(APP_NAME, "white", ui_font(18, true), "transparent"));
  names_layout->addWidget(colored_label("Radiology Center Management", "#bcd5e6", ui_font(9), "transparent"));
  layout->addWidget(names, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  header->names = names;

  auto* identity = new QWidget(header);
  identity->setObjectName("centerIdentity");
  identity->setStyleSheet("background: transparent;");
  auto* id_layout = new QHBoxLayout(identity);
  id_layout->setContentsMargins(0, 0, 0, 0);
  id_layout->setSpacing(0);
  // The stored path is data from outside: a logo outside the data folder is looked up there by name.
  center_logo_ = load_scaled(
      QString::fromStdString(stored_file(ctx_.paths.root, db().setting("center_logo"), ctx_.paths.root).string()), 48,
      48);
  if (!center_logo_.isNull()) {
    auto* logo = new QLabel;
    logo->setObjectName("centerLogo");
    logo->setPixmap(center_logo_);
    logo->setStyleSheet("background: transparent;");
    id_layout->addSpacing(8);
    id_layout->addWidget(logo);
    id_layout->addSpacing(8);
  }
  auto* block = new QWidget;
  block->setStyleSheet("background: transparent;");
  auto* block_layout = new QVBoxLayout(block);
  block_layout->setContentsMargins(0, 0, 0, 0);
  block_layout->setSpacing(0);
  auto* center_name =
      colored_label(QString::fromStdString(db().setting("center_name")), "white", ui_font(15, true), "transparent");
  center_name->setObjectName("centerName");
  // The centre's own words, shown as typed: a name that looks like markup is not rendered.
  center_name->setTextFormat(Qt::PlainText);
  block_layout->addWidget(center_name);
  QString address = QString::fromStdString(db().setting("center_address")).trimmed();
  if (!address.isEmpty()) {
    auto* addr = colored_label(address, "#bcd5e6", ui_font(8), "transparent");
    addr->setObjectName("centerAddress");
    addr->setTextFormat(Qt::PlainText);
    block_layout->addWidget(addr);
  }
  id_layout->addWidget(block, 1);  // when the name wraps, the text takes all the width beside the logo
  header->identity = identity;
  return header;
}

QWidget* App::build_navigation() {
  auto* column = new QWidget;
  column->setObjectName("navColumn");
  column->setFixedWidth(224);
  column->setAttribute(Qt::WA_StyledBackground, true);
  column->setStyleSheet("QWidget#navColumn { background: #eef3f7; border: 1px solid #d4dee6; }");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  nav_scroll_ = new QScrollArea;
  nav_scroll_->setObjectName("navScroll");
  nav_scroll_->setFrameShape(QFrame::NoFrame);
  nav_scroll_->setWidgetResizable(true);  // the list follows the area's width; the range follows its size
  nav_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  nav_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  nav_scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: #eef3f7; }");

  auto* list = new QWidget;
  list->setObjectName("navList");
  auto* list_layout = new QVBoxLayout(list);
  list_layout->setContentsMargins(0, 0, 0, 0);
  list_layout->setSpacing(2);  // 1 px above and below each entry
  const bool manager = !ctx_.person || ctx_.person->group == CentreGroup::manager;
  for (const auto& e : NAV_ENTRIES) {
    if (e.shown == Shown::manager && !manager) continue;
    if (e.shown == Shown::manager_on_server && !(ctx_.person && manager)) continue;
    QString label = QString::fromUtf8(e.label);
    auto* b = new NavButton(QString::fromUtf8(e.icon), label);
    b->setObjectName("nav:" + label);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(NAV_PLAIN);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto open = e.open;
    connect(b, &QPushButton::clicked, this,
            [this, label, open] { navigate(label, [this, open] { (this->*open)(); }); });
    list_layout->addWidget(b);
    nav_buttons_.emplace_back(label, b);
  }
  list_layout->addStretch(1);
  nav_scroll_->setWidget(list);
  layout->addWidget(nav_scroll_);
  nav_column_ = column;
  // The wheel rule applies while the pointer is anywhere over the column, entries included.
  column->installEventFilter(this);
  nav_scroll_->viewport()->installEventFilter(this);
  for (auto& [l, b] : nav_buttons_) b->installEventFilter(this);
  return column;
}

// Takes the wheel events of the navigation column and its descendants and moves the list by hand.
// Anything else goes on to the base class.
bool App::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && nav_scroll_) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == nav_column_ || nav_column_->isAncestorOf(w))) {
      auto* we = static_cast<QWheelEvent*>(event);
      // One wheel notch is 120, so a delta of 120 gives 1 and moves the bar up three single steps,
      // while -240 gives -2 and moves it down six.
      int units = static_cast<int>(std::floor(we->angleDelta().y() / 120.0));
      QScrollBar* bar = nav_scroll_->verticalScrollBar();
      // A notch away from the user (positive delta) scrolls up one unit.
      bar->setValue(bar->value() - units * bar->singleStep() * 3);
      // Reported as handled, so the scroll area does not scroll a second time for the same turn.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QWidget* App::build_footer() {
  auto* footer = new QWidget;
  footer->setObjectName("footer");
  footer->setFixedHeight(29);
  footer->setAttribute(Qt::WA_StyledBackground, true);
  footer->setStyleSheet("QWidget#footer { background: #e7edf2; }");
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(10, 0, 0, 0);
  layout->setSpacing(0);
  brand_logo_ = load_scaled(QString::fromStdString(ctx_.paths.brand_logo.string()), 35, 19);
  if (!brand_logo_.isNull()) {
    auto* logo = new QLabel;
    logo->setObjectName("brandLogo");
    logo->setPixmap(brand_logo_);
    logo->setStyleSheet("background: transparent;");
    layout->addWidget(logo, 0, Qt::AlignVCenter);
    layout->addSpacing(5);
  }
  std::string year = clock().today_text().substr(0, 4);
  QString sep = QString::fromUtf8("  \u2022  ");
  QString text = QString("Powered by %1").arg(BRAND_NAME) + sep + QString("Kelvane v%1").arg(APP_VERSION) + sep +
                 QString::fromUtf8("\u00A9 %1 %2. All rights reserved.").arg(QString::fromStdString(year), BRAND_NAME);
  auto* label = colored_label(text, "#385064", ui_font(8), "transparent");
  label->setObjectName("footerText");
  layout->addWidget(label, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  if (ctx_.person) {
    auto* who =
        colored_label(QString::fromStdString(ctx_.person->role_name) + " (" + group_title(ctx_.person->group) + ")",
                      "#385064", ui_font(8), "transparent");
    who->setObjectName("signedInPerson");
    who->setTextFormat(Qt::PlainText);
    layout->addWidget(who, 0, Qt::AlignVCenter);
    layout->addSpacing(8);
    auto* out = new QPushButton("Sign Out");
    out->setObjectName("signOut");
    out->setFlat(true);
    out->setCursor(Qt::PointingHandCursor);
    out->setStyleSheet("QPushButton { color: #1769aa; border: none; padding: 0 4px; background: transparent; }");
    out->setFont(ui_font(8));
    connect(out, &QPushButton::clicked, this, [this] { sign_out(); });
    layout->addWidget(out, 0, Qt::AlignVCenter);
    layout->addSpacing(10);
  }
  work_status_ = colored_label(QString(), "#385064", ui_font(8), "transparent");
  work_status_->setObjectName("workStatus");
  work_status_->setTextFormat(Qt::PlainText);
  work_status_->hide();
  layout->addWidget(work_status_, 0, Qt::AlignVCenter);
  layout->addSpacing(10);
  network_status_ = colored_label(QString(), "#385064", ui_font(8), "transparent");
  network_status_->setObjectName("networkStatus");
  network_status_->setTextFormat(Qt::PlainText);
  layout->addWidget(network_status_, 0, Qt::AlignVCenter);
  layout->addSpacing(10);
  return footer;
}

void App::show_patients() { register_->show_patients(); }
void App::show_services() { register_->show_services(); }
void App::show_dashboard() { billing_->show_dashboard(); }
void App::new_invoice() { billing_->new_invoice(); }
void App::show_invoices() { billing_->show_invoices(); }
void App::show_reports() { reports_->show_reports(); }
void App::communication_settings() { reports_->communication_settings(); }
void App::show_patient_statement() { accounting_->show_patient_statement(); }
void App::show_profit_loss() { accounting_->show_profit_loss(); }
void App::show_cashbook() { accounting_->show_cashbook(); }
void App::show_receivables() { accounting_->show_receivables(); }
void App::show_daily_closing() { accounting_->show_daily_closing(); }
void App::show_financial_reports() { accounting_->show_financial_reports(); }
void App::show_expenses() { accounting_->show_expenses(); }
void App::show_inventory() { accounting_->show_inventory(); }
void App::backup() { admin_->backup(); }
void App::universal_support() { admin_->universal_support(); }
void App::settings() { admin_->settings(); }

void App::show_people() {
  if (!ctx_.server) return;
  clear("People");
  // A connection of the screen's own, made on the screen's thread when it first needs one and
  // made again when the server dropped it; it goes with the screen.
  auto held = std::make_shared<std::unique_ptr<PostgresConnection>>();
  PeopleConnection connection = [held, address = *ctx_.server]() -> PostgresConnection& {
    if (!*held || (*held)->lost()) *held = std::make_unique<PostgresConnection>(address);
    return **held;
  };
  content_layout()->addWidget(new PeopleScreen(prompter(), std::move(connection), content_area()), 1);
}

void App::sign_out() {
  // What the window still does (a backup being written) ends first; the start records the
  // sign-out and asks who signs in next.
  signed_out_ = true;
  close();
}

QPushButton* App::nav_button(const QString& label) const {
  for (const auto& [l, b] : nav_buttons_)
    if (l == label) return b;
  return nullptr;
}

QString App::highlighted() const { return highlighted_; }

void App::navigate(const QString& name, const std::function<void()>& command) {
  for (auto& [label, button] : nav_buttons_) button->setStyleSheet(label == name ? NAV_HIGHLIGHT : NAV_PLAIN);
  highlighted_ = name;
  run_action(command);
}

void App::clear(const QString& title) {
  current_print_action_ = nullptr;
  reads_->new_screen();  // what the screen being left still waits for is not shown
  screen_title_ = title;
  while (QLayoutItem* item = content_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    } else if (QLayout* l = item->layout()) {
      // Layouts added directly hold widgets of their own.
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater();
        delete inner;
      }
      delete l;
      continue;
    }
    delete item;
  }
  // Widgets parented to the content area without a layout entry go too.
  for (QObject* child : content_->children())
    if (auto* w = qobject_cast<QWidget*>(child)) {
      w->hide();
      w->deleteLater();
    }

  auto* heading = new QWidget;
  heading->setObjectName("screenHeading");
  auto* h = new QHBoxLayout(heading);
  h->setContentsMargins(0, 0, 0, 0);
  auto* t = new QLabel(title);
  t->setObjectName("screenTitle");
  t->setFont(ui_font(18, true));
  t->setStyleSheet("QLabel { color: #173f5f; font-size: 18pt; font-weight: bold; }");
  h->addWidget(t, 0, Qt::AlignTop);
  h->addStretch(1);
  auto* caption = new QLabel("TAVRO Kelvane Workspace");
  caption->setStyleSheet("QLabel { color: #748a9a; padding-top: 7px; }");
  h->addWidget(caption, 0, Qt::AlignTop);
  content_layout_->addWidget(heading);
  content_layout_->addSpacing(14);
}

// Adds a table to the current screen and returns it. The frame in the content layout owns it, so
// the pointer is good until the next clear().
RecordTable* App::tree(const std::vector<Column>& columns, const std::map<QString, int>& widths) {
  QStringList keys, headings;
  for (const auto& [k, h] : columns) {
    keys << k;
    headings << h;
  }
  auto* frame = new QFrame;
  frame->setObjectName("treeFrame");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* table = new RecordTable(keys, headings);
  auto* header = table->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The table's column rule fills the width itself; a stretched last column would be cut when narrow.
  header->setStretchLastSection(false);
  std::vector<int> given;
  for (const auto& key : keys) {
    // Widths are looked up by column key and default to 120: with keys "a" and "b" and a width of
    // 200 for "a", the list becomes 200, 120. It must follow the order of keys, as the table
    // receives bare numbers.
    auto it = widths.find(key);
    given.push_back(it != widths.end() ? it->second : 120);
  }
  table->set_column_widths(std::move(given));
  layout->addWidget(table);
  content_layout_->addWidget(frame, 1);
  return table;
}

// A null table is treated like one without a selection: the user is asked to select and the caller
// gets no value. With several rows selected, the first id is returned.
std::optional<std::int64_t> App::selected_id(RecordTable* table) {
  auto ids = table ? table->selected_ids() : std::vector<std::int64_t>{};
  if (ids.empty()) {
    prompter().info("Select Record", "Please select a record first.");
    return std::nullopt;
  }
  return ids.front();
}

void App::ctrl_print() {
  if (current_print_action_) {
    auto action = current_print_action_;  // the action may rebuild the screen and reset the member
    run_action(action);
  } else {
    prompter().info("Print Unavailable", "Printing is not available on this screen.");
  }
}

// The common barrier for user actions: an exception becomes a message and the call returns
// normally. Callers that need to know whether the action succeeded have to record it themselves,
// as setting_box() does.
void App::run_action(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    prompter().error(QString::fromStdString(e.title()), QString::fromStdString(e.what()));
  } catch (const std::exception& e) {
    prompter().error("Error", QString::fromStdString(e.what()));
  }
}

}  // namespace kelvane::app
