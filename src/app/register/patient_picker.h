#pragma once
#include <QComboBox>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "register/patients.h"

class QCompleter;
class QStringListModel;
class QTimer;

namespace kelvane::app {

class App;

// The choice of a patient among every patient of the register: a drop-down of entries
// "{mr_no} — {name}" by name (equal names in the order registered), whose field finds a patient
// by any part of the name or MR number as it is typed. Only the matches are read, on the
// reading thread, never the whole register.
class PatientPicker final : public QComboBox {
  Q_OBJECT
 public:
  // How many matches a search lists; typing more narrows them.
  static constexpr int MATCHES = 100;

  // `slot` names the picker's reads (one screen's picker replaces its own search, not another's).
  // With `choose_first` the first patient by name is chosen once the first entries arrive.
  PatientPicker(App& app, std::string slot, bool choose_first, QWidget* parent = nullptr);

  // The patient whose entry the field shows, if any.
  std::optional<std::int64_t> chosen_id() const;
  // Chooses that patient (shown, and `chosen` emitted), as picking the entry would.
  void choose(const reg::PatientMatch& patient);
  // Lists the patients matching `term` (empty: the first by name), on the reading thread.
  void search(const QString& term);
  // False while a search is on its way.
  bool searched() const { return !searching_; }
  static QString label(const reg::PatientMatch& p);

 signals:
  void chosen(std::int64_t patient_id);
  // The first entries have arrived (and with `choose_first`, the first of them is chosen).
  void ready();

 private:
  void show_matches(std::vector<reg::PatientMatch> matches, bool first);
  void take(int row);

  App& app_;
  std::string slot_;
  bool choose_first_;
  bool searching_ = false;
  std::vector<reg::PatientMatch> matches_;
  std::optional<reg::PatientMatch> chosen_;
  QCompleter* completer_ = nullptr;
  QStringListModel* model_ = nullptr;
  QTimer* typing_ = nullptr;
};

}  // namespace kelvane::app
