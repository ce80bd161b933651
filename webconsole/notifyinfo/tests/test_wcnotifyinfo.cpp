// wcnotifyinfo run as the agent service runs it, on an installation made by
// korvinit create, while the real notification service holds requests
// handed to it by the real dialcmd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "notifyinfolib.h"
#include "service_road.h"

namespace {

namespace fs = std::filesystem;
using korv::test::WebRun;

constexpr const char* kDone = "発信状況情報の収集が完了しました";

std::string Request(const std::string& code) {
  return korv::test::WebRequestText({"Subject: _%Korvane_WEBCONSOLE_Message", "From: web@example.org",
                                     "To: korvane@example.org", "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                     "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_4",
                                     "_%Korvane_WEBCONSOLE_RECEIVE: r4.txt"},
                                    {});
}
std::string Reply(const std::string& from, const std::string& code, const std::vector<std::string>& body) {
  std::string out;
  for (const std::string& l :
       {std::string("Subject: Re: _%Korvane_WEBCONSOLE_Message"), "From: " + from,
        std::string("To: web@example.org"), "_%Korvane_WEBCONSOLE_REQUEST: " + code,
        std::string("_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_4"),
        std::string("_%Korvane_WEBCONSOLE_RECEIVE: r4.txt"), std::string()})
    out += l + "\r\n";
  for (const std::string& l : body) out += l + "\r\n";
  return korv::codec::TextToCp932(out);
}

class Wcnotifyinfo : public korv::test::ServiceRoad {
 protected:
  void SetUp() override {
    ServiceRoad::SetUp();
    if (HasFatalFailure()) return;
    // The agent service would send the replies on from the OutBox before
    // the test reads them: the service runs without it here.
    fs::remove(program_ / "agentsvc");
    ASSERT_TRUE(korv::test::UserValue(Install(), "hanako", "MailAddress1", "hanako@example.com"));
    ASSERT_TRUE(korv::test::ServiceCopyOf(Install(), "lib/group/userlib.dat"));
    WriteGroup("001", "[Settings]\n[0001]\nCount=1\nEntry0=hanako,2\n[0002]\nCount=1\nEntry0=hanako,2\n");
    WriteCp932(Install() / "temp" / "m.txt", "本文\n");
  }
  // The sender of every reply: this station on the agent network.
  // The sender a reply names: the station's own address where korvinit
  // found one (a machine with only loopback has none), else the bare marker.
  std::string Own() {
    const std::string addr =
        korv::profile::ReadString((Install() / "service/lib/Network/network.dat").string(), "Own", "Addr", "");
    return addr.empty() ? "KORVWEBINF" : "KORVWEBINF#" + addr;
  }
  WebRun Run(const std::string& code) { return korv::test::RunWebProgram(Install(), "wcnotifyinfo", Request(code)); }
  // The acceptance times as the stack library gives them, by number.
  std::map<int, std::string> Times() {
    std::map<int, std::string> out;
    NotifyInf* all = LoadAllNotifyInf();
    for (const NotifyInf* r = all; r; r = NextNotifyInf(all, r)) {
      char buf[64];
      const NotifyInfTime& t = r->AcceptTime;
      std::snprintf(buf, sizeof buf, "AcceptTime=%04d %02d %02d %02d %02d %02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                    t.wMinute, t.wSecond);
      out[r->Number] = buf;
    }
    FreeNotifyInf(all);
    return out;
  }
};

TEST_F(Wcnotifyinfo, EmptyStackAndEveryKindOfRequest) {
  Start();
  WebRun empty = Run("GetNstkInfo");
  ASSERT_EQ(empty.exitCode, 0) << ::testing::PrintToString(empty.logLines);
  EXPECT_EQ(empty.Reply(), Reply(Own(), "GetNstkInfo", {}));
  EXPECT_EQ(empty.logLines.back(), kDone);

  ASSERT_EQ(Later({"-ni", "001/0001", "-id", "0042", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1})) << SmainLog();
  ASSERT_EQ(Later({"-ni", "0002", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2})) << SmainLog();
  ASSERT_EQ(Later({"-p", "045-123-456", "-v", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3})) << SmainLog();
  ASSERT_EQ(Later({"-e", "ops@example.com", "-fm", (Install() / "temp" / "m.txt").string()}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3, 4})) << SmainLog();
  ASSERT_EQ(Later({"-b", "0901234567", "-m", "disk low"}), 0);
  ASSERT_TRUE(StoredBecomes({1, 2, 3, 4, 5})) << SmainLog();

  std::map<int, std::string> at = Times();
  ASSERT_EQ(at.size(), 5u);
  // The code is not looked at: any request gets the list.
  for (const char* code : {"GetNstkInfo", "Other"}) {
    SCOPED_TRACE(code);
    WebRun run = Run(code);
    ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.Reply(),
              Reply(Own(), code,
                    {"[1]", at[1], "DirectInfo=1", "DirectNotify=0", "Status=1", "NotifyId=0042", "NetId=0001",
                     "SpecNetGrpID=1", "NetGrpID=001",
                     // No group named: the service's current group.
                     "[2]", at[2], "DirectInfo=0", "DirectNotify=0", "Status=1", "NetId=0002", "SpecNetGrpID=0",
                     "NetGrpID=001",
                     "[3]", at[3], "DirectInfo=0", "DirectNotify=1", "Status=7", "Media=0", "TelNumber=0,0,045-123-456",
                     "[4]", at[4], "DirectInfo=0", "DirectNotify=1", "Status=7", "Media=2",
                     "MailAddr=0,0,ops@example.com",
                     "[5]", at[5], "DirectInfo=0", "DirectNotify=1", "Status=7", "Media=1", "PokebellCorp=FreeWord",
                     "PokebellNumber=0,0,0901234567"}));
    EXPECT_EQ(run.logLines.back(), kDone);
  }
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
