/*
 * Gives the application its look and turns a button's words into an icon and a colour style.
 * configure_modern_theme puts fonts, base style, palette and sheet on the QApplication. A button
 * made from text looks up its icon and style in separate word lists and stores the style's name in
 * the kstyle property. The sheet's selectors match that property, so the names in style_name and
 * in the sheet must stay the same.
 */
#include "app/widgets/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace kelvane::app {

namespace {

// Type selectors also match subclasses, and of two equally specific rules the later one wins.
// QTableView, QLabel and the multi-line text fields are QFrames, so their rules must stay below
// the QFrame rule or they would take its background. A push button without a kstyle property
// matches none of the button rules.
const char* STYLE_SHEET = R"QSS(
QMainWindow, QDialog { background: #f4f7fa; }
QFrame { background: #f4f7fa; }
QLabel { background: #f4f7fa; color: #243746; }
QGroupBox { background: #f4f7fa; border: 1px solid #ccd8e2; margin-top: 14px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; background: #f4f7fa; color: #36556c;
  font-family: "Segoe UI"; font-size: 9pt; font-weight: bold; }
QLineEdit, QPlainTextEdit, QTextEdit { background: white; color: #243746; border: 1px solid #b9c8d4; padding: 6px; }
QComboBox { background: white; color: #243746; border: 1px solid #b9c8d4; padding: 5px; }
QComboBox::drop-down { width: 15px; border: none; }
/* A styled drop-down part hides the native arrow: draw it as a triangle of borders on the white field. */
QComboBox::down-arrow { width: 0px; height: 0px; border-left: 4px solid white; border-right: 4px solid white;
  border-top: 5px solid #243746; }
QComboBox:!editable, QComboBox:!editable:on { background: white; color: #243746; selection-background-color: white;
  selection-color: #243746; }
QComboBox QAbstractItemView { background: white; color: #243746; selection-background-color: #39769f;
  selection-color: white; }
QPushButton[kstyle="Action"] { background: white; color: #24465e; border: 1px solid #b7c8d5; padding: 7px 11px;
  font-family: "Segoe UI"; font-size: 9pt; }
QPushButton[kstyle="Action"]:hover { background: #e7f1f8; }
QPushButton[kstyle="Action"]:pressed { background: #d8e9f5; }
QPushButton[kstyle="Action"]:disabled { color: #9aa8b2; }
QPushButton[kstyle="Primary"] { background: #1769aa; color: white; border: 1px solid #1769aa; padding: 7px 11px;
  font-family: "Segoe UI"; font-size: 9pt; font-weight: bold; }
QPushButton[kstyle="Primary"]:hover { background: #0f578f; border-color: #0f578f; }
QPushButton[kstyle="Primary"]:pressed { background: #0b4776; border-color: #0b4776; }
QPushButton[kstyle="Primary"]:disabled { background: #a6bfd1; border-color: #a6bfd1; }
QPushButton[kstyle="Danger"] { background: white; color: #b43a42; border: 1px solid #e2b4b8; padding: 7px 11px;
  font-family: "Segoe UI"; font-size: 9pt; }
QPushButton[kstyle="Danger"]:hover { background: #fff0f1; }
QPushButton[kstyle="Danger"]:pressed { background: #f8dfe1; }
/* Greyed like the other styles: a red caption on a dead button looks ready to use. */
QPushButton[kstyle="Danger"]:disabled { color: #9aa8b2; border-color: #b7c8d5; }
QTableView { background: white; color: #243746; border: 1px solid #d4dee6;
  selection-background-color: #39769f; selection-color: white; gridline-color: #edf2f6; }
QHeaderView::section { background: #e7eef4; color: #29475d; border: 1px solid #c9d6df; padding: 7px 6px;
  font-family: "Segoe UI"; font-size: 9pt; font-weight: bold; }
QHeaderView::section:hover { background: #d9e6ef; }
QTabWidget::pane { border: 1px solid #ccd8e2; background: #f4f7fa; }
QScrollArea { background: #f4f7fa; }
)QSS";

// The words member only refers to an array that lives as long as the rule it was braced into;
// copying a rule does not copy its words.
struct IconRule {
  std::initializer_list<const char*> words;
  const char* icon;
};

// The order decides when a text holds words of several rules: "Mark as Paid" gets "$" from the
// payment row before the "mark" row is reached, and "Save & Print" gets the print icon.
const IconRule ICON_RULES[] = {
    {{"delete", "remove", "clear", "close"}, "\u00D7"},
    {{"print"}, "\u25A3"},
    {{"preview", "view", "open"}, "\u2197"},
    {{"upload", "stock in"}, "\u2191"},
    {{"export", "download"}, "\u2193"},
    {{"send", "email", "whatsapp"}, "\u2709"},
    {{"duplicate", "copy"}, "\u25A2"},
    {{"search", "find"}, "\u2315"},
    {{"refresh", "generate"}, "\u21BB"},
    {{"restore", "recover"}, "\u21B6"},
    {{"backup"}, "\u25C6"},
    {{"receive", "payment", "paid"}, "$"},
    {{"save", "activate", "publish", "mark"}, "\u2713"},
    {{"settings", "browse"}, "\u2699"},
    {{"add", "new", "create", "issue", "write off"}, "+"},
};

// A case-sensitive substring search: both sides must be lower case, and a word also matches inside
// a longer one, as "view" does in "preview".
bool contains_any(const QString& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lower.contains(QString::fromUtf8(w))) return true;
  return false;
}

}  // namespace

void configure_modern_theme(QApplication& app) {
  // The faces the PDFs fall back to, in the same order, so that a name typed in Urdu, Hindi or
  // Chinese looks on screen as it prints; DejaVu Sans last, for the icon characters.
  QFont::insertSubstitutions("Segoe UI", {"Open Sans", "Noto Naskh Arabic", "Noto Sans Devanagari", "Noto Sans Bengali",
                                          "Noto Sans Gurmukhi", "Noto Sans Hebrew", "Noto Sans Thai",
                                          "WenQuanYi Micro Hei", "Symbola", "DejaVu Sans"});
  // The style comes before the palette, because switching styles can reset the palette. The
  // application takes ownership of the style object.
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette pal = app.palette();
  pal.setColor(QPalette::Window, QColor("#f4f7fa"));
  pal.setColor(QPalette::WindowText, QColor("#243746"));
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, QColor("#243746"));
  pal.setColor(QPalette::Highlight, QColor("#39769f"));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::Button, Qt::white);
  pal.setColor(QPalette::ButtonText, QColor("#24465e"));
  app.setPalette(pal);
  app.setFont(ui_font(9));
  app.setStyleSheet(STYLE_SHEET);
}

QFont ui_font(int point_size, bool bold) {
  QFont f("Segoe UI", point_size);
  f.setBold(bold);
  return f;
}

QString _action_icon(const QString& text) {
  QString lower = text.toLower();
  for (const auto& rule : ICON_RULES)
    if (contains_any(lower, rule.words)) return QString::fromUtf8(rule.icon);
  return QString::fromUtf8("\u203A");
}

// Danger words are tested first, so "Remove New Items" is Danger although it holds "new". The icon
// rules are separate: "Write off" is Danger with a "+" icon, and "Clear" has the cross icon but
// the Action style.
ButtonStyle style_for(const QString& text) {
  QString lower = text.toLower();
  if (contains_any(lower, {"delete", "remove", "write off"})) return ButtonStyle::Danger;
  if (contains_any(lower, {"save", "add", "new", "upload", "receive", "activate"})) return ButtonStyle::Primary;
  return ButtonStyle::Action;
}

const char* style_name(ButtonStyle s) {
  switch (s) {
    case ButtonStyle::Primary: return "Primary";
    case ButtonStyle::Danger: return "Danger";
    default: return "Action";
  }
}

ModernButton::ModernButton(const QString& text, QWidget* parent, std::function<void()> command,
                           std::optional<ButtonStyle> style)
    : QPushButton(parent) {
  QString t = text.trimmed();
  label_ = text;
  // Blank text is kept untrimmed, gets no icon, and style_for is not asked.
  if (t.isEmpty()) {
    setText(text);
    if (style) {  // exactly as asked: only a style the caller named
      style_ = style;
      setProperty("kstyle", style_name(*style));
    }
  } else {
    // A plus typed by the caller is dropped so that the icon does not double it: "+ Add Item" is
    // cut at i = 2, and the icon rule puts one "+" back. A lone "+" leaves t empty, which gets the
    // fallback icon and the Action style.
    int i = 0;
    while (i < t.size() && (t[i] == '+' || t[i] == ' ')) ++i;
    t = t.mid(i);
    label_ = _action_icon(t) + "  " + t;
    setText(QString(label_).replace("&", "&&"));  // "&" is shown, never a keyboard mnemonic
    style_ = style ? *style : style_for(t);
    setProperty("kstyle", style_name(*style_));
  }
  setCursor(Qt::PointingHandCursor);
  // Calling an empty std::function would throw, so it is not connected. The connection keeps its
  // own copy of command.
  if (command) connect(this, &QPushButton::clicked, this, [command] { command(); });
}

// The text goes to Qt unchanged, so here a single "&" does mark a mnemonic, and style_ stays
// empty.
ModernButton::ModernButton(const QIcon& image, const QString& text, QWidget* parent, std::function<void()> command)
    : QPushButton(image, text, parent), label_(text) {
  if (command) connect(this, &QPushButton::clicked, this, [command] { command(); });
}

}  // namespace kelvane::app
