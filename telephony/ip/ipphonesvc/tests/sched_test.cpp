// The scheduler of the IP telephone service as a real process: group
// requests with and without members and with an unreadable list, one call
// per number at a time, the call limit, and requests that are not called
// (held, cancelled, a calendar day off, a destination that cannot be found).
#include <ctime>
#include <map>
#include <regex>

#include "ipsvc_fixture.h"
#include "notifystacklib.h"

namespace {

using ipsvc::IpSvcTest;
using ipsvc::Reply;
using ipsvc::Scenario;
using ipsvc::Sdp;
using korv::test::RtpPcapWriter;
using korv::test::WaitFor;
namespace fs = std::filesystem;

class Sched : public IpSvcTest {
 protected:
  void SetUp() override {
    IpSvcTest::SetUp();
    WriteUsers("[taro]\nTelephone1=100\n[hanako]\nTelephone2=200\n[jiro]\nTelephone1=300\n");
    message_ = Install() / "temp" / "msg.txt";
    WriteText(message_, "けいこく");
  }
  // Net 0001 of group 001.
  void WriteNet(const std::string& items) {
    ASSERT_TRUE(korv::test::OwnGroupFileBytes(Install(), "group.001",
              ProductText("[Settings]\n[0001]\nVoiceType=0\nVoice=" + message_.string() + "\n" + items)));
  }
  void WriteItemFile(const std::string& name, const std::string& text) {
    WriteText(Install() / "service" / "lib" / "group" / name, text);
  }
  // (start, end) order of the calls in the service log.
  std::vector<std::pair<bool, std::string>> CallEvents() const {
    std::vector<std::pair<bool, std::string>> out;
    const std::string log = SvcLog();
    std::regex re("(NotifyStart|NotifyEnd)\\.? TelNo\\[([^\\]]*)\\]");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      out.emplace_back((*it)[1] == "NotifyStart", (*it)[2]);
    return out;
  }
  fs::path message_;
};

TEST_F(Sched, GroupMembersAreCalledAndTheGroupIsAnsweredOnce) {
  const uint16_t port = SippPort();
  auto pcap = Pcap("one.pcap", [](RtpPcapWriter& w) {
    w.Silence(3000);
    Keys(w, "1");
    w.Silence(3000);
  });
  // 101 answers and confirms, 102 is busy.
  const std::string steps =
      "<recv request=\"INVITE\"><action><ereg regexp=\"INVITE sip:102@\" search_in=\"msg\" check_it=\"false\" "
      "assign_to=\"busy\"/></action></recv>\n<nop test=\"busy\" next=\"b\"/>\n" +
      Reply("SIP/2.0 100 Trying") + Reply("SIP/2.0 200 OK", "", Sdp()) + "<recv request=\"ACK\"/>\n" +
      PlayPcap(pcap) + "<recv request=\"BYE\"/>\n" + Reply("SIP/2.0 200 OK") + "<nop next=\"z\"/>\n" +
      "<label id=\"b\"/>\n" + Reply("SIP/2.0 486 Busy Here") + "<recv request=\"ACK\"/>\n<label id=\"z\"/>\n";
  korv::test::SippPeer sipp(work_, "group", Scenario(steps), port, {}, {"-m", "2"});
  AddServer(port);
  WriteBox(1, "tp_notifymessage\ntp_input_dial,9,1,3,confirm.wav\n");
  WriteBox(3, "tp_notifyend\nnext,end\n");
  WriteBox(9, "next,end\n");
  WriteNet("Count=3\nEntry0=grp,263,,ipgrp.ini,0,,0\nEntry1=empty,263,,empty.ini,0,,0\nEntry2=taro,0\n");
  WriteItemFile("ipgrp.ini", "[To]\nEntryCount=2\nEntry0=1,0,101,0\nEntry1=1,0,102,0\n");
  WriteItemFile("empty.ini", "[To]\nEntryCount=0\n");
  Start();
  Send(NetItem(KORV_MRB_IPTELGROUP, 61, 0));
  auto answer = NextOf({KORV_MRB_IPTELGROUP, KORV_MRB_IPTEL, KORV_MRB_SCRIPTEND, KORV_MRB_CONFIRM}, 60000);
  ASSERT_TRUE(answer) << SvcLog();
  EXPECT_EQ(answer->mrb_type, KORV_MRB_IPTELGROUP);
  EXPECT_EQ(answer->mrb_nstkid, 61);
  EXPECT_EQ(answer->mrb_rcode, 0);
  EXPECT_EQ(answer->mrb_result, 0);
  EXPECT_EQ(answer->mrb_outcall, 1);
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  const std::string log = SvcLog();
  EXPECT_NE(log.find("This Group notify completed. (1/2)"), std::string::npos);
  EXPECT_EQ(Count(log, "2021-I ["), 1u);
  EXPECT_NE(log.find("○,61,001,0001,,電話1,101"), std::string::npos) << log;
  EXPECT_NE(log.find("×,61,001,0001,,電話1,102,エラー"), std::string::npos) << log;

  // A group without members and a list file that cannot be read are answered once too.
  Send(NetItem(KORV_MRB_IPTELGROUP, 62, 1));
  KorvMrb list = Block(KORV_MRB_IPTEL_LIST, 63);
  korv::ipphone::MrbDestGiven(list) = 1;
  korv::ipphone::MrbSetNumberDest(list, (Install() / "temp" / "missing.lst").string());
  Send(list);
  std::map<int, KorvMrb> got;
  for (int i = 0; i < 2; ++i) {
    auto m = NextOf({KORV_MRB_IPTELGROUP, KORV_MRB_IPTEL_LIST, KORV_MRB_IPTEL}, 20000);
    ASSERT_TRUE(m) << SvcLog();
    got[m->mrb_nstkid] = *m;
  }
  EXPECT_EQ(got[62].mrb_type, KORV_MRB_IPTELGROUP);
  EXPECT_EQ(got[62].mrb_rcode, 0);
  EXPECT_EQ(got[62].mrb_result, 0);
  EXPECT_EQ(got[63].mrb_type, KORV_MRB_IPTEL_LIST);
  EXPECT_EQ(got[63].mrb_rcode, -1);
  EXPECT_EQ(got[63].mrb_result, 201);
  // A net item that is not an IP telephone group cannot be expanded.
  Send(NetItem(KORV_MRB_IPTELGROUP, 64, 2));
  auto bad = NextOf({KORV_MRB_IPTELGROUP}, 20000);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->mrb_result, 201);
  EXPECT_TRUE(Quiet(1000));
}

TEST_F(Sched, OneCallPerNumberAndTheLimitHold) {
  SetDword("Setting\\IPPhone\\SipUA", "MaxIPtelNotify", 2);
  const uint16_t port = SippPort();
  auto pcap = Pcap("quiet.pcap", [](RtpPcapWriter& w) { w.Silence(5000); });
  korv::test::SippPeer sipp(work_, "many", Scenario(AnswerWith(pcap)), port, {}, {"-m", "5"});
  AddServer(port);
  WriteBox(1, "tp_wait,1500\ntp_finally\nnext,end\n");
  Start();
  // Two requests for 700 first, then three other numbers.
  int id = 70;
  for (const char* number : {"700", "700", "701", "702", "703"}) Send(CallNumber(++id, number));
  std::map<int, KorvMrb> got;
  for (int i = 0; i < 5; ++i) {
    auto m = NextOf({KORV_MRB_SCRIPTEND, KORV_MRB_IPTEL}, 60000);
    ASSERT_TRUE(m) << SvcLog();
    got[m->mrb_nstkid] = *m;
  }
  for (auto& [n, m] : got) {
    EXPECT_EQ(m.mrb_type, KORV_MRB_SCRIPTEND) << n;
    EXPECT_EQ(m.mrb_result, 112) << n;
  }
  EXPECT_EQ(sipp.Wait(), 0) << sipp.Errors();
  ASSERT_TRUE(WaitFor([&] { return Count(SvcLog(), "NotifyEnd TelNo[") == 5; }));
  int running = 0, most = 0;
  std::map<std::string, int> perNumber;
  for (auto& [start, number] : CallEvents()) {
    running += start ? 1 : -1;
    perNumber[number] += start ? 1 : -1;
    most = std::max(most, running);
    EXPECT_LE(perNumber[number], 1) << number << " called twice at once";
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(Quiet(500));
}

std::string ClosedHours(const char* section) {
  std::string s = std::string("[") + section + "]\n";
  for (int h = 0; h < 24; ++h) s += std::to_string(h) + "=1,1,1,1,1,1,1,1,1,1,1,1,1\n";
  return s;
}

TEST_F(Sched, HeldCancelledAndOffDayRequestsAreAnsweredWithoutACall) {
  // No SIP server: a request that got through to a call would fail otherwise.
  WriteNet("Count=1\nEntry0=taro,0\n");
  WriteBox(1, "tp_finally\nnext,end\n");
  Start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    KorvMrb req;
    int result;
  };
  // A cancelled entry of the stack.
  KorNotifyDateTime now{2024, 5, 0, 14, 9, 30, 0};
  int entryId = 0;
  ASSERT_TRUE(KORSaveNotifyCoreInfo(81, &entryId, &now, 0, 0, 0, 0, 0, 4, 0, 0, 0, nullptr, 0, 3));
  KorvMrb cancelled = CallUser(81, "taro", 0);
  cancelled.mrb_nsseq = entryId;
  const fs::path hold = Install() / "lib" / "kvnnthld.ini";
  const time_t t = time(nullptr);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char today[16];
  std::snprintf(today, sizeof today, "%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  std::vector<Case> cases = {
      {"cancelled", [] {}, cancelled, 305},
      {"user held", [&] { WriteText(hold, "[User]\ntaro=1\n"); }, CallUser(82, "taro", 0), 304},
      {"net held", [&] { WriteText(hold, "[NetId]\n001/0001=1\n"); }, NetItem(KORV_MRB_IPTEL, 83, 0), 304},
      {"telephones held", [&] { WriteText(hold, "[Media]\nTel=1\n"); }, CallNumber(84, "100"), 304},
      {"day off",
       [&] {
         fs::remove(hold);
         EXPECT_TRUE(korv::test::OwnCommonCalendar(
             Install(), ProductText(std::string("[WeekDay]\nWeekDay=0,0,0,0,0,0,0\n[Days]\n") + today + "=1\n")));
         EXPECT_TRUE(korv::test::OwnCommonSchedule(Install(), ProductText(ClosedHours("ScheduleHoliDay")), "service/lib"));
       },
       NetItem(KORV_MRB_IPTEL, 85, 0), 303},
      {"unknown user", [] {}, CallUser(86, "nobody", 0), 213},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Send(c.req);
    auto m = NextOf({KORV_MRB_IPTEL, KORV_MRB_SCRIPTEND}, 20000);
    ASSERT_TRUE(m) << SvcLog();
    EXPECT_EQ(m->mrb_type, KORV_MRB_IPTEL);
    EXPECT_EQ(m->mrb_nstkid, c.req.mrb_nstkid);
    EXPECT_EQ(m->mrb_rcode, -1);
    EXPECT_EQ(m->mrb_result, c.result);
  }
  EXPECT_EQ(Count(SvcLog(), "NotifyStart"), 0u);
  // A block this service does not carry out is echoed once with 218.
  Send(Block(KORV_MRB_TEL, 87));
  auto echo = NextOf({KORV_MRB_TEL}, 20000);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->mrb_result, 218);
  EXPECT_TRUE(Quiet(1000));
}

// Members of a group that are never called (a user that cannot be found, a
// number whose telephones are held) each get their own line in the members'
// public log, with the cause, and the group is answered once.
TEST_F(Sched, GroupMembersNotCalledEachGetTheirLine) {
  WriteBox(1, "tp_finally\nnext,end\n");
  WriteNet("Count=1\nEntry0=grp,263,,ipgrp.ini,0,,0\n");
  WriteItemFile("ipgrp.ini", "[To]\nEntryCount=2\nEntry0=0,0,nobody,0\nEntry1=1,0,100,0\n");
  WriteText(Install() / "lib" / "kvnnthld.ini", "[Media]\nTel=1\n");
  Start();
  Send(NetItem(KORV_MRB_IPTELGROUP, 71, 0));
  auto answer = NextOf({KORV_MRB_IPTELGROUP, KORV_MRB_IPTEL}, 20000);
  ASSERT_TRUE(answer) << SvcLog();
  EXPECT_EQ(answer->mrb_type, KORV_MRB_IPTELGROUP);
  EXPECT_EQ(answer->mrb_nstkid, 71);
  const std::string log = SvcLog();
  EXPECT_EQ(Count(log, "NotifyStart"), 0u);
  EXPECT_NE(log.find("×,71,001,0001,nobody,電話4,,宛先不明"), std::string::npos) << log;
  EXPECT_NE(log.find("△,71,001,0001,,電話1,100,抑止"), std::string::npos) << log;
  EXPECT_TRUE(Quiet(1000));
}

}  // namespace
