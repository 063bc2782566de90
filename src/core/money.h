#pragma once
#include <cstdint>
#include <string>

namespace kelvane {

class Database;

// The money rules every screen, document and report shares, so that an invoice owes the same
// amount in the invoice list, on its PDF and among the receivables.

// A remainder of money taken to the millionth of a unit. Sums of amounts typed with decimals
// leave binary noise behind (1500.8 - 300.6 is 1200.1999999999998): without this an invoice
// paid in full could stay "Partial" with a balance of 0.0000000000002, and a payment of exactly
// the balance shown would be refused as too large.
double settled(double remainder);

// What an invoice still owes: total less payments less adjustments, settled, never below 0.
double outstanding_balance(double total, double paid, double adjustments);

// The net of an invoice's adjustments (write-offs less recoveries), 0 when it has none: as a
// correlated subquery on the invoice row `invoice` names in the surrounding query, and for one
// invoice. The subquery uses the invoice_id index.
std::string adjustments_sum_sql(const std::string& invoice = "i");
double adjustments_sum(Database& db, std::int64_t invoice_id);

// An SQL condition on the amount `remainder` (total - paid - adjustments, in that order) that
// holds exactly when outstanding_balance() of the same amount is above 0.
std::string owed_sql(const std::string& remainder);

}  // namespace kelvane
