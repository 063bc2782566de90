#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register/patients.h"
#include "support/fixtures.h"
#include "support/test_env.h"

using namespace kelvane;
using kelvane::test::TestEnv;

namespace {

std::vector<std::string> found(Database& db, const std::string& term, int limit = 100) {
  std::vector<std::string> out;
  for (const auto& p : reg::find_patients(db, term, limit)) out.push_back(p.mr_no + " " + p.name);
  return out;
}

}  // namespace

// A patient is found by any part of the name or the MR number, long terms through the search
// index and short ones without it, always by name and then in the order registered.
TEST(PatientSearch, FindsByPartOfTheNameOrMrNumberInNameOrder) {
  TestEnv env;
  Database& db = *env.db;
  for (const char* name : {"Zara Khan", "Ali Khan", "Bilal Ahmed", "Ali Khan", "khanum Bibi", "Omar 50% off"})
    test::make_patient(db, name);
  struct Case {
    const char* term;
    std::vector<std::string> want;
  } cases[] = {
      {"",
       {"MR-000002 Ali Khan", "MR-000004 Ali Khan", "MR-000003 Bilal Ahmed", "MR-000006 Omar 50% off",
        "MR-000001 Zara Khan", "MR-000005 khanum Bibi"}},
      {"khan", {"MR-000002 Ali Khan", "MR-000004 Ali Khan", "MR-000001 Zara Khan", "MR-000005 khanum Bibi"}},
      {"  KHAN ", {"MR-000002 Ali Khan", "MR-000004 Ali Khan", "MR-000001 Zara Khan", "MR-000005 khanum Bibi"}},
      {"kh", {"MR-000002 Ali Khan", "MR-000004 Ali Khan", "MR-000001 Zara Khan", "MR-000005 khanum Bibi"}},
      {"MR-000003", {"MR-000003 Bilal Ahmed"}},
      {"0004", {"MR-000004 Ali Khan"}},
      {"i K", {"MR-000002 Ali Khan", "MR-000004 Ali Khan"}},
      {"50%", {"MR-000006 Omar 50% off"}},
      {"ahmed bilal", {}},
      {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(db, c.term), c.want) << "term \"" << c.term << "\"";
  EXPECT_EQ(found(db, "khan", 2), (std::vector<std::string>{"MR-000002 Ali Khan", "MR-000004 Ali Khan"}));
  // A patient renamed is found by the new name only (the index follows every write).
  db.execute("UPDATE patients SET name = 'Zainab Noor' WHERE mr_no = 'MR-000001'");
  EXPECT_EQ(found(db, "Zara"), std::vector<std::string>{});
  EXPECT_EQ(found(db, "Noor"), std::vector<std::string>{"MR-000001 Zainab Noor"});
}

// The patient list, newest first, read by key either way gives the pages a read by position gives.
TEST(PatientList, ReadByKeyEitherWayAsByPosition) {
  TestEnv env;
  auto& db = *env.db;
  for (const char* name : {"A", "B", "C", "D", "E"}) test::make_patient(db, name);
  auto names = [](const std::vector<reg::PatientRow>& rows) {
    std::string out;
    for (const auto& p : rows) out += p.name;
    return out;
  };
  EXPECT_EQ(names(reg::list_patients(db)), "EDCBA");
  EXPECT_EQ(names(reg::list_patients(db, 1, 2)), "DC");
  EXPECT_EQ(names(reg::list_patients_before(db, 0, 2)), "ED");
  EXPECT_EQ(names(reg::list_patients_before(db, 4, 10)), "CBA");
  EXPECT_EQ(names(reg::list_patients_above(db, 0, 2)), "BA");
  EXPECT_EQ(names(reg::list_patients_above(db, 2, 2)), "DC");
}
