#pragma once
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "app/billing/invoice_edit_dialog.h"
#include "app/billing/new_invoice_screen.h"
#include "app/widgets/record_table.h"
#include "support/gui_harness.h"

namespace kelvane::test {

inline app::NewInvoiceForm* invoice_form(GuiHarness& h) {
  h.settle();  // the patient picker's first entries come from the reading thread
  return h.app().content_area()->findChild<app::NewInvoiceForm*>();
}

inline app::InvoiceEditDialog* edit_dialog(GuiHarness& h) {
  h.settle();
  return h.app().findChild<app::InvoiceEditDialog*>();
}

// Types into the test field as the user does; the choices list is closed again so that
// later clicks reach the screen.
inline void type_test(app::NewInvoiceForm* f, const char* text) {
  QTest::keyClicks(f->test_field()->lineEdit(), text);
  QCoreApplication::processEvents();
  f->completer()->popup()->hide();
}

// Selects the first row through the selection model only: after a shortcut the harness may still
// report Ctrl as held, and a click-like selection would then toggle the row off again.
inline void select_first(app::RecordTable* t) { t->select_ids({t->id_at(0)}); }

inline void set_field(QLineEdit* e, const QString& text) {
  e->selectAll();
  e->clear();
  QTest::keyClicks(e, text);
}

// The print window open now for a document of this title.
inline QWidget* print_window(const QString& title) {
  for (auto* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == "PrintWindow" && w->windowTitle() == "Print - " + title) return w;
  return nullptr;
}

inline void close_print_windows() {
  for (auto* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == "PrintWindow") w->close();
}

inline bool invoice_pdf_exists(GuiHarness& h, const std::string& invoice_no) {
  return std::filesystem::exists(h.paths.invoices_dir / (invoice_no + ".pdf"));
}

}  // namespace kelvane::test
