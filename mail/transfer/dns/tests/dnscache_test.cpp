// The MX cache: refresh, expiry, exact domains, the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "korv/test/fixture.h"
#include "mailxfer/dnscache.h"

namespace korv::mxfer {
namespace {

// Exercises the MX cache through its free functions, with a clock that the tests move by hand
// instead of sleeping. SetUp installs that clock before it creates the cache, and Node builds the
// one-record entries that the tests add. Adds and lookups then read now_, so raising it between
// two calls refreshes or expires a record at an exact second. The last test also takes the cache's
// own mutex, to see what a dump does while another thread holds it.
class DnsCacheTest : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    SetDnsClockForTesting([this] { return now_; });
    cache_ = DNS_CacheList_Create("Korvane_SmtpDns_Mutex_Access_" + std::to_string(::getpid()));
    ASSERT_TRUE(cache_);
  }
  void TearDown() override {
    // The clock function captures this fixture, so it is removed before the fixture goes away.
    SetDnsClockForTesting(nullptr);
    DNS_CacheList_Free(cache_);
    KorvTest::TearDown();
  }
  DnsCacheNode Node(const std::string& domain, const std::string& addr, uint32_t ttl, int pref = 10) {
    DnsCacheNode n;
    EXPECT_EQ(CACHE_NODEADD(n, domain, "mx." + domain, addr, ttl, pref, 1), 1);
    return n;
  }
  uint32_t now_ = 1000000;
  std::unique_ptr<DnsCache> cache_;
};

TEST_F(DnsCacheTest, SameAddressRefreshesNewAddressAppends) {
  EXPECT_EQ(DNS_CacheList_AddNode(cache_.get(), Node("example.jp.", "192.0.2.1", 300), nullptr), 1);
  now_ += 100;
  // The first record, with a TTL of 300, is still valid 100 seconds later, so this add meets a
  // live entry. TTL, GetTime and preference are all overwritten, and no second record appears.
  EXPECT_EQ(DNS_CacheList_AddNode(cache_.get(), Node("example.jp.", "192.0.2.1", 900, 5), nullptr), 1);
  DnsCacheNode got;
  ASSERT_EQ(GetByDomain(cache_.get(), "example.jp.", got, nullptr), 1);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].TTL, 900u);
  EXPECT_EQ(got.records[0].GetTime, now_);
  EXPECT_EQ(got.records[0].MXPref, 5);
  EXPECT_EQ(DNS_CacheList_AddNode(cache_.get(), Node("example.jp.", "192.0.2.2", 60), nullptr), 1);
  DnsCacheNode two;
  ASSERT_EQ(GetByDomain(cache_.get(), "example.jp.", two, nullptr), 1);
  EXPECT_EQ(two.records.size(), 2u);
  // The count is of domains, not addresses: two records under example.jp. make one.
  EXPECT_EQ(DNS_CacheList_GetCount(cache_.get()), 1u);
  // empty domain or address adds nothing
  DnsCacheNode n;
  EXPECT_EQ(CACHE_NODEADD(n, "", "x", "1.2.3.4", 1, 0, 0), 0);
  EXPECT_EQ(CACHE_NODEADD(n, "d.", "x", "", 1, 0, 0), 0);
  // Both adds above were refused, so n still has no record, and the cache refuses such a node too.
  EXPECT_EQ(DNS_CacheList_AddNode(cache_.get(), n, nullptr), 0);
}

TEST_F(DnsCacheTest, ExpiredRecordsAndEmptyNodesGo) {
  DNS_CacheList_AddNode(cache_.get(), Node("short.jp.", "192.0.2.1", 60), nullptr);
  DNS_CacheList_AddNode(cache_.get(), Node("long.jp.", "192.0.2.2", 3600), nullptr);
  DnsCacheNode got;
  now_ += 60;  // valid up to and including GetTime + TTL
  EXPECT_EQ(GetByDomain(cache_.get(), "short.jp.", got, nullptr), 1);
  now_ += 1;
  DnsCacheNode other;
  // This lookup has to come before the count, because it is what removes short.jp., whose last
  // valid second was 1000060.
  EXPECT_EQ(GetByDomain(cache_.get(), "long.jp.", other, nullptr), 1);
  EXPECT_EQ(DNS_CacheList_GetCount(cache_.get()), 1u) << "the expired node went with any lookup";
  DnsCacheNode none;
  EXPECT_EQ(GetByDomain(cache_.get(), "short.jp.", none, nullptr), 0);
  // the final dot is part of the name
  EXPECT_EQ(GetByDomain(cache_.get(), "long.jp", none, nullptr), 0);
  DnsCacheNode victim;
  victim.domain = "long.jp.";
  EXPECT_EQ(DNS_CacheList_DeleteByDomain(cache_.get(), &victim), 1);
  // Deleting a domain that is already gone still returns 1.
  EXPECT_EQ(DNS_CacheList_DeleteByDomain(cache_.get(), &victim), 1);
  EXPECT_EQ(DNS_CacheList_GetCount(cache_.get()), 0u);
}

TEST_F(DnsCacheTest, WithoutACacheEveryOperationDoesNothing) {
  DnsCacheNode n = Node("example.jp.", "192.0.2.1", 300);
  EXPECT_EQ(DNS_CacheList_AddNode(nullptr, n, nullptr), 0);
  EXPECT_EQ(GetByDomain(nullptr, "example.jp.", n, nullptr), 0);
  EXPECT_EQ(DNS_CacheList_GetCount(nullptr), 0u);
  EXPECT_EQ(DNS_CacheList_DeleteByDomain(nullptr, &n), 0);
  DNS_CacheList_Dump(nullptr, nullptr);
  EXPECT_EQ(DNS_CacheList_Create(""), nullptr);
}

TEST_F(DnsCacheTest, DumpSkipsABusyCache) {
  LogTarget log;
  log.keyPath = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";
  log.valueName = "System";
  log.fileName = "mailxferdbgdns.log";
  DNS_CacheList_AddNode(cache_.get(), Node("example.jp.", "192.0.2.1", 300), nullptr);
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    KorvWaitForSingleObject(cache_->mutex.get(), KORV_INFINITE);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    KorvReleaseMutex(cache_->mutex.get());
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The holder releases the mutex only after this call returns, so a dump that waited for it
  // without limit would hang the test.
  DNS_CacheList_Dump(cache_.get(), &log);
  release = true;
  holder.join();
  const auto file = Install() / "log" / "mailxferdbgdns.log";
  // Either outcome passes: no file at all, or a file without a domain entry.
  EXPECT_FALSE(std::filesystem::exists(file) && korv::test::ReadFileBytes(file).find("Domain:[") != std::string::npos);
  DNS_CacheList_Dump(cache_.get(), &log);
  EXPECT_NE(korv::test::ReadFileBytes(file).find("Domain:[example.jp.]"), std::string::npos);
}

}  // namespace
}  // namespace korv::mxfer
