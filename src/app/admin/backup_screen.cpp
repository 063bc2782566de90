// The "Backup & Restore" screen.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/admin/admin_screens.h"
#include "app/widgets/prompter.h"
#include "app/widgets/theme.h"
#include "core/formats.h"
#include "core/picked_folder.h"

namespace kelvane::app {

namespace {

QLabel* note(const QString& text) {
  auto* l = new QLabel(text);
  // A QLabel keeps its text on one line by default, and these long notes would then force the page
  // wide.
  l->setWordWrap(true);
  l->setStyleSheet("QLabel { color: #52616b; }");
  return l;
}

// The tick is stored under `key` as "1" or "0". Any other stored value, an empty one included,
// shows as unticked.
QCheckBox* setting_box(App* app, const QString& text, const char* key, const char* name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  box->setChecked(app->db().setting(key) == "1");
  // Connected to `clicked`, which Qt emits for the user's clicks but not for setChecked, so
  // putting the tick back below does not start another save.
  QObject::connect(box, &QCheckBox::clicked, app, [app, box, key](bool on) {
    bool saved = false;
    app->run_action([&] {
      app->db().set_setting(key, on ? "1" : "0");
      // Reached only if set_setting returns without throwing, which is how the code after
      // run_action knows whether the write went through.
      saved = true;
    });
    // A click that could not be saved is taken back: the box shows what is stored.
    if (!saved) box->setChecked(!on);
  });
  return box;
}

// Saves an entry's text as typed. A click that changes nothing writes nothing: each write waits
// for the disk on the window's thread, up to half a second while other programs keep it busy.
void save_as_typed(Database& db, const char* key, const QLineEdit* entry) {
  // The text is compared and stored untrimmed, so an added trailing space counts as a change and
  // is written.
  const std::string typed = entry->text().toStdString();
  if (db.setting(key) != typed) db.set_setting(key, typed);
}

}  // namespace

void AdminScreens::backup() {
  clear("Backup & Restore");
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // Filled in by local_backup_box, which must therefore run before backup_buttons and
  // google_drive_box: they receive the pointer by value and their click handlers keep it.
  QLineEdit* dir_edit = nullptr;
  v->addWidget(local_backup_box(dir_edit));
  v->addWidget(
      note("One JSON backup file is stored per date. Manual and automatic backups safely update the same "
           "day's file."));
  auto* automatic = new QGroupBox("Automatic Backup");
  auto* auto_row = new QVBoxLayout(automatic);
  auto_row->addWidget(setting_box(&app_,
                                  "Enable automatic backup at 3:00 PM and 11:00 PM (the software must be running)",
                                  "auto_backup_enabled", "autoBackup"));
  v->addWidget(automatic);
  v->addLayout(backup_buttons(page, dir_edit));
  v->addWidget(google_drive_box(dir_edit));
  auto* band = new QLabel(
      "Restore replaces current data with the selected backup. A safety backup is created "
      "automatically first.");
  band->setObjectName("restoreWarning");
  band->setWordWrap(true);
  band->setStyleSheet("QLabel { background: #fff6df; color: #795b12; padding: 10px 14px; }");
  v->addWidget(band);
  v->addStretch(1);
  content_layout()->addWidget(page, 1);
}

QWidget* AdminScreens::local_backup_box(QLineEdit*& dir_edit) {
  auto* local = new QGroupBox("Local Backup Location");
  auto* local_row = new QHBoxLayout(local);
  dir_edit = new QLineEdit;
  dir_edit->setObjectName("backupDir");
  std::string dir = db().setting("backup_dir");
  // With no folder stored, the default one is shown but not saved here. It becomes the stored
  // setting once a backup button runs save_as_typed, since the shown path then differs from the
  // empty setting.
  dir_edit->setText(QString::fromStdString(dir.empty() ? paths().backups_dir.string() : dir));
  dir_edit->setMinimumWidth(dir_edit->fontMetrics().averageCharWidth() * 85);
  local_row->addWidget(dir_edit, 1);
  // Capturing the reference parameter by value copies the pointer it refers to, so the handler
  // does not depend on the caller's local variable, which is gone by the time of a click.
  local_row->addWidget(new ModernButton("Browse", local, [this, dir_edit] {
    run_action([&] {
      QString start =
          dir_edit->text().trimmed().isEmpty() ? QString::fromStdString(paths().root.string()) : dir_edit->text();
      if (auto chosen = prompter().folder_name("Select Backup Folder", start)) {
        // Comes before the entry and the setting are touched, so a folder refused with an
        // exception leaves both as they were.
        check_picked_folder(chosen->toStdString(), "backups");
        dir_edit->setText(*chosen);
        db().set_setting("backup_dir", chosen->toStdString());
      }
    });
  }));
  return local;
}

QLayout* AdminScreens::backup_buttons(QWidget* page, QLineEdit* dir_edit) {
  auto* actions = new QHBoxLayout;
  actions->addWidget(new ModernButton("Create Full Backup Now", page, [this, dir_edit] {
    run_action([&] {
      // The backup call takes no folder argument, so a path typed by hand has to be in the
      // settings before the backup starts.
      save_as_typed(db(), "backup_dir", dir_edit);
      // Returns after the backup thread has finished and throws on failure or while an automatic
      // backup is running, so the message below appears only for a written file.
      QString path = create_full_backup();
      prompter().info("Backup Complete", "The complete backup has been saved:\n" + path);
    });
  }));
  actions->addWidget(
      new ModernButton("Recover / Restore Backup", page, [this] { run_action([this] { restore_backup(); }); }));
  actions->addStretch(1);
  return actions;
}

QWidget* AdminScreens::google_drive_box(QLineEdit* dir_edit) {
  auto* google = new QGroupBox("Google Drive Cloud Backup");
  auto* g = new QVBoxLayout(google);
  g->addWidget(
      note("Select a folder inside Google Drive for Desktop. Google Drive securely syncs the backup to the "
           "customer's own account."));
  auto* g_row = new QHBoxLayout;
  auto* google_edit = new QLineEdit(QString::fromStdString(db().setting("google_backup_dir")));
  google_edit->setObjectName("googleDir");
  // Typing is blocked, so a new folder enters through the Choose button and its
  // check_picked_folder call.
  google_edit->setReadOnly(true);
  g_row->addWidget(google_edit, 1);
  g_row->addWidget(new ModernButton("Choose Google Drive Folder", google, [this, google_edit] {
    run_action([&] {
      // A blank entry starts the dialog in the user's home folder; otherwise it starts at the
      // current choice.
      QString start = google_edit->text().trimmed().isEmpty() ? QDir::homePath() : google_edit->text();
      if (auto chosen = prompter().folder_name("Select a Folder Inside Google Drive", start)) {
        check_picked_folder(chosen->toStdString(), "the copies of backups");
        google_edit->setText(*chosen);
        db().set_setting("google_backup_dir", chosen->toStdString());
      }
    });
  }));
  g->addLayout(g_row);
  g->addWidget(setting_box(&app_, "Copy every manual and automatic backup to Google Drive", "google_backup_enabled",
                           "googleBackup"));
  auto* g_actions = new QHBoxLayout;
  g_actions->addWidget(new ModernButton("Backup to Google Drive Now", google, [this, dir_edit, google_edit] {
    run_action([&] {
      // Both entries are saved before the check for a missing Google folder, so a changed local
      // folder is kept even when the action stops at the warning.
      save_as_typed(db(), "backup_dir", dir_edit);
      save_as_typed(db(), "google_backup_dir", google_edit);
      if (google_edit->text().trimmed().isEmpty()) {
        prompter().warning("Google Drive Folder Required", "Choose a folder inside Google Drive first.");
        return;
      }
      // Passing false leaves the Google copy out of the backup itself; the next call makes it and
      // returns the destination for the message. If that copy throws, the local backup has already
      // been written.
      QString path = create_full_backup(false);
      QString dest = copy_backup_to_google(path);
      prompter().info("Google Drive Backup Complete", "The backup has been copied to Google Drive:\n" + dest);
    });
  }));
  g_actions->addWidget(new ModernButton("Restore from Google Drive", google, [this] {
    // The setting is read at the click, so a folder chosen since the screen was built is used. If
    // it is empty or no longer a folder, restore_backup passes the picker no starting folder.
    run_action([this] { restore_backup(QString::fromStdString(trim(db().setting("google_backup_dir")))); });
  }));
  g_actions->addStretch(1);
  g->addLayout(g_actions);
  return google;
}

}  // namespace kelvane::app
