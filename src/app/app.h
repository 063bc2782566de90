#pragma once
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/background_reads.h"
#include "app/backup_worker.h"
#include "app/widgets/record_table.h"
#include "communications/update_service.h"
#include "core/database.h"

class QPushButton;
namespace kelvane::communications {
struct Connection;
}
class QVBoxLayout;
class QScrollArea;
class QLabel;

namespace kelvane::app {

class AccountingScreens;
class AdminScreens;
class BillingScreens;
class NetworkWorker;
class RegisterScreens;
class ReportScreens;

inline constexpr const char* APP_NAME = "TAVRO Kelvane";
inline constexpr const char* APP_VERSION = "2.2.3";
inline constexpr const char* BRAND_NAME = "TAVRO";
// The vendor's support web page (a reserved example domain until the vendor names its own).
inline constexpr const char* SUPPORT_URL = "https://support.tavro.example/kelvane";

// The one main window: the frame (header, navigation, footer and the content area), the
// services every screen shares, and one object per area that builds that area's screens
// (app/<area>/<area>_screens.h). A screen calls clear() with its title, which empties the
// content area (widgets parented to it without a layout entry too), heads it with that title and
// drops the last screen's print action and the reads it still waited for; the screen then adds
// its controls to content_layout() (tree() adds its record table there, framed and stretching).
// Screens keep no state between visits.
class App : public QMainWindow {
  Q_OBJECT
 public:
  explicit App(AppContext ctx, QWidget* parent = nullptr);
  ~App() override;

  // ---- frame and shared screen operations ----
  void navigate(const QString& name, const std::function<void()>& command);
  void clear(const QString& title);
  using Column = std::pair<QString, QString>;  // key, heading
  RecordTable* tree(const std::vector<Column>& columns, const std::map<QString, int>& widths = {});
  std::optional<std::int64_t> selected_id(RecordTable* table);
  // Runs the current screen's print action, or says there is none.
  void ctrl_print();

  // Runs a user action: an Error it throws is shown in a box with its title and text, any
  // other failure as "Error"; the window stays usable and what was committed stays committed.
  void run_action(const std::function<void()>& action);

  // The open database. A restore replaces it (replace_database), so nothing keeps this
  // reference beyond the action at hand: table pagers and dialogs ask again each time. When the
  // last replacement could not open the data, this tries again and throws the reason.
  Database& db();
  // False only while a replacement switches the files, or after one that could not open the
  // data until db() manages to.
  bool has_database() const { return db_ != nullptr; }
  // Closes the database, runs `switch_files` (which replaces the files of the data folder),
  // opens what is there then and builds the screen again on the new data. When `switch_files`
  // throws, whatever is on disk is opened again and the failure rethrown (with the reason the
  // data could not be opened, if so); the screen is left as it was.
  void replace_database(const std::function<void()>& switch_files);
  const AppContext& context() const { return ctx_; }
  Prompter& prompter() { return ctx_.prompter; }
  const Clock& clock() const { return ctx_.clock; }
  const DataPaths& paths() const { return ctx_.paths; }
  QWidget* content_area() const { return content_; }
  QVBoxLayout* content_layout() const { return content_layout_; }
  const std::vector<std::pair<QString, QPushButton*>>& navigation() const { return nav_buttons_; }
  QPushButton* nav_button(const QString& label) const;
  // The label of the highlighted navigation entry.
  QString highlighted() const;
  // The title the current screen passed to clear().
  QString screen_title() const { return screen_title_; }

  // The footer's line for work the window does by itself (the automatic backup): empty hides it.
  void show_work_status(const QString& text);
  QString work_status() const;

  // ---- network work ----
  // Waiting on the network happens on the window's own network thread; the window stays
  // usable meanwhile. `job` runs there with plain values and the connection to use (trust,
  // cancellation), and returns what to do with its outcome back on the GUI thread, where the
  // database and the boxes are. While it runs, the footer shows `status`, and another job
  // under the same `key` (an action on one record) is not started: false is returned then.
  // Closing the window cancels what runs; an outcome cut short is never delivered.
  using NetworkFinish = std::function<void()>;
  using NetworkJob = std::function<NetworkFinish(const communications::Connection&)>;
  bool run_network(const std::string& key, const QString& status, NetworkJob job);
  bool network_running(const std::string& key) const { return network_jobs_.count(key) > 0; }
  // Nothing posted is still waiting for its outcome.
  bool network_idle() const { return network_jobs_.empty(); }
  NetworkWorker& network_worker() { return *network_; }

  // ---- reads that grow with the data ----
  // `compute(reader)` runs on the reading thread with its own read-only connection and plain
  // values only; `show(result)` then runs here, unless the user has left the screen or a later
  // read under the same `slot` (a new period, another patient) was started meanwhile. A read
  // that fails shows its error box as a user action would, and the screen stays as it was.
  template <class Compute, class Show>
  std::uint64_t read_later(const std::string& slot, Compute compute, Show show) {
    using T = std::decay_t<decltype(compute(std::declval<Database&>()))>;
    auto result = std::make_shared<std::optional<T>>();
    return reads_->start(
        slot, [compute = std::move(compute), result](Database& reader) { result->emplace(compute(reader)); },
        [this, result, show = std::move(show)] { run_action([&] { show(std::move(**result)); }); },
        [this](std::exception_ptr failure) { show_failure(failure); });
  }
  // The same, with `after_failure()` run once a failed read's box has been shown (what the
  // screen waited for will not come).
  template <class Compute, class Show, class AfterFailure>
  std::uint64_t read_later(const std::string& slot, Compute compute, Show show, AfterFailure after_failure) {
    using T = std::decay_t<decltype(compute(std::declval<Database&>()))>;
    auto result = std::make_shared<std::optional<T>>();
    return reads_->start(
        slot, [compute = std::move(compute), result](Database& reader) { result->emplace(compute(reader)); },
        [this, result, show = std::move(show)] { run_action([&] { show(std::move(**result)); }); },
        [this, after_failure = std::move(after_failure)](std::exception_ptr failure) {
          show_failure(failure);
          after_failure();
        });
  }
  // What a list counts its end with at Ctrl+End: `count(reader, key)`, the rows from `key` to
  // the end, read on the reading thread under `slot`.
  using CountAtEnd = std::function<std::int64_t(Database& reader, std::int64_t key)>;
  std::function<void(std::int64_t, KeyedRows::Counted)> count_at_end_later(const std::string& slot, CountAtEnd count);
  // The same for work the user waits for (a statement or a list written as a PDF): when it lasts
  // longer than a moment, a progress window titled `title` shows, whose Cancel gives it up.
  template <class Compute, class Show>
  void read_with_progress(const QString& title, const std::string& slot, Compute compute, Show show) {
    QPointer<QObject> window = waiting_window(title);
    auto ticket = read_later(slot, std::move(compute), [this, window, show = std::move(show)](auto&& result) {
      if (window) close_waiting_window(window);
      show(std::forward<decltype(result)>(result));
    });
    watch_waiting_window(window, ticket);
  }
  BackgroundReads& reads() { return *reads_; }

  // ---- backups ----
  // The thread the window writes its backups on. While one runs, closing the window waits for
  // it to be whole (the window answering meanwhile), then closes.
  BackupWorker& backups() { return *backups_; }
  bool backup_running() const { return backups_->running(); }
  // The window was closed while a backup ran: it closes once that one is written.
  bool closing_after_backup() const { return close_after_backup_; }
  // Shows what a read threw, as run_action would.
  void show_failure(std::exception_ptr failure);

  // ---- documents: viewer, print window, direct printing ----
  // Each reports its own failure ("Open Failed", "Print Failed") and returns normally.
  void open_file(const QString& path);
  void preview_print_pdf(const QString& path, const QString& title = "Document");
  void print_file(const QString& path);

  // ---- the areas' screens ----
  // Screens reach another area's operations through these.
  RegisterScreens& register_screens() { return *register_; }
  BillingScreens& billing_screens() { return *billing_; }
  ReportScreens& report_screens() { return *reports_; }
  AccountingScreens& accounting_screens() { return *accounting_; }
  AdminScreens& admin_screens() { return *admin_; }

  // ---- what navigation opens, passed on to the area ----
  void show_patients();
  void show_services();

  void show_dashboard();
  void new_invoice();
  void show_invoices();

  void show_reports();
  void communication_settings();
  // The network key of an invoice's package: one send of it at a time.
  static std::string invoice_package_key(std::int64_t invoice_id) {
    return "package:invoice:" + std::to_string(invoice_id);
  }

  void show_patient_statement();
  void show_profit_loss();
  void show_cashbook();
  void show_receivables();
  void show_daily_closing();
  void show_financial_reports();
  void show_expenses();
  void show_inventory();

  void backup();
  void universal_support();
  void settings();
  void show_people();

  // ---- the signed-in person (a desk of a centre server) ----
  // "Sign Out" in the footer: the window closes, and the start shows the sign-in window again.
  void sign_out();
  bool signed_out() const { return signed_out_; }

  // The operation Ctrl+P runs on the current screen, or none; each screen sets its own.
  std::function<void()>& current_print_action() { return current_print_action_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The first paint starts the start-up work that would otherwise keep the window from showing.
  void paintEvent(QPaintEvent* event) override;
  // Closing the main window ends the program: what the network thread is doing is cancelled; a
  // backup being written is waited for, the window answering meanwhile.
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_ui();
  QWidget* build_header();
  QWidget* build_navigation();
  QWidget* build_footer();
  void show_network_status();
  void open_database();
  void remove_abandoned_backup_work();
  QObject* waiting_window(const QString& title);
  void watch_waiting_window(QObject* window, std::uint64_t ticket);
  void close_waiting_window(QObject* window);
  void close_after_backup();

  AppContext ctx_;
  std::unique_ptr<Database> db_;
  bool replacing_database_ = false;  // the files are being switched: there is no database to open
  // The areas, children of the window.
  RegisterScreens* register_ = nullptr;
  BillingScreens* billing_ = nullptr;
  ReportScreens* reports_ = nullptr;
  AccountingScreens* accounting_ = nullptr;
  AdminScreens* admin_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QWidget* nav_column_ = nullptr;
  QScrollArea* nav_scroll_ = nullptr;
  std::vector<std::pair<QString, QPushButton*>> nav_buttons_;
  QString highlighted_;
  QString screen_title_;
  QPixmap app_icon_, center_logo_, brand_logo_;
  QLabel* network_status_ = nullptr;
  QLabel* work_status_ = nullptr;
  bool painted_ = false;
  // Keys of the network jobs waiting for their outcome, with their status texts, in the order
  // they were posted.
  std::map<std::string, std::pair<std::uint64_t, QString>> network_jobs_;
  std::uint64_t network_serial_ = 0;
  std::unique_ptr<NetworkWorker> network_;
  std::unique_ptr<BackgroundReads> reads_;
  std::unique_ptr<BackupWorker> backups_;
  bool close_after_backup_ = false;  // the window was closed while a backup ran
  bool signed_out_ = false;
  QString work_text_;  // the footer's work line as last given
  std::function<void()> current_print_action_;
};

}  // namespace kelvane::app
