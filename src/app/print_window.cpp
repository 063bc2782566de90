/*
 * Lays out the fixed-size print dialog: heading, printer, file name and a row of buttons. The
 * dialog does no printing itself; its buttons call the actions passed in by the caller. Preview
 * and settings leave it open, while printing closes it.
 */
#include "app/print_window.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/widgets/theme.h"

namespace kelvane::app {

namespace {
const char* const PANEL = "#eef5f9";
}

PrintWindow::PrintWindow(QWidget* parent, const QString& path, const QString& title, const QString& printer,
                         Actions actions)
    : QDialog(parent) {
  setObjectName("PrintWindow");
  setWindowTitle("Print - " + title);
  setFixedSize(560, 300);
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName("printPanel");
  // The selector names this one frame, so the background rule does not spread to the widgets
  // inside it.
  panel->setStyleSheet(QString("QFrame#printPanel { background: %1; }").arg(PANEL));
  outer->addWidget(panel);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(22, 18, 22, 18);
  v->setSpacing(0);

  auto label = [&](const QString& text, const char* colour, const QFont& font) {
    auto* l = new QLabel(text, panel);
    l->setFont(font);
    // The theme gives labels the window's own background; on this panel they show the panel's.
    l->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(colour, PANEL));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
  };
  heading_ = label("Print " + title, "#123b5d", ui_font(17, true));
  v->addWidget(heading_);
  v->addSpacing(15);
  printer_ = label("Printer: " + printer, "#344e5f", ui_font(10, true));
  v->addWidget(printer_);
  v->addSpacing(4);
  file_ = label(QFileInfo(path).fileName(), "#52616b", ui_font(10));
  v->addWidget(file_);
  v->addSpacing(22);

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  auto* preview = new ModernButton("Preview PDF", panel, actions.preview);
  row->addWidget(preview);
  row->addSpacing(8);
  // The action is copied, since the constructor's parameter is gone by the time of the click. The
  // window closes after print() returns.
  row->addWidget(new ModernButton("Print Now", panel, [this, print = actions.print_now] {
    print();
    close();
  }));
  // Calling an empty std::function throws, so the button exists just when there is something to
  // call.
  if (actions.printer_settings) {
    row->addSpacing(8);
    row->addWidget(new ModernButton("Printer Settings", panel, actions.printer_settings));
  }
  row->addStretch(1);
  row->addWidget(new ModernButton("Close", panel, [this] { close(); }));
  v->addLayout(row);
  v->addSpacing(22);
  v->addWidget(label("Shortcut: Ctrl+P opens this print window on supported screens.", "#607d8b", ui_font(10)));
  v->addStretch(1);
  // Push buttons in a dialog are auto-default, so Return could set one off, printing included. The
  // loop sees just the buttons that exist already and must stay after the last one is added.
  for (auto* b : panel->findChildren<QPushButton*>()) b->setAutoDefault(false);
  // Closing returns to the screen that opened the window, keyboard shortcuts included.
  connect(this, &QDialog::finished, this, [this] {
    if (QWidget* owner = parentWidget()) owner->activateWindow();
  });
}

}  // namespace kelvane::app
