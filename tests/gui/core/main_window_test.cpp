#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/formats.h"
#include "documents/invoice_document.h"
#include "documents/pdf_reader.h"
#include "support/gui_harness.h"
#include "support/text_pdf.h"

using namespace kelvane;
using kelvane::test::GuiHarness;

TEST(MainWindow, FrameAndNavigation) {
  GuiHarness h;
  auto& app = h.app();
  EXPECT_EQ(app.windowTitle(), "TAVRO Kelvane");
  EXPECT_EQ(app.minimumSize(), QSize(1050, 650));
  ASSERT_EQ(app.navigation().size(), 18u);
  EXPECT_EQ(app.navigation().front().first, "Dashboard");
  EXPECT_EQ(app.navigation().back().first, "Center Settings");
  EXPECT_EQ(app.navigation()[2].second->text(), "+   New Invoice");
  EXPECT_EQ(app.highlighted(), "Dashboard");
  EXPECT_EQ(app.screen_title(), "Dashboard");

  QTest::mouseClick(app.nav_button("Tests & Rates"), Qt::LeftButton);
  h.settle();
  EXPECT_EQ(app.highlighted(), "Tests & Rates");
  EXPECT_EQ(app.screen_title(), "Tests & Rates");
  EXPECT_TRUE(app.nav_button("Tests & Rates")->styleSheet().contains("#1769aa"));
  EXPECT_FALSE(app.nav_button("Dashboard")->styleSheet().contains("#1769aa"));

  // Opening a screen by any other way leaves the highlight alone.
  app.show_patients();
  EXPECT_EQ(app.highlighted(), "Tests & Rates");

  auto footer = app.findChild<QLabel*>("footerText");
  ASSERT_TRUE(footer);
  EXPECT_TRUE(footer->text().contains("Kelvane v2.2.3"));
  EXPECT_TRUE(footer->text().contains("2026"));
  EXPECT_TRUE(app.findChild<QLabel*>("appIcon"));  // the shipped asset
  EXPECT_TRUE(app.findChild<QLabel*>("brandLogo"));
  EXPECT_FALSE(app.findChild<QLabel*>("centerLogo"));  // setting empty
  EXPECT_FALSE(app.findChild<QLabel*>("centerAddress"));
}

TEST(MainWindow, CtrlPWithoutPrintActionSaysSo) {
  GuiHarness h;
  h.press_ctrl_p();
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Print Unavailable");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Printing is not available on this screen.");

  int runs = 0;
  h.app().current_print_action() = [&] { ++runs; };
  h.press_ctrl_p();
  EXPECT_EQ(runs, 1);
  h.app().show_patients();  // clear() drops the action
  h.press_ctrl_p();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(h.prompter.boxes().size(), 2u);
  EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);  // Ctrl was let go
}

TEST(MainWindow, TreeWidthsAndSelectedId) {
  GuiHarness h;
  auto& app = h.app();
  app.clear("Scratch");
  auto* t = app.tree({{"a", "A"}, {"b", "B"}, {"c", "C"}}, {{"b", 300}});
  h.settle();
  // Wider than 120 + 300 + 120: the spare room is shared evenly, the given widths are the floor.
  int spare = t->viewport()->width() - 540;
  ASSERT_GT(spare, 2);
  EXPECT_EQ(t->columnWidth(0), 120 + spare / 3 + (spare % 3 > 0));
  EXPECT_EQ(t->columnWidth(1), 300 + spare / 3 + (spare % 3 > 1));
  EXPECT_EQ(t->columnWidth(0) + t->columnWidth(1) + t->columnWidth(2), t->viewport()->width());
  EXPECT_EQ(t->model()->headerData(2, Qt::Horizontal).toString(), "C");
  for (int i = 1; i <= 5; ++i) t->add_row(i * 10, {QString::number(i), "x", "y"});

  EXPECT_FALSE(app.selected_id(t).has_value());
  ASSERT_EQ(h.prompter.boxes().size(), 1u);
  EXPECT_EQ(h.prompter.boxes()[0].title, "Select Record");
  EXPECT_EQ(h.prompter.boxes()[0].text, "Please select a record first.");

  t->select_ids({40, 20, 30});
  EXPECT_EQ(app.selected_id(t), 20);  // the first selected row in table order

  // A heading longer than its column gets its room first.
  app.clear("Headings");
  auto* headed = app.tree({{"a", "A"}, {"s", "Payment Status Word"}}, {{"s", 60}});
  h.settle();
  int needs = headed->horizontalHeader()->sectionSizeHint(1);
  ASSERT_GT(needs, 60);
  spare = headed->viewport()->width() - 120 - needs;
  ASSERT_GT(spare, 1);
  EXPECT_EQ(headed->columnWidth(0), 120 + spare / 2 + spare % 2);
  EXPECT_EQ(headed->columnWidth(1), needs + spare / 2);

  // Narrower than the given widths: they give way. The invoice number stays whole while the
  // name is cut; with more identifiers than fit, the table scrolls sideways instead.
  app.clear("Wide");
  auto* wide = app.tree({{"invoice", "Invoice"}, {"patient", "Patient"}}, {{"patient", 3000}});
  const QString number = "INV-20260314-00042", name = QString("Muhammad Abdullah ").repeated(20);
  wide->add_row(1, {number, name});
  h.settle();
  EXPECT_GE(wide->columnWidth(0), wide->text_width(number));
  EXPECT_LT(wide->columnWidth(1), wide->text_width(name));
  EXPECT_EQ(wide->columnWidth(0) + wide->columnWidth(1), wide->viewport()->width());
  EXPECT_EQ(wide->model()->data(wide->model()->index(0, 1), Qt::ToolTipRole).toString(), name);

  app.clear("Many");
  std::vector<app::App::Column> columns;
  QStringList cells;
  for (int i = 0; i < 12; ++i) {
    columns.push_back({QString("id%1").arg(i), QString("Number %1").arg(i)});
    cells << number;
  }
  auto* many = app.tree(columns);
  many->add_row(1, cells);
  h.settle();
  for (int c = 0; c < 12; ++c) EXPECT_GE(many->columnWidth(c), many->text_width(number)) << c;
  EXPECT_GT(many->horizontalScrollBar()->maximum(), 0);
}

TEST(MainWindow, PagedRowsAreReadAsTheViewScrolls) {
  GuiHarness h;
  auto& app = h.app();
  app.clear("Paged");
  auto* t = app.tree({{"n", "N"}});
  int calls = 0;
  t->records()->set_pager([&](std::int64_t offset, std::int64_t limit) {
    ++calls;
    std::vector<app::RecordRow> rows;
    for (std::int64_t i = offset; i < std::min<std::int64_t>(offset + limit, 1000000); ++i)
      rows.push_back({i + 1, {QString::number(i)}, {}, {}});
    return rows;
  });
  EXPECT_EQ(t->row_count(), 200);
  EXPECT_EQ(calls, 1);
  t->scrollToBottom();
  h.settle();
  EXPECT_GT(t->row_count(), 200);
  EXPECT_LT(t->row_count(), 2000);
}

// A page that cannot be read while the view scrolls ends the list there; the window stays up.
TEST(MainWindow, APageThatFailsToLoadEndsTheListInsteadOfTheProgram) {
  GuiHarness h;
  auto& app = h.app();
  app.clear("Paged");
  auto* t = app.tree({{"n", "N"}});
  t->records()->set_pager([](std::int64_t offset, std::int64_t limit) {
    if (offset > 0) throw std::runtime_error("database is locked");
    std::vector<app::RecordRow> rows;
    for (std::int64_t i = 0; i < limit; ++i) rows.push_back({i + 1, {QString::number(i)}, {}, {}});
    return rows;
  });
  EXPECT_EQ(t->row_count(), 200);
  t->scrollToBottom();
  h.settle();
  EXPECT_EQ(t->row_count(), 200);
  EXPECT_FALSE(t->records()->canFetchMore({}));
}

// A list that knows its length holds only a few pages, wherever the view jumps.
TEST(MainWindow, KeyedRowsReadOnlyTheWindowShown) {
  GuiHarness h;
  auto& app = h.app();
  app.clear("Keyed");
  auto* t = app.tree({{"n", "N"}});
  const std::int64_t total = 1000000;  // row r holds the record id total - r, as a newest-first list would
  auto make = [](std::int64_t id) { return app::RecordRow{id, {QString::number(id)}, {}, {}}; };
  std::int64_t read = 0;
  app::KeyedRows source;
  source.count = [&] { return total; };
  source.after = [&](const app::RecordRow* row, int limit) {
    std::vector<app::RecordRow> rows;
    for (std::int64_t id = row ? row->id - 1 : total; id >= 1 && static_cast<int>(rows.size()) < limit; --id)
      rows.push_back(make(id));
    read += static_cast<std::int64_t>(rows.size());
    return rows;
  };
  source.before = [&](const app::RecordRow* row, int limit) {
    std::vector<app::RecordRow> rows;
    for (std::int64_t id = row ? row->id + 1 : 1; id <= total && static_cast<int>(rows.size()) < limit; ++id)
      rows.insert(rows.begin(), make(id));
    read += static_cast<std::int64_t>(rows.size());
    return rows;
  };
  source.from_position = [&](std::int64_t first, int limit) {
    std::vector<app::RecordRow> rows;
    for (std::int64_t id = total - first; id >= 1 && static_cast<int>(rows.size()) < limit; --id)
      rows.push_back(make(id));
    read += static_cast<std::int64_t>(rows.size());
    return rows;
  };
  t->records()->set_source(source);
  EXPECT_EQ(t->row_count(), total);
  t->setFocus();
  QTest::keyClick(t, Qt::Key_End, Qt::ControlModifier);
  h.settle();
  EXPECT_EQ(t->currentIndex().row(), total - 1);
  EXPECT_EQ(t->id_at(static_cast<int>(total - 1)), 1);
  EXPECT_EQ(t->cell(static_cast<int>(total - 2), "n"), "2");
  // Scrolling up from the end reads on by key; a jump to the middle reads only around it.
  for (int r = static_cast<int>(total) - 1; r > total - 1500; --r) EXPECT_EQ(t->id_at(r), total - r) << r;
  EXPECT_EQ(t->id_at(500000), 500000);
  EXPECT_EQ(t->id_at(500250), 499750);
  EXPECT_EQ(t->id_at(0), total);
  EXPECT_LE(t->records()->rows_held(), 1000);
  EXPECT_LT(read, 10000);
}

TEST(MainWindow, WheelScrollsNavigationOnlyOverTheColumn) {
  GuiHarness h;
  auto& app = h.app();
  app.resize(1050, 300);  // lower than the 18 entries
  h.settle();
  auto* scroll = app.findChild<QScrollArea*>("navScroll");
  ASSERT_TRUE(scroll);
  auto* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  auto wheel = [&](QWidget* target, int delta) {
    QPointF pos(5, 5);
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  };
  wheel(app.nav_button("Patients"), -120);  // a notch towards the user scrolls down
  int after_down = bar->value();
  EXPECT_GT(after_down, 0);
  wheel(app.nav_button("Patients"), 120);
  EXPECT_EQ(bar->value(), 0);
  wheel(app.content_area(), -120);
  EXPECT_EQ(bar->value(), 0);
}

TEST(MainWindow, HeaderShowsTrimmedAddressOnlyWhenNotBlank) {
  GuiHarness h;
  h.db().set_setting("center_address", "   ");
  h.db().set_setting("center_name", "City Imaging");
  {
    kelvane::app::AppContext ctx{h.paths, h.clock, h.secrets, h.prompter, h.desktop, h.spooler};
    ctx.background_tasks = false;
    kelvane::app::App again(ctx);
    EXPECT_FALSE(again.findChild<QLabel*>("centerAddress"));
    EXPECT_EQ(again.findChild<QLabel*>("centerName")->text(), "City Imaging");
  }
  h.db().set_setting("center_address", "  12 Mall Road  ");
  kelvane::app::AppContext ctx{h.paths, h.clock, h.secrets, h.prompter, h.desktop, h.spooler};
  ctx.background_tasks = false;
  kelvane::app::App third(ctx);
  ASSERT_TRUE(third.findChild<QLabel*>("centerAddress"));
  EXPECT_EQ(third.findChild<QLabel*>("centerAddress")->text(), "12 Mall Road");
}

// A centre's name or address is shown as typed, even when it reads like markup.
TEST(MainWindow, CentreTextShowsAsTyped) {
  GuiHarness h;
  const QString name = R"(<b>City</b> Imaging <img src="/tmp/x.png">)";
  h.db().set_setting("center_name", name.toStdString());
  h.db().set_setting("center_address", "<i>12</i> Mall Road");
  kelvane::app::AppContext ctx{h.paths, h.clock, h.secrets, h.prompter, h.desktop, h.spooler};
  ctx.background_tasks = false;
  kelvane::app::App app(ctx);
  app.show_dashboard();
  struct Case {
    const char* label;
    QString text;
  } cases[] = {{"centerName", name}, {"centerAddress", "<i>12</i> Mall Road"}, {"welcomeTitle", "Welcome to " + name}};
  for (const auto& c : cases) {
    auto* l = app.findChild<QLabel*>(c.label);
    ASSERT_TRUE(l) << c.label;
    EXPECT_EQ(l->text(), c.text) << c.label;
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << c.label;
  }
}

TEST(MainWindow, DashboardQuickButtonsKeepTheHighlightAndTheirStyle) {
  GuiHarness h;
  auto* quick = h.button("New Invoice");
  ASSERT_TRUE(quick);
  // A Primary button inside the welcome band is still painted blue, not in the band's colour.
  QImage shot = quick->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(4, shot.height() / 2)).name(), "#1769aa");
  h.click("New Invoice");
  EXPECT_EQ(h.app().screen_title(), "New Invoice");
  EXPECT_EQ(h.app().highlighted(), "Dashboard");
}

namespace {

// A locale with a decimal comma, built from the system's locale sources into a folder of the
// test (nothing is installed). Puts the locale of before back at the end.
class CommaLocale {
 public:
  CommaLocale() : before_(std::setlocale(LC_ALL, nullptr)) {
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    built_ = std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir_.path() / "de_DE.UTF-8");
    qputenv("LOCPATH", QByteArray::fromStdString(dir_.path().string()));
    // Windows has every locale already, under names of its own.
    active_ = (built_ && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) ||
              std::setlocale(LC_ALL, "German_Germany.1252") != nullptr;
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, before_.c_str());
    qunsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  std::string before_;
  kelvane::test::TempDir dir_;
  bool built_ = false, active_ = false;
};

}  // namespace

// Qt puts the C library in the user's locale; numbers the program writes must keep their point.
TEST(MainWindow, NumbersKeepTheirPointUnderADecimalCommaLocale) {
  CommaLocale comma;
  ASSERT_TRUE(comma.active()) << "localedef and the de_DE locale source (package locales) are needed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  GuiHarness h;
  EXPECT_EQ(stock_text(1234.5), "1,234.50");
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
  // The watermark is placed by PDF drawing commands with fractional numbers.
  auto src = h.dir.path() / "plain.pdf", dst = h.dir.path() / "stamped.pdf";
  test::write_text_pdf(src, {{"Invoice INV-20260314-00001"}});
  documents::watermark_pdf(src, dst, "DUPLICATE");
  EXPECT_NE(documents::pdf_page_texts(dst).at(0).find("DUPLICATE"), std::string::npos);
}

// The centre's identity sits at 52 % of the header; a long name with a logo on the smallest
// window must neither run over the program's name nor past the right edge.
TEST(MainWindow, HeaderIdentityStaysClearOfTheProgramName) {
  GuiHarness h;
  std::filesystem::copy_file(h.paths.app_icon, h.paths.root / "center_logo.png");  // a logo lives in the data folder
  h.db().set_setting("center_logo", (h.paths.root / "center_logo.png").string());
  struct Case {
    const char* name;
    QSize window;
  } cases[] = {{"City Imaging", {1280, 760}},
               {"Al-Shifa Advanced Diagnostic Radiology & Imaging Centre Pvt Ltd", {1050, 650}},
               {"Al-Shifa Advanced Diagnostic Radiology & Imaging Centre and Teaching Hospital Pvt Ltd", {1050, 650}}};
  for (const auto& c : cases) {
    h.db().set_setting("center_name", c.name);
    kelvane::app::AppContext ctx{h.paths, h.clock, h.secrets, h.prompter, h.desktop, h.spooler};
    ctx.background_tasks = false;
    kelvane::app::App app(ctx);
    app.resize(c.window);
    app.show();
    h.settle();
    auto* identity = app.findChild<QWidget*>("centerIdentity");
    auto* header = identity->parentWidget();
    auto* title = app.findChild<QLabel*>("centerName");
    ASSERT_TRUE(app.findChild<QLabel*>("centerLogo"));
    QRect id = identity->geometry();
    int program_name_end = 0;
    for (auto* l : header->findChildren<QLabel*>())
      if (l->text() == "TAVRO Kelvane") program_name_end = l->mapTo(header, QPoint(l->width(), 0)).x();
    EXPECT_GT(id.left(), program_name_end) << c.name;
    EXPECT_LE(id.right(), header->width()) << c.name;
    EXPECT_GE(id.top(), 0) << c.name;
    EXPECT_LE(id.bottom(), header->height()) << c.name;
    // The whole name shows: on one line when it fits, wrapped within its place otherwise.
    EXPECT_TRUE(title->width() >= title->sizeHint().width() || title->wordWrap()) << c.name;
    EXPECT_GE(title->height(), title->heightForWidth(title->width())) << c.name;
    if (std::string(c.name) == "City Imaging") {
      EXPECT_NEAR(id.center().x(), header->width() * 0.52, 2);
    }
  }
}

// The icons stand in a column of their own width, so every label starts at the same x, as drawn.
TEST(MainWindow, NavigationLabelsLineUp) {
  GuiHarness h;
  auto& app = h.app();
  app.show();
  h.settle();
  auto label_start = [](QAbstractButton* b) {
    QImage shot = b->grab().toImage();
    QColor ground = shot.pixelColor(shot.width() - 2, shot.height() / 2);
    auto ink = [&](int x) {
      for (int y = 0; y < shot.height(); ++y) {
        QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                std::abs(c.blue() - ground.blue()) >
            120)
          return true;
      }
      return false;
    };
    // The label is the first ink after the icon and the wide gap behind it.
    int x = 0, blank = 0;
    while (x < shot.width() && !ink(x)) ++x;
    for (; x < shot.width(); ++x) {
      if (!ink(x)) {
        ++blank;
      } else if (blank >= 6) {
        return x;
      } else {
        blank = 0;
      }
    }
    return -1;
  };
  const auto& entries = app.navigation();
  int first = label_start(entries[1].second);  // "Patients": not highlighted, like the rest below
  ASSERT_GT(first, 0);
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_NEAR(label_start(entries[i].second), first, 1) << entries[i].first.toStdString();
}
