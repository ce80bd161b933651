// The trap group editor window driven as a person would: start-up with and
// without a section, the name checks, the overwrite of a group of the same
// name, the calendar of a new group, the trap summary; real trapgrped
// processes for the edit lock, a real process holding another group's
// lock, and the list's receiver (the probe program under its name) for the
// reload message.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>

#include "SnmpMonDat.h"
#include "cascdat.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/calmain.h"
#include "korv/forms/hidewnd.h"
#include "korv/sync.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "korv/trapgrped/snmpprop.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

// Each test prepares SnmpMon.dat with AddGroup, opens the editor in the test process with Editor,
// and then reads the result back from disk with Groups, DatBytes or the profile functions. Start
// runs separate programs where a lock or a receiver must belong to another process. Message boxes
// and modal dialogs wait for an answer, so a BoxAnswerer or a DialogDriver has to be in place
// before the click that brings one up.
QString U(const char* s) { return QString::fromUtf8(s); }

// Runs a built program without a display and with its output discarded. A failed start marks the
// test as failed but does not stop it, so the result can be null.
std::unique_ptr<korv::Process> Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{korv::test::BuiltProgram(program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  korv::SpawnOptions opt;
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  auto p = korv::Process::Spawn(argv, opt, &err);
  EXPECT_TRUE(p) << err.Message();
  return p;
}

// A missing file reads as empty, so a marker can be polled before the other process has created
// it.
std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

class SnmpProp : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "SnmpMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The programs are ended before the base class tears down, since they work on this test's
    // installation. Entries may be null, because a test resets one after ending its process.
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path Dat() const { return folder_ / "SnmpMon.dat"; }
  std::string DatBytes() const { return ReadAll(Dat()); }
  // The section is read after Save. Tests pass it to the editor as its argument, build the lock
  // name from it and look it up in Groups.
  std::string AddGroup(const std::string& id, const std::string& comment) {
    TKorvSnmpMonGrp g(folder_.string());
    g.Id = id;
    g.Comment = comment;
    g.Save();
    return g.Section;
  }
  // For starts that must succeed. Tests of a refused start build TfmSnmpProp themselves, because
  // they need its exit code and the box it shows.
  std::unique_ptr<TfmSnmpProp> Editor(const std::vector<std::string>& args) {
    auto fm = std::make_unique<TfmSnmpProp>();
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    QApplication::processEvents();
    return fm;
  }
  // Opens a new list on the folder at each call, so it shows what was saved and not what an editor
  // holds in memory. The key is the section and the value joins name and comment, as in "sw|new".
  std::map<std::string, std::string> Groups() const {
    TKorvSnmpMonGrpList list(folder_.string());
    list.LoadCommonSettings();
    std::map<std::string, std::string> out;
    for (int i = 0; i < list.Count(); ++i) out[list.Get(i)->Section] = list.Get(i)->Id + "|" + list.Get(i)->Comment;
    return out;
  }
  fs::path folder_;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(SnmpProp, NewGroupChecksItsNameAndSavesWithACalendarCopiedFromTheKindsOne) {
  auto fm = Editor({});
  EXPECT_EQ(fm->windowTitle(), U("SNMP ﾄﾗｯﾌﾟ監視 - 新規"));
  EXPECT_FALSE(fm->edtGrpName->isReadOnly());
  EXPECT_TRUE(fm->optCalNone->isChecked());
  EXPECT_FALSE(fm->btnDefCal->isEnabled());
  const struct {
    const char* name;
    const char* warning;
  } cases[] = {
      {"", "名称を指定して下さい"},
      {"   ", "SNMPﾄﾗｯﾌﾟ監視グループの名称が不正です"},  // blanks are reserved
      {"a b", "SNMPﾄﾗｯﾌﾟ監視グループの名称が不正です"},
      {"x/y", "SNMPﾄﾗｯﾌﾟ監視グループの名称が不正です"},
  };
  // One window takes all the cases, so each refusal must leave it open for the next. Three blanks
  // give the text for a wrong name, not the one for an empty name, so the name is not trimmed
  // before the test for empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fm->edtGrpName->setText(U(c.name));
    BoxAnswerer boxes;
    fm->btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_TRUE(fm->isVisible());
    // The file is looked for first, so no list is opened where there is none. A file without
    // groups passes too.
    EXPECT_FALSE(fs::exists(Dat()) && Groups().size() > 0);
  }
  // The kind's calendar is where a new group's starts.
  TKorvCalender kind;
  // Must be on disk before the calendar button is clicked. The last check compares the group's own
  // calendar with it byte for byte.
  kind.SaveToFile((folder_ / "calsnmp.000").string());
  fm->edtGrpName->setText(U("スイッチ"));
  fm->edtGrpComment->setText(U("フロア"));
  fm->optCalSet->setChecked(true);
  EXPECT_TRUE(fm->btnDefCal->isEnabled());
  DialogDriver driver;
  // The calendar is accepted unchanged, so the group's file must come out as an exact copy.
  driver.Expect("fmCalMain", [](QWidget* w) {
    EXPECT_TRUE(w->windowTitle().endsWith(U(" - カレンダー")));
    static_cast<TfmCalMain*>(w)->btnOK->click();
  });
  fm->btnDefCal->click();
  EXPECT_TRUE(driver.Done());
  fm->btnOK->click();
  EXPECT_FALSE(fm->isVisible());
  const auto groups = Groups();
  ASSERT_EQ(groups.size(), 1u);
  // The test learns the new group's section from the file, as the calendar is named after it:
  // section 0005 would give CAL0005.cal.
  const std::string section = groups.begin()->first;
  EXPECT_EQ(groups.begin()->second, U("スイッチ|フロア").toStdString());
  EXPECT_EQ(korv::profile::ReadInt(Dat().string(), section, "CalendarType", -1), 1);
  EXPECT_EQ(ReadAll(folder_ / ("CAL" + section + ".cal")), ReadAll(folder_ / "calsnmp.000"));
}

TEST_F(SnmpProp, ANewGroupOfAnExistingNameAsksAndOverwritesInItsSectionUnlessItIsOpen) {
  const std::string sw = AddGroup("sw", "old");
  AddGroup("other", "");
  // Differing in case only: no question, a second group.
  {
    auto fm = Editor({});
    fm->edtGrpName->setText("SW");
    BoxAnswerer boxes;
    fm->btnOK->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(Groups().size(), 3u);
  }
  // Taken after the third group was saved. Both the declined overwrite and the refused one must
  // leave exactly these bytes.
  const std::string before = DatBytes();
  {
    auto fm = Editor({});
    fm->edtGrpName->setText("sw");
    fm->edtGrpComment->setText("new");
    {
      BoxAnswerer boxes({"btnNo"});
      fm->btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("同一名称のグループが存在します。\n上書きしますか?"));
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
      EXPECT_TRUE(fm->isVisible());
      EXPECT_EQ(DatBytes(), before);
    }
    // The same group open in a real editor process: refused.
    procs_.push_back(Start("trapgrped", {sw}));
    // Clicking OK before the other editor has its group open could let the overwrite through, so
    // the test waits for its receiver, up to 30 seconds.
    ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(MakeGroupMutexName(sw)); }, std::chrono::seconds(30)));
    {
      // The one answer is for the overwrite question; the second box is the refusal that follows
      // the Yes.
      BoxAnswerer again({"btnYes"});
      fm->btnOK->click();
      ASSERT_EQ(again.seen.size(), 2u);
      EXPECT_EQ(again.seen[1].text, U("swの情報は編集中のため，上書きできません"));
      EXPECT_EQ(DatBytes(), before);
    }
    procs_.back()->Terminate(5000, SIGTERM);
    procs_.back().reset();
    // The same window tries again, so the lock has to be gone first.
    ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(MakeGroupMutexName(sw)); }));
    BoxAnswerer yes({"btnYes"});
    fm->btnOK->click();
    EXPECT_EQ(yes.seen.size(), 1u);
    EXPECT_FALSE(fm->isVisible());
  }
  const auto groups = Groups();
  // Still sw, other and SW: the overwrite reused the section of sw and added no fourth group.
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at(sw), "sw|new");
}

TEST_F(SnmpProp, SecondEditorOfASectionEndsAndTheFirstKeepsEditing) {
  const std::string sw = AddGroup("sw", "");
  procs_.push_back(Start("trapgrped", {sw}));
  ASSERT_TRUE(WaitFor([&] { return TKorvCliIpc::FindReceiver(MakeGroupMutexName(sw)); }, std::chrono::seconds(30)));
  {
    TfmSnmpProp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({sw}));
    EXPECT_EQ(fm.ExitCode(), kTrapGrpEdExitLocked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("現在編集中です"));
  }
  // A second process stops at its warning (which waits for an answer, so it
  // is ended here); the first still runs and answers its receiver.
  auto second = Start("trapgrped", {sw});
  // Gives the second process time to get as far as its warning before the first is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(procs_[0]->IsRunning());
  second->Terminate(5000, SIGTERM);
  EXPECT_EQ(TKorvCliIpc::Send(MakeGroupMutexName(sw), 0, 0), 1);
  // Arguments that are no section end with the read error.
  for (const char* bad : {"abc", "12345", "9999", "../x"}) {
    SCOPED_TRACE(bad);
    TfmSnmpProp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({bad}));
    EXPECT_EQ(fm.ExitCode(), kTrapGrpEdExitLoadFailed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U("SNMPﾄﾗｯﾌﾟ監視情報の読み取りに失敗しました")));
  }
}

TEST_F(SnmpProp, AnExistingGroupIsEditedUnderItsLockAndTheListIsToldToReload) {
  const std::string sw = AddGroup("sw", "old");
  const fs::path marker = Install() / "list.marker";
  // The probe stands in for the list and reports in the marker file. It must have written "owner"
  // before an editor saves, or the reload message would find no receiver.
  procs_.push_back(Start("forms_instance_probe", {"--name", "KorvaneSnmpMonMutex_Main", "--marker", marker.string()}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(marker).find("owner") != std::string::npos; }, std::chrono::seconds(30)));
  {
    auto fm = Editor({sw});
    EXPECT_TRUE(korv::NamedMutex::Exists(MakeGroupMutexName(sw)));
    fm->btnCancel->click();
  }
  // A message that must not come cannot be waited for, so a fixed pause gives a stray one time to
  // show up. The cancelled editor is already destroyed here, which lets the next one open the same
  // group.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadAll(marker).find("msg "), std::string::npos);
  auto fm = Editor({sw});
  EXPECT_EQ(fm->windowTitle(), U("SNMP ﾄﾗｯﾌﾟ監視 - sw"));
  EXPECT_TRUE(fm->edtGrpName->isReadOnly());
  fm->edtGrpComment->setText("edited");
  fm->btnOK->click();
  ASSERT_TRUE(WaitFor([&] { return ReadAll(marker).find("msg 1 0") != std::string::npos; })) << ReadAll(marker);
  EXPECT_EQ(Groups().at(sw), "sw|edited");
  // A section the file does not hold: a new-looking group saved there.
  auto missing = Editor({"0005"});
  EXPECT_EQ(missing->windowTitle(), U("SNMP ﾄﾗｯﾌﾟ監視 - 新規"));
  EXPECT_TRUE(missing->edtGrpName->isReadOnly());
  // No name is typed, and OK still saves the group, unlike the empty name of a new group in the
  // first test.
  missing->btnOK->click();
  EXPECT_EQ(Groups().count("0005"), 1u);
}

TEST_F(SnmpProp, TrapSummaryFollowsTheConditionParts) {
  auto fm = Editor({});
  // Reads the rows anew at each call, as a map from title to state.
  auto states = [&] {
    std::map<std::string, std::string> out;
    for (int i = 0; i < fm->lvTrap->topLevelItemCount(); ++i)
      out[fm->lvTrap->topLevelItem(i)->text(0).toStdString()] = fm->lvTrap->topLevelItem(i)->text(1).toStdString();
    return out;
  };
  ASSERT_EQ(fm->lvTrap->topLevelItemCount(), 12);
  EXPECT_EQ(fm->lvTrap->topLevelItem(11)->text(0), U("ｺﾐｭﾆﾃｨ名"));
  for (const auto& [title, state] : states())
    EXPECT_TRUE(state == "全てのTrapを通報" || state == "通報する") << title;
  // The group is changed directly and not through the window's controls, so ShowTrapSummary has to
  // be called before the rows are read.
  TKorvSnmpMonGrp& g = fm->Group();
  g.MonitorAllTrap = false;
  g.MonitorGenericTrap = true;
  g.Generic.ColdStart = true;
  g.Generic.EnterPriseSpecific = true;
  // With this off, the enterpriseSpecific row reports that particular traps are named instead of a
  // plain yes.
  g.Generic.SpecificTrapAll = false;
  g.MonitorCommunityName = true;
  g.CommunityNames.Add(std::make_unique<TKorvSnmpCommunity>("public"));
  g.MonitorAgentAddr = true;  // an empty list names every trap
  fm->ShowTrapSummary();
  const auto s = states();
  const std::pair<const char*, const char*> expected[] = {
      {"agentAddress", "全てのTrapを通報"},
      {"genericTrap - coldStart", "通報する"},
      {"genericTrap - warmStart", "通報しない"},
      {"genericTrap - enterpriseSpecific", "通報対象Trapの指定あり"},
      {"variableBindings", "全てのTrapを通報"},
      {"ｺﾐｭﾆﾃｨ名", "通報対象Trapの指定あり"},
  };
  // A title missing from the window makes at() throw, so a renamed row fails the test as well.
  for (const auto& [title, state] : expected) EXPECT_EQ(s.at(title), state) << title;
  // SpecificTrapAll is still false here; the switch for the whole kind comes first, and the row
  // turns to not reported.
  g.Generic.EnterPriseSpecific = false;
  fm->ShowTrapSummary();
  EXPECT_EQ(states().at("genericTrap - enterpriseSpecific"), "通報しない");
}

}  // namespace
