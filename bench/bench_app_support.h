#pragma once
// Stand-ins for the user and the desktop when a benchmark drives the real window: nobody answers
// and nothing is opened, so the figures are the screens' own.
#include <cstdio>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "app/prompter.h"
#include "platform/desktop.h"

namespace kelvane::bench {

// Answers nothing: the screens measured only read.
class SilentPrompter final : public app::Prompter {
 public:
  void info(const QString&, const QString&, QWidget*) override {}
  void warning(const QString&, const QString&, QWidget*) override {}
  void error(const QString& t, const QString& m, QWidget*) override {
    std::fprintf(stderr, "error box: %s: %s\n", qPrintable(t), qPrintable(m));
  }
  bool ask_yes_no(const QString&, const QString&, QWidget*) override { return false; }
  std::optional<bool> ask_yes_no_cancel(const QString&, const QString&, QWidget*) override { return {}; }
  std::optional<QString> ask_text(const QString&, const QString&, const QString&, QWidget*) override { return {}; }
  std::optional<double> ask_number(const QString&, const QString&, std::optional<double>, std::optional<double>,
                                   std::optional<double>, QWidget*) override {
    return {};
  }
  std::optional<QString> ask_choice(const QString&, const QString&, const QStringList&, int, QWidget*) override {
    return {};
  }
  std::optional<QString> open_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return {};
  }
  std::optional<QString> save_file_name(const QString&, const QString&, const QString&, QWidget*) override {
    return {};
  }
  std::optional<QString> folder_name(const QString&, const QString&, QWidget*) override { return {}; }
};

class NoDesktop final : public platform::Desktop {
 public:
  void open_file(const std::string&) override {}
  void open_url(const std::string&) override {}
};

}  // namespace kelvane::bench
