// Host notifications: filters, the entries of a host group per medium,
// holds and monitoring times, and the pipe to the network monitor played
// by a real process (parent checks, record requests, host records that
// arrive during a parent check, a read failure).
#include "korvstore.h"
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"
#include "NetMonDat.h"
#include "cascdat.h"
#include "commiolib.h"
#include "korvdat.h"
#include "regreadlib.h"
#include "korv/process.h"
#include "korvnotify/drecb.h"
#include "korvnotify/netmonlink.h"
#include "netmon_fixture.h"
#include "strcipher.h"

namespace netmontest {
namespace {

using namespace korv::notify::netmon;

class NetmonTest : public NetmonFixture {
 protected:
  void SetUp() override {
    NetmonFixture::SetUp();
    SetFatalRoutine([this](DmState& s, const char* step, int number) {
      fatalCalls.push_back(std::string(step) + "/" + std::to_string(number));
      s.dm_fatal = 1;
    });
  }
  void TearDown() override {
    SetFatalRoutine({});
    SetHoldCheck({});
    FreeHostGroups();
    if (isd >= 0) KORClosePipe(isd);
    if (peer) peer->Wait(10000);
    NetmonFixture::TearDown();
  }

  fs::path DefFile() const { return Install() / "service/lib/NetMon/netmon_o.dat"; }
  void LoadGroups(const std::string& text) {
    WriteCp932(DefFile(), text);
    int n = 0;
    bool parents = false;
    ASSERT_TRUE(dmain_load_netmon_groups(*st, DefFile().string(), &n, &parents));
  }
  // A host request (by name or by address) in dm_nrb.
  void HostRequest(const std::string& host, bool byName, const std::string& filter = "") {
    KorvNrb& n = st->dm_nrb;
    std::memset(&n, 0, sizeof n);
    n.nrb_type = KORV_NRB_TYPE_NOTIFY;
    n.nrb_netid = -1;
    n.nrb_spectime = -1;
    n.nrb_byhost = byName ? 1 : 0;
    n.nrb_byaddr = byName ? 0 : 1;
    (void)korv::records::SetFieldText(n.nrb_hostname, host.c_str());
    (void)korv::records::SetFieldText(n.nrb_filter, filter.c_str());
  }

  // The service's end of the pipe and the network monitor double on it.
  void StartPeer(const std::vector<std::string>& extra) {
    const char* step = nullptr;
    isd = KORCreatePipe("korvane_tel_isd_in", static_cast<int>(kIrbSize), 0, &step);
    ASSERT_GE(isd, 0) << (step ? step : "");
    st->dm_pipe_isd = isd;
    peerLog = (inst_->Base() / "peer.log").string();
    std::vector<std::string> argv = {korv::test::BuiltProgram("notifynetmon_double").string(), peerLog};
    argv.insert(argv.end(), extra.begin(), extra.end());
    peer = korv::Process::Spawn(argv);
    ASSERT_TRUE(peer);
    bool accepted = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepted && std::chrono::steady_clock::now() < until) {
      KorSimFdSet set;
      KOR_SIM_FD_ZERO(&set);
      KOR_SIM_FD_SET(isd, &set);
      struct timeval tv {0, 100000};
      KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
      accepted = set.accepted != 0;
    }
    ASSERT_TRUE(accepted);
  }
  std::vector<std::string> PeerLines(size_t atLeast) const {
    std::vector<std::string> lines;
    korv::test::WaitFor([&] {
      lines.clear();
      std::ifstream f(peerLog);
      std::string l;
      while (std::getline(f, l)) lines.push_back(l);
      return lines.size() >= atLeast;
    });
    return lines;
  }
  std::string StoredHost(const NSTK* e) const {
    char host[257] = {};
    EXPECT_TRUE(KORGetHostInfoFromNmon(e->NSTKID, host));
    return host;
  }

  int isd = -1;
  std::unique_ptr<korv::Process> peer;
  std::string peerLog;
  std::vector<std::string> fatalCalls;
};

TEST_F(NetmonTest, FilterMatch) {
  struct Case {
    const char* groupFilter;
    int condition;
    const char* filter;
    int want;
  };
  const Case cases[] = {
      {"", 0, "", 1},          {"", 1, "a", 0},           {"a,b", 0, "x+b", 1},
      {"a,b", 1, "x+b", 0},    {"a,b", 1, "b+x+a", 1},    {"a,b", 0, "x+y", 0},
      {",,", 1, "x", 1},       {",,", 0, "x", 0},         {"A", 0, "a", 0},
      {"ab", 0, "a+b", 0},     {"web,db", 1, "db+web", 1},
  };
  for (const Case& c : cases) {
    NetMonGroup g;
    g.FilterString = c.groupFilter;
    g.FilterCondition = c.condition;
    EXPECT_EQ(isMatchNMonFilter(*st, g, c.filter), c.want)
        << c.groupFilter << " / " << c.condition << " / " << c.filter;
  }
}

TEST_F(NetmonTest, AHostGroupGivesOneEntryPerMediumInOrder) {
  char pass[128] = {};
  ASSERT_EQ(EncodeStrEx("lamppw", pass, sizeof pass), 0);
  LoadGroups(std::string("[web]\nUseTel=1\nTelNo=0311\nTelMessage=落ちました\nTelMessageType=1\n"
                         "UseBell=1\nBellNo=0801\nBellCorp=DOCOMO\nBellMessage=down\nBellMsgType=1\n"
                         "UseCatcher=1\nCatcherNo=22\nCatcherAddress=10.1.1.1\n"
                         "UseMail=1\nMailAddr=ops@example.com\n"
                         "UseFax=1\nFaxNo=0399\n"
                         "UseNet=1\nNetID=0003\n"
                         "UsePLamp=1\nRelayNo=2\nPLampOn=1\nPLampAutoOff=1\nPLampInterval=30\n"
                         "PLampRemote=1\nPLampAddr=lamp1\nPLampType=2\nPLampPass=") +
             pass +
             "\nUseCommand=1\nCommand=/bin/true\n"
             "FilterString=\nHost0=srv1,10.0.0.1\n");
  st->dm_netmon_off = 1;
  HostRequest("SRV1", true);
  st->dm_nrb.nrb_nstkid = 9;
  ASSERT_EQ(drecb_analyze_host(*st), 0);

  auto entries = Chain();
  ASSERT_EQ(entries.size(), 8u);
  std::vector<int> media;
  for (const NSTK* e : entries) {
    EXPECT_EQ(StoredHost(e), "SRV1");
    if (e->ns_status == kNsNet) {
      media.push_back(-1);
      EXPECT_EQ(e->ns_netno, 3);
      KorNotifyContents c = Contents(e);
      EXPECT_EQ(NM_STR(c.SpeakLang), "ja");
      EXPECT_EQ(NM_STR(c.NodeName), "SRV1");
      continue;
    }
    EXPECT_EQ(e->ns_status, kNsDirect);
    KorNotifyDirect d = Direct(e);
    media.push_back(d.Media);
    switch (d.Media) {
      case KOR_MEDIA_TEL: {
        EXPECT_EQ(NM_STR(d.u.Tel.Number), "0311");
        EXPECT_EQ(d.u.Tel.TelType, 1);
        KorNotifyContents c = Contents(e);
        EXPECT_EQ(NM_STR(c.Voice), "落ちました");
        EXPECT_EQ(NM_STR(c.NodeName), "SRV1");
        break;
      }
      case KOR_MEDIA_BELL: EXPECT_EQ(NM_STR(d.u.Bell.Corp), "DOCOMO"); break;
      case KOR_MEDIA_MSGHARBOR:
        EXPECT_EQ(NM_STR(d.u.MsgHarbor.LineNum), "22");
        EXPECT_EQ(NM_STR(d.u.MsgHarbor.NAddr), "10.1.1.1");
        break;
      case KOR_MEDIA_RELAY:
        EXPECT_EQ(e->ns_contents, 0);
        EXPECT_EQ(d.u.Relay.Action, 1);
        EXPECT_EQ(d.u.Relay.AutoOff, 1);
        EXPECT_EQ(d.u.Relay.AutoOffInterval, 30);
        EXPECT_EQ(d.u.Relay.Remote, 1);
        EXPECT_EQ(NM_STR(d.u.Relay.Addr), "lamp1");
        EXPECT_EQ(NM_STR(d.u.Relay.Pass), "lamppw");
        break;
      case KOR_MEDIA_COMMAND: EXPECT_EQ(NM_STR(d.u.Command.Text), "/bin/true"); break;
      default: break;
    }
  }
  EXPECT_EQ(media, (std::vector<int>{0, 1, 5, 2, 3, -1, 257, 256}));
  EXPECT_EQ(st->dm_nstkcnt, 1);
  EXPECT_EQ(st->dm_mnstkcnt, 7);
  EXPECT_TRUE(HasMessage(Msg(588, 9, Msg(4016, "0311", MessageText(4008).c_str()).c_str(), entries[0]->NSTKID)));
  EXPECT_TRUE(HasMessage(Msg(588, 9, MessageText(4005).c_str(), entries[7]->NSTKID)));
  EXPECT_FALSE(HasMessage(Msg(539, "SRV1")));
}

TEST_F(NetmonTest, TheRequestsNetIsUsedWithoutUseNetAndCommandOnlyGroups) {
  LoadGroups("[cmd]\nUseCommand=1\nCommand=/bin/echo\nHost0=a1,10.0.0.9\n");
  st->dm_netmon_off = 1;
  HostRequest("10.0.0.9", false);
  st->dm_nrb.nrb_netid = 5;
  // Contents that are not temporary, with a capture file the request takes along.
  fs::path capture = Temp() / "cap.jpg";
  korv::test::WriteFileBytes(capture, "jpeg");
  st->dm_nrb.nrb_hascontents = 1;
  korv::test::PutField(st->dm_nrb.nrb_contents.DesktopCaptureFile, 
                "%s", capture.c_str());
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  auto entries = Chain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->ns_status, kNsNet);
  EXPECT_EQ(entries[0]->ns_netno, 5);
  EXPECT_FALSE(fs::exists(capture)) << "the request's own files go with it";
  std::string copy = NM_STR(Contents(entries[0]).DesktopCaptureFile);
  EXPECT_NE(copy, capture.string());
  EXPECT_EQ(korv::test::ReadFileBytes(copy), "jpeg");
  EXPECT_EQ(Direct(entries[1]).Media, KOR_MEDIA_COMMAND);
  // By address: the entries name the host by its name from the definitions.
  EXPECT_EQ(StoredHost(entries[1]), "a1");
}

TEST_F(NetmonTest, HeldUnknownFilteredAndOffHoursHostsGiveNoEntries) {
  LoadGroups("[g1]\nUseFax=1\nFaxNo=01\nFilterString=prod\nFilterCondition=1\nHost0=h1,10.0.0.1\n"
             "[g2]\nUseFax=1\nFaxNo=02\nScheduleType=1\nSchesuleFile=SCHg2_o.sch\nHost0=h2,10.0.0.2\n");
  std::string allClosed = "[ScheduleWeekDay]\n";
  for (int h = 0; h < 24; ++h) allClosed += std::to_string(h) + "=1\n";
  allClosed += "[ScheduleHoliDay]\n";
  for (int h = 0; h < 24; ++h) allClosed += std::to_string(h) + "=1\n";
  WriteCp932(Install() / "service/lib/NetMon/SCHg2_o.sch", allClosed);
  st->dm_netmon_off = 1;

  // Unknown host.
  HostRequest("nohost", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_TRUE(HasMessage(Msg(539, "nohost")));
  // Filter unmatched.
  HostRequest("h1", true, "dev");
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_NE(DebugLog().find("drecb_analyze_host:HostName[h1] Filter unmatch"), std::string::npos);
  EXPECT_TRUE(HasMessage(Msg(539, "h1")));
  // Held through the hold file the hold side writes.
  korv::profile::WriteString((Install() / "service/netmon_hd.dat").string(), "NetMonHold", "h1", "1");
  HostRequest("h1", true, "prod");
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_NE(DebugLog().find("HostName=[h1] not monitor by casual."), std::string::npos);
  // Outside the group's monitoring time: accepted, but message 541 instead of entries.
  HostRequest("10.0.0.2", false);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_TRUE(HasMessage(Msg(541, "h2")));
  EXPECT_FALSE(HasMessage(Msg(539, "10.0.0.2")));
  EXPECT_TRUE(Chain().empty());

  // The same filter with its word present notifies once the hold is released.
  korv::profile::WriteString((Install() / "service/netmon_hd.dat").string(), "NetMonHold", "h1", "0");
  HostRequest("h1", true, "x+prod");
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_EQ(Chain().size(), 1u);
}

TEST_F(NetmonTest, TheGroupsOwnCalendarAndScheduleDecide) {
  // g1: every day off by its own calendar, and its schedule closes days off.
  // g2: its calendar file is missing: a working day is assumed, and notified.
  // g3 and g4: the same files as g1, their kinds none (names left by an
  // older save): not in force, notified.
  LoadGroups("[g1]\nUseFax=1\nFaxNo=01\nCalenderType=1\nScheduleType=1\nCalenderFile=CALg1_o.cal\n"
             "SchesuleFile=SCHg1_o.sch\nHost0=h1,10.0.0.1\n"
             "[g2]\nUseFax=1\nFaxNo=02\nCalenderType=1\nScheduleType=1\nCalenderFile=CALgone.cal\n"
             "SchesuleFile=SCHg1_o.sch\nHost0=h2,10.0.0.2\n"
             "[g3]\nUseFax=1\nFaxNo=03\nCalenderType=0\nScheduleType=0\nCalenderFile=CALg1_o.cal\n"
             "SchesuleFile=SCHg1_o.sch\nHost0=h3,10.0.0.3\n"
             "[g4]\nUseFax=1\nFaxNo=04\nCalenderType=1\nCalenderFile=CALg1_o.cal\nSchesuleFile=SCHg1_o.sch\n"
             "Host0=h4,10.0.0.4\n");
  WriteCp932(Install() / "service/lib/NetMon/CALg1_o.cal", "[WeekDay]\nWeekDay=1,1,1,1,1,1,1\n");
  std::string sch = "[ScheduleWeekDay]\n[ScheduleHoliDay]\n";
  for (int h = 0; h < 24; ++h) sch += std::to_string(h) + "=1\n";
  WriteCp932(Install() / "service/lib/NetMon/SCHg1_o.sch", sch);
  st->dm_netmon_off = 1;
  HostRequest("h1", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_TRUE(HasMessage(Msg(541, "h1")));
  HostRequest("h2", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_NE(DebugLog().find("drecb_NotifyByGroup:assume that weekday !!!"), std::string::npos);
  auto entries = Chain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(NM_STR(Direct(entries[0]).u.Fax.Number), "02");
  // g4's calendar makes every day a day off, but no schedule is in force.
  for (const char* host : {"h3", "h4"}) {
    HostRequest(host, true);
    ASSERT_EQ(drecb_analyze_host(*st), 0);
    EXPECT_FALSE(HasMessage(Msg(541, host))) << host;
  }
  std::vector<std::string> faxes;
  for (const NSTK* e : Chain()) faxes.push_back(NM_STR(Direct(e).u.Fax.Number));
  EXPECT_EQ(faxes, (std::vector<std::string>{"02", "03", "04"}));
}

// The common schedule of network monitoring, stored as the main window's
// properties dialog stores it (the list's settings and schnet.000), stands
// for a group without a schedule of its own; a group's own comes first, and
// kind "none" takes the common one out of force again.
TEST_F(NetmonTest, TheCommonScheduleStandsForAGroupWithoutItsOwn) {
  TKorvRegDat::Reset();  // this test's installation, not an earlier one's
  const fs::path lib = fs::path(TKorvRegDat::GetNetMonDir());
  auto saveCommon = [&](int schType) {
    TKorvStoreTurn turn305(kNetMonRecord);  // loaded and saved as one writer
    TKorvNMonGroupList list(lib.string());
    list.LoadSettings();
    list.NetMonSchType = schType;
    TKorvMonSchedule off;  // every hour of both day kinds off
    for (int h = 0; h < 24; ++h)
      for (korv::DayType t : {korv::DayType::WorkingDay, korv::DayType::DayOff}) off.Set(h, t, true);
    off.SaveToFile((lib / "schnet.000").string());
    list.SaveSettings();
    // What the service's start does: the lib copy and the registry mirror.
    fs::copy_file(lib / "schnet.000", Install() / "service/lib/NetMon/schnet.000",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(KORWriteServiceIniFile());
  };
  // g2's own schedule leaves every hour open.
  TKorvMonSchedule open;
  open.SaveToFile((Install() / "service/lib/NetMon/SCHg2_o.sch").string());
  LoadGroups("[g1]\nUseFax=1\nFaxNo=01\nHost0=h1,10.0.0.1\n"
             "[g2]\nUseFax=1\nFaxNo=02\nScheduleType=1\nSchesuleFile=SCHg2_o.sch\nHost0=h2,10.0.0.2\n");
  st->dm_netmon_off = 1;
  saveCommon(1);
  for (const char* host : {"h1", "h2"}) {
    HostRequest(host, true);
    ASSERT_EQ(drecb_analyze_host(*st), 0);
  }
  EXPECT_TRUE(HasMessage(Msg(541, "h1"))) << MessageLog();
  EXPECT_FALSE(HasMessage(Msg(541, "h2"))) << MessageLog();
  std::vector<std::string> faxes;
  for (const NSTK* e : Chain()) faxes.push_back(NM_STR(Direct(e).u.Fax.Number));
  EXPECT_EQ(faxes, std::vector<std::string>{"02"});

  saveCommon(0);
  HostRequest("h1", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  faxes.clear();
  for (const NSTK* e : Chain()) faxes.push_back(NM_STR(Direct(e).u.Fax.Number));
  EXPECT_EQ(faxes, (std::vector<std::string>{"02", "01"}));
}

// The common calendar decides the kind of day for a group without its own:
// the common schedule closes days off only, so the group is held back
// while calnet.000 makes every day a day off and told while it makes every
// day a working day.
TEST_F(NetmonTest, TheCommonCalendarGivesTheDayKindOfAGroupWithoutItsOwn) {
  TKorvRegDat::Reset();  // this test's installation, not an earlier one's
  const fs::path lib = fs::path(TKorvRegDat::GetNetMonDir());
  auto saveCommon = [&](bool everyDayOff) {
    TKorvStoreTurn turn351(kNetMonRecord);  // loaded and saved as one writer
    TKorvNMonGroupList list(lib.string());
    list.LoadSettings();
    list.NetMonCalType = 1;
    list.NetMonSchType = 1;
    TKorvCalender cal;
    cal.WeekDayOff.fill(everyDayOff);
    cal.SaveToFile((lib / "calnet.000").string());
    TKorvMonSchedule sch;
    for (int h = 0; h < 24; ++h) sch.Set(h, korv::DayType::DayOff, true);
    sch.SaveToFile((lib / "schnet.000").string());
    list.SaveSettings();
    for (const char* name : {"calnet.000", "schnet.000"})
      fs::copy_file(lib / name, Install() / "service/lib/NetMon" / name, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(KORWriteServiceIniFile());
  };
  LoadGroups("[g1]\nUseFax=1\nFaxNo=01\nHost0=h1,10.0.0.1\n");
  st->dm_netmon_off = 1;
  saveCommon(true);
  HostRequest("h1", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_TRUE(HasMessage(Msg(541, "h1"))) << MessageLog();
  EXPECT_TRUE(Chain().empty());
  saveCommon(false);
  HostRequest("h1", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_EQ(Chain().size(), 1u);
}

TEST_F(NetmonTest, ParentsAreAskedOverThePipeAndTheRecordIsRequestedOnce) {
  LoadGroups("[A]\nUseFax=1\nFaxNo=0A\nHost0=h1,10.0.0.1\nParentCount=1\nParentNode0=p1,10.0.1.1\n"
             "[B]\nUseFax=1\nFaxNo=0B\nHost0=H1,10.0.0.1\nParentCount=1\nParentNode0=p2,10.0.1.2\n"
             "[C]\nUseFax=1\nFaxNo=0C\nHost0=c1,10.0.0.3\n");
  SetIni("ROOT\\Setting\\Record\\network", "CycleType", "1");
  // p2 does not answer alive; while p1 is being checked a host record for C arrives.
  StartPeer({"dead=p2", "mid=C|c1|10.0.0.3"});
  HostRequest("h1", true);
  st->dm_nrb.nrb_nstkid = 5;
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_EQ(st->dm_fatal, 0);

  auto lines = PeerLines(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"2|p1|10.0.1.1", "2|p2|10.0.1.2", "3|h1|10.0.0.1"}));
  std::vector<std::string> faxes;
  for (const NSTK* e : Chain()) faxes.push_back(NM_STR(Direct(e).u.Fax.Number));
  // C's entry was made during the check of A's parent, A's after it; B's parent is down.
  EXPECT_EQ(faxes, (std::vector<std::string>{"0C", "0A"}));
  EXPECT_EQ(Str(st->dm_nrb.nrb_hostname, sizeof st->dm_nrb.nrb_hostname), "h1")
      << "the request under way keeps its work record";
  EXPECT_NE(DebugLog().find("isParentActive:ParentHost=[p2,10.0.1.2] is 0"), std::string::npos);
  EXPECT_FALSE(HasMessage(Msg(539, "h1"))) << "a group whose parent is down still counts as accepted";
}

TEST_F(NetmonTest, HostRecordsFromTheMonitorAndAReadFailure) {
  LoadGroups("[A]\nUseMail=1\nMailAddr=a@example.com\nHost0=hx,10.9.9.9\n");
  SetHoldCheck([](const std::string& host) { return host == "10.7.7.7" ? 1 : 0; });
  StartPeer({"send=A|hx|10.9.9.9", "send=Z|hz|10.8.8.8", "send=A|hy|10.7.7.7"});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(beldgeti(*st), 0);
  auto entries = Chain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(NM_STR(Direct(entries[0]).u.Mail.Addr), "a@example.com");
  EXPECT_EQ(NM_STR(Contents(entries[0]).NodeName), "hx");
  EXPECT_EQ(StoredHost(entries[0]), "10.9.9.9");
  EXPECT_NE(DebugLog().find("beldgeti:IPHostName=[10.7.7.7] not monitor by casual."), std::string::npos);
  EXPECT_FALSE(HasMessage(Msg(539, "hz")));

  // The monitor goes away: the next read fails and the service is to stop.
  peer->Kill();
  peer->Wait(5000);
  EXPECT_EQ(beldgeti(*st), -1);
  EXPECT_EQ(st->dm_fatal, 1);
  EXPECT_NE(DebugLog().find("beldgeti:READ(IRB) error."), std::string::npos);
}

TEST_F(NetmonTest, AParentTheMonitorNeverAnswersForCountsAsAliveAfterTheBound) {
  LoadGroups("[A]\nUseFax=1\nFaxNo=0A\nHost0=h1,10.0.0.1\nParentCount=1\nParentNode0=p1,10.0.1.1\n");
  SetParentAnswerWait(std::chrono::milliseconds(300));
  StartPeer({"mute=p1"});
  HostRequest("h1", true);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  SetParentAnswerWait(kParentAnswerWait);
  EXPECT_EQ(Chain().size(), 1u);
  EXPECT_NE(DebugLog().find("isParentActive:ParentHost=[p1,10.0.1.1] no answer. assume alive."), std::string::npos);
  EXPECT_EQ(st->dm_fatal, 0);
}

TEST_F(NetmonTest, AParentCheckWithoutMonitorCallsTheFatalRoutine) {
  LoadGroups("[A]\nUseFax=1\nFaxNo=0A\nHost0=h1,10.0.0.1\nParentCount=1\nParentNode0=p1,10.0.1.1\n");
  const char* step = nullptr;
  isd = KORCreatePipe("korvane_tel_isd_in", static_cast<int>(kIrbSize), 0, &step);
  ASSERT_GE(isd, 0);
  st->dm_pipe_isd = isd;  // nobody connected: the write fails
  HostRequest("h1", true);
  ASSERT_EQ(drecb_analyze_host(*st), 0);
  EXPECT_EQ(fatalCalls, (std::vector<std::string>{"write/22"}));
  EXPECT_TRUE(Chain().empty());
}

}  // namespace
}  // namespace netmontest
