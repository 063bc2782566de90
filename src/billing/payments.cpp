/*
 * Records later payments and bad-debt write-offs against an existing invoice. Both start from
 * payment_offer, which reads the invoice's amounts and sets the limit for what may be entered.
 * Each then writes its rows and an audit entry in one transaction, and a refused amount throws
 * before the first write.
 */
#include "billing/payments.h"

#include <algorithm>
#include <cmath>

#include "billing/invoices.h"
#include "core/database.h"
#include "core/error.h"
#include "core/formats.h"

namespace kelvane::billing {

PaymentOffer payment_offer(Database& db, std::int64_t invoice_id) {
  auto r = db.one("SELECT invoice_no, payment_method, total, paid, " + adjustments_sum_sql("i") +
                      " AS adj FROM invoices i WHERE id = ?",
                  {invoice_id});
  if (!r) throw Error("Invoice Not Found", "The selected invoice no longer exists.");
  PaymentOffer o;
  o.invoice_no = r->text("invoice_no");
  o.payment_method = r->text("payment_method");
  o.total = r->real("total");
  o.paid = r->real("paid");
  // Gross ignores write-offs and outstanding takes them into account; receive_payment is limited
  // by the first, write_off_bad_debt by the second.
  o.gross = settled(o.total - o.paid);
  o.written = settled(r->real("adj"));
  o.outstanding = outstanding_balance(o.total, o.paid, r->real("adj"));
  return o;
}

double receive_payment(Database& db, std::int64_t invoice_id, double amount, const std::string& method) {
  // Reversal, raised total and payment row stand or fall together: paid must always match the rows.
  // The balance is read inside the write, so that a payment another desk took a moment ago counts.
  Transaction tx(db);
  PaymentOffer o = payment_offer(db, invoice_id);
  if (o.gross <= 0) throw Error("Paid", "This invoice is already fully paid.");
  // The finite check is needed because NaN fails both comparisons and would pass as valid. The
  // limit is gross, so a customer can still pay debt that was written off.
  if (!std::isfinite(amount) || amount < 0.01 || amount > o.gross)
    throw Error("Invalid Amount", "Enter an amount between " + rs_text(0.01) + " and " + rs_text(o.gross) + ".");
  LocalTime at = db.now();
  std::string now = moment_text(at);
  std::string today = date_text(at);
  // Only the part above the outstanding balance recovers written-off debt, and never more than was
  // written off. With 200 outstanding and 500 written off, a payment of 450 recovers 250, while
  // one of 150 recovers 0.
  double recovery = std::min(o.written, std::max(0.0, settled(amount - o.outstanding)));
  if (recovery > 0)
    db.execute(
        "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
        "VALUES (?, ?, 'BAD_DEBT_REVERSAL', ?, ?, ?)",
        {invoice_id, today, -recovery, RECOVERY_REASON, now});
  db.execute("UPDATE invoices SET paid = paid + ? WHERE id = ?", {amount, invoice_id});
  db.execute(
      "INSERT INTO payments (invoice_id, payment_date, amount, payment_method, reference, notes, created_at) "
      "VALUES (?, ?, ?, ?, ?, 'Balance payment', ?)",
      {invoice_id, today, amount, method, o.invoice_no, now});
  db.audit("PAYMENT_RECEIVED", o.invoice_no + " / " + plain_number_text(amount));
  tx.commit();
  return recovery;
}

void write_off_bad_debt(Database& db, std::int64_t invoice_id, double amount, const std::string& reason) {
  Transaction tx(db);
  PaymentOffer o = payment_offer(db, invoice_id);
  if (o.outstanding <= 0) throw Error("No Receivable", "This invoice has no outstanding receivable to write off.");
  // Held to the outstanding balance, so debt that is already written off cannot be written off
  // again.
  if (!std::isfinite(amount) || amount < 0.01 || amount > o.outstanding)
    throw Error("Invalid Amount", "Enter an amount between " + rs_text(0.01) + " and " + rs_text(o.outstanding) + ".");
  LocalTime at = db.now();
  db.execute(
      "INSERT INTO invoice_adjustments (invoice_id, adjustment_date, adjustment_type, amount, reason, created_at) "
      "VALUES (?, ?, 'BAD_DEBT_WRITE_OFF', ?, ?, ?)",
      {invoice_id, date_text(at), amount, trim(reason), moment_text(at)});
  db.audit("BAD_DEBT_WRITE_OFF", o.invoice_no + " / " + plain_number_text(amount) + " / " + reason);
  tx.commit();
}

}  // namespace kelvane::billing
