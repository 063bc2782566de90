// Starts the real main window and saves a picture of each screen named on the command line
// (navigation labels; default: Dashboard, Patients, Tests & Rates). Used by ./dev screenshot.
// A name "@Label" presses the button "Label" on the screen shown last and pictures the dialog or
// window it opens ("@Ctrl+P": the window the screen's print action opens); "?term" shows the
// global search for term; "#row" selects the first row of the screen's table.
// KELVANE_SHOT_SIZE=WxH resizes the window first (e.g. 1050x650, the smallest it allows);
// KELVANE_SHOT_SAMPLE=1 fills an empty data folder with a few records, so tables have rows.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "app/billing/billing_screens.h"
#include "app/qt_spooler.h"
#include "app/widgets/qt_prompter.h"
#include "app/widgets/record_table.h"
#include "app/widgets/theme.h"
#include "core/clock.h"
#include "core/key_file_secret_store.h"
#include "platform/desktop.h"

using namespace kelvane;

namespace {

// A handful of records of every kind, dated today, with long names where screens are tight.
void fill_sample(Database& db) {
  if (db.one("SELECT COUNT(*) FROM patients")->integer(0) > 0) return;
  const char* names[] = {"Muhammad Abdullah Siddiqui Rehmani", "Ayesha Khan", "Fatima Zahra Qureshi", "Bilal Ahmed"};
  int n = 0;
  for (const char* name : names) {
    ++n;
    auto pid =
        db.execute(
              "INSERT INTO patients (mr_no, name, age, gender, phone, address, referring_doctor, created_at, "
              "email) "
              "VALUES (printf('MR-%06d', ?), ?, '34', 'Female', '03001234567', 'House 12, Street 4, Gulberg III, "
              "Lahore', 'Dr. Rehman', strftime('%Y-%m-%dT09:00:00','now','localtime'), 'patient@example.org') "
              "RETURNING id",
              {n, std::string(name)})
            .last_id;
    double total = 12500.0 * n, paid = n % 2 ? total : 4000.0;
    auto inv =
        db.execute(
              "INSERT INTO invoices (invoice_no, patient_id, invoice_date, subtotal, discount, total, paid, "
              "payment_method, notes, created_by, created_at, is_duplicate, duplicate_of, portal_access_id, "
              "portal_pin) VALUES (printf('INV-%s-%05d', strftime('%Y%m%d','now','localtime'), ?), ?, "
              "date('now','localtime'), ?, 0, ?, ?, 'Cash', '', 'Administrator', "
              "strftime('%Y-%m-%dT09:00:00','now','localtime'), 0, NULL, printf('KV-T%07d', ?), '012345') RETURNING id",
              {n, pid, total, total, paid, n})
            .last_id;
    for (const char* test : {"MRI Brain Plain", "X-Ray Chest PA View"}) {
      auto item = db.execute(
                        "INSERT INTO invoice_items (invoice_id, service_id, description, qty, rate, amount) "
                        "VALUES (?, NULL, ?, 1, ?, ?) RETURNING id",
                        {inv, std::string(test), total / 2, total / 2})
                      .last_id;
      db.execute(
          "INSERT INTO reports (invoice_item_id, status, updated_at, created_at, is_duplicate) "
          "VALUES (?, 'Test Pending', datetime('now','localtime'), datetime('now','localtime'), 0)",
          {item});
    }
    db.execute(
        "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
        "VALUES (?, date('now','localtime'), ?, 'Cash', '', 'Initial payment', datetime('now','localtime'))",
        {inv, paid});
    db.execute(
        "INSERT INTO expenses (expense_date, category, description, amount, payment_method) "
        "VALUES (date('now','localtime'), 'Utilities', 'Electricity bill for the MRI suite, March', ?, 'Cash')",
        {3100.0 * n});
    db.execute(
        "INSERT INTO inventory_items (sku, name, category, unit, quantity, reorder_level, cost_price, supplier, "
        "active, created_at) VALUES (printf('SKU-%03d', ?), printf('Contrast medium Gadolinium 10 ml vial %d', ?), "
        "'Contrast', 'Vial', ?, 5, 2450, 'Medisource Traders', 1, datetime('now','localtime'))",
        {n, n, 3.0 * n});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kelvane-screenshot DIR [SCREEN...]\n";
    return 2;
  }
  QApplication qapp(argc, argv);
  app::configure_modern_theme(qapp);
  QString out = QString::fromLocal8Bit(argv[1]);
  QStringList screens;
  for (int i = 2; i < argc; ++i) screens << QString::fromLocal8Bit(argv[i]);
  if (screens.isEmpty()) screens = {"Dashboard", "Patients", "Tests & Rates"};

  std::error_code ec;
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  DataPaths paths = DataPaths::from_environment(exe_dir);
  SystemClock clock;
  KeyFileSecretStore secrets(KeyFileSecretStore::default_key_file());
  platform::XdgDesktop desktop;
  app::QtSpooler spooler;
  app::QtPrompter prompter;
  app::App window(app::AppContext{paths, clock, secrets, prompter, desktop, spooler});
  prompter.set_main_window(&window);
  if (qEnvironmentVariableIntValue("KELVANE_SHOT_SAMPLE")) fill_sample(window.db());
  if (auto size = qEnvironmentVariable("KELVANE_SHOT_SIZE").split('x'); size.size() == 2)
    window.resize(size[0].toInt(), size[1].toInt());
  window.show();

  int status = 0;
  QTimer::singleShot(300, [&] {
    for (const QString& name : screens) {
      QString file = name.toLower();
      file.replace(QRegularExpression("[^a-z0-9]+"), "-");
      file = QDir(out).filePath(file + ".png");
      if (name.startsWith('?')) {  // the global search for the rest of the name
        window.billing_screens().global_search(name.mid(1));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        if (!window.grab().save(file)) status = 1;
        continue;
      }
      if (name == "#row") {  // selects the first row of the screen's first table
        for (auto* t : window.content_area()->findChildren<app::RecordTable*>())
          if (t->isVisible() && t->row_count() > 0) {  // the last screen may await deletion
            t->select_row(0);
            break;
          }
        continue;
      }
      if (name.startsWith('@')) {
        QPushButton* press = nullptr;
        for (auto* b : window.content_area()->findChildren<QPushButton*>())
          if (!press && b->isVisible() && b->text().contains(name.mid(1))) press = b;
        if (name == "@Ctrl+P") {  // the screen's print action, as the shortcut runs it
          press = new QPushButton(window.content_area());
          press->hide();
          QObject::connect(press, &QPushButton::clicked, &window, [&window] {
            if (window.current_print_action()) window.current_print_action()();
          });
        }
        if (!press) {
          std::cerr << "no button " << name.toStdString() << "\n";
          status = 1;
          continue;
        }
        // Dialogs are opened window-modal and return at once; message boxes may block, so a
        // timer pictures whatever modal window is up either way.
        auto taken = std::make_shared<bool>(false);
        auto picture = [&status, &window, file, taken] {
          if (*taken) return;
          QWidget* d = QApplication::activeModalWidget();
          if (!d)
            for (auto* w : QApplication::topLevelWidgets())
              if (w->isVisible() && w->isWindow() && w != &window) d = w;
          if (!d) return;
          *taken = true;
          if (!d->grab().save(file)) status = 1;
          if (auto* dlg = qobject_cast<QDialog*>(d))
            dlg->reject();
          else
            d->close();
        };
        QTimer::singleShot(300, picture);
        press->click();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        picture();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        continue;
      }
      QPushButton* b = window.nav_button(name);
      if (!b) {
        std::cerr << "no screen named " << name.toStdString() << "\n";
        status = 1;
        continue;
      }
      b->click();
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      if (!window.grab().save(file)) status = 1;
    }
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
