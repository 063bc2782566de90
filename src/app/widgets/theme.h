#pragma once
#include <QFont>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

class QApplication;

namespace kelvane::app {

// Fusion plus one style sheet: palette, entries, drop-downs, tables and the three button styles.
// Asks for "Segoe UI" everywhere; where it is missing, Open Sans stands in, the PDFs' faces
// supply the scripts it lacks (Noto Naskh Arabic for Urdu, ...) and DejaVu Sans the icon
// characters.
void configure_modern_theme(QApplication& app);

// "Segoe UI" at a point size, bold or not.
QFont ui_font(int point_size, bool bold = false);

// The one-character icon for a button text (first matching rule wins).
QString _action_icon(const QString& text);

enum class ButtonStyle { Action, Primary, Danger };
// The style the words of a text call for.
ButtonStyle style_for(const QString& text);
const char* style_name(ButtonStyle s);

// Every push button of the program. The text given here gets its icon and, unless the caller
// names one, a style from its words; a text set later is shown as it is.
class ModernButton : public QPushButton {
  Q_OBJECT
 public:
  ModernButton(const QString& text, QWidget* parent = nullptr, std::function<void()> command = {},
               std::optional<ButtonStyle> style = std::nullopt);
  // A button with an image: shown as asked, no icon and no style.
  ModernButton(const QIcon& image, const QString& text, QWidget* parent = nullptr, std::function<void()> command = {});

  // The style chosen, or nothing for a button made exactly as asked.
  std::optional<ButtonStyle> button_style() const { return style_; }
  // The text as the user reads it (icon, two spaces, label); text() has "&" doubled.
  const QString& label() const { return label_; }

 private:
  QString label_;
  std::optional<ButtonStyle> style_;
};

}  // namespace kelvane::app
