// The MX lookup against real name servers in a private network namespace:
// NSD serves a fake root, a top-level domain with referrals and glue, mail
// domains with and without glue and a referral loop; a scripted server
// sends what NSD never would (glue outside the referred zone, a wrong ID).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "mailxfer/dnsresolve.h"

namespace korv::mxfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korv::test::FakeDns;
using korv::test::Nsd;

// Builds a small DNS tree on loopback addresses and runs MX lookups through it. SetUp starts the
// root, the test. zone, the mail zones, a looping zone and a resolver for the machine; single
// tests add scripted servers at addresses the tree already refers to. Dns_GetSmtp covers the whole
// lookup, driven by the settings, while Dns_CnectNS is called directly where a test must name the
// server or read the walk's counters. Resolv sets which name servers the machine seems to have.
// This SOA text opens the zones, and its $TTL gives 300 seconds to records without a TTL of their
// own.
const char* kSoa = "$TTL 300\n@ IN SOA ns.tld.test. host.test. 1 3600 600 86400 300\n";

class DnsRoad : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // Comes first because the servers below bind fixed loopback addresses, which must not be the
    // host's. The skip returns from SetUp at once, so settings_ and the servers stay null and the
    // test body does not run.
    if (!korv::test::EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace";
    KorvTest::SetUp();
    settings_ = std::make_unique<MailTransferSettings>();
    base_ = SysRoot() / "dns";
    fs::create_directories(base_);
    // An empty file, so by default the machine has no name servers and nothing of the host's own
    // resolver setup is used.
    Resolv("");
    // The root refers test. to tld_ with glue. It refers bad. to an address where nothing listens
    // unless a test starts a server there. The example. zone gives ns.evil.example. and
    // ns.dead.example. one shared address, also left free for a scripted server.
    root_ = std::make_unique<Nsd>(base_ / "root", "127.0.0.2",
                                  std::map<std::string, std::string>{
                                      {".", std::string(kSoa) + ". IN NS a.root.example.\n"
                                                                "test. IN NS ns.tld.test.\nns.tld.test. IN A 127.0.0.3\n"
                                                                "bad. IN NS ns.bad.\nns.bad. IN A 127.0.0.9\n"},
                                      {"example.", std::string(kSoa) + "@ IN NS a.root.example.\n"
                                                                       "a.root.example. IN A 127.0.0.2\n"
                                                                       "ns.evil.example. IN A 127.0.0.7\n"
                                                                       "ns.dead.example. IN A 127.0.0.7\n"},
                                  });
    // Holds the referrals for the domains under test. The server for dead.test. is named under
    // example., so its address cannot come as glue from here and has to be looked up from the
    // root.
    tld_ = std::make_unique<Nsd>(base_ / "tld", "127.0.0.3",
                                 std::map<std::string, std::string>{
                                     {"test.", std::string(kSoa) + "@ IN NS ns.tld.test.\nns.tld.test. IN A 127.0.0.3\n"
                                                                   "glued.test. IN NS ns.glued.test.\n"
                                                                   "ns.glued.test. IN A 127.0.0.4\n"
                                                                   "noglue.test. IN NS ns.noglue.test.\n"
                                                                   "ns.noglue.test. IN A 127.0.0.4\n"
                                                                   "loop.test. IN NS ns.loop.test.\n"
                                                                   "ns.loop.test. IN A 127.0.0.5\n"
                                                                   "dead.test. IN NS ns.dead.example.\n"
                                                                   "other.test. IN NS ns.other.test.\n"
                                                                   "ns.other.test. IN A 127.0.0.4\n"
                                                                   "minimal.test. IN NS ns.minimal.test.\n"
                                                                   "ns.minimal.test. IN A 127.0.0.13\n"},
                                 });
    // In glued.test. two exchangers have three addresses between them, and the TTL of 604800 is
    // there to meet the cap. The exchanger of noglue.test. lies in other.test., so its address is
    // a lookup of its own.
    mail_ = std::make_unique<Nsd>(
        base_ / "mail", "127.0.0.4",
        std::map<std::string, std::string>{
            {"glued.test.", std::string(kSoa) + "@ IN NS ns.glued.test.\nns.glued.test. IN A 127.0.0.4\n"
                                                "@ IN MX 10 mx1.glued.test.\n@ IN MX 20 mx2.glued.test.\n"
                                                "mx1.glued.test. 604800 IN A 192.0.2.11\n"
                                                "mx2.glued.test. IN A 192.0.2.12\nmx2.glued.test. IN A 192.0.2.13\n"},
            {"noglue.test.", std::string(kSoa) + "@ IN NS ns.noglue.test.\nns.noglue.test. IN A 127.0.0.4\n"
                                                 "@ IN MX 5 mail.other.test.\n"},
            {"other.test.", std::string(kSoa) + "@ IN NS ns.noglue.test.\nmail.other.test. IN A 192.0.2.21\n"},
        });
    // deep.loop.test. is delegated to the very server that gives the referral, so following it
    // leads to the same referral again.
    loop_ = std::make_unique<Nsd>(base_ / "loop", "127.0.0.5",
                                  std::map<std::string, std::string>{
                                      {"loop.test.", std::string(kSoa) + "@ IN NS ns.loop.test.\n"
                                                                         "ns.loop.test. IN A 127.0.0.5\n"
                                                                         "deep.loop.test. IN NS ns.loop.test.\n"},
                                  });
    // No other server here knows machine.test., so an answer for it proves that the machine's
    // resolver was asked.
    machine_ = std::make_unique<Nsd>(base_ / "machine", "127.0.0.10",
                                     std::map<std::string, std::string>{
                                         {"machine.test.", std::string(kSoa) + "@ IN NS ns.machine.test.\n"
                                                                               "ns.machine.test. IN A 127.0.0.10\n"
                                                                               "@ IN MX 10 mx.machine.test.\n"
                                                                               "mx.machine.test. 3600 IN A 192.0.2.31\n"
                                                                               "mx.machine.test. 3600 IN A 192.0.2.32\n"},
                                     });
    ASSERT_TRUE(root_->Running() && tld_->Running() && mail_->Running() && loop_->Running() && machine_->Running());
    S().RootServers->Add("a.root.example.", "127.0.0.2", std::nullopt, 53);
    // One day. It lies below the 604800 in glued.test. and above the 3600 in machine.test., so one
    // is cut and the other passes unchanged.
    S().DNSCacheMaxTTL = 86400;
  }
  // Switches the resolver file only. A test that wants its servers in the settings must call
  // MachineDns->Replace(MachineNameServers()) afterwards. A failed assertion here leaves this
  // helper, not the test that called it.
  void Resolv(const std::string& servers) {
    const fs::path f = base_ / "resolv.conf";
    korv::test::WriteFileBytes(f, servers);
    // this test's file each time (an earlier test's file is gone)
    ASSERT_TRUE(korv::test::UseResolvConf(f));
  }
  // Keeps the order of the records, so comparing two lists also checks their order.
  static std::vector<std::string> Addrs(const DnsCacheNode& n) {
    std::vector<std::string> out;
    for (const auto& r : n.records) out.push_back(r.SvrAddr);
    return out;
  }

  fs::path base_;
  std::unique_ptr<Nsd> root_, tld_, mail_, loop_, machine_;
  // Made in SetUp: the settings take a named mutex of the test's own root.
  std::unique_ptr<MailTransferSettings> settings_;
  MailTransferSettings& S() { return *settings_; }
};

TEST_F(DnsRoad, MachineServerAnswersWithGlueThenTheCacheDoes) {
  Resolv("# the machine's resolver\nnameserver 127.0.0.10\nnameserver ::1\n");
  S().MachineDns->Replace(MachineNameServers());
  ASSERT_EQ(S().MachineDns->Count(), 1u) << "IPv6 servers cannot be asked";
  auto cache = DNS_CacheList_Create("Korvane_SmtpDns_Mutex_Access_" + std::to_string(::getpid()));
  DnsCacheNode n;
  // The third argument is the length of the name with its final dot, here 13. A return of 0 means
  // the answer came over the network.
  EXPECT_EQ(Dns_GetSmtp(S(), "machine.test.", 13, n, cache.get(), nullptr), 0);
  ASSERT_EQ(n.records.size(), 2u);
  for (const auto& r : n.records) {
    // 0 marks records learned through the machine's server; the walk from the configured root
    // gives 1.
    EXPECT_EQ(r.NSType, 0);
    EXPECT_EQ(r.MXPref, 10);
    EXPECT_EQ(r.TTL, 3600u);
    EXPECT_EQ(r.SvrName.value_or(""), "mx.machine.test.");
  }
  machine_.reset();  // no more traffic needed
  DnsCacheNode again;
  // 11 is the return for a cache hit. The only server that knows the domain is gone, so the
  // addresses can come from nowhere else.
  EXPECT_EQ(Dns_GetSmtp(S(), "machine.test.", 13, again, cache.get(), nullptr), 11);
  EXPECT_EQ(Addrs(again), Addrs(n));
  DnsCacheNode none;
  EXPECT_EQ(Dns_GetSmtp(S(), "machine.test", 12, none, cache.get(), nullptr), 1) << "no final dot";
  DNS_CacheList_Free(cache);
}

TEST_F(DnsRoad, ReferralWalkWithAndWithoutGlue) {
  // the machine has no name servers: the configured root is asked
  DnsCacheNode glued;
  // No cache is passed, so the lookup has to walk: the root refers to test., that zone to the mail
  // server, which answers.
  EXPECT_EQ(Dns_GetSmtp(S(), "glued.test.", 11, glued, nullptr, nullptr), 0);
  ASSERT_EQ(glued.records.size(), 3u);
  // One record is kept for each address, not for each exchanger: mx1 gives one and mx2 gives two,
  // both with preference 20.
  EXPECT_EQ(Addrs(glued), (std::vector<std::string>{"192.0.2.11", "192.0.2.12", "192.0.2.13"}));
  EXPECT_EQ(glued.records[0].MXPref, 10);
  EXPECT_EQ(glued.records[0].TTL, 86400u) << "TTL capped";
  EXPECT_EQ(glued.records[1].MXPref, 20);
  EXPECT_EQ(glued.records[2].MXPref, 20);
  EXPECT_EQ(glued.records[0].NSType, 1);

  // Now below the zones' 300 seconds too, so even an ordinary TTL is cut, to 120.
  S().DNSCacheMaxTTL = 120;
  DnsCacheNode noglue;
  EXPECT_EQ(Dns_GetSmtp(S(), "noglue.test.", 12, noglue, nullptr, nullptr), 0);
  ASSERT_EQ(noglue.records.size(), 1u);
  EXPECT_EQ(noglue.records[0].SvrAddr, "192.0.2.21");
  // The name and the preference of 5 come from the MX answer, the address from the separate lookup
  // in other.test.
  EXPECT_EQ(noglue.records[0].SvrName.value_or(""), "mail.other.test.");
  EXPECT_EQ(noglue.records[0].MXPref, 5);
  EXPECT_EQ(noglue.records[0].TTL, 120u);
}

TEST_F(DnsRoad, GlueOutsideTheReferredZoneIsIgnored) {
  // This server may speak for bad. only, yet it supplies an address for a name under example. That
  // address must be dropped and ns.evil.example. resolved from the root, which leads to legit.
  FakeDns bad(base_ / "bad", "127.0.0.9", {"referral", "evil.bad.", "ns.evil.example.", "127.0.0.66"});
  FakeDns poison(base_ / "poison", "127.0.0.66", {"answer", "mx.poison.example.", "198.51.100.66"});
  FakeDns legit(base_ / "legit", "127.0.0.7", {"answer", "mx.evil.bad.", "192.0.2.77"});
  ASSERT_TRUE(bad.Running() && poison.Running() && legit.Running());
  DnsCacheNode n;
  EXPECT_EQ(Dns_GetSmtp(S(), "evil.bad.", 9, n, nullptr, nullptr), 0);
  EXPECT_EQ(Addrs(n), (std::vector<std::string>{"192.0.2.77"}));
  // The right final address would not prove this: the poisoned server could have been asked first
  // and its answer discarded.
  EXPECT_EQ(poison.Questions(), "") << "the out-of-zone glue address was asked";
  EXPECT_NE(legit.Questions().find("evil.bad. 15"), std::string::npos);
}

TEST_F(DnsRoad, ReferralLoopEndsWithinTheBound) {
  DnsCacheNode n;
  auto t0 = std::chrono::steady_clock::now();
  // For the whole lookup a loop ends in 9, while the single walk below reports 8.
  EXPECT_EQ(Dns_GetSmtp(S(), "x.deep.loop.test.", 17, n, nullptr, nullptr), 9);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(n.records.empty());
  // the walk stops by itself as well (a referred server was found, so 8)
  DnsWalk walk;
  DnsCacheNode direct;
  // Starts at the looping server itself. The last argument names the zone it speaks for, and
  // deep.loop.test. lies inside it, so the referral is accepted.
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "x.deep.loop.test.", "127.0.0.5", "ns.loop.test.", S().RootServers.get(),
                        direct, 86400, nullptr, "loop.test."),
            8);
  EXPECT_LE(walk.exchanges, kDnsMaxExchanges);
  // More than three exchanges show that the loop was really entered and then stopped by the bound,
  // not refused at the first step.
  EXPECT_GT(walk.exchanges, 3);
}

TEST_F(DnsRoad, ReferralToAServerThatGivesNothing) {
  // Takes the address that the root's example. zone gives for ns.dead.example., the server of
  // dead.test.
  FakeDns legit(base_ / "legit", "127.0.0.7", {"answer", "mx.evil.bad.", "192.0.2.77"});
  Resolv("nameserver 127.0.0.10\n");
  S().MachineDns->Replace(MachineNameServers());
  DnsCacheNode n;
  // the root's referral leads to a server whose answer is no use: 8 ends the
  // lookup. Its exchanger lies under a dead delegation (bad.): the walk
  // waits for the dead server once, not once per level.
  S().UseTypeNSInfo = 0;
  S().MachineDns->Replace({});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Dns_GetSmtp(S(), "dead.test.", 10, n, nullptr, nullptr), 8);
  // One full wait fits under this limit and two do not, so a second wait for the dead server fails
  // the test.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2 * kDnsReplyWaitMs * 1ms);
  // a domain under that dead delegation itself: one wait as well
  DnsCacheNode under;
  const auto t1 = std::chrono::steady_clock::now();
  // Which error comes back is left open; what matters is that it fails and does so after a single
  // wait.
  EXPECT_NE(Dns_GetSmtp(S(), "x.bad.", 6, under, nullptr, nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2 * kDnsReplyWaitMs * 1ms);
  // configured servers first: after their 8 the machine's servers are asked
  S().UseTypeNSInfo = 1;
  DnsCacheNode m;
  // The test. zone has no entry for machine.test., so the configured root cannot lead to it and 0
  // means the machine's server answered.
  EXPECT_EQ(Dns_GetSmtp(S(), "machine.test.", 13, m, nullptr, nullptr), 0);
  // nothing to ask at all
  MailTransferSettings empty;
  Resolv("");
  DnsCacheNode e;
  EXPECT_EQ(Dns_GetSmtp(empty, "machine.test.", 13, e, nullptr, nullptr), 9);
}

TEST_F(DnsRoad, OnlyTheAskedServersMatchingReplyCounts) {
  // Sends a reply with a wrong ID before the right one. The walk must pass over the first and go
  // on waiting, or it would end without the address.
  FakeDns twice(base_ / "twice", "127.0.0.11", {"answer", "mx.twice.test.", "192.0.2.41", "--badid-first"});
  ASSERT_TRUE(twice.Running());
  DnsWalk walk;
  DnsCacheNode n;
  // With no root list and no cache, the server named here is the only source.
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "twice.test.", "127.0.0.11", kMachineNsName, nullptr, n, 86400, nullptr),
            0);
  EXPECT_EQ(Addrs(n), (std::vector<std::string>{"192.0.2.41"}));
  // a server that never answers: 5 after the reply wait
  DnsCacheNode none;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "twice.test.", "127.0.0.99", "silent", nullptr, none, 86400, nullptr),
            5);
  // The lower limit shows that 5 came from the full wait and not from an early socket error.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4900ms);
  // an abort ends the wait at once
  StopSignal abort;
  // Set before the call, so the wait has to notice a signal that is already there. The return is 5
  // as for silence, and only the elapsed time tells the two apart.
  abort.Set();
  walk.abort = &abort;
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "twice.test.", "127.0.0.99", "silent", nullptr, none, 86400, nullptr),
            5);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// A minimal answer (MX without glue or authority): the exchanger's address
// is asked of the same server.
TEST_F(DnsRoad, MinimalAnswerLeadsToAnAddressQuestion) {
  FakeDns minimal(base_ / "minimal", "127.0.0.12", {"answer", "mx.elsewhere.example.", "192.0.2.51", "--no-glue"});
  ASSERT_TRUE(minimal.Running());
  DnsWalk walk;
  DnsCacheNode n;
  // The root list is null, so the exchanger's address can only be had by asking this server a
  // second question.
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "min.test.", "127.0.0.12", kMachineNsName, nullptr, n, 86400, nullptr), 0);
  EXPECT_EQ(Addrs(n), (std::vector<std::string>{"192.0.2.51"}));
  ASSERT_EQ(n.records.size(), 1u);
  // The preference from the MX answer is kept although the address arrived in a later reply.
  EXPECT_EQ(n.records[0].MXPref, 10);
  // Type 1 is the address question that follows the MX question.
  EXPECT_NE(minimal.Questions().find("mx.elsewhere.example. 1"), std::string::npos) << minimal.Questions();
}

// An authoritative server with minimal answers (MX alone, no authority, no
// glue): an exchanger of its own zone is asked of it, one of another zone is
// walked from the configured root.
TEST_F(DnsRoad, MinimalAuthoritativeAnswerWithAnExchangerOutsideItsZone) {
  Nsd minimal(base_ / "minimal", "127.0.0.13",
              {{"minimal.test.", std::string(kSoa) + "@ IN NS ns.minimal.test.\nns.minimal.test. IN A 127.0.0.13\n"
                                                     "@ IN MX 10 mx.minimal.test.\nmx.minimal.test. IN A 192.0.2.61\n"
                                                     "@ IN MX 20 mail.other.test.\n"}},
              true);
  ASSERT_TRUE(minimal.Running());
  DnsCacheNode n;
  EXPECT_EQ(Dns_GetSmtp(S(), "minimal.test.", 13, n, nullptr, nullptr), 0);
  // Keyed by address, so the order in which the two exchangers were resolved does not matter, but
  // each must keep its own preference.
  std::map<std::string, int> pref;
  for (const auto& r : n.records) pref[r.SvrAddr] = r.MXPref;
  EXPECT_EQ(pref, (std::map<std::string, int>{{"192.0.2.61", 10}, {"192.0.2.21", 20}}));
  // the same answer from the server alone: its own exchanger only
  DnsWalk walk;
  DnsCacheNode alone;
  // Without a root list mail.other.test. cannot be walked. It is left out and the call still
  // returns 0, since the exchanger inside the zone was resolved.
  EXPECT_EQ(Dns_CnectNS(walk, 0, kDnsTypeMX, "minimal.test.", "127.0.0.13", "ns.minimal.test.", nullptr, alone,
                        86400, nullptr, "minimal.test."),
            0);
  EXPECT_EQ(Addrs(alone), (std::vector<std::string>{"192.0.2.61"}));
}

}  // namespace
}  // namespace korv::mxfer
