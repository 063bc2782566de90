// Desks saving on one centre at the same moment, each a process of its own with its own
// connection, as two reception desks and the office would: every save lands once, numbers never
// repeat, and a balance two desks receive at once is taken once. The same run on the centre's
// server (KELVANE_TEST_ENGINE=postgres) has the desks open one centre there.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "billing/invoices.h"
#include "billing/payments.h"
#include "core/error.h"
#include "register/patients.h"
#include "support/test_env.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

constexpr int DESKS = 4;
constexpr int SAVES = 30;  // per desk; also the number of balances every desk tries to receive
constexpr double PIECE = 250;

const std::vector<billing::BilledTest> TWO_TESTS = {{std::nullopt, "X-Ray Chest PA View", 1500},
                                                    {std::nullopt, "Ultrasound Abdomen", 2500}};

// Each reading of the clock takes a moment, as a round trip to a server would: the time between
// a check and its write grows, so that a check made outside the write is seen to go stale.
class SlowClock final : public Clock {
 public:
  LocalTime now() const override {
    usleep(1000);
    return fixed_.now();
  }

 private:
  FixedClock fixed_{"2026-03-14T10:00:00"};
};

std::int64_t cents(double rs) { return std::llround(rs * 100); }

// A save that found the file's write lock held past the busy timeout was refused whole (its
// transaction never began), as a desk would be told; the desk saves again, as its user would. On
// a machine loaded by other work the flushes of the others' commits can add up to that. On the
// server a writer waits for the centre's write lock instead: no save there should need this.
int busy_retries = 0;

template <typename Save>
auto saved_again_when_busy(Save save) {
  for (int tries = 1;; ++tries) {
    try {
      return save();
    } catch (const DatabaseError& e) {
      if ((e.code() & 0xff) != SQLITE_BUSY || tries == 5) throw;
      ++busy_retries;
      std::fprintf(stderr, "a save found the centre busy (%s); saved again\n", e.what());
    }
  }
}

std::unique_ptr<Database> desk_database(const TestEnv& env, const Clock& clock, const KeyFileSecretStore& secrets) {
  if (env.server)
    return std::make_unique<Database>(env.server->address(), env.paths.db_path, clock, secrets, env.paths.backups_dir);
  return std::make_unique<Database>(env.paths.db_path, clock, secrets, env.paths.backups_dir);
}

// One desk's work, in the child process: a patient, an invoice with two tests and part paid, and
// a share of the balance of one of the shared invoices, SAVES times. What it was told succeeded goes
// to `out`: "I <invoice no>", "M <mr no>", "P <cents>", and at the end "R <saves made again>".
int desk(const TestEnv& env, int go_fd, const fs::path& out_path, const std::vector<std::int64_t>& shared) {
  try {
    SlowClock clock;
    KeyFileSecretStore secrets(env.dir.path() / "keys" / "settings.key");
    auto opened = desk_database(env, clock, secrets);
    Database& db = *opened;
    std::ofstream out(out_path);
    char go;
    if (read(go_fd, &go, 1) < 0) return 3;  // every desk starts when the parent lets go
    for (int i = 0; i < SAVES; ++i) {
      std::string mr = saved_again_when_busy([&] {
        return reg::add_patient(db, {"Desk Patient", "40", "Male", "0300", "", "Street", "Dr. A"});
      });
      out << "M " << mr << "\n";
      auto patient = db.one("SELECT id FROM patients WHERE mr_no = ?", {mr})->integer(0);
      auto saved =
          saved_again_when_busy([&] { return billing::create_invoice(db, patient, TWO_TESTS, 0, 1000, "Cash"); });
      out << "I " << saved.invoice_no << "\n"
          << "P " << cents(1000) << "\n";
      // Every desk takes the same balance in pieces until it is paid: the last pieces are offered
      // by several desks against a balance only one of them may still take.
      for (;;) {
        double balance = billing::payment_offer(db, shared[i]).gross;
        if (balance <= 0) break;
        double piece = std::min(balance, PIECE);
        try {
          saved_again_when_busy([&] { return billing::receive_payment(db, shared[i], piece, "Cash"); });
          out << "P " << cents(piece) << "\n";
        } catch (const Error& e) {
          if (e.title() == "Paid") break;
          if (e.title() != "Invalid Amount") throw;  // another desk took part of it first: look again
        }
      }
    }
    out << "R " << busy_retries << "\n";
    out.close();
    return out ? 0 : 4;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desk failed: %s\n", e.what());
    return 2;
  }
}

TEST(DesksAtOnce, InvoicesAndPaymentsSavedTogetherAllLandOnceWithTheirSums) {
  TestEnv env;
  std::vector<std::int64_t> shared;
  auto owner = env.db->one("SELECT id FROM patients WHERE mr_no = ?", {reg::add_patient(*env.db, {"Shared"})});
  for (int i = 0; i < SAVES; ++i)
    shared.push_back(billing::create_invoice(*env.db, owner->integer(0), TWO_TESTS, 0, 0, "Cash").id);
  env.db.reset();  // no connection of the parent crosses the fork

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int d = 0; d < DESKS; ++d) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      _exit(desk(env, go[0], env.dir.path() / ("desk-" + std::to_string(d) + ".txt"), shared));
    }
    children.push_back(child);
  }
  close(go[0]);
  usleep(300 * 1000);  // the desks have opened the file and wait
  close(go[1]);        // end of file: all desks go at once
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a desk failed, status " << status;
  }

  std::multiset<std::string> invoice_nos, mr_nos;
  std::int64_t received = 0, retries = 0;
  for (int d = 0; d < DESKS; ++d) {
    std::ifstream in(env.dir.path() / ("desk-" + std::to_string(d) + ".txt"));
    std::string kind, value;
    while (in >> kind >> value) {
      if (kind == "I") invoice_nos.insert(value);
      if (kind == "M") mr_nos.insert(value);
      if (kind == "P") received += std::stoll(value);
      if (kind == "R") retries += std::stoll(value);
    }
  }
  std::printf("saves made again after finding the centre busy: %lld\n", static_cast<long long>(retries));
  // The server's write lock queues the desks: a busy refusal there is a fault, not a moment's load.
  if (env.server) {
    EXPECT_EQ(retries, 0);
  }
  env.reopen();
  Database& db = *env.db;
  const std::int64_t saves = DESKS * SAVES;
  ASSERT_EQ(static_cast<std::int64_t>(invoice_nos.size()), saves);

  // Nothing lost, nothing twice: each number a desk was given is in the file once.
  for (const auto& no : invoice_nos) {
    EXPECT_EQ(invoice_nos.count(no), 1u) << no;
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM invoices WHERE invoice_no = ?", {no})->integer(0), 1) << no;
  }
  for (const auto& mr : mr_nos) {
    EXPECT_EQ(mr_nos.count(mr), 1u) << mr;
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM patients WHERE mr_no = ?", {mr})->integer(0), 1) << mr;
  }
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invoices")->integer(0), SAVES + saves);
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT invoice_no) FROM invoices")->integer(0), SAVES + saves);
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT portal_access_id) FROM invoices")->integer(0), SAVES + saves);
  EXPECT_EQ(db.one("SELECT COUNT(DISTINCT mr_no) FROM patients")->integer(0),
            db.one("SELECT COUNT(*) FROM patients")->integer(0));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invoice_items")->integer(0), 2 * (SAVES + saves));
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM reports")->integer(0), 2 * (SAVES + saves));

  // The sums agree: what the desks were told they received is what the payment rows hold, each
  // invoice's paid is its rows, and no shared balance was taken twice.
  EXPECT_EQ(cents(db.one("SELECT COALESCE(SUM(amount), 0) FROM payments")->real(0)), received);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM invoices i WHERE ABS(i.paid - (SELECT COALESCE(SUM(amount), 0) FROM "
                   "payments p WHERE p.invoice_id = i.id)) > 0.001")
                ->integer(0),
            0);
  for (auto id : shared) {
    auto r = db.one("SELECT paid, total FROM invoices WHERE id = ?", {id});
    EXPECT_EQ(cents(r->real("paid")), cents(r->real("total"))) << "invoice " << id;
  }
}

}  // namespace
