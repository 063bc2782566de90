/*
 * Builds the dashboard, top to bottom in the order the calls append to the content layout: welcome
 * band with quick actions and a search field, backup band, four figure cards, a trend chart and
 * the latest invoices. The card figures and the invoice rows are read at once through the window's
 * own connection, while the chart's amounts are read later through a separate reader and filled in
 * when they arrive. Buttons, search and table rows hand over to the other billing, register and
 * admin screens. The helpers above the screen method draw one card and fit its figure to the width
 * it gets.
 */
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "accounting/chart_figures.h"
#include "app/accounting/accounting_common.h"
#include "app/admin/admin_screens.h"
#include "app/billing/billing_screens.h"
#include "app/billing/billing_ui.h"
#include "app/register/register_screens.h"
#include "app/widgets/bar_chart.h"
#include "app/widgets/theme.h"
#include "billing/invoice_list.h"
#include "core/formats.h"

namespace kelvane::app {

namespace {

// A card's figure in Segoe UI 20 bold, set a little smaller only when a large amount would
// otherwise be cut on a narrow window: the four cards stay equal and every digit shows.
class FigureLabel final : public QLabel {
 public:
  // The minimum height is taken from the full 20-point font, so a figure that is later set smaller
  // does not make its card lower than the others.
  explicit FigureLabel(const QString& text) : QLabel(text) {
    setFont(ui_font(20, true));
    setMinimumHeight(QFontMetrics(font()).height());
  }
  // A minimum width of zero lets the layout make the label narrower than its text; resizeEvent
  // then answers with a smaller font.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Each resize starts again from 20 points, so the figure grows back when the window widens.
    // The size falls one point at a time until the text fits, and 11 points is the floor: a text
    // 130 pixels wide at 20 points in a label of 120 steps down to 19, is measured again, and so
    // on.
    QFont f = ui_font(20, true);
    while (f.pointSize() > 11 && QFontMetrics(f).horizontalAdvance(text()) > width()) f.setPointSize(f.pointSize() - 1);
    // Setting a font makes the label's geometry be worked out again, so it is done only when the
    // size really changed.
    if (f != font()) setFont(f);
  }
};

// The card is returned without a parent; the layout the caller adds it to gives it one, and with
// it an owner.
QFrame* figure_card(const QString& title, const QString& value, const char* background) {
  auto* card = new QFrame;
  card->setObjectName("figureCard");
  card->setAccessibleName(title);
  // The selector names the object because QLabel is itself a QFrame: a bare type selector would
  // draw the border and background around both labels too.
  card->setStyleSheet(QString("QFrame#figureCard { background: %1; border: 1px solid #cbd6df; }").arg(background));
  card->setAttribute(Qt::WA_StyledBackground, true);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(18, 16, 18, 16);
  auto* t = new QLabel(title);
  t->setStyleSheet("QLabel { color: #52616b; background: transparent; border: none; }");
  auto* val = new FigureLabel(value);
  val->setObjectName("cardValue");
  val->setStyleSheet("QLabel { color: #173f5f; background: transparent; border: none; }");
  v->addWidget(t);
  v->addWidget(val);
  // Equal shares of the row, whatever their figures: the layout gives each card the same width.
  card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return card;
}

}  // namespace

void BillingScreens::show_dashboard() {
  clear("Dashboard");
  auto* band = new QFrame;
  band->setObjectName("welcomeBand");
  band->setAttribute(Qt::WA_StyledBackground, true);
  band->setStyleSheet("QFrame#welcomeBand { background: #e8f4fb; border: 1px solid #b9d8ea; }");
  auto* bv = new QVBoxLayout(band);
  bv->setContentsMargins(18, 12, 18, 12);
  bv->setSpacing(0);
  auto* welcome = new QLabel("Welcome to " + qs(db().setting("center_name")));
  welcome->setObjectName("welcomeTitle");
  // The centre's name is free text from the settings; as plain text, a name holding markup
  // characters is shown as typed.
  welcome->setTextFormat(Qt::PlainText);
  welcome->setFont(ui_font(17, true));
  welcome->setWordWrap(true);  // a long centre name takes a second line instead of running past the band
  welcome->setStyleSheet("QLabel { color: #123b5d; background: transparent; border: none; }");
  bv->addWidget(welcome);
  auto* tagline =
      new QLabel(QString::fromUtf8("Quick billing, reporting, accounts and patient delivery \u2014 all in one place."));
  tagline->setStyleSheet("QLabel { color: #4a6678; background: transparent; border: none; }");
  bv->addWidget(tagline);
  bv->addSpacing(8);
  auto* buttons = new QWidget;
  // Only the row itself: a type selector would also repaint the buttons inside it.
  buttons->setObjectName("quickButtons");
  buttons->setAttribute(Qt::WA_StyledBackground, true);
  buttons->setStyleSheet("QWidget#quickButtons { background: #f4f7fa; }");
  auto* bh = new QHBoxLayout(buttons);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(0);
  bh->addWidget(new ModernButton("+ New Patient", buttons,
                                 [this] { run_action([this] { app_.register_screens().add_patient(); }); }));
  bh->addSpacing(7);
  bh->addWidget(new ModernButton("+ New Invoice", buttons, [this] { run_action([this] { new_invoice(); }); }));
  bh->addSpacing(7);
  bh->addWidget(new ModernButton("Find Invoice", buttons, [this] { run_action([this] { show_invoices(); }); }));
  bh->addStretch(1);
  bv->addWidget(buttons);
  bv->addSpacing(10);
  auto* search_row = new QWidget;
  search_row->setObjectName("quickSearchRow");
  search_row->setAttribute(Qt::WA_StyledBackground, true);
  search_row->setStyleSheet("QWidget#quickSearchRow { background: #f4f7fa; }");
  auto* sh = new QHBoxLayout(search_row);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(0);
  sh->addWidget(new QLabel("Quick Search:"));
  sh->addSpacing(6);
  auto* entry = new QLineEdit;
  entry->setObjectName("quickSearch");
  // Room for about 42 average characters plus 16 pixels: at 7 pixels a character, 7 * 42 + 16 =
  // 310.
  entry->setFixedWidth(entry->fontMetrics().averageCharWidth() * 42 + 16);
  sh->addWidget(entry);
  sh->addSpacing(6);
  // Shared by the button and the Enter key. The field's text is read when the search is triggered,
  // not when the screen is built.
  auto search = [this, entry] { run_action([this, entry] { global_search(entry->text()); }); };
  sh->addWidget(new ModernButton("Search Patient / Invoice / Report", search_row, search));
  sh->addStretch(1);
  connect(entry, &QLineEdit::returnPressed, this, search);
  bv->addWidget(search_row);
  content_layout()->addWidget(band);
  content_layout()->addSpacing(14);

  app_.admin_screens().add_backup_health_band();

  // One call gives all four figures, and it runs on the GUI thread before the cards are made.
  auto f = billing::dashboard_figures(db());
  auto* cards = new QWidget;
  auto* ch = new QHBoxLayout(cards);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->setSpacing(5);
  // Equal stretch factors work together with the cards' ignored width hints: in a row of 1000
  // pixels, the three gaps of 5 leave 985, about 246 for each card.
  ch->addWidget(figure_card("Today's Patients", QString::number(f.patients_today), "#eaf5ff"), 1);
  ch->addWidget(figure_card("Today's Billing", qs(rs_text(f.billing_today)), "#ecf9f1"), 1);
  ch->addWidget(figure_card("Today's Received", qs(rs_text(f.received_today)), "#fff6e5"), 1);
  ch->addWidget(figure_card("Reports Pending", QString::number(f.reports_pending), "#fff0f0"), 1);
  content_layout()->addWidget(cards);

  // Under the cards, what was received on each of the last 30 days: read on the reading thread,
  // so that the cards above never wait for it. Its last point is the "Today's Received" card.
  content_layout()->addSpacing(8);
  // A guarded pointer, because the chart belongs to the screen and can be deleted before its
  // figures arrive; it then turns null instead of dangling.
  QPointer<BarChart> trend = new BarChart(BarChart::Shape::line);
  trend->setObjectName("receivedTrend");
  trend->setAccessibleName("Received, last 30 days");
  trend->set_waiting_text(calculating_text());
  trend->set_empty_text("Nothing received in the last 30 days.");
  trend->setFixedHeight(90);
  content_layout()->addWidget(trend);
  // Today's date is taken here and copied into the read, which therefore touches neither the
  // window's clock nor its connection, only the reader it is handed.
  app_.read_later(
      "dashboard:received_by_day",
      [today = clock().today_text()](Database& reader) { return accounting::received_by_day(reader, today); },
      [trend](std::vector<accounting::ChartBar> days) {
        if (!trend) return;
        QStringList labels;
        ChartSeries received{"Received", income_colour(), {}};
        // Labels and values are appended together, so that the same index means the same day in
        // both.
        for (const auto& day : days) {
          labels << qs(day.label);
          received.values.push_back(day.amount);
        }
        trend->set_figures(labels, {}, received);
      });

  content_layout()->addSpacing(25);
  auto* heading = new QLabel("Recent Invoices");
  heading->setFont(ui_font(13, true));
  content_layout()->addWidget(heading);
  content_layout()->addSpacing(8);
  // The cells of each row below follow this order of columns. The row's identifier is the invoice
  // id, which the invoice actions rely on.
  auto* table = tree(
      {{"invoice", "Invoice"}, {"patient", "Patient"}, {"total", "Total"}, {"paid", "Paid"}, {"balance", "Balance"}});
  table->setObjectName("recentInvoices");
  table->set_empty_text("No invoices yet.");
  for (const auto& r : billing::recent_invoices(db(), 12))
    table->add_row(r.id, {qs(r.invoice_no), qs(r.patient), qs(money_text(r.total)), qs(money_text(r.paid)),
                          qs(money_text(r.balance))});
  // The signal's own arguments are ignored: the action is given the table and finds the invoice
  // from it, as it does for any other caller.
  connect(table, &RecordTable::row_activated, this, [this, table](std::int64_t, int) { open_selected_invoice(table); });
}

}  // namespace kelvane::app
