#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/app.h"

namespace kelvane::app {

// What every area's screens stand on: the window they are built into. App keeps the frame and
// the shared services; the members here pass them through unchanged, so that a screen reads the
// same in every area. An area object lives as long as its window (it is the window's child) and
// serves as the context of the connections its screens make.
class AreaScreens : public QObject {
 public:
  explicit AreaScreens(App& app) : QObject(&app), app_(app), current_print_action(app.current_print_action()) {}

 protected:
  void clear(const QString& title) { app_.clear(title); }
  RecordTable* tree(const std::vector<App::Column>& columns, const std::map<QString, int>& widths = {}) {
    return app_.tree(columns, widths);
  }
  std::optional<std::int64_t> selected_id(RecordTable* table) { return app_.selected_id(table); }
  void run_action(const std::function<void()>& action) { app_.run_action(action); }

  Database& db() { return app_.db(); }
  const AppContext& context() const { return app_.context(); }
  Prompter& prompter() { return app_.prompter(); }
  const Clock& clock() const { return app_.clock(); }
  const DataPaths& paths() const { return app_.paths(); }
  QWidget* content_area() const { return app_.content_area(); }
  QVBoxLayout* content_layout() const { return app_.content_layout(); }

  void open_file(const QString& path) { app_.open_file(path); }
  void preview_print_pdf(const QString& path, const QString& title = "Document") {
    app_.preview_print_pdf(path, title);
  }
  void print_file(const QString& path) { app_.print_file(path); }

  App& app_;
  // The window's: the operation Ctrl+P runs on the screen shown.
  std::function<void()>& current_print_action;
};

}  // namespace kelvane::app
