/*
 * Checks how buttons derive icon and style from their words, and how the theme looks once painted.
 * The label cases compare strings and style values; the painting cases grab a shown widget as an
 * image and count pixels close to a given colour. The font cases ask the UI font for single
 * characters and then lay out whole words to inspect the glyphs used.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QCoreApplication>
#include <QGlyphRun>
#include <QImage>
#include <QTextLayout>
#include <cstdlib>

#include "app/widgets/theme.h"

using namespace kelvane::app;

TEST(Theme, ButtonIconsAndStylesFromTheirWords) {
  // Several labels match more than one word, so the cases also fix which wins: "Delete and Save"
  // is Danger with the delete icon, not Primary, and "Print Preview" has a different icon from
  // "Preview PDF".
  struct Case {
    const char* label;
    const char* shown;
    ButtonStyle style;
  } cases[] = {
      {"+ New Patient", "+  New Patient", ButtonStyle::Primary},
      {"Print Preview", "\u25A3  Print Preview", ButtonStyle::Action},
      {"Preview PDF", "\u2197  Preview PDF", ButtonStyle::Action},
      {"Save & Generate Invoice", "\u21BB  Save & Generate Invoice", ButtonStyle::Primary},
      {"Save Settings", "\u2713  Save Settings", ButtonStyle::Primary},
      {"Create Full Backup Now", "\u25C6  Create Full Backup Now", ButtonStyle::Action},
      {"Recover / Restore Backup", "\u21B6  Recover / Restore Backup", ButtonStyle::Action},
      {"Set Opening Balance", "\u2197  Set Opening Balance", ButtonStyle::Action},
      {"Stock In / Purchase", "\u2191  Stock In / Purchase", ButtonStyle::Action},
      {"Stock Use / Issue", "+  Stock Use / Issue", ButtonStyle::Action},
      {"Write Off Bad Debt", "+  Write Off Bad Debt", ButtonStyle::Danger},
      {"Remove Selected", "\u00D7  Remove Selected", ButtonStyle::Danger},
      {"Clear", "\u00D7  Clear", ButtonStyle::Action},
      {"Send Receipt", "\u2709  Send Receipt", ButtonStyle::Action},
      {"Receive Payment", "$  Receive Payment", ButtonStyle::Primary},
      {"Browse", "\u2699  Browse", ButtonStyle::Action},
      {"Edit Selected", "\u203A  Edit Selected", ButtonStyle::Action},
      {" ++ +Add Test+ ", "+  Add Test+", ButtonStyle::Primary},  // every leading + and blank goes
      {"Delete and Save", "\u00D7  Delete and Save", ButtonStyle::Danger},
  };
  for (const auto& c : cases) {
    ModernButton b(QString::fromUtf8(c.label));
    EXPECT_EQ(b.label(), QString::fromUtf8(c.shown)) << c.label;
    // Qt reads a single & in a button's text as a shortcut marker and hides it, so text() carries
    // it doubled while label() keeps the readable form.
    EXPECT_EQ(b.text(), QString::fromUtf8(c.shown).replace("&", "&&")) << c.label;
    ASSERT_TRUE(b.button_style()) << c.label;
    EXPECT_EQ(*b.button_style(), c.style) << c.label;
    EXPECT_EQ(b.property("kstyle").toString(), style_name(c.style));
  }
  // The fallback icon, also seen on "Edit Selected".
  EXPECT_EQ(_action_icon(""), QString::fromUtf8("\u203A"));
}

TEST(Theme, ExplicitStyleImageAndEmptyText) {
  // None of these words picks an icon, so the fallback is used, while the style comes from the
  // argument.
  ModernButton named("Update Now", nullptr, {}, ButtonStyle::Primary);
  EXPECT_EQ(named.label(), QString::fromUtf8("\u203A  Update Now"));
  EXPECT_EQ(*named.button_style(), ButtonStyle::Primary);
  // Blanks alone give neither icon nor style, and the text is not trimmed.
  ModernButton empty("   ");
  EXPECT_FALSE(empty.button_style());
  EXPECT_EQ(empty.text(), "   ");
  // A button built with an image keeps its words untouched: "Delete" here gets no sign and no
  // Danger style.
  ModernButton image(QIcon(), "Delete");
  EXPECT_FALSE(image.button_style());
  EXPECT_EQ(image.text(), "Delete");
  named.setText("Print later");  // a later text is shown as it is
  EXPECT_EQ(named.text(), "Print later");
}

namespace {

// Pixels of the grabbed widget inside `area` whose colour is `ink` (within a small tolerance).
int count_ink(const QImage& img, const QRect& area, const QColor& ink) {
  // The tolerance is on the sum of the three channel differences: 19 off in each gives 57 and
  // counts, 20 off in each gives 60 and does not. QRect's bottom() and right() are the last pixels
  // inside, so the loops include them.
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      QColor c(img.pixel(x, y));
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60) ++n;
    }
  return n;
}

}  // namespace

TEST(Theme, ReadOnlyDropDownShowsItsArrowAndNoHighlight) {
  QComboBox box;
  box.addItems({"Male", "Female"});
  box.setCurrentIndex(1);
  box.resize(200, 31);
  box.show();
  // Focus is the state in which a drop-down may paint its chosen value as selected, so without it
  // the highlight check would prove little.
  box.setFocus();
  QCoreApplication::processEvents();
  QImage img = box.grab().toImage();
  // For a 200 x 31 image this covers x 184 to 198 and y 1 to 29: the right end without the
  // outermost pixel of the frame.
  QRect arrow(img.width() - 16, 1, 15, img.height() - 2);
  EXPECT_GT(count_ink(img, arrow, QColor("#243746")), 10) << "no drop-down arrow";
  EXPECT_EQ(count_ink(img, img.rect(), QColor("#39769f")), 0) << "chosen value highlighted";
}

// A disabled button has to look disabled whatever its style, or "Delete PDF" seems ready to use.
TEST(Theme, DisabledButtonsLoseTheirInk) {
  struct Case {
    const char* label;
    const char* ink;
  } cases[] = {{"Delete PDF", "#b43a42"}, {"Open PDF", "#24465e"}};
  for (const auto& c : cases) {
    ModernButton b(c.label);
    b.resize(b.sizeHint());
    b.show();
    QCoreApplication::processEvents();
    QImage inner = b.grab().toImage();
    QRect text = inner.rect().adjusted(4, 4, -4, -4);  // inside the border
    // Proves that the ink can be found while enabled; otherwise the zero expected below could pass
    // for the wrong reason.
    EXPECT_GT(count_ink(inner, text, QColor(c.ink)), 20) << c.label << " enabled";
    b.setEnabled(false);
    QCoreApplication::processEvents();
    QImage off = b.grab().toImage();
    EXPECT_EQ(count_ink(off, text, QColor(c.ink)), 0) << c.label << " disabled";
    // The grey must be present too, so vanished text does not pass as disabled. It lies far
    // outside the tolerance of both inks: from #b43a42 it differs by 26 + 110 + 112 = 248.
    EXPECT_GT(count_ink(off, text, QColor("#9aa8b2")), 20) << c.label << " disabled";
  }
}

TEST(Theme, TheUiFontDrawsEveryScriptOfThePatientsNames) {
  // Urdu heh goal and bari yeh, Arabic, Persian, Devanagari, Greek, Cyrillic, CJK, Hangul, an emoji.
  const char32_t letters[] = {0x06C1, 0x06D2, 0x0645, 0x067E, 0x0905, 0x093F, 0x03A9, 0x0416, 0x738B, 0x82B1, 0xAE40, 0x1F600};
  for (bool bold : {false, true}) {
    // Regular and bold are separate faces and may cover different characters, so both are asked.
    QFontMetrics m(ui_font(9, bold));
    for (char32_t c : letters) EXPECT_TRUE(m.inFontUcs4(c)) << std::hex << static_cast<unsigned>(c) << " bold " << bold;
  }
  // A word is drawn in one face, so its letters join, and every glyph is a real one.
  for (const char* word : {"\u0639\u0627\u0626\u0634\u06C1", "\u0686\u0648\u062F\u06BE\u0631\u06CC\u06D2",
                           "\u0905\u092E\u093F\u0924"}) {
    QTextLayout layout(QString::fromUtf8(word), ui_font(9));
    // Glyph runs exist only after a line has been created between beginLayout and endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    auto runs = layout.glyphRuns();
    // A fallback to another font within the word would split it into several runs. The assertion
    // also protects the access to runs[0].
    ASSERT_EQ(runs.size(), 1) << word;
    // Glyph index 0 is the font's "missing character" box.
    for (quint32 g : runs[0].glyphIndexes()) EXPECT_NE(g, 0u) << word;
  }
}
