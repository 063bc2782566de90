#pragma once
#include <cstdint>
#include <vector>

#include "app/area_screens.h"

class QPushButton;
class QWidget;

namespace kelvane::app {

// Reports / Delivery with the register's actions, the patient packages, and Communication
// Settings.
class ReportScreens final : public AreaScreens {
 public:
  using AreaScreens::AreaScreens;

  void show_reports();
  void communication_settings();
  // Patient packages: the receipt after a save or on request, the report, the portal copy.
  void send_invoice_package(std::int64_t invoice_id, const QString& pdf_path, bool quiet = false);
  void send_report_package(std::int64_t report_id, bool quiet = false);
  // `announce` also says when it worked (the manual publish does).
  void publish_report(std::int64_t report_id, bool quiet = false, bool announce = false);
  // Report register actions; each acts on the selected row of the reports table.
  void upload_report(RecordTable* table);
  void delete_report_pdf(RecordTable* table);
  void duplicate_report(RecordTable* table);
  void open_report(RecordTable* table);
  void open_invoice_from_report(RecordTable* table);
  void preview_branded_report(RecordTable* table);
  void print_report(RecordTable* table);
  void send_selected_report(RecordTable* table);
  void change_report_status(RecordTable* table);
  void record_report_delivery(RecordTable* table);
  void publish_selected_report(RecordTable* table);

 private:
  QWidget* report_actions(RecordTable* table, std::vector<QPushButton*>& file_buttons);
};

}  // namespace kelvane::app
