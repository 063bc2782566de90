/*
 * Draws a random access ID and PIN, repeating the ID until no invoice in the database holds it.
 */
#include "core/portal_credentials.h"

#include <sodium.h>

#include "core/database.h"
#include "core/error.h"

namespace kelvane {

// `size` leaves out the NUL that ends the alphabet: 36 for 26 letters and 10 digits.
// randombytes_uniform picks each index without bias.
static std::string draw(const char* alphabet, uint32_t size, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(alphabet[randombytes_uniform(size)]);
  return out;
}

PortalCredentials new_portal_credentials(Database& db) {
  if (sodium_init() < 0) throw Error("The random number source is not available.");
  static const char ID_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  PortalCredentials c;
  do {
    c.access_id = "KV-" + draw(ID_CHARS, 36, 8);
  } while (db.one("SELECT 1 FROM invoices WHERE portal_access_id = ?", {c.access_id}));
  c.pin = draw("0123456789", 10, 6);
  return c;
}

}  // namespace kelvane
