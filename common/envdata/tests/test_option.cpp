// The options root and the registry lists: the REGEDIT4 fixture loads and a
// save gives the same export; the read rules and edge cases of each list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "korvstore.h"
#include "envdata/option.h"
#include "ctboxsettings.h"
#include "korv/test/nondefault.h"
#include "envdata_test_support.h"
#include "korv/profile.h"
#include "strcipher.h"

namespace {

using envdata_test::EnvDataTest;
using envdata_test::kProductRoot;
using envdata_test::kRoot;

// Adds helpers that bring the registry into a known state before a test, because the base fixture
// starts from an installation that already has entries of its own.
class OptionTest : public EnvDataTest {
 protected:
  // The installation holds these keys at their defaults; the tests of their
  // absence take them away first.
  static void RemoveKeys(std::initializer_list<const char*> subs) {
    // The result is not checked, so a key that is already absent does no harm.
    for (const char* sub : subs) korv::reg::Key::DeleteTree(kRoot + "\\" + sub);
  }
  // The lists the installation fills, for tests that bring their own entries.
  static void RemoveInstalledEntries() {
    for (const char* list : {"Setting\\Log", "Setting\\Record", "Setting\\Command", "Setting\\PokeBell"}) {
      std::unique_ptr<korv::reg::Key> key;
      if (korv::reg::Key::Open(kRoot + "\\" + list, key) != korv::reg::Status::Ok) continue;
      // The subkeys go, but the list key itself stays with its own values, and a list key that
      // cannot be opened is skipped.
      for (const std::string& sub : key->SubKeys()) korv::reg::Key::DeleteTree(kRoot + "\\" + list + "\\" + sub);
    }
  }
  void LoadFixtures() {
    // The removal has to come before the import. Importing adds to what is there, so the
    // installation's entries would otherwise be counted with the fixture's, and exact counts such
    // as two log kinds would not hold.
    RemoveInstalledEntries();
    ImportFixture("settings.reg");
    ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), envdata_test::Fixture("network.dat")));
  }
};

// Loads the whole options tree from both fixtures, checks values of every part, then saves without
// a change. The registry export and network.dat must come out identical, which covers also values
// that are stored but not loaded.
TEST_F(OptionTest, FixturesLoadAndASaveGivesTheSameExportAndFile) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  // This must be read before the fixtures go in. CustomFile is not among the lists that
  // LoadFixtures empties, so the expected count later is this one plus the single entry of the
  // fixture.
  TKorvOptionCusList installed;  // the installation's own entries, beside the fixture's one
  installed.Load();
  LoadFixtures();
  // The export is taken after the import and before the load, so that it also shows anything a
  // mere load would write.
  const std::string before = Export(kProductRoot);
  TKorvOption o(&korv::ctbox::SettingsSource());
  o.Load();
  EXPECT_EQ(o.Modem_vrn, -28);
  EXPECT_EQ(o.ShowProgramName, "mousepad");
  EXPECT_EQ(o.OpeningCallout, "こちらは監視システムです");
  EXPECT_FALSE(o.KeepOrder);
  EXPECT_EQ(o.NotifyMaxCountDefault, 4);
  EXPECT_TRUE(o.UseStandby);
  EXPECT_EQ(o.OwnAddr, "standby.example.jp");
  EXPECT_EQ(o.PortNo, "35001");
  ASSERT_EQ(o.ModemList->Count(), 3);
  EXPECT_EQ(o.ModemList->GetCurrent(), o.ModemList->Get(0));
  EXPECT_EQ(o.BellList->Count(), 3);
  EXPECT_EQ(o.BellList->GetCurrent()->Name, "Norm");
  EXPECT_EQ(o.BellList->PokebellDevice, 'M');
  EXPECT_EQ(o.LogList->Count(), 2);
  EXPECT_EQ(o.CusList->Count(), installed.Count() + 1);
  EXPECT_EQ(o.CmdList->Count(), 1);
  EXPECT_EQ(o.MailSrvDat->Count(), 2);
  ASSERT_EQ(o.NiftyDat->Count(), 2);
  EXPECT_EQ(o.NiftyDat->Get(0)->Name, "Tokyo");  // sorted by Index
  EXPECT_EQ(o.StatisList->Count(), 2);
  EXPECT_EQ(o.StatisList->Get(0)->Kind(), "Callin");
  EXPECT_TRUE(o.GpsReader->IsSupported());
  EXPECT_EQ(o.GpsReader->GetInterval(), 5);
  EXPECT_EQ(o.MailConfirm->Count(), 2);
  EXPECT_TRUE(o.Syslog->IsSendMode());
  ASSERT_EQ(o.VgwArray.GetCount(), 1);
  EXPECT_EQ(o.VgwArray.At(0).ServerPort, 5061);
  // A box source was passed in, but this test installs no voice board, so the boxes count as
  // unavailable and there are no card channels.
  EXPECT_FALSE(o.CtBoxAvailable);
  EXPECT_EQ(o.CTCardChannels->Count(), 0);

  o.Save();
  EXPECT_EQ(Export(kProductRoot), before);
  EXPECT_EQ(Bytes(NetworkDat()), envdata_test::Fixture("network.dat"));
  EXPECT_TRUE(std::filesystem::exists(InstallPath("lib/kvnDlLim.ini")));
}

// Works through the read rules one after another on the same registry, so the order of the blocks
// matters: values deleted in one block stay deleted for the next, and the removal of DRetry, after
// which no load succeeds, comes last.
TEST_F(OptionTest, ValueRulesOfSetting) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  LoadFixtures();
  const std::string setting = kRoot + "\\Setting";
  // Group A stops at NotifyAdminCmd; everything after the group is read.
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(setting, k), korv::reg::Status::Ok);
  // The command line is put in after its switch is taken out. NotifyAdminMail, which comes before
  // the gap, is still read; the command line after it is not; NotifyAdminCycle lies outside the
  // group and is read again.
  k->DeleteValue("NotifyAdminCmd");
  k->SetString("NotifyAdminCmdLine", "never read");
  k->DeleteValue("ShowProgramName");
  {
    TKorvOption o;
    o.Load();
    EXPECT_TRUE(o.NotifyAdminMail);
    EXPECT_FALSE(o.NotifyAdminCmd);
    EXPECT_EQ(o.NotifyAdminCmdLine, "");
    EXPECT_EQ(o.NotifyAdminCycle, 7);
    EXPECT_EQ(o.ShowProgramName, "");  // an absent text replaces the default
  }
  // KeepOrder and what NotifyMaxCount is saved as.
  struct Case {
    bool defaultPresent;
    uint32_t stored;
    bool keepOrderSet;  // the window's choice before saving
    bool expectKeep;
    uint32_t saved;
  };
  // On loading, KeepOrder is true when the stored count is 1 or when NotifyMaxCountDefault is
  // missing. On saving, the default count 4 is written only if it exists and KeepOrder is off;
  // otherwise 1 is written. Row three has no default, so a stored 4 loads as true and is saved as
  // 1 even with the choice switched off. Row four starts at 1, is switched off and becomes 4.
  const Case cases[] = {
      {true, 4, false, false, 4}, {true, 1, true, true, 1}, {false, 4, false, true, 1}, {true, 1, false, true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.defaultPresent << " " << c.stored);
    std::unique_ptr<korv::reg::Key> config;
    // Create also succeeds on a key that exists, so each row can start the same way whatever the
    // row before left.
    ASSERT_EQ(korv::reg::Key::Create(kRoot + "\\Config", config), korv::reg::Status::Ok);
    if (c.defaultPresent)
      config->SetDword("NotifyMaxCountDefault", 4);
    else
      config->DeleteValue("NotifyMaxCountDefault");
    SetDword(setting, "NotifyMaxCount", c.stored);
    TKorvOption o;
    o.Load();
    EXPECT_EQ(o.KeepOrder, c.expectKeep);
    o.KeepOrder = c.keepOrderSet;
    o.Save();
    EXPECT_EQ(GetDword(setting, "NotifyMaxCount"), c.saved);
    // The registry keeps 99, although the member reads -28 after loading this same fixture, so a
    // save must not write the member's value over the stored one.
    EXPECT_EQ(GetDword(setting, "Modem_vrn"), 99);
  }
  // The proxy password is enciphered in the registry, clear in the member.
  {
    // A second turn is taken while the outer one is still held: turns can be nested within one
    // process.
    TKorvStoreTurn turn141(kEnvRecord);  // loaded and saved as one writer
    TKorvOption o;
    o.Load();
    o.ProxyPass = "proxy-secret";
    o.Save();
    EXPECT_NE(GetString(setting, "ProxyPass"), "proxy-secret");
    TKorvOption again;
    again.Load();
    EXPECT_EQ(again.ProxyPass, "proxy-secret");
  }
  // A missing required value fails the load before the lists.
  k->DeleteValue("DRetry");
  TKorvStoreTurn turn152(kEnvRecord);  // loaded and saved as one writer
  TKorvOption o;
  try {
    o.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("環境設定の読み込みに失敗しました\n詳細: ", 0), 0u);
  }
  EXPECT_EQ(o.ModemList->Count(), 0);
}

// The two absences differ in weight. A missing Config key fails the load with a message naming the
// key, while a missing network.dat just leaves the operation mode at its defaults.
TEST_F(OptionTest, MissingKeysAndNetworkFile) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  TKorvOption fresh;
  EXPECT_EQ(fresh.Modem_vrn, -28);
  EXPECT_EQ(fresh.PortNo, "35000");
  ASSERT_EQ(korv::reg::Key::DeleteTree(kRoot + "\\Config"), korv::reg::Status::Ok);
  try {
    fresh.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()),
              "環境設定の読み込みに失敗しました\n詳細: レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config"
              "が開けません");
  }
  // The import also brings back the Config key deleted above; without it the next load would fail
  // in the same way.
  ImportFixture("settings.reg");
  TKorvOption o;
  o.Load();  // no network.dat: the operation mode keeps its defaults
  EXPECT_FALSE(o.UseStandby);
  EXPECT_EQ(o.PortNo, "35000");
  o.Save();
  TKorvMemIniFile ini(NetworkDat());
  std::vector<std::string> keys;
  ini.ReadSection("Common", keys);
  // The save made the file and wrote the whole section, in this order. The default "x" below shows
  // that the address key is really there with an empty value.
  EXPECT_EQ(keys, (std::vector<std::string>{"UseStandby", "MainKorvAddr", "UseParallel", "PortNo"}));
  EXPECT_EQ(ini.ReadString("Own", "Addr", "x"), "");
}

TEST_F(OptionTest, LinesLoadInPriorityOrderAndSaveAllOrNothing) {
  ImportFixture("settings.reg");
  const std::string port = kRoot + "\\Setting\\Port";
  SetDword(port + "\\abc", "LineType", 0);  // not a line key
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(port + "\\1", k), korv::reg::Status::Ok);
  // A stored line without this value loads with 5, but a newly constructed one holds 0, as checked
  // further down. The defaults for reading and for creating are not the same.
  k->DeleteValue("WaitTimeAfterReset");
  k->DeleteValue("RecvType");
  TKorvOptionModemList lines;
  lines.Load();
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Get(0)->PortNumber, 3);
  EXPECT_EQ(lines.Get(1)->IPAddress, "192.168.1.20");
  EXPECT_EQ(lines.Get(2)->PortNumber, 1);
  EXPECT_EQ(lines.Get(2)->WaitTimeAfterReset, 5);
  EXPECT_EQ(lines.Get(2)->RecvType, 1);
  EXPECT_EQ(lines.GetCurrent(), lines.Get(0));
  EXPECT_EQ(lines.FindTp2ByName("192.168.1.20"), lines.Get(1));
  EXPECT_EQ(lines.FindByLineNumber(0), nullptr);  // the LAN line is passed over
  EXPECT_TRUE(lines.HasNumberDisplay());
  EXPECT_EQ(lines.Get(0)->GetTypeText(), "音声");
  EXPECT_EQ(lines.Get(1)->GetTypeText(), "TP2");
  EXPECT_EQ(lines.Get(0)->GetDirectionText(), "受発信");
  TKorvOptionModem fresh;
  EXPECT_EQ(fresh.WaitTimeAfterReset, 0);

  EXPECT_EQ(MoveListItemUp(lines, lines.Get(0)), 0);
  EXPECT_EQ(MoveListItemDown(lines, lines.Get(0)), 1);
  EXPECT_EQ(MoveListItemDown(lines, lines.Get(2)), 2);
  lines.Get(0)->SetCurrent(false);  // not the current line: no change
  EXPECT_NE(lines.GetCurrent(), nullptr);
  lines.GetCurrent()->SetCurrent(false);
  EXPECT_EQ(lines.GetCurrent(), nullptr);
  lines.Save();
  // With no current line, MailPort is saved as 0. The stray key abc, ignored on loading, is
  // removed by the same save.
  EXPECT_EQ(GetDword(port, "MailPort"), 0);
  EXPECT_FALSE(korv::reg::Key::Exists(port + "\\abc"));
  EXPECT_EQ(GetDword(port + "\\IP4_192.168.1.20", "Priorty"), 0);
  EXPECT_EQ(GetDword(port + "\\3", "Priorty"), 1);
  EXPECT_EQ(GetDword(port + "\\1", "Priorty"), 2);

  // A save killed in the middle leaves the old keys or the new ones, whole.
  for (int round = 0; round < 5; ++round) {
    // The child saves in an endless loop and changes a line number before each save, so that the
    // kill can hit a rewrite in progress.
    auto child = korv::test::ForkChild([&]() -> int {
      TKorvOptionModemList l;
      l.Load();
      for (int n = 0;; ++n) {
        l.Get(0)->LineNumber = "0" + std::to_string(n);  // every save changes the keys
        l.Save();
      }
    });
    // The five waits run from 30 to 98 ms, to reach different stages of the save.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 17 * round));
    ::kill(child.pid, SIGKILL);
    korv::test::WaitChild(child);
    TKorvOptionModemList after;
    after.Load();  // always three whole lines
    ASSERT_EQ(after.Count(), 3);
    // Each priority must equal its position. A mixture of old and new keys could show up as a gap,
    // a duplicate or a missing line.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(after.Get(i)->Priorty, i);
  }
}

// First the Port key is missing as a whole, then a line exists but lacks required values. Both
// fail under the same heading, and the same list object can be loaded again after the first
// failure.
TEST_F(OptionTest, MissingPortKeyAndSaveFailure) {
  RemoveKeys({"Setting\\Port"});
  TKorvOptionModemList lines;
  try {
    lines.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()),
              "モデム設定の読み込みに失敗しました\n詳細: レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting"
              "\\Portが開けません");
  }
  SetDword(kRoot + "\\Setting\\Port", "MailPort", 0);
  SetDword(kRoot + "\\Setting\\Port\\2", "LineType", 0);  // DTESpeed and others missing
  try {
    lines.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("モデム設定の読み込みに失敗しました\n詳細: ", 0), 0u);
  }
}

// Checks what the installation itself supplies, with no fixture imported: each entry needs its
// texts, must be visible and must point to a real file.
TEST_F(OptionTest, InstalledCustomisationEntriesNameTheirFiles) {
  TKorvOptionCusList cus;
  cus.Load();
  std::set<std::string> keys;
  for (const auto& e : cus.Items()) {
    SCOPED_TRACE(e->Key);
    keys.insert(e->Key);
    EXPECT_FALSE(e->DispName.empty());
    EXPECT_FALSE(e->Explanation.empty());
    EXPECT_TRUE(e->ShowWindows);
    std::string rel = e->CustomFileName;
    // The stored name is relative to the installation folder and uses backslashes, which have to
    // become slashes before the file system can find it.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(Install() / rel)) << rel;
  }
  // These six keys must be present; further entries are allowed.
  for (const char* k : {"MmonCatcher", "MmonMsnger", "MmonTEL", "MmonFAX1", "MmonBoard", "MmonSpeech"})
    EXPECT_EQ(keys.count(k), 1u) << k;
}

// The two lists treat gaps in opposite ways. A customisation entry without Index loads as 0, but a
// command without it fails the load; a missing Command key gives an empty list, but a missing
// CustomFile key throws.
TEST_F(OptionTest, CustomisationAndTriggerCommands) {
  TKorvOptionCusList cus;
  cus.Load();
  const int installed = cus.Count();
  EnvDataTest::SetDword(kRoot + "\\Setting\\CustomFile\\A", "Index", 3);
  // The registry value is unsigned, so -1 is stored as 0xFFFFFFFF and must turn back into -1 on
  // loading.
  EnvDataTest::SetDword(kRoot + "\\Setting\\CustomFile\\B", "Index", static_cast<uint32_t>(-1));
  EnvDataTest::SetDword(kRoot + "\\Setting\\CustomFile\\C", "Index", 1);
  EnvDataTest::SetString(kRoot + "\\Setting\\CustomFile\\D", "DispName", "no index");
  EnvDataTest::SetDword(kRoot + "\\Setting\\CustomFile\\D", "ShowWindows", 0);
  // This is the second load of the same object. The count of installed plus 4 shows that a load
  // replaces the entries and does not append to them.
  cus.Load();
  cus.SortByIndex();
  ASSERT_EQ(cus.Count(), installed + 4);
  // Sorted among the installation's entries: ascending, the -1 entry last.
  std::vector<std::string> added;
  for (int i = 0; i < cus.Count(); ++i) {
    const auto* e = cus.Get(i);
    // One-letter keys mark the entries added by this test and pick them out from the longer names
    // of the installation.
    if (e->Key.size() == 1) added.push_back(e->Key);
    // Entries with -1 are left out of the comparison because they sort last although their number
    // is the lowest.
    if (i > 0 && e->Index != -1) {
      EXPECT_LE(cus.Get(i - 1)->Index, e->Index) << e->Key;
    }
  }
  EXPECT_EQ(added, (std::vector<std::string>{"D", "C", "A", "B"}));  // no Index: 0
  EXPECT_EQ(cus.Get(cus.Count() - 1)->Key, "B");
  for (const auto& e : cus.Items()) {
    if (e->Key == "D") {
      EXPECT_FALSE(e->ShowWindows);
    }
  }

  RemoveKeys({"Setting\\Command"});
  TKorvOptionCmdList cmds;
  cmds.Load();  // no Setting\Command: empty
  EXPECT_EQ(cmds.Count(), 0);
  EnvDataTest::SetString(kRoot + "\\Setting\\Command\\Start", "Command", "/bin/true");
  EXPECT_THROW(cmds.Load(), TKorvException);  // Index missing
  EnvDataTest::SetDword(kRoot + "\\Setting\\Command\\Start", "Index", 2);
  cmds.Load();
  ASSERT_EQ(cmds.Count(), 1);
  cmds.Get(0)->Command = "/bin/echo done";
  cmds.Save();
  EXPECT_EQ(GetString(kRoot + "\\Setting\\Command\\Start", "Command"), "/bin/echo done");
  // Save opens the key of each command and does not make it again, so a command deleted meanwhile
  // by someone else is reported and not silently restored.
  ASSERT_EQ(korv::reg::Key::DeleteTree(kRoot + "\\Setting\\Command\\Start"), korv::reg::Status::Ok);
  try {
    cmds.Save();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()), "コマンド設定の書き込みに失敗しました\n詳細: レジストリキーSOFTWARE\\Vantora "
                                     "soft\\Korvane\\Korvane\\Setting\\Command\\Startが開けません");
  }
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\CustomFile"));
  EXPECT_THROW(cus.Load(), TKorvException);
}

// The board decides which channels exist, and the registry only supplies their settings. Loading
// with four channels gives 001 to 004: stored 002 keeps its values, the others get defaults, and
// stored 007 is deleted.
TEST_F(OptionTest, CtCardChannelsFollowTheBoard) {
  // The board is set up before the list is constructed, because the list is asked for its
  // libraries and counts before Load is called.
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=4\n");
  const std::string ct = kRoot + "\\Setting\\CTLine";
  SetString(ct + "\\002", "LineNumber", "03-0000-0002");
  for (const char* sub : {"002", "007"}) {
    for (const char* v : {"UseReverse", "CertifyNumberID", "TimeOut_Start", "TimeOut_Final", "Enable",
                          "ExecuteCommand"})
      SetDword(ct + "\\" + sub, v, std::string(v) == "TimeOut_Start" ? 45 : 1);
    SetDword(ct + "\\" + sub, "CommandEntryCount", 1);
    // The quotes keep "incoming call" together as one parameter. They are gone in the loaded entry
    // and back again after the save at the end.
    SetString(ct + "\\" + sub, "Command0", "/bin/logger,\"incoming call\"");
    SetString(ct + "\\" + sub, "MessageEndSign", "*#");
    SetDword(ct + "\\" + sub, "SendPBSignal", 1);
    SetString(ct + "\\" + sub, "PBSignalKind", "1");
  }
  TKorvCTCardChannelList list;
  EXPECT_TRUE(list.LibrariesLoaded());
  EXPECT_EQ(list.GetBoardCount(), 1);
  EXPECT_EQ(list.GetChannelCount(), 4);
  list.Load();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(0)->ID, "001");
  const TKorvCTCardChannel* two = list.FindById("002");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->LineNumber, "03-0000-0002");
  EXPECT_EQ(two->TimeOut_Start, 45);
  ASSERT_EQ(two->Commands.Count(), 1);
  EXPECT_EQ(two->Commands.Get(0)->Parameters, "incoming call");
  EXPECT_TRUE(two->SendPBSignal);  // read although the end-guidance pair is absent
  EXPECT_FALSE(two->PLayEndtGuidance);
  EXPECT_EQ(list.FindById("001")->TimeOut_Start, 30);
  EXPECT_EQ(list.FindById("001")->MessageEndSign, "##");
  EXPECT_EQ(list.FindById("001")->DeviceType, "APC0");
  EXPECT_FALSE(korv::reg::Key::Exists(ct + "\\007"));  // the board has no channel 7
  EXPECT_TRUE(korv::reg::Key::Exists(ct + "\\004"));   // new channels are stored at once
  EXPECT_EQ(GetDword(ct, "ChannelNumber"), 4);

  // Renewing after the board shrank to 2 and grew to 3 channels.
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=2\n");
  // The list stays the same object while the board changes beneath it. Going from four to two
  // channels drops 003 and 004, also from the registry; going up to three makes a new 003 with the
  // default timeout of 30.
  list.SyncWithBoard();
  ASSERT_EQ(list.Count(), 2);
  list.FindById("001")->LineNumber = "edited";
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=3\n");
  list.SyncWithBoard();
  ASSERT_EQ(list.Count(), 3);
  // This edit had not been saved when the board grew. It has to survive the renewal, so existing
  // channels are kept and not read again from the registry.
  EXPECT_EQ(list.FindById("001")->LineNumber, "edited");
  EXPECT_EQ(list.FindById("002")->LineNumber, "03-0000-0002");
  EXPECT_EQ(list.FindById("003")->TimeOut_Start, 30);
  EXPECT_TRUE(korv::reg::Key::Exists(ct + "\\003"));
  EXPECT_FALSE(korv::reg::Key::Exists(ct + "\\004"));
  list.Save();
  EXPECT_EQ(GetString(ct + "\\001", "LineNumber"), "edited");
  EXPECT_EQ(GetString(ct + "\\002", "Command0"), "/bin/logger,\"incoming call\"");
}

TEST_F(OptionTest, CtCardLibrariesOnlyByBareNameFromTheSystemFolder) {
  envdata_test::InstallVoiceBoard(SysRoot(), "cards=1\nchannels=4\n");
  // The name contains a path, so it is refused even though a board is installed. It is set before
  // the list is constructed, which is when the libraries are tried.
  SetString(kRoot + "\\Setting\\CTLine", "CTcardDLLname", "../system/voiceboard.dll");
  {
    // This puts channel 001 into the registry, so that the load below has something to remove.
    TKorvCTCardChannel stored(nullptr, "001");
    stored.SaveToRegistry();
  }
  TKorvCTCardChannelList list;
  EXPECT_FALSE(list.LibrariesLoaded());
  EXPECT_EQ(list.GetChannelCount(), 0);
  list.Load();  // no board: the list is empty and stored channels go
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(korv::reg::Key::Exists(kRoot + "\\Setting\\CTLine\\001"));
}

// Loads the older flat values, saves them in the numbered layout, and then tests that layout by
// itself. The same port number is judged differently: 65535 is refused in the old layout and
// replaced by 5060, but accepted in the new one, where 70000 is refused.
TEST_F(OptionTest, VoipGatewaysLegacyAndNewLayouts) {
  const std::string sip = kRoot + "\\Setting\\IPPhone\\SipUA";
  SetString(sip, "SipOwnServerAddr", "legacy.example.jp");
  SetDword(sip, "SipOwnServerPort", 65535);  // out of the legacy range
  SetString(sip, "SipOwnURIPassword", "plain-legacy");
  // A second old gateway with an empty address is not taken, although its number is filled in.
  SetString(sip, "SipIcomServerAddr", "");
  SetString(sip, "SipIcomNumber", "9");
  // As long as old values are present they win, and this numbered entry is ignored. The save then
  // overwrites it with the old gateway's address.
  SetString(sip + "\\ServerInfo1", "ServerAddr", "ignored.example.jp");
  SetString(sip + "\\Other", "X", "y");
  TKorvVgwArray a;
  a.Load();
  ASSERT_EQ(a.GetCount(), 1);
  EXPECT_EQ(a.At(0).ServerAddr, "legacy.example.jp");
  EXPECT_EQ(a.At(0).ServerPort, 5060);
  EXPECT_EQ(a.At(0).Password, "plain-legacy");
  EXPECT_THROW(a.At(1), std::out_of_range);
  // The save completes the conversion: the flat values disappear, the unknown subkey Other goes,
  // and the password is stored enciphered.
  a.Save();
  EXPECT_EQ(GetString(sip, "SipOwnServerAddr"), "<no value>");
  EXPECT_FALSE(korv::reg::Key::Exists(sip + "\\Other"));
  EXPECT_EQ(GetString(sip + "\\ServerInfo1", "ServerAddr"), "legacy.example.jp");
  const std::string stored = GetString(sip + "\\ServerInfo1", "Password");
  EXPECT_NE(stored, "plain-legacy");
  std::string plain;
  ASSERT_EQ(korv::strcipher::Decode(stored, plain), STRCIPHER_OK);
  EXPECT_EQ(plain, "plain-legacy");

  // ServerInfo1 and 3 without 2; ports out of range keep 5060, 65535 is taken.
  SetDword(sip + "\\ServerInfo1", "ServerPort", 65535);
  // Numbered entries are read without a gap. As ServerInfo2 is missing, the reading ends after the
  // first and this one is not loaded.
  SetString(sip + "\\ServerInfo3", "ServerAddr", "three.example.jp");
  TKorvVgwArray b;
  b.Load();
  ASSERT_EQ(b.GetCount(), 1);
  EXPECT_EQ(b.At(0).ServerPort, 65535);
  EXPECT_EQ(b.At(0).Password, "plain-legacy");
  SetDword(sip + "\\ServerInfo1", "ServerPort", 70000);
  b.Load();
  EXPECT_EQ(b.At(0).ServerPort, 5060);

  // Only a second legacy gateway: the array holds it alone.
  ASSERT_EQ(korv::reg::Key::DeleteTree(sip), korv::reg::Status::Ok);
  SetString(sip, "SipIcomServerAddr", "second.example.jp");
  SetString(sip, "SipIcomNumber", "0");
  TKorvVgwArray c;
  c.Load();
  ASSERT_EQ(c.GetCount(), 1);
  EXPECT_EQ(c.At(0).PrefixNumber, "0");
  c.Delete(0);
  // Saving an empty array still clears the old values, so the deleted gateway cannot return at the
  // next load. The key itself remains, without subkeys.
  c.Save();
  EXPECT_TRUE(korv::reg::Key::Exists(sip));
  EXPECT_EQ(GetString(sip, "SipIcomServerAddr"), "<no value>");
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Open(sip, k), korv::reg::Status::Ok);
  EXPECT_TRUE(k->SubKeys().empty());
}

// The library says which boxes exist and the registry adds the settings. Of the three boxes listed
// here, 2 and 5 are taken up and 6 is not. Box 2 has no subkey, so one is made with a LineNum of
// 1.
TEST_F(OptionTest, CtBoxesFromTheCtBoxLibrary) {
  TKorvStoreTurn turn(kEnvRecord);  // one writer: its loads and saves in one turn
  envdata_test::InstallVoiceBoard(SysRoot(),
                                  "box=2,212,192.168.0.12,1\nbox=5,209,192.168.0.15,0\nbox=6,203,10.0.0.6,1\n");
  const std::string ctbox = kRoot + "\\Setting\\IPPhone\\CTBOX";
  SetDword(ctbox + "\\5", "Type", 209);
  SetDword(ctbox + "\\5", "LineNum", 0);
  SetString(ctbox + "\\5", "IPAddress", "192.168.0.15");
  SetDword(ctbox + "\\9", "LineNum", 3);  // a box the library does not list
  // The import comes after the box keys were written and leaves them in place, as the checks on
  // box 5 below rely on.
  ImportFixture("settings.reg");
  ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), envdata_test::Fixture("network.dat")));
  TKorvOption o(&korv::ctbox::SettingsSource());
  o.Load();
  ASSERT_TRUE(o.CtBoxAvailable);
  ASSERT_EQ(o.CtbArray.GetCount(), 2);
  EXPECT_EQ(o.CtbArray.At(0).LineNum, 1);  // no subkey yet: made, defaults
  EXPECT_TRUE(korv::reg::Key::Exists(ctbox + "\\2"));
  EXPECT_EQ(o.CtbArray.At(1).LineNum, 0);  // a stored 0 is taken
  EXPECT_EQ(o.CtbArray.At(1).IPAddress, "192.168.0.15");
  // Index 0 is box 2, so the changes must be saved under subkey 2: the key follows the box number,
  // not the position in the array.
  o.CtbArray.At(0).LineNum = 4;
  o.CtbArray.At(0).Type = 212;
  o.Save();
  EXPECT_EQ(GetDword(ctbox + "\\2", "LineNum"), 4);
  EXPECT_EQ(GetDword(ctbox + "\\2", "Type"), 212);
  EXPECT_FALSE(korv::reg::Key::Exists(ctbox + "\\9"));
}

// Three services come from the fixture. The media types 0 and 5 are unknown and are skipped, while
// an entry with no MediaType is taken as SMS, which makes four.
TEST_F(OptionTest, PagerServices) {
  const std::string bell = kRoot + "\\Setting\\PokeBell";
  RemoveInstalledEntries();
  ImportFixture("settings.reg");
  SetDword(bell + "\\Zero", "MediaType", 0);
  SetDword(bell + "\\Five", "MediaType", 5);
  SetString(bell + "\\NoMedia", "DispName", "no media");
  SetDword(bell + "\\NoMedia", "Index", 9);
  SetDword(bell + "\\NoMedia", "WaitTime", 1);
  SetDword(bell + "\\NoMedia", "MaxMessageLength", 1);
  // The device letter is compared exactly, so a small "m" is not 'M' and the device becomes 'T'.
  // "norm" fails in the same way to match the service Norm, which leaves no current service, and
  // the save writes both results back.
  SetString(bell, "PokebellDevice", "m");
  SetString(bell, "DefaultUse", "norm");  // case matters
  TKorvOptionBellList list;
  list.Load();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(3)->Name, "NoMedia");
  EXPECT_EQ(list.Get(3)->KindText(), "SMS");
  // The cast relies on an entry without MediaType being created as this class, the one behind the
  // SMS kind. Its three values that are not stored take their defaults.
  auto* nm = static_cast<TKorvOptionBellNorm*>(list.Get(3));
  EXPECT_EQ(nm->WaitPass, 0);
  EXPECT_EQ(nm->MaxMsgLenType, 0);
  EXPECT_EQ(nm->PokebellType, 1);
  EXPECT_EQ(list.Get(1)->KindText(), "センター経由");
  EXPECT_EQ(list.Get(2)->KindText(), "インターネット経由");
  EXPECT_EQ(list.PokebellDevice, 'T');
  EXPECT_EQ(list.GetCurrent(), nullptr);
  list.Save();
  EXPECT_EQ(GetString(bell, "DefaultUse"), "");
  EXPECT_EQ(GetString(bell, "PokebellDevice"), "T");
  // -1001 is what the helper returns for a value that does not exist: the assumed type must not be
  // written as if it had been stored.
  EXPECT_EQ(GetDword(bell + "\\NoMedia", "MediaType"), -1001);  // never written

  // The exchange form of the web-console commands round-trips.
  list.SetCurrent(list.Get(1));
  const std::string reply = InstallPath("temp/reply.txt");
  std::filesystem::create_directories(std::filesystem::path(reply).parent_path());
  {
    TKorvMemMsgFile msg(reply);
    list.WriteToIni(msg);
    // The reply has to be on disk before it is opened for reading just below. The current service
    // travels with it and is found again by the second list.
    msg.Save();
  }
  TKorvMemIniFile ini(reply);
  TKorvOptionBellList back;
  back.LoadFromIni(ini);
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back.GetCurrent()->Name, "Center");
  auto* center = dynamic_cast<TKorvOptionBellCenter*>(back.Get(1));
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center->CenterNumber, "0570-000-000");
  EXPECT_EQ(center->DispName, "センター");
  EXPECT_EQ(dynamic_cast<TKorvOptionBellInet*>(back.Get(2))->CenterAddr, "pager@example.jp");
  // "MX": 'T' from the registry (exact "M"), 'M' from the exchange form.
  WriteText(reply, "[PokeBell]\nPokebellDevice=MX\n");
  TKorvMemIniFile mx(reply);
  back.LoadFromIni(mx);
  EXPECT_EQ(back.PokebellDevice, 'M');
  // The small file holds just the device, and an absent Separation reads as true.
  EXPECT_TRUE(back.Separation);

  SetString(bell + "\\Bad", "DispName", "no index");
  try {
    list.Load();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SMS設定の読み込みに失敗しました\n詳細: ", 0), 0u);
  }
  // A current service had been set before this load. The failed load must drop it, since a pointer
  // to an entry of the earlier contents would no longer be valid.
  EXPECT_EQ(list.GetCurrent(), nullptr);
}

TEST_F(OptionTest, StatisticsAndLogKinds) {
  RemoveKeys({"Setting\\Log", "Setting\\Record"});
  const std::string rec = kRoot + "\\Setting\\Record";
  SetDword(rec + "\\A", "index", 2);
  SetDword(rec + "\\B", "CycleType", 1);  // no index: -1
  SetDword(rec + "\\C", "index", 1);
  SetDword(rec + "\\C", "AllNotifyReport", 0);
  SetString(rec + "\\C", "FileExtention", "csv");
  TKorvStatisList s;
  s.Load();
  // Sorting gives C with 1, A with 2 and then B, whose missing index counts as -1 and goes last.
  s.SortByIndex();
  ASSERT_EQ(s.Count(), 3);
  EXPECT_EQ(s.Get(0)->Kind(), "C");
  EXPECT_EQ(s.Get(1)->Kind(), "A");
  EXPECT_EQ(s.Get(2)->Kind(), "B");
  EXPECT_TRUE(s.Get(0)->CanSetExtension());
  // What can be set depends on which values are stored: C has an extension but nothing about
  // quoting numbers. In the same way the save below does not give A an extension it never had.
  EXPECT_FALSE(s.Get(0)->CanQuoteNumbers());
  EXPECT_EQ(s.Get(0)->AllNotifyReport, 0);
  // Index 3 equals the count, one past the last item, and gives null where a caller might expect
  // an exception.
  EXPECT_EQ(GetItemBelowCount(s, 3), nullptr);
  EXPECT_EQ(StatisCycleText(2), "月毎に出力する");
  s.Get(0)->FileExtention = "txt";
  s.Save();
  EXPECT_EQ(GetString(rec + "\\C", "FileExtention"), "txt");
  EXPECT_EQ(GetDword(rec + "\\C", "AllNotifyReport"), 0);
  EXPECT_EQ(GetString(rec + "\\A", "FileExtention"), "<no value>");
  EXPECT_EQ(GetDword(rec + "\\A", "index"), 2);

  const std::string log = kRoot + "\\Setting\\Log";
  TKorvOptionLogList logs;
  EXPECT_THROW(logs.Load(), TKorvException);  // MailCycleType missing
  EXPECT_EQ(logs.Count(), 0);
  SetDword(log, "MailCycleType", 1);
  SetDword(log, "MailCycle", 2);
  SetDword(log + "\\A", "Index", 1);
  SetString(log + "\\A", "ShortLogName", "PFX");
  SetDword(log + "\\A", "ShowLogViewer", 0);
  SetDword(log + "\\B", "RefreshType", 4);
  SetDword(log + "\\B", "RefreshCycle", 100);
  SetString(log + "\\B", "$LogFontName", "");
  SetDword(log + "\\C", "Index", 1);
  logs.Load();
  // The load order is A, B, C, so index 2 is C. A and C share Index 1, and this flag breaks the
  // tie by placing C after A; B has no Index and comes last.
  logs.Get(2)->PreviousGeneration = true;  // C: the older file of a kind
  logs.SortByIndex();
  EXPECT_EQ(logs.Get(0)->Ident, "A");
  EXPECT_EQ(logs.Get(1)->Ident, "C");
  EXPECT_EQ(logs.Get(2)->Ident, "B");
  // Refresh type 4 goes by size, so the cycle of 100 is read as kilobytes and not as a span of
  // time.
  EXPECT_EQ(logs.Get(2)->GetRefreshText(), "100kBになったとき");
  EXPECT_EQ(logs.Get(2)->LogFontName, "ＭＳ Ｐゴシック");
  EXPECT_FALSE(logs.Get(2)->HasShortLogName());
  EXPECT_EQ(logs.MaxPrefixLength(), 0);  // the only prefix belongs to a hidden kind
  {
    TKorvOptionLogList one;
    one.LoadOne("B");
    ASSERT_EQ(one.Count(), 1);
    EXPECT_EQ(one.Get(0)->Ident, "B");
    EXPECT_EQ(one.Get(0)->RefreshType, 4);
    EXPECT_EQ(one.Get(0)->RefreshCycle, 100);
    EXPECT_EQ(one.MailCycle, 2);
    EXPECT_EQ(one.LogFolder, logs.LogFolder);
    // The list still holds B from the call above, so each of these names must also empty it: a
    // different case, a path with a backslash, an empty name and an unknown one.
    for (const char* other : {"b", "A\\B", "", "D"}) {  // only a name as stored
      one.LoadOne(other);
      EXPECT_EQ(one.Count(), 0) << other;
    }
  }
  // B has no stored ShortLogName, so the save does not write the text. It is still measured:
  // "never" has five characters, hence the $MaxPrefixLength of 5, while PFX of the hidden kind A
  // does not count.
  logs.Get(2)->ShortLogName = "never";
  logs.Save();
  EXPECT_EQ(GetString(log + "\\B", "ShortLogName"), "<no value>");
  EXPECT_EQ(GetDword(log, "$MaxPrefixLength"), 5);
  EXPECT_EQ(GetString(kProductRoot + "\\LampKeeper", "log file path"), logs.LogFolder);
  EXPECT_EQ(GetString(kRoot + "\\LampKeeperNET", "log file path"), logs.LogFolder);
  // A moved folder takes the mail transfer's programs along; an unchanged
  // save leaves a folder of the mail transfer's own as it is.
  const std::string transfer = kProductRoot + "\\MailTransfer\\Setting\\Log";
  SetString(transfer, "LogFolder", "/srv/mta-logs");
  logs.Save();
  EXPECT_EQ(GetString(transfer, "LogFolder"), "/srv/mta-logs");
  // The save compares the folder with the one stored before. The first save left /srv/mta-logs
  // alone because nothing had changed; this one differs, so the mail transfer's folder is replaced
  // too.
  logs.LogFolder += "/moved";
  logs.Save();
  EXPECT_EQ(GetString(transfer, "LogFolder"), logs.LogFolder);
  EXPECT_EQ(GetString(kRoot + "\\LampKeeperNET", "log file path"), logs.LogFolder);
  const std::string oldFolder = logs.LogFolder;
  // With the key of C gone the save must fail at that kind. The two checks at the end use this to
  // show the order of writing: the folder first, then the kinds, then the paths of other programs.
  ASSERT_EQ(korv::reg::Key::DeleteTree(log + "\\C"), korv::reg::Status::Ok);
  SetString(log, "LogFolder", "before");
  logs.LogFolder = "after";
  try {
    logs.Save();
    FAIL();
  } catch (const TKorvException& e) {
    EXPECT_NE(std::string(e.what()).find("Setting\\Log\\Cが開けません"), std::string::npos);
  }
  EXPECT_EQ(GetString(log, "LogFolder"), "after");  // written before the failing kind
  EXPECT_EQ(GetString(kProductRoot + "\\Consolier\\PathName", "LogPath"), oldFolder);  // not reached
}

TEST_F(OptionTest, SyslogNiftyGpsAndImages) {
  // Starts with these keys absent, so that each class can be given exactly the values its case
  // needs.
  RemoveKeys({"Setting\\Syslog", "Setting\\NIFTY", "Setting\\GPSreader", "Camera", "Setting\\ImageFiles"});
  const std::string sys = kRoot + "\\Setting\\Syslog";
  struct Case {
    std::vector<std::pair<std::string, int>> dwords;
    std::vector<std::pair<std::string, std::string>> texts;
    bool sendMode;
    std::string port;
    int kind;
  };
  // Row one has no $SyslogEnabled, so the stored port is ignored and 514 stays. With 2 the port is
  // read, and as none is stored it becomes empty. With 3 sending is on, but the stored 999 is not
  // taken and 514 stays.
  const Case cases[] = {
      {{}, {{"PortNo", "999"}}, false, "514", 0},
      {{{"$SyslogEnabled", 2}, {"UseSyslog", 1}, {"SendToType", 1}}, {}, true, "", 1},
      {{{"$SyslogEnabled", 3}, {"UseSyslog", 1}}, {{"PortNo", "999"}}, true, "514", 0},
  };
  for (const auto& c : cases) {
    // The key is deleted for each row, so that no value of the row before can answer for one that
    // is missing.
    korv::reg::Key::DeleteTree(sys);
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(sys, k), korv::reg::Status::Ok);
    for (const auto& [n, v] : c.dwords) k->SetDword(n, v);
    for (const auto& [n, v] : c.texts) k->SetString(n, v);
    TKorvSyslog s;
    s.Load();
    EXPECT_EQ(s.IsSendMode(), c.sendMode);
    EXPECT_EQ(s.PortNo, c.port);
    EXPECT_EQ(s.SendToType, c.kind);
  }
  SetDword(sys, "$SyslogEnabled", 1);
  TKorvSyslog hidden;
  hidden.Load();
  hidden.SendTo = "x";
  // With $SyslogEnabled at 1 the settings are not written, so a changed target leaves no trace in
  // the registry.
  hidden.Save();
  EXPECT_EQ(GetString(sys, "SendTo"), "<no value>");

  const std::string nifty = kRoot + "\\Setting\\NIFTY";
  TKorvNiftyDat n;
  n.Save();  // a missing key is made, not a reason to stop a save half way
  EXPECT_EQ(GetDword(nifty, "MaxAp"), 1);
  RemoveKeys({"Setting\\NIFTY"});
  for (const char* v : {"UserName", "Password", "AreaCode", "RoadName", "ModemCmd"}) SetString(nifty, v, "");
  SetDword(nifty, "MaxAp", 1);
  SetString(nifty, "RoadName", "Nowhere");
  for (auto [name, idx] : {std::pair{"R3", 3}, {"R1", 1}, {"R2", 2}}) SetDword(nifty + "\\ROAD\\" + name, "Index", idx);
  n.Load();
  EXPECT_FALSE(n.UseSendMail);
  EXPECT_TRUE(n.niftyUsed);
  ASSERT_EQ(n.Count(), 3);
  EXPECT_EQ(n.Get(0)->Name, "R1");
  EXPECT_EQ(n.Get(2)->Name, "R3");
  n.Save();
  // No road is called Nowhere, yet the name is kept as stored. The missing niftyUsed reads as true
  // and is not added by the save either.
  EXPECT_EQ(GetString(nifty, "RoadName"), "Nowhere");
  EXPECT_EQ(GetDword(nifty, "niftyUsed"), -1001);

  const std::string gps = kRoot + "\\Setting\\GPSreader";
  TKorvGpsReader g;
  EXPECT_THROW(g.Load(), TKorvException);
  SetDword(gps, "GPSsuport", 0);
  g.Load();
  EXPECT_FALSE(g.IsSupported());
  g.Save();
  // Without GPS support a save leaves the receiver values out, so GPSused does not come into
  // being.
  EXPECT_EQ(GetDword(gps, "GPSused"), -1001);
  g.GPS_Interval = "A05,B05";
  EXPECT_EQ(g.GetInterval(), 5);
  // The interval stands twice in the text, and both places change together: 5 to 12 turns
  // "A05,B05" into "A12,B12". An empty text reads as 5 but stays empty when an interval is set,
  // and letters in place of the digits throw.
  g.SetInterval(12);
  EXPECT_EQ(g.GPS_Interval, "A12,B12");
  g.GPS_Interval = "";
  EXPECT_EQ(g.GetInterval(), 5);
  g.SetInterval(7);
  EXPECT_EQ(g.GPS_Interval, "");
  g.GPS_Interval = "Axy";
  EXPECT_THROW(g.GetInterval(), EConvertError);

  TKorvMDMonEnvDat m;
  EXPECT_EQ(m.ImageDirectory, InstallPath("Image"));
  m.Load();  // no Camera\Setting: nothing read
  SetString(kRoot + "\\Setting\\ImageFiles", "ImageDirectory", "/data/img");
  SetDword(kRoot + "\\Camera\\Setting", "CaptureType", 2);
  m.Load();
  EXPECT_EQ(m.ImageDirectory, InstallPath("Image"));  // no ImageLog key: the reading stops before ImageFiles
  // Writing this value also creates the ImageLog key, which lets the next load get as far as
  // ImageFiles.
  SetDword(kRoot + "\\Camera\\Setting\\ImageLog", "RefreshCycle", 9);
  m.Load();
  // The stored CaptureType is 2, yet the member keeps 1: values of a key with a gap are not taken
  // over one by one.
  EXPECT_EQ(m.CaptureType, 1);  // CaptureCycle is missing: the key's reading ends
  EXPECT_EQ(m.ImageDirectory, "/data/img");
  EXPECT_EQ(m.MotionCycleType, 1);
  m.Save();
  // The save passes the image folder on to the path settings of another program, so both use the
  // same place.
  EXPECT_EQ(GetString(kProductRoot + "\\Consolier\\PathName", "ImagePath"), "/data/img");
  EXPECT_EQ(GetDword(kRoot + "\\Camera\\Setting\\ImageLog", "RefreshCycle"), 9);
}

}  // namespace
