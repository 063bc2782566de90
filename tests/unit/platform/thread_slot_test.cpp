#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread_slot.h"

namespace {

std::atomic<int> made{0}, ended{0};

struct Cache {
  std::vector<int> held = std::vector<int>(1000, 7);
  Cache() { ++made; }
  ~Cache() { ++ended; }
};

}  // namespace

// Each thread has its own object, kept between calls and destroyed once as the thread ends; many
// threads in turn end without harm to the heap (MinGW's thread_local destructors corrupted it).
TEST(ThreadSlot, EachThreadKeepsItsOwnAndItEndsWithTheThread) {
  made = ended = 0;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([] {
        auto& first = kelvane::platform::per_thread<Cache>();
        first.held.push_back(1);
        EXPECT_EQ(&kelvane::platform::per_thread<Cache>(), &first);
        EXPECT_EQ(first.held.size(), 1001u);
      });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(made, 200);
  EXPECT_EQ(ended, 200);
}
