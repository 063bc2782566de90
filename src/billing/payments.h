#pragma once
#include <cstdint>
#include <string>

namespace kelvane {
class Database;
}

namespace kelvane::billing {

// What a payment may be: `gross` is unpaid before write-offs (the most a payment may be),
// `written` the net write-offs, `outstanding` what is still expected.
struct PaymentOffer {
  std::string invoice_no, payment_method;
  double total = 0, paid = 0, gross = 0, written = 0, outstanding = 0;
};
// Throws "Invoice Not Found" when the invoice is gone.
PaymentOffer payment_offer(Database& db, std::int64_t invoice_id);

// Records a later payment in the order the books expect, each step committed: the reversal of
// written-off debt it recovers (if any), the raised paid amount, the "Balance payment" row and
// PAYMENT_RECEIVED. Returns the amount recovered. Refuses an amount that is not a finite number
// between 0.01 and the gross balance.
double receive_payment(Database& db, std::int64_t invoice_id, double amount, const std::string& method);

// Writes off part or all of the outstanding balance (BAD_DEBT_WRITE_OFF row and audit).
// Refuses an amount that is not a finite number between 0.01 and the outstanding balance.
void write_off_bad_debt(Database& db, std::int64_t invoice_id, double amount, const std::string& reason);

inline constexpr const char* RECOVERY_REASON = "Payment recovered after bad-debt write-off";

}  // namespace kelvane::billing
