/*
 * Checks how payments, write-offs and recoveries move an invoice's money, by making billing calls
 * on a TestEnv database and reading the rows back. The total stays fixed, paid grows with
 * payments, and a write-off adds a positive adjustment that a later recovery offsets with a
 * negative one. Balance and status are derived from those three figures. Parameterised cases run
 * sequences of steps; the other tests cover the status words, the limits and audit entries, and
 * decimal amounts.
 */
#include <gtest/gtest.h>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "billing_scene.h"
#include "core/error.h"
#include "core/money.h"
#include "support/audit_log.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// One step on an invoice of total 1,000 with 200 paid at billing: W = write off, P = pay.
struct Step {
  char kind;
  double amount;
};

// The expected figures describe the invoice after the last step. net_adjustments is write-offs
// less reversals: writing off 800 and then paying 300 leaves 800 - 300 = 500.
struct MoneyCase {
  const char* name;
  std::vector<Step> steps;
  double paid, net_adjustments, balance;
  const char* status;
  std::vector<double> reversals;  // the reversal rows, in order
};

// Holds no state: the test body builds a TestEnv for each case, so no rows carry over.
class MoneyState : public ::testing::TestWithParam<MoneyCase> {};

}  // namespace

TEST_P(MoneyState, FollowsPaymentsWriteOffsAndRecoveries) {
  const auto& c = GetParam();
  TestEnv env;
  auto id =
      make_invoice(*env.db, {.invoice_no = "INV-1", .total = 1000, .paid = 200, .items = {{"Mammography", 1000}}});
  // Order matters, because a payment is split by what was written off before it. With 1000 total,
  // 200 paid and 300 written off, 500 is outstanding; paying 600 settles that 500 and recovers
  // 100, ending at paid 800, adjustments 200 and one reversal of -100.
  for (const auto& s : c.steps) {
    if (s.kind == 'W')
      billing::write_off_bad_debt(*env.db, id, s.amount, "  Uncollectible patient balance ");
    else
      billing::receive_payment(*env.db, id, s.amount, "Cash");
  }
  auto inv = env.db->one("SELECT total, paid FROM invoices WHERE id = ?", {id});
  double adj = adjustments_sum(*env.db, id);
  EXPECT_EQ(inv->real("total"), 1000);  // write-offs never touch total or paid
  EXPECT_EQ(inv->real("paid"), c.paid);
  EXPECT_EQ(adj, c.net_adjustments);
  EXPECT_EQ(outstanding_balance(inv->real("total"), inv->real("paid"), adj), c.balance);
  EXPECT_EQ(billing::payment_status(inv->real("total"), inv->real("paid"), adj), c.status);
  std::vector<double> reversals;
  for (const auto& r : env.db->q("SELECT amount, reason, adjustment_date FROM invoice_adjustments "
                                 "WHERE adjustment_type = 'BAD_DEBT_REVERSAL' ORDER BY id")) {
    reversals.push_back(r.real(0));
    EXPECT_EQ(r.text(1), billing::RECOVERY_REASON);
    EXPECT_EQ(r.text(2), "2026-03-14");
  }
  EXPECT_EQ(reversals, c.reversals);
  // The steps pass the reason with spaces around it, so equality here shows that it is stored
  // trimmed.
  for (const auto& r : env.db->q("SELECT reason FROM invoice_adjustments WHERE adjustment_type = 'BAD_DEBT_WRITE_OFF'"))
    EXPECT_EQ(r.text(0), "Uncollectible patient balance");
  // A payment gives one row even when part of it is a recovery, so the rows must equal the number
  // of P steps. The 200 paid at billing is not a balance payment and does not count.
  int payments = 0;
  for (const auto& s : c.steps) payments += s.kind == 'P';
  EXPECT_EQ(
      env.db->one("SELECT COUNT(*) FROM payments WHERE notes = 'Balance payment' AND reference = 'INV-1'")->integer(0),
      payments);
}

// The lambda makes each case's name part of the test name, so GoogleTest needs the names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoneyState,
    ::testing::Values(MoneyCase{"part_payment", {{'P', 300}}, 500, 0, 500, "Partial", {}},
                      MoneyCase{"written_off_whole", {{'W', 800}}, 200, 800, 0, "Bad Debt", {}},
                      MoneyCase{"recovery_in_part", {{'W', 800}, {'P', 300}}, 500, 500, 0, "Bad Debt", {-300}},
                      MoneyCase{
                          "recovery_whole", {{'W', 800}, {'P', 300}, {'P', 500}}, 1000, 0, 0, "Paid", {-300, -500}},
                      MoneyCase{"payment_beyond_receivable", {{'W', 300}, {'P', 600}}, 800, 200, 0, "Bad Debt", {-100}},
                      MoneyCase{"paid_in_full", {{'P', 800}}, 1000, 0, 0, "Paid", {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Works on bare figures, without a database. A write-off that closes the balance gives "Bad Debt"
// even with 600 paid, but while something is open the write-off does not show: 1000 - 200 - 300
// leaves 500, hence "Partial". A zero total counts as "Paid", not "Unpaid".
TEST(PaymentStatus, WordsInTheirOrder) {
  struct Case {
    double total, paid, adj;
    const char* word;
  } cases[] = {{1000, 1000, 0, "Paid"},     {1000, 400, 0, "Partial"},    {1000, 0, 0, "Unpaid"},
               {1000, 0, 1000, "Bad Debt"}, {1000, 600, 400, "Bad Debt"}, {0, 0, 0, "Paid"},
               {1000, 200, 300, "Partial"}};
  for (const auto& c : cases)
    EXPECT_EQ(billing::payment_status(c.total, c.paid, c.adj), c.word) << c.total << "/" << c.paid << "/" << c.adj;
}

TEST(Payments, OfferAndBoundsAndAudit) {
  TestEnv env;
  auto id =
      make_invoice(*env.db, {.invoice_no = "INV-1", .total = 1000, .paid = 200, .items = {{"Mammography", 1000}}});
  billing::write_off_bad_debt(*env.db, id, 300, "gone");
  // gross is 1000 - 200 = 800; outstanding also takes off the 300 written off. The limits differ
  // accordingly: a payment may reach gross, since it can recover written-off money, but a
  // write-off may reach only outstanding.
  auto o = billing::payment_offer(*env.db, id);
  EXPECT_EQ(o.gross, 800);
  EXPECT_EQ(o.written, 300);
  EXPECT_EQ(o.outstanding, 500);

  // 800.01 and 500.5 lie just above the two limits, and 0.001 is refused although it is positive.
  // NaN needs its own entries because every ordered comparison with it is false, so a plain
  // "amount > limit" test would let it through.
  struct Bad {
    char kind;
    double amount;
  } bad[] = {{'P', 800.01}, {'P', 0.001}, {'P', -5}, {'P', NaN}, {'P', Inf}, {'W', 500.5}, {'W', 0}, {'W', NaN}};
  for (const auto& b : bad) {
    // The cast to void gives both branches of the conditional the same type.
    EXPECT_THROW(b.kind == 'P' ? (void)billing::receive_payment(*env.db, id, b.amount, "Cash")
                               : billing::write_off_bad_debt(*env.db, id, b.amount, "x"),
                 Error)
        << b.kind << " " << b.amount;
  }
  // Refused calls must leave no trace: the one adjustment is the 300 written off above. Check this
  // before the next payment, which changes both figures.
  EXPECT_EQ(count(*env.db, "invoice_adjustments"), 1);
  EXPECT_EQ(real_of(*env.db, "SELECT paid FROM invoices"), 200);

  // Pays the whole gross of 800, settling 500 and recovering 300. That leaves paid at 1000 and
  // nothing written off, the state in which both calls further down must be refused.
  billing::receive_payment(*env.db, id, 1250.5 - 450.5, "Easypaisa");
  EXPECT_EQ(first_audit_details(*env.db, "PAYMENT_RECEIVED"), "INV-1 / 800.0");
  EXPECT_EQ(first_audit_details(*env.db, "BAD_DEBT_WRITE_OFF"), "INV-1 / 300.0 / gone");
  EXPECT_EQ(text_of(*env.db, "SELECT payment_method FROM payments WHERE notes = 'Balance payment'"), "Easypaisa");
  // The method chosen at billing stays the invoice's.
  EXPECT_EQ(text_of(*env.db, "SELECT payment_method FROM invoices"), "Cash");

  // Caught by hand because the title and message are compared too; ADD_FAILURE reports a call that
  // returns normally.
  try {
    billing::receive_payment(*env.db, id, 1, "Cash");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.title(), "Paid");
    EXPECT_STREQ(e.what(), "This invoice is already fully paid.");
  }
  try {
    billing::write_off_bad_debt(*env.db, id, 1, "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.title(), "No Receivable");
  }
}

// Amounts typed with decimals: the balance the user reads is the balance the program acts on.
TEST(Payments, DecimalAmountsSettleExactly) {
  struct Case {
    const char* name;
    double total, paid_at_billing;
    std::vector<Step> steps;
    double balance;
    const char* status;
    int reversals;
  } cases[] = {
      // 1500.1 - 100.7 is 1399.3999999999999 in binary: paying the 1399.4 shown must be accepted.
      {"pay_the_balance_shown", 1500.1, 100.7, {{'P', 1399.4}}, 0, "Paid", 0},
      // 102.1 + 1398.1 falls short of 1500.2 by noise: that invoice is paid.
      {"payments_that_add_up", 1500.2, 102.1, {{'P', 1398.1}}, 0, "Paid", 0},
      {"write_off_the_balance_shown", 1500.1, 100.7, {{'W', 1399.4}}, 0, "Bad Debt", 0},
      {"recover_the_whole_write_off", 1500.1, 100.7, {{'W', 1399.4}, {'P', 1399.4}}, 0, "Paid", 1},
      // Paying exactly the receivable recovers nothing, so no reversal row of 0.0000000000002.
      {"pay_the_receivable_after_a_write_off", 1500, 101.4, {{'W', 0.2}, {'P', 1398.4}}, 0, "Bad Debt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With one invoice per database, the reversal count below needs no filter by invoice.
    TestEnv env;
    auto id = make_invoice(
        *env.db,
        {.invoice_no = "INV-1", .total = c.total, .paid = c.paid_at_billing, .items = {{"Mammography", c.total}}});
    for (const auto& s : c.steps) {
      if (s.kind == 'W')
        EXPECT_NO_THROW(billing::write_off_bad_debt(*env.db, id, s.amount, "gone"));
      else
        EXPECT_NO_THROW(billing::receive_payment(*env.db, id, s.amount, "Cash"));
    }
    auto inv = env.db->one("SELECT total, paid FROM invoices WHERE id = ?", {id});
    double adj = adjustments_sum(*env.db, id);
    // Compared without a tolerance, so binary noise left in the balance fails the case.
    EXPECT_EQ(outstanding_balance(inv->real("total"), inv->real("paid"), adj), c.balance);
    EXPECT_EQ(billing::payment_status(inv->real("total"), inv->real("paid"), adj), c.status);
    EXPECT_EQ(
        env.db->one("SELECT COUNT(*) FROM invoice_adjustments WHERE adjustment_type = 'BAD_DEBT_REVERSAL'")->integer(0),
        c.reversals);
    auto offer = billing::payment_offer(*env.db, id);
    EXPECT_EQ(offer.outstanding, 0);
    // Limited to "Paid" because a "Bad Debt" invoice also has nothing outstanding, yet a payment
    // can still recover its written-off part.
    if (std::string(c.status) == "Paid") {
      EXPECT_THROW(billing::receive_payment(*env.db, id, 0.01, "Cash"), Error);
    }
  }
}
