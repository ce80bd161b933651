// Network-monitor hold and release: control records written by another
// process through the outside hold writer, carried out by the service into
// the hold file, and read back through the writer library's questions.
#include <gmock/gmock.h>

#include "cancel_fixture.h"
#include "kobjlib.h"
#include "korvusnt/usnt.h"
#include "nethold.h"

namespace canceltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class NetholdTest : public CancelFixture {
 protected:
  void SetUp() override {
    CancelFixture::SetUp();
    const fs::path dir = Install() / "service/lib/NetMon";
    fs::create_directories(dir);
    const std::string o = (dir / "netmon_o.dat").string();
    korv::profile::WriteString(o, "G1", "ID", "1");
    korv::profile::WriteString(o, "G1", "Host0", "web01,10.0.0.1");
    korv::profile::WriteString(o, "G1", "Host1", "db01,10.0.0.2");
    korv::profile::WriteString(o, "G2", "Host0", "WEB02,10.0.0.3");
    const std::string p = (dir / "netmon_p.dat").string();
    korv::profile::WriteString(p, "P1", "Host0", "Webmail,10.0.1.1");
    korv::profile::WriteString(p, "P1", "Host1", "web01,10.0.0.1");
    korv::profile::WriteString(p, "P1", "Host2", "mail,10.0.1.2");
  }
  std::string HoldFile() const { return (Install() / "service/netmon_hd.dat").string(); }
  std::vector<std::string> Held() const { return korv::profile::KeyNames(HoldFile(), "NetMonHold"); }

  // The writer sends one record; the service carries it out.
  void FromPeer(const std::string& op, const std::string& host) {
    bool got = false;
    ASSERT_EQ(CrbFromPeer({op, host, kUser, kPassword}, &got), 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(st->dm_crb.crb_mode, KORV_CRB_MODE_NETHOLD);
    dmain_netmon_nethd(*st);
  }
  // Each line of message n with the host, in log order.
  std::vector<std::string> LoggedHosts(int n) const {
    std::vector<std::string> hosts;
    const std::string log = MessageLog();
    const std::string head = Msg(n, kUser, "\x01");
    const std::string before = head.substr(0, head.find('\x01'));
    const std::string after = head.substr(head.find('\x01') + 1);
    for (size_t p = log.find(before); p != std::string::npos; p = log.find(before, p + 1)) {
      const size_t s = p + before.size();
      hosts.push_back(log.substr(s, log.find(after, s) - s));
    }
    return hosts;
  }
};

TEST_F(NetholdTest, PrefixHoldAndReleaseAllFromAnotherProcess) {
  FromPeer("hold", "web*");
  // Both definition files, any letter case; a host of both files twice.
  EXPECT_THAT(Held(), UnorderedElementsAre("web01", "WEB02", "Webmail"));
  EXPECT_THAT(LoggedHosts(329), ElementsAre("web01", "WEB02", "Webmail", "web01"));
  for (const char* h : {"web01", "WEB02", "Webmail"})
    EXPECT_EQ(korv::profile::ReadString(HoldFile(), "NetMonHold", h, ""), "1");
  EXPECT_EQ(isKORNetmonHold("web01"), 1);
  EXPECT_EQ(isKORNetmonHold("Web02"), 1) << "host names match without regard to case";
  EXPECT_EQ(isKORNetmonHold("db01"), 0);

  FromPeer("hold", "db01");
  EXPECT_EQ(isKORNetmonHold("db01"), 1);
  char buf[256];
  ASSERT_NE(KORNetmonShowHold(buf, sizeof buf), 0);
  std::vector<std::string> shown;
  for (const char* p = buf; *p; p += std::strlen(p) + 1) shown.emplace_back(p);
  EXPECT_THAT(shown, UnorderedElementsAre("web01", "WEB02", "Webmail", "db01"));

  FromPeer("release", "*");
  EXPECT_THAT(Held(), IsEmpty());
  EXPECT_THAT(LoggedHosts(330), UnorderedElementsAre("web01", "WEB02", "Webmail", "db01"));
  EXPECT_EQ(isKORNetmonHold("web01"), 0);
  ASSERT_NE(KORNetmonShowHold(buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(NetholdTest, ReleaseOfAHostNotHeldIsStillLogged) {
  FromPeer("hold", "mail");
  FromPeer("release", "webmail");
  EXPECT_THAT(Held(), ElementsAre("mail"));
  EXPECT_THAT(LoggedHosts(330), ElementsAre("webmail"));
  FromPeer("release", "MAIL*");
  EXPECT_THAT(Held(), IsEmpty());
}

TEST_F(NetholdTest, HostTextThatCouldBreakTheHoldFileIsRefused) {
  // Records written by hand: the writer library never sends these.
  for (const char* bad : {"a=b", "[x]", "line\r\nbreak", ""}) {
    SCOPED_TRACE(bad);
    KorvCrb crb{};
    crb.crb_mode = KORV_CRB_MODE_NETHOLD;
    crb.crb_kind = 1;
    std::snprintf(crb.crb_key.text, sizeof crb.crb_key.text, "%s", bad);
    st->dm_crb = crb;
    dmain_netmon_nethd(*st);
    EXPECT_THAT(Held(), IsEmpty());
  }
  // A key that fills its field without a zero is read up to the field's end.
  KorvCrb crb{};
  crb.crb_mode = KORV_CRB_MODE_NETHOLD;
  crb.crb_kind = 1;
  std::memset(crb.crb_key.text, 'h', sizeof crb.crb_key.text);
  std::memset(crb.crb_operator, 'o', sizeof crb.crb_operator);
  st->dm_crb = crb;
  dmain_netmon_nethd(*st);
  ASSERT_EQ(Held().size(), 1u);
  EXPECT_EQ(Held()[0], std::string(KORV_CRB_KEY_SIZE, 'h'));
}

// What the writers answer when they cannot send, seen by the calling
// program as its exit code (10 + the low byte of the last error).
TEST_F(NetholdTest, WritersRefuseBadOperatorsAndRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"CancelWrongPassword", {"seq", "5", kUser, "nope"}, 13, false},
      {"CancelUnknownUser", {"seq", "5", "jiro", kPassword}, 13, false},
      {"CancelNumberOutOfRange", {"seq", "0", kUser, kPassword}, 11, false},
      {"CancelNetOutOfRange", {"net", "9999", kUser, kPassword}, 11, false},
      {"CancelBadGroup", {"net", "12", kUser, kPassword, "999"}, 11, false},
      {"CancelAllOtherKind", {"all", "5", kUser, kPassword}, 11, false},
      {"HoldWrongPassword", {"hold", "web01", kUser, "nope"}, 12, false},
      {"HoldBadHost", {"hold", "a=b", kUser, kPassword}, 14, false},
      {"CancelSent", {"seq", "5", kUser, kPassword}, 0, true},
      {"HoldSent", {"hold", "web01", kUser, kPassword}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool got = false;
    EXPECT_EQ(CrbFromPeer(c.args, &got), c.exitCode);
    EXPECT_EQ(got, c.sent);
  }
  // Nobody reads the control pipe: the service is not there.
  const std::string program = korv::test::BuiltProgram("notifycancel_writer").string();
  for (const auto& [opName, code] : std::vector<std::pair<std::string, int>>{{"seq", 12}, {"hold", 11}}) {
    const std::string op = opName;  // a structured binding cannot be captured by clang 14
    korv::test::Child child = korv::test::ForkChild([&]() {
      const std::string arg = op == "seq" ? "5" : "web01";
      ::execl(program.c_str(), program.c_str(), op.c_str(), arg.c_str(), kUser, kPassword, nullptr);
      return 127;
    });
    EXPECT_EQ(korv::test::WaitChild(child, std::chrono::seconds(20)), code) << op;
  }
}

// A pager user of the reception file cancels with the reception password,
// as the line daemon passes it.
TEST_F(NetholdTest, PagerReceptionUserPassesTheOperatorCheck) {
  ASSERT_TRUE(korv::usnt::Store("4711", {"pager1", 0}));
  bool got = false;
  EXPECT_EQ(CrbFromPeer({"all", "1", "pager1", "4711"}, &got), 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(st->dm_crb.crb_kind, 1);
  EXPECT_EQ(CrbFromPeer({"all", "1", "pager2", "4711"}, &got), 13);
  EXPECT_FALSE(got);
}

TEST_F(NetholdTest, ShowHoldAsksForALargerBuffer) {
  for (int i = 0; i < 60; ++i)
    korv::profile::WriteString(HoldFile(), "NetMonHold", "host-with-a-long-name-" + std::to_string(i), "1");
  std::vector<char> buf(1024);
  EXPECT_EQ(KORNetmonShowHold(buf.data(), buf.size()), 0);
  EXPECT_EQ(KorvGetLastError(), KORV_NETHOLD_E_BUFFER);
  buf.resize(2048);
  ASSERT_NE(KORNetmonShowHold(buf.data(), buf.size()), 0);
  size_t n = 0;
  for (const char* p = buf.data(); *p; p += std::strlen(p) + 1) ++n;
  EXPECT_EQ(n, 60u);
  EXPECT_EQ(isKORNetmonHold(nullptr), -1);
}

}  // namespace
}  // namespace canceltest
