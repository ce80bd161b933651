// What korvinit create leaves for the settings programs and services, read
// by the programs' own readers: the user group file, the base calendar and
// schedule (and the service's copies), the environment lists the settings
// window edits but never creates, the speech settings, the administrator
// value. Files are compared with what the class library itself writes.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "korvstore.h"
#include "calschedlib.h"
#include "cascdat.h"
#include "ctboxsettings.h"
#include "envdata/bell.h"
#include "envdata/custom.h"
#include "envdata/loglist.h"
#include "envdata/option.h"
#include "mailxfer/settings.h"
#include "envdata/statis.h"
#include "korv/codec.h"
#include "korv/install_desktop.h"
#include "korv/registry.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "korvuser.h"
#include "Kormsgid.h"
#include "linedaemon/pager.h"
#include "linedaemon/state.h"
#include "regreadlib.h"
#include "RelayMonDat.h"
#include "korv/process.h"
#include "korv/services.h"
#include "korv/sysroot.h"
#include "speechdata/talk.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;

class InstallDefaults : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    // A bare system root: only what korvinit makes.
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
};

// One group, the administrators', holding the demo user; the file is the
// one the class library writes when none exists, and the service has it.
TEST_F(InstallDefaults, UserGroupFileIsTheClassLibrarysDefault) {
  const fs::path file = Install() / "lib/group/usergrp.dat";
  const std::string installed = ReadFileBytes(file);
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(ReadFileBytes(Install() / "service/lib/group/usergrp.dat"), installed);

  TKorvUserGroupList groups;
  groups.Load(0);
  ASSERT_EQ(groups.Count(), 1);
  EXPECT_EQ(groups.GetItem(0)->GroupName, "標準のユーザグループ");
  EXPECT_EQ(groups.FindByProperty("AdminGrp"), groups.GetItem(0));
  EXPECT_TRUE(groups.GetItem(0)->FindByName("demo"));
  // No administrator chosen: the value exists (readers that demand it
  // find it) and is empty.
  EXPECT_EQ(ReadAdminUserName(), "");

  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/group/usergrp.dat"));
  TKorvUserGroupList::WriteDefault();
  EXPECT_EQ(ReadFileBytes(file), installed);
}

// The base calendar has Sundays off, the base schedule holds no medium;
// both as the class library saves them, read by the services' reader from
// the service copies.
TEST_F(InstallDefaults, BaseCalendarAndScheduleAsTheEditorsSaveThem) {
  TKorvCalender cal;
  cal.LoadFromFile((Install() / "lib/calender/calgrp.000").string());
  EXPECT_EQ(cal.WeekDayOff, (std::array<bool, 7>{true, false, false, false, false, false, false}));
  EXPECT_EQ(cal.Count(), 0);
  TKorvSchedule sch;
  sch.LoadFromFile((Install() / "lib/schedule/schgrp.000").string());
  for (int hour = 0; hour < 24; ++hour)
    for (int medium = 0; medium < 13; ++medium)
      for (korv::DayType day : {korv::DayType::WorkingDay, korv::DayType::DayOff})
        EXPECT_FALSE(sch.Get(hour, medium, day)) << hour << " " << medium;

  const fs::path own = Install() / "temp/own";
  fs::create_directories(own);
  SaveCalenderFile(cal, "calgrp.000", own.string(), (own / "svc").string());
  SaveScheduleFile(sch, "schgrp.000", own.string(), (own / "svc").string());
  for (const char* rel : {"calender/calgrp.000", "schedule/schgrp.000"}) {
    SCOPED_TRACE(rel);
    const std::string installed = ReadFileBytes(Install() / "lib" / rel);
    EXPECT_EQ(ReadFileBytes(own / fs::path(rel).filename()), installed);
    EXPECT_EQ(ReadFileBytes(Install() / "service/lib" / rel), installed);
  }

  // The services take their day kind from the service copy.
  struct tm sunday {}, monday {};
  sunday.tm_year = 2026 - 1900, sunday.tm_mon = 11, sunday.tm_mday = 20, sunday.tm_hour = 10;
  monday = sunday;
  monday.tm_mday = 21;
  std::mktime(&sunday);
  std::mktime(&monday);
  const std::string svcCal = (Install() / "service/lib/calender/calgrp.000").string();
  EXPECT_EQ(korv::calsched::DayTypeOfFile(svcCal, sunday), korv::DayType::DayOff);
  EXPECT_EQ(korv::calsched::DayTypeOfFile(svcCal, monday), korv::DayType::WorkingDay);
  const std::string svcSch = (Install() / "service/lib/schedule/schgrp.000").string();
  EXPECT_EQ(korv::calsched::IsSuppressed(svcSch, sunday, korv::DayType::DayOff, 5), false);
}

// The environment settings load whole, with the entries the window lists,
// and save back into them (a save creates no entry, so each must exist).
TEST_F(InstallDefaults, EnvironmentListsLoadAndSaveBack) {
  TKorvStoreTurn turn125(kEnvRecord);  // loaded and saved as one writer
  TKorvOption opt;
  ASSERT_NO_THROW(opt.Load());

  std::set<std::string> logs;
  for (int i = 0; i < opt.LogList->Count(); ++i) {
    const TKorvOptionLog& l = *opt.LogList->Get(i);
    EXPECT_FALSE(l.DispName.empty()) << l.Ident;
    EXPECT_EQ(l.Index, i) << l.Ident;  // listed in the installed order
    EXPECT_EQ(l.GetRefreshText(), "1週毎") << l.Ident;
    logs.insert(l.Ident);
  }
  for (const char* id : {"SipIMSend", "PowerMon", "PowerCmd", "SyslogSend", "smain", "Dialcmd"})
    EXPECT_TRUE(logs.count(id)) << id;

  std::set<std::string> kinds;
  for (int i = 0; i < opt.StatisList->Count(); ++i) {
    const TKorvStatis& s = *opt.StatisList->Get(i);
    SCOPED_TRACE(s.Kind());
    kinds.insert(s.Kind());
    EXPECT_EQ(s.Index, i);
    EXPECT_FALSE(s.DispName.empty());
    EXPECT_EQ(s.CycleType, 0);  // records off until chosen
    EXPECT_TRUE(s.CanSetExtension());
    EXPECT_TRUE(s.CanQuoteNumbers());
    EXPECT_EQ(s.AllNotifyReportEnabled, s.Kind().rfind("notify_", 0) == 0);
    EXPECT_EQ(fs::path(s.FolderPath), Install() / "Record");
  }
  EXPECT_EQ(kinds, (std::set<std::string>{
                       "Callin",         "DialInput",      "Input",          "network",
                       "notify_Agent",   "notify_Board",   "notify_Command", "notify_Desktop",
                       "notify_Fax",     "notify_Mail",    "notify_Pager",   "notify_SipIM",
                       "notify_Signal",  "notify_Tel",     "notify_Total",   "notify_Web",
                       "EvlMon",         "FileMon",        "MsgMon",         "Camera",
                       "Process",        "Drvmon",         "SrvcMon",        "snmpMon",
                       "CallinMon",      "DiskcapMon1",    "DiskcapMon2",    "MailConfirm",
                       "MailConfirmErr", "DevMn_MailServer", "DevMn_Modem",  "DevMn_PLamp",
                       "DevMn_Service",  "MailMon",        "PowerMon1",      "PowerMon2"}));

  std::set<std::string> commands;
  for (int i = 0; i < opt.CmdList->Count(); ++i) {
    EXPECT_EQ(opt.CmdList->Get(i)->Command, "");
    EXPECT_FALSE(opt.CmdList->Get(i)->DispName.empty());
    commands.insert(opt.CmdList->Get(i)->Key);
  }
  EXPECT_EQ(commands, (std::set<std::string>{"SvcStart", "SvcStop", "ModemError", "Phone"}));

  ASSERT_EQ(opt.BellList->Count(), 3);
  const char* const kinds3[] = {"SMS", "センター経由", "インターネット経由"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(opt.BellList->Get(i)->KindText(), kinds3[i]);

  // Changed values go back into the installed entries and come out again.
  opt.LogList->Get(0)->RefreshType = 4;
  opt.LogList->Get(0)->RefreshCycle = 512;
  opt.StatisList->Get(0)->CycleType = 1;
  opt.CmdList->Get(0)->Command = "/bin/true";
  ASSERT_NO_THROW(opt.Save());
  TKorvOption again;
  ASSERT_NO_THROW(again.Load());
  EXPECT_EQ(again.LogList->Get(0)->GetRefreshText(), "512kBになったとき");
  EXPECT_EQ(again.StatisList->Get(0)->CycleType, 1);
  bool found = false;
  for (int i = 0; i < again.CmdList->Count(); ++i)
    found = found || (again.CmdList->Get(i)->Key == opt.CmdList->Get(0)->Key && again.CmdList->Get(i)->Command == "/bin/true");
  EXPECT_TRUE(found);
}

// The log folder moved in the settings window: the mail transfer's
// receiver and relay, alone or beside the product, log in the new folder
// the log viewer reads.
TEST_F(InstallDefaults, AMovedLogFolderIsTheMailTransfersToo) {
  const fs::path moved = Install() / "logs-elsewhere";
  fs::create_directories(moved);
  {
    TKorvStoreTurn turn198(kEnvRecord);  // loaded and saved as one writer
    TKorvOption opt;
    ASSERT_NO_THROW(opt.Load());
    opt.LogList->LogFolder = moved.string();
    ASSERT_NO_THROW(opt.Save());
  }
  for (const bool withProduct : {false, true})
    for (const int kind : {korv::mxfer::kProgramReceiver, korv::mxfer::kProgramSender}) {
      korv::mxfer::MailTransferSettings s;
      korv::mxfer::ResetTransferSettings(s);
      korv::mxfer::ReadTransferSettings(kind, s, false, withProduct);
      EXPECT_EQ(s.LogFolder, moved.string()) << "program " << kind << (withProduct ? " with the product" : " alone");
    }
}

// The voice board layer in the system folder (korvinit link puts it there
// for the package's set-up and scripts/run) with no board manager running:
// a machine without a CT box, whose listing finds none without a word to
// the operator, and the environment settings load and save all the same.
TEST_F(InstallDefaults, NoBoardManagerListsNoBoxAndLeavesTheSettingsLoadedAndSavable) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto link = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "link"}, o);
  ASSERT_TRUE(link);
  ASSERT_EQ(korv::test::EndCode(*link, 60000), 0);
  ASSERT_TRUE(fs::is_symlink(SysRoot() / "system" / "voiceboard.dll"));
  TKorvStoreTurn turn223(kEnvRecord);  // loaded and saved as one writer
  TKorvOption opt(&korv::ctbox::SettingsSource());
  ASSERT_NO_THROW(opt.Load());
  EXPECT_TRUE(opt.CtBoxAvailable);
  EXPECT_EQ(opt.CtBoxError, "");
  EXPECT_EQ(opt.CtbArray.GetCount(), 0);
  opt.LogList->Get(0)->RefreshCycle = 256;
  opt.LogList->Get(0)->RefreshType = 4;
  ASSERT_NO_THROW(opt.Save());
  TKorvOption again;
  ASSERT_NO_THROW(again.Load());
  EXPECT_EQ(again.LogList->Get(0)->GetRefreshText(), "256kBになったとき");
}

// The speech settings of the IP phones load as their documented defaults
// and save back.
TEST_F(InstallDefaults, SpeechSettingsLoadAsTheirDefaults) {
  TKorvIPphoneVoiceConfig voice(Install().string());
  ASSERT_NO_THROW(voice.Load());
  TKorvIPphoneVoiceConfig fresh(Install().string());
  EXPECT_EQ(voice.VS_EngineType, 2);  // the engine the build ships
  EXPECT_EQ(voice.VS_UseOption, fresh.VS_UseOption);
  EXPECT_EQ(voice.VS_UseTPVoiceSet, fresh.VS_UseTPVoiceSet);
  EXPECT_EQ(voice.VS_DictionaryUse, fresh.VS_DictionaryUse);
  EXPECT_EQ(voice.Rule->VS_Pitch, 5);
  EXPECT_EQ(voice.Rule->VS_ReadDateType, 2);
  EXPECT_EQ(voice.Rule->VS_UnVoicingType, 1);
  EXPECT_EQ(voice.Rule->VS_SpeakerName, fresh.Rule->VS_SpeakerName);
  voice.Rule->VS_Speed = 7;
  ASSERT_NO_THROW(voice.Save());
  TKorvIPphoneVoiceConfig again(Install().string());
  ASSERT_NO_THROW(again.Load());
  EXPECT_EQ(again.Rule->VS_Speed, 7);
}

// The line daemon takes the installed pager services from the service's
// settings snapshot, the dialled ones with the free-word table: kana,
// letters, digits and the space become their two digits, a message longer
// than the service's 20 characters goes in parts.
TEST_F(InstallDefaults, PagerServicesLoadIntoTheLineDaemonsTable) {
  ASSERT_NE(KORWriteServiceIniFile(), 0);
  char ini[1024];
  ASSERT_NE(KORGetServiceIniPathName(ini, sizeof ini), 0);
  korv::linedaemon::ResetDm();
  korv::linedaemon::Dm().instPath = Install().string();
  korv::linedaemon::Dm().iniPath = ini;
  korv::linedaemon::BellCorpTable table;
  ASSERT_EQ(korv::linedaemon::bellfreewdtbl(table), 0);
  std::set<std::string> names;
  for (const auto& e : table) names.insert(e.BellCorp);
  EXPECT_EQ(names, (std::set<std::string>{"FreeWord", "Center", "Internet"}));

  struct Case {
    const char* corp;
    const char* text;  // UTF-8
    const char* digits;
    bool whole;
  } cases[] = {
      {"FreeWord", "ｱｲ abc 123", "11128816171888969798", true},
      {"Center", "ﾜｦﾝ?!", "0102036768", true},
      {"FreeWord", "ABCDEFGHIJKLMNOPQRSTUVWXY", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = korv::codec::TextToCp932(c.text);
    std::string out;
    size_t size = 0, next = 0;
    EXPECT_EQ(korv::linedaemon::bellfreewd(text, out, 0, &size, false, c.corp, table, false, &next), 0);
    if (c.whole) {
      EXPECT_EQ(out, c.digits);
      EXPECT_EQ(next, std::string::npos);
    } else {
      EXPECT_EQ(out.size(), 40u) << out;  // 20 characters
      EXPECT_EQ(next, 20u);
    }
  }
}

// A repeated create keeps what the operator changed in the new defaults.
TEST_F(InstallDefaults, RepeatedCreateKeepsTheOperatorsChanges) {
  ASSERT_TRUE(korv::test::OwnCommonCalendar(Install(), "[WeekDay]\r\nWeekDay=1,0,0,0,0,0,1\r\n", "lib"));
  {
    TKorvStoreTurn turn304(kEnvRecord);  // loaded and saved as one writer
    TKorvOption opt;
    opt.Load();
    opt.LogList->Get(1)->RefreshType = 0;
    opt.Save();
  }
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvCalender cal;
  cal.LoadFromFile((Install() / "lib/calender/calgrp.000").string());
  EXPECT_TRUE(cal.WeekDayOff[6]);
  TKorvOption opt;
  opt.Load();
  EXPECT_EQ(opt.LogList->Get(1)->GetRefreshText(), "しない");
}

// The modem set-up files and the voice modem's script lie in data/, which
// the service copies into service/data at its start and a restore keeps;
// the service's copy holds the same bytes for a daemon started before the
// service ever ran. One that is gone (a restore that lacked it, an
// operator's slip) comes back with korvinit link, with the bytes create
// wrote; a file the operator changed is kept.
TEST_F(InstallDefaults, ModemSetupAndScriptLieInDataAndLinkRenewsAMissingOne) {
  const std::vector<std::string> files = {"modeminf/modem.ini", "modeminf/msetup.ini", "script/script1/BOX0",
                                          "script/script1/BOX1", "script/script1/BOX100", "script/script1/BOX9"};
  std::map<std::string, std::string> created;
  for (const std::string& f : files) {
    const fs::path data = Install() / "data" / f;
    ASSERT_TRUE(fs::is_regular_file(data)) << data;
    created[f] = ReadFileBytes(data);
    EXPECT_EQ(ReadFileBytes(Install() / "service" / "data" / f), created[f]) << f;
  }
  EXPECT_NE(created["modeminf/msetup.ini"].find("[modem setup index]\r\n"), std::string::npos);

  ASSERT_TRUE(korv::test::OwnModemPortSetup(Install(), 3, {"modemtime,5"}));  // the operator's own line
  const std::string own = ReadFileBytes(Install() / "data/modeminf/msetup.ini");
  ASSERT_NE(own, created["modeminf/msetup.ini"]);
  ASSERT_TRUE(korv::test::RemoveDefaultFolder(Install(), "service/data"));
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/modeminf/modem.ini"));
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "data/script/script1/BOX0"));
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::Null();
  auto link = korv::Process::Spawn({korv::test::BuiltProgram("korvinit").string(), "link"}, o);
  ASSERT_TRUE(link);
  ASSERT_EQ(korv::test::EndCode(*link, 60000), 0);
  for (const std::string& f : files) {
    const std::string want = f == "modeminf/msetup.ini" ? own : created[f];
    EXPECT_EQ(ReadFileBytes(Install() / "data" / f), want) << f;
    EXPECT_TRUE(fs::is_regular_file(Install() / "service" / "data" / f)) << f;
  }
}

// The message-ID rules' common part in both copies: the window reads
// NotifyType 1 from it, and so does msgidlib's reader (which takes a
// missing key as 0).
TEST_F(InstallDefaults, MessageIdCommonPartNotifiesInBothCopies) {
  for (const char* dir : {"lib/MsgMon", "service/lib/MsgMon"}) {
    const fs::path calme = Install() / dir / "korcalme.dat";
    ASSERT_TRUE(fs::exists(calme)) << calme;
    EXPECT_EQ(ReadFileBytes(calme), "[_$KorcalmeCmn]\r\nNotifyType=1\r\n") << dir;
    TKorvMsgIdList rules(calme.string(), (Install() / dir / "kormsgid.dat").string());
    EXPECT_EQ(rules.GetNotifyType(), 1) << dir;
  }
}

// The voice of the TP lines as the speech programs read it: the documented
// values and an empty word file, which a save rewrites (a save never makes
// the file).
TEST_F(InstallDefaults, TalkSettingsAndWordFileLoadAndSaveBack) {
  TKorvStoreTurn turn371(kSpeechRecord);  // loaded and saved as one writer
  TKorvTalk talk(korv::SystemDir().string());
  ASSERT_NO_THROW(talk.Load());
  EXPECT_EQ((std::vector<int>{talk.VoiceType, talk.RepeatCount, talk.Tone, talk.Volume, talk.Speed, talk.Accent,
                              talk.RuleForNumeral, talk.UnvoicedVowel}),
            (std::vector<int>{0, 0, 4, 7, 4, 1, 0, 0}));  // the repeat count is Setting\TpRepeatCount's
  EXPECT_TRUE(talk.NotRead.empty());
  EXPECT_EQ(talk.Count(), 0);
  talk.Speed = 6;
  talk.NotRead.push_back("株式会社");
  ASSERT_NO_THROW(talk.Save());
  TKorvTalk again(korv::SystemDir().string());
  ASSERT_NO_THROW(again.Load());
  EXPECT_EQ(again.Speed, 6);
  EXPECT_EQ(again.NotRead, std::vector<std::string>{"株式会社"});
}

// The contact input monitor's common values as its settings read them, its
// port a service name of the product's own list.
TEST_F(InstallDefaults, ContactInputSettingsNameAPortThatResolves) {
  TKorvRelayMonList list((Install() / "lib/inputchk").string());
  list.IntervalTime = list.ConnectMode = list.MaxRelayNo = -1;
  ASSERT_NO_THROW(list.LoadSettings());
  EXPECT_EQ(list.IntervalTime, 180);
  EXPECT_EQ(list.ConnectMode, 2);
  EXPECT_EQ(list.MaxRelayNo, 4);
  EXPECT_EQ(list.Port, "kor_rmon");
  EXPECT_EQ(korv::ServicePort(list.Port, "tcp"), 35100);
}

namespace {
int RunProgram(const std::vector<std::string>& argv, const fs::path& out, const std::map<std::string, std::string>& env = {}) {
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  for (const auto& [k, v] : env) o.env.push_back({k, v});
  auto p = korv::Process::Spawn(argv, o);
  if (!p) return -1;
  auto st = p->Wait(60000);
  return st && st->Exited() ? st->code : -1;
}
}  // namespace

// The log collection's list packs the service's and the desktop agent's
// logs with their previous generations, nothing else of the log folder.
TEST_F(InstallDefaults, LogCollectionListPacksTheLogFolders) {
  // The agent's log folder as the installation names it (the service's own).
  std::unique_ptr<korv::reg::Key> paths;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::install::kDesktopAgentRoot) + "\\PathName", paths),
            korv::reg::Status::Ok);
  std::string agentFolder;
  ASSERT_EQ(paths->GetString("LogPath", agentFolder), korv::reg::Status::Ok);
  const fs::path agentLog = agentFolder;
  ASSERT_TRUE(fs::is_directory(agentLog)) << agentLog;
  for (const fs::path& f : {Install() / "log" / "probe.log", Install() / "log" / "probe.old", agentLog / "agentprobe.log",
                            Install() / "log" / "set.exp"})
    korv::test::WriteFileBytes(f, "x\r\n");
  const fs::path cab = Install() / "temp" / "logs.cab";
  ASSERT_EQ(RunProgram({korv::test::BuiltProgram("logcollect").string(), "-l", (Install() / "data/logflist.txt").string(), "-c",
                 cab.string()},
                Install() / "temp" / "collect.out"),
            0);
  const fs::path listing = Install() / "temp" / "cab.txt";
  ASSERT_EQ(RunProgram({"cabextract", "-l", cab.string()}, listing), 0);
  const std::string names = ReadFileBytes(listing);
  for (const char* name : {"probe.log", "probe.old", "agentprobe.log"}) EXPECT_NE(names.find(name), std::string::npos) << names;
  EXPECT_EQ(names.find("set.exp"), std::string::npos) << names;
}

// The confirmation link's page comes from the installed template of the
// browser's family, its tags filled in.
TEST_F(InstallDefaults, ConfirmationPageFillsTheInstalledTemplates) {
  struct Case {
    const char* agent;  // nullptr: none
    const char* mark;   // a line only that family's page has
  } cases[] = {{nullptr, "<table"},
               {"Mozilla/5.0", "<table"},
               {"DoCoMo/2.0 P903i", "<br>"},
               {"UP.Browser/3.04", "<HDML"},
               {"KDDI-SA31 UP.Browser/6.2", "<?xml"},
               {"J-PHONE/4.0", "<br>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent ? c.agent : "no agent");
    std::map<std::string, std::string> env = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "mdnid=57&accept=300"}};
    if (c.agent) env["HTTP_USER_AGENT"] = c.agent;
    const fs::path page = Install() / "temp" / "page.html";
    ASSERT_EQ(RunProgram({korv::test::BuiltProgram("mdnconfirmcgi").string()}, page, env), 0);
    const std::string text = korv::codec::TextFromCp932(ReadFileBytes(page));
    EXPECT_EQ(text.rfind("Content-Type:text/html\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("メールの開封を確認できませんでした"), std::string::npos) << text;  // no such record
    EXPECT_NE(text.find(c.mark), std::string::npos) << text;
    EXPECT_EQ(text.find("<#"), std::string::npos) << text;
  }
}

// The backup console finds the main product by its identifier.
TEST_F(InstallDefaults, MainProductCarriesItsIdentifier) {
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\ProductsInfo", k), korv::reg::Status::Ok);
  std::string id;
  ASSERT_EQ(k->GetString("ProductID", id), korv::reg::Status::Ok);
  EXPECT_EQ(id, "QXse");
}

}  // namespace
