// The power monitor group editor driven as a person would: a new group typed
// and saved, read back by the INI library the service uses; the general
// page's checks in order; the interval rule; the host list's sort, limits,
// import and export; the host dialog's checks; a real second editor of a
// locked key ending.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>

#include "Pwrmondat.h"
#include "forms_test_support.h"
#include "inilib.h"
#include "korv/codec.h"
#include "korv/forms/updown.h"
#include "korv/grppages/notifypages.h"
#include "korv/powergrped/defdlgs.h"
#include "korv/powergrped/monhost.h"
#include "korv/powergrped/pwrgrp.h"
#include "korv/process.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;
using korv::test::WriteFileBytes;

QString U(const char* s) { return QString::fromUtf8(s); }

// Each test gets an installation with an empty PowerMon folder. The TKorvRegDat reset runs after
// the base set-up and again before the base tear-down, so a test starts and ends with the
// installation in place.
class PwrGrp : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "PowerMon";
    fs::create_directories(folder_);
  }
  // Editors started as real processes are ended before the installation goes away. An entry can be
  // null, because a spawn result is stored before it is checked.
  void TearDown() override {
    for (auto& p : procs_)
      if (p) p->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  // Opens the form in the order FormCreate, show, FormShow; no argument gives a new group, a
  // section key an existing one. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value. The callback counts in the fixture, so the form must not
  // outlive it.
  std::unique_ptr<TfmPwrGrp> Editor(const std::vector<std::string>& args = {}) {
    auto fm = std::make_unique<TfmPwrGrp>();
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    fm->FormShow();
    fm->NotifyList = [this] { ++reloads_; };
    QApplication::processEvents();
    return fm;
  }
  // Sets name and address alone. The host type keeps its default, which the list shows as a
  // computer, and tests that need a device set HostType to 1 themselves.
  static TKorvPowermonHost Computer(const std::string& name, const std::string& addr) {
    TKorvPowermonHost h;
    h.HostName = name;
    h.HostAddr = addr;
    return h;
  }
  // Adds hosts through the form's own add, with the dialog replaced.
  static void AddHosts(TfmPwrGrp& fm, const std::vector<TKorvPowermonHost>& hosts) {
    for (const auto& h : hosts) {
      // The callback refers to the loop's host, so it is set anew for every row and serves just
      // the click that follows. Returning true stands for OK in the host dialog.
      fm.EditHost = [&h](TKorvPowermonHost& into) {
        into.Assign(h);
        return true;
      };
      fm.btnHostAdd->click();
    }
  }
  fs::path folder_;
  int reloads_ = 0;
  std::vector<std::unique_ptr<korv::Process>> procs_;
};

TEST_F(PwrGrp, NewGroupIsSavedAndReadBackByTheServicesIniReader) {
  auto fm = Editor();
  EXPECT_EQ(fm->windowTitle(), U("稼動状況監視 - 新規"));
  EXPECT_FALSE(fm->edtGrpName->isReadOnly());
  EXPECT_EQ(fm->Page->count(), 4);
  EXPECT_EQ(fm->lbHostCount->text(), "0");
  EXPECT_FALSE(fm->btnHostSave->isEnabled());
  fm->edtGrpName->setText(U("サーバ室"));
  fm->edtGrpComment->setText(U("\"引用\",カンマ"));
  fm->optIvalFix->click();
  fm->edtIvalFix_Hour->setText("7");
  fm->edtIvalFix_Min->setText("30");
  fm->chkNotifyStart->setChecked(true);
  // Type 1 makes this row a device. SetMon stays off, so the list shows the standard condition for
  // it instead of a condition of its own.
  TKorvPowermonHost dev = Computer(U("電源").toStdString(), "10.0.0.9");
  dev.HostType = 1;
  dev.SocketNo = 2;
  dev.NetPort = 23;
  TKorvPowermonHost pc = Computer("web1", "10.0.0.1");
  pc.SetLogin = true;
  pc.Account = "admin";
  pc.Password = "s3cret";
  // The condition column is built from these values: type 6 is disk usage, 90 the threshold, range
  // 1 the "or more" wording, and drive "d" is shown as a capital D.
  pc.SetMon = true;
  pc.MonType = 6;
  pc.DiskVal = 90;
  pc.DiskValRange = 1;
  pc.DiskDrive = "d";
  AddHosts(*fm, {pc, dev});
  EXPECT_EQ(fm->lbHostCount->text(), "2");
  EXPECT_EQ(fm->lvMonHost->topLevelItem(0)->text(2), U("ディスク使用率90%以上(Dドライブ)"));
  EXPECT_EQ(fm->lvMonHost->topLevelItem(1)->text(0), U("機器"));
  EXPECT_EQ(fm->lvMonHost->topLevelItem(1)->text(2), U("標準の監視条件"));
  // Given no answers, the recorder serves to prove that OK on a valid group asks and warns about
  // nothing.
  BoxAnswerer boxes;
  fm->btnOk->click();
  EXPECT_TRUE(boxes.seen.empty()) << (boxes.seen.empty() ? "" : boxes.seen[0].text.toStdString());
  EXPECT_FALSE(fm->isVisible());
  // The counter was zero until OK, so one saving OK calls NotifyList exactly once.
  EXPECT_EQ(reloads_, 1);

  const std::string dat = (folder_ / "powermon.dat").string();
  // The file is read with the C library first, apart from the classes that wrote it, so an error
  // shared by their writing and reading would still show.
  KvnIni* ini = KvnIni_Create();
  ASSERT_EQ(KvnIni_LoadFromFile(ini, dat.c_str()), 0);
  // The count starts at -1, a value the file cannot plausibly give, so a read that leaves it
  // untouched is not taken for a result.
  int count = -1;
  EXPECT_EQ(KvnIni_GetIntEx(ini, "_$PowerMonCmn", "MonGroupCount", &count), 0);
  EXPECT_EQ(count, 1);
  KvnIni_Free(ini);
  // The key of a new group is chosen while saving, so the test learns it from the common settings
  // and then loads the group by it.
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 1);
  const std::string section = list.Get(0)->Section;
  TKorvPowermonGrp back(folder_.string());
  back.Load(section);
  // The hosts are in a file of their own and are read by this separate call after Load, which
  // supplies the section and with it the file name.
  back.LoadHostList();
  EXPECT_EQ(back.Id, U("サーバ室").toStdString());
  EXPECT_EQ(back.Comment, U("\"引用\",カンマ").toStdString());
  // Type 1 is the fixed time of day; the 7 and 30 typed above come back as hour and minute.
  EXPECT_EQ(back.MonitorIntervalType, 1);
  EXPECT_EQ(back.MonitorFixHour, 7);
  EXPECT_EQ(back.MonitorFixMin, 30);
  EXPECT_TRUE(back.NotifyStart);
  EXPECT_EQ(back.TargetFile, section + ".dat");
  ASSERT_TRUE(back.Hosts);
  ASSERT_EQ(back.Hosts->Count(), 2);
  EXPECT_EQ(back.Hosts->Get(0)->Password, "s3cret");
  EXPECT_EQ(back.Hosts->Get(0)->DiskDrive, "d");
  EXPECT_EQ(back.Hosts->Get(1)->SocketNo, 2);
  // The host list file holds no clear password.
  EXPECT_EQ(ReadFileBytes(folder_ / (section + ".dat")).find("s3cret"), std::string::npos);

  // Reopened: the name stays, the rows come back.
  auto again = Editor({section});
  EXPECT_EQ(again->windowTitle(), U("稼動状況監視 - サーバ室"));
  EXPECT_TRUE(again->edtGrpName->isReadOnly());
  EXPECT_EQ(again->HostRowCount(), 2);
  EXPECT_TRUE(again->optIvalFix->isChecked());
  EXPECT_FALSE(again->edtIvalCycleVal->isEnabled());
}

// The checks stop at the first failure: name, then the values of the chosen interval kind, then
// the presence of hosts. One form serves all cases, so each case sets every field again and
// inherits just the host rows.
TEST_F(PwrGrp, GeneralPageChecksRunInOrder) {
  auto fm = Editor();
  // Index 0 is the unit whose range is 1 - 999, the range named in the expected warning for the
  // value 0.
  fm->cbxIvalCycleUnit->setCurrentIndex(0);
  // A tab counts as no name, but a space as a wrong one. The name "g#:;" is accepted, so that case
  // gets as far as the interval value 0. The junk "x" in the interval that is not chosen raises no
  // warning, as the last three cases show.
  const struct {
    const char* name;
    bool cycle;
    const char* value;
    const char* hour;
    const char* min;
    bool hosts;
    const char* warning;
  } cases[] = {
      {"a,b", true, "5", "0", "0", true, "稼動状況監視グループの名称が不正です。"},
      {"a b", true, "5", "0", "0", true, "稼動状況監視グループの名称が不正です。"},
      {"a&b", true, "5", "0", "0", true, "稼動状況監視グループの名称が不正です。"},
      {"\t", true, "5", "0", "0", true, "名称を指定して下さい"},
      {" ", true, "5", "0", "0", true, "稼動状況監視グループの名称が不正です。"},  // a space is reserved
      {"g#:;", true, "0", "0", "0", true, "監視間隔は 1 - 999 の値を指定してください"},
      {"g", false, "x", "24", "0", true, "特定時刻(時間)は 0 - 23 の値を指定してください"},
      {"g", false, "x", "23", "60", true, "特定時刻(分)は 0 - 59 の値を指定してください"},
      {"g", true, "5", "x", "x", false, "監視対象を指定してください。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fm->edtGrpName->setText(U(c.name));
    (c.cycle ? fm->optIvalCycle : fm->optIvalFix)->click();
    fm->edtIvalCycleVal->setText(c.value);
    fm->edtIvalFix_Hour->setText(c.hour);
    fm->edtIvalFix_Min->setText(c.min);
    // With a host present, a case whose own check did not fire would save and close the form, and
    // the assertions below would notice it.
    if (c.hosts && fm->HostRowCount() == 0) AddHosts(*fm, {Computer("h", "127.0.0.1")});
    if (!c.hosts) {
      // The last case needs an empty list. The deletion's question is answered by a recorder that
      // ends with this block, so it is not counted among the boxes of OK.
      fm->lvMonHost->selectAll();
      BoxAnswerer yes({"btnYes"});
      fm->btnHostDel->click();
    }
    BoxAnswerer boxes;
    fm->btnOk->click();
    // Exactly one box is wanted: a second would mean that the checks went on after a failure.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_TRUE(fm->isVisible());
  }
  // Not one of the refused clicks on OK may have created the data file.
  EXPECT_FALSE(fs::exists(folder_ / "powermon.dat"));
  // Interval chosen, junk fixed time: saved as 0; fixed time leaves junk interval as 60.
  AddHosts(*fm, {Computer("h", "127.0.0.1")});
  fm->optIvalCycle->click();
  fm->edtIvalCycleVal->setText("15");
  fm->edtIvalFix_Hour->setText("x");
  // Storing the page is called directly here, without the checks of OK, to see what becomes of a
  // box that those checks would have skipped.
  fm->StoreGeneralPage();
  EXPECT_EQ(fm->Group().MonitorCycleValue, 15);
  EXPECT_EQ(fm->Group().MonitorFixHour, 0);
  fm->optIvalFix->click();
  fm->edtIvalFix_Hour->setText("3");
  fm->edtIvalCycleVal->setText("zz");
  fm->StoreGeneralPage();
  // The two kinds fall back differently: a junk hour is stored as 0, a junk interval as 60, so the
  // unused interval is still a valid one.
  EXPECT_EQ(fm->Group().MonitorCycleValue, 60);
  EXPECT_EQ(fm->Group().MonitorFixHour, 3);
}

// A value outside the unit's range is replaced by that unit's default, not cut to the limit. With
// unit 1 the limit is 24, so 90 becomes 1 and not 24; with unit 0 a 0 becomes 60; a value equal to
// the limit, 31 with unit 2, stays.
TEST_F(PwrGrp, IntervalUnitRuleNormalisesTheValue) {
  auto fm = Editor();
  const struct {
    const char* value;
    int unit;
    const char* after;
    int max;
  } cases[] = {{"90", 0, "90", 999}, {"90", 1, "1", 24}, {"0", 0, "60", 999}, {"31", 2, "31", 31}, {"ab", 2, "1", 31}};
  for (const auto& c : cases) {
    fm->edtIvalCycleVal->setText(c.value);
    fm->cbxIvalCycleUnit->setCurrentIndex(c.unit);
    // Qt signals no change when the index stays the same, as between the last two cases, which
    // both use unit 2. The handler is therefore called by hand.
    fm->cbxIvalCycleUnitChange();
    EXPECT_EQ(fm->edtIvalCycleVal->text(), c.after) << c.value << " " << c.unit;
    EXPECT_EQ(fm->udIvalCycleVal->maximum(), c.max);
  }
  // Three characters are enough for the largest limit, 999.
  EXPECT_EQ(fm->edtIvalCycleVal->maxLength(), 3);
}

TEST_F(PwrGrp, StatisticsOnlyIsRefusedWhileTheOutputIsOffAndBlocksPageChanges) {
  auto fm = Editor();
  BoxAnswerer boxes;
  fm->chkRecordOnly->setChecked(true);
  // Taking the check mark back changes the box a second time, and that must not raise a second
  // warning.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(U("稼動状況を統計情報として出力する場合、")));
  EXPECT_FALSE(fm->chkRecordOnly->isChecked());
  // The refused choice must not leave the other notification settings turned off.
  EXPECT_TRUE(fm->chkNotifyStart->isEnabled());
}

TEST_F(PwrGrp, HostListSortsDeletesAndKeepsItsLimit) {
  auto fm = Editor();
  // The device gets the name between the two others, so sorting by type and sorting by name give
  // different orders.
  TKorvPowermonHost dev = Computer("b", "1.1.1.1");
  dev.HostType = 1;
  AddHosts(*fm, {Computer("c", "1"), dev, Computer("a", "2")});
  // Reads the name column from top to bottom, which makes an order easy to compare as one string.
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < fm->HostRowCount(); ++i) out << fm->lvMonHost->topLevelItem(i)->text(1);
    return out.join(",");
  };
  EXPECT_EQ(names(), "c,b,a");  // not sorted on add
  // The list starts with column 0 as its sort column, ascending, so a click there turns the
  // direction round. Descending puts computers above devices.
  fm->lvMonHostColumnClick(0);   // first click on the sort column: descending
  EXPECT_FALSE(fm->SortAscending);
  EXPECT_EQ(fm->lvMonHost->topLevelItem(0)->text(0), U("ｺﾝﾋﾟｭｰﾀ"));
  EXPECT_EQ(fm->lvMonHost->topLevelItem(2)->text(0), U("機器"));
  // A click on another column starts ascending again, although the last sort was descending;
  // otherwise the names would come as c,b,a.
  fm->lvMonHostColumnClick(1);
  EXPECT_EQ(names(), "a,b,c");
  // Rows hand their order to the saved group.
  fm->StoreGeneralPage();
  EXPECT_EQ(fm->Group().Hosts->Get(0)->HostName, "a");
  // Three rows deleted after one question; No keeps them.
  fm->lvMonHost->selectAll();
  {
    // The recorder's scope ends before the next one begins, so each deletion is answered by its
    // own button.
    BoxAnswerer no({"btnNo"});
    fm->btnHostDel->click();
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_EQ(no.seen[0].text, U("選択された監視対象情報を削除してよいですか？"));
    EXPECT_EQ(fm->HostRowCount(), 3);
  }
  {
    BoxAnswerer yes({"btnYes"});
    fm->btnHostDel->click();
  }
  EXPECT_EQ(fm->HostRowCount(), 0);
  // The group's copies are untouched by the rows' deletion.
  EXPECT_EQ(fm->Group().Hosts->Count(), 3);
  // These are the copies made when the page was last stored, in the order a, b, c; the rows
  // deleted since then do not reach them until the next store.
  EXPECT_EQ(fm->Group().Hosts->Get(2)->HostName, "c");

  // Import of 6,000 lines gives 5,000 rows, then Add is refused.
  std::string text = "# comment\n";
  for (int i = 0; i < 6000; ++i) text += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ",,,0,1,0,h" + std::to_string(i) + "\n";
  WriteFileBytes(Install() / "hosts.csv", text);
  {
    BoxAnswerer cut;
    fm->btnHostLoadClick(QString::fromStdString((Install() / "hosts.csv").string()));
    ASSERT_EQ(cut.seen.size(), 1u);
    // The comment line is not counted: 6000 host lines less the 5000 that fit give the 1000 in the
    // message.
    EXPECT_TRUE(cut.seen[0].text.contains(U("指定できる監視対象数は、最大 5000 です。1000 件は読み込みませんでした。")))
        << cut.seen[0].text.toStdString();
  }
  EXPECT_EQ(fm->HostRowCount(), 5000);
  EXPECT_EQ(fm->lbHostCount->text(), "5000");
  int edits = 0;
  // The counter goes up whenever the dialog would open, and the call answers as OK.
  fm->EditHost = [&](TKorvPowermonHost&) { return ++edits, true; };
  {
    BoxAnswerer limit;
    fm->btnHostAdd->click();
    ASSERT_EQ(limit.seen.size(), 1u);
    EXPECT_EQ(limit.seen[0].text, U("指定できる監視対象数は、最大 5000 です。\nこれ以上追加できません。"));
    // The limit is tested before the dialog opens, so nobody fills in a host that is then refused.
    EXPECT_EQ(edits, 0);
  }
  // Export: an existing file answered No is left alone; Yes writes it 0600.
  const fs::path out = Install() / "out.csv";
  // The known content shows afterwards whether the export touched the file.
  WriteFileBytes(out, "keep");
  {
    BoxAnswerer no({"btnNo"});
    fm->btnHostSaveClick(QString::fromStdString(out.string()));
    EXPECT_EQ(ReadFileBytes(out), "keep");
  }
  // The file is removed so that the second export finds nothing to ask about and creates it
  // itself, which also lets the permissions be checked on a new file.
  fs::remove(out);
  fm->btnHostSaveClick(QString::fromStdString(out.string()));
  TKorvPowermonHostList back;
  // The export is read in the Exchange form, the one meant for such files, and must give back as
  // many hosts as the list has rows.
  ASSERT_TRUE(back.LoadFromFile(out.string(), TKorvHostForm::Exchange));
  EXPECT_EQ(back.Count(), 5000);
  // Masking with all leaves the nine permission bits, so the comparison demands read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ((fs::status(out).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // An import that cannot be read says so and leaves the rows.
  {
    BoxAnswerer err;
    fm->btnHostLoadClick(QString::fromStdString((Install() / "missing.csv").string()));
    ASSERT_EQ(err.seen.size(), 1u);
    EXPECT_TRUE(err.seen[0].text.startsWith(U("監視対象ファイルを読み込めませんでした。")));
  }
  EXPECT_EQ(fm->HostRowCount(), 5000);
  // The failed import leaves the export button as it was, in keeping with the rows that are still
  // there.
  EXPECT_TRUE(fm->btnHostSave->isEnabled());
}

// An import that reads nothing usable says so and leaves the list; one that
// reads part names what it left out; the saved group holds what the rows
// show, read back by the host list reader.
TEST_F(PwrGrp, AnImportThatReadsNothingUsableKeepsTheList) {
  auto fm = Editor();
  fm->edtGrpName->setText("g");
  AddHosts(*fm, {Computer("keep1", "10.0.0.1"), Computer("keep2", "10.0.0.2")});
  const fs::path dir = Install() / "imports";
  fs::create_directories(dir);
  // The cases share one form and build on each other: four failures must leave the first two hosts
  // in place, so the import that replaces them comes last.
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    const char* box;
    QStringList rows;
  } cases[] = {
      {"a file that cannot be opened", "", "監視対象ファイルを読み込めませんでした。", {"keep1", "keep2"}},
      {"comments only", "# none here\r\n#\r\n", "監視対象ファイルに読み込める監視対象がありません。", {"keep1", "keep2"}},
      {"no line forms a host", "only,two\r\n,,,0,1,0,\r\n", "監視対象ファイルに読み込める監視対象がありません。",
       {"keep1", "keep2"}},
      {"a directory", "<dir>", "監視対象ファイルを読み込めませんでした。", {"keep1", "keep2"}},
      {"two hosts and a bad line", "10.0.1.1,,,0,1,0,new1\r\nbroken\r\n10.0.1.2,,,0,1,0,new2\r\n",
       "監視対象として読めない記述: 2行目", {"new1", "new2"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has a file name of its own, so the one that writes nothing really points at a
    // file that does not exist.
    fs::path file = dir / ("in" + std::to_string(++n) + ".csv");
    // The marker "<dir>" makes a directory under the file's name, which can be found but not read
    // as a host file.
    if (c.file == "<dir>") fs::create_directories(file);
    else if (!c.file.empty()) WriteFileBytes(file, c.file);
    BoxAnswerer boxes;
    fm->btnHostLoadClick(QString::fromStdString(file.string()));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.contains(U(c.box))) << boxes.seen[0].text.toStdString();
    // The message has to name the path as well, so that the user can tell which file was meant.
    EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromStdString(file.string())));
    QStringList rows;
    for (int i = 0; i < fm->HostRowCount(); ++i) rows << fm->lvMonHost->topLevelItem(i)->text(1);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(fm->lbHostCount->text(), QString::number(c.rows.size()));
  }
  // OK after the imports: the host list file holds the rows shown.
  BoxAnswerer none;
  // The line left out was reported at the import; saving must not bring it up again.
  fm->btnOk->click();
  EXPECT_TRUE(none.seen.empty());
  TKorvPowermonGrpList list(folder_.string());
  list.LoadCommonSettings();
  ASSERT_EQ(list.Count(), 1);
  TKorvPowermonGrp back(folder_.string());
  back.Load(list.Get(0)->Section);
  // The result tells whether the file could be read, which a look at the host count alone would
  // not show.
  const TKorvHostListRead read = back.LoadHostList();
  EXPECT_TRUE(read.read);
  ASSERT_EQ(back.Hosts->Count(), 2);
  EXPECT_EQ(back.Hosts->Get(0)->HostName, "new1");
  EXPECT_EQ(back.Hosts->Get(1)->HostName, "new2");
}

// A saved group whose host list file does not read whole is named when the
// editor opens: a file gone or damaged, a record that forms no host.
TEST_F(PwrGrp, AHostFileThatCannotBeReadIsNamedWhenTheEditorOpens) {
  // The group is saved without the form, which gives a sound host file to damage in the cases
  // below.
  TKorvPowermonGrp g(folder_.string());
  g.Id = "g";
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  g.Hosts->Add(std::make_unique<TKorvPowermonHost>(Computer("h1", "127.0.0.1")));
  g.Hosts->Add(std::make_unique<TKorvPowermonHost>(Computer("h2", "127.0.0.2")));
  ASSERT_TRUE(g.Save());
  const std::string section = g.Section;
  const fs::path hosts = folder_ / (section + ".dat");
  const std::string saved = ReadFileBytes(hosts);
  std::string badRecord = saved;
  const size_t at = badRecord.find("TargetInfo1=");
  ASSERT_NE(at, std::string::npos);
  // The replacement covers the line up to its line feed, so the records around it stay as saved.
  // Numbering starts at 0, so TargetInfo1 is the second host and h1 remains as the one row
  // expected.
  badRecord.replace(at, badRecord.find('\n', at) - at, "TargetInfo1=x");
  // A file without a count is treated as unreadable and gives no row, even though it has a good
  // record; a single bad record costs just its own row.
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    const char* box;    // nullptr: no box
    int rows;
  } cases[] = {
      {"the file as saved", saved, nullptr, 2},
      {"the file gone", "", "監視対象ファイルを読み込めませんでした。", 0},
      {"no count", "[_Target]\r\nTargetInfo0=127.0.0.1,,,0,1,0,h1\r\n", "監視対象ファイルを読み込めませんでした。", 0},
      {"a record that forms no host", badRecord, "監視対象として読めない記述: TargetInfo1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first leaves nothing behind for the case without content, which stands for
    // a lost file.
    fs::remove(hosts);
    if (!c.bytes.empty()) WriteFileBytes(hosts, c.bytes);
    // The recorder must exist before the editor, because the message comes up while the editor
    // opens. Editor also expects FormCreate to succeed: a damaged host file does not keep the
    // group from being opened.
    BoxAnswerer boxes;
    auto fm = Editor({section});
    if (!c.box) {
      EXPECT_TRUE(boxes.seen.empty());
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_TRUE(boxes.seen[0].text.contains(U(c.box))) << boxes.seen[0].text.toStdString();
      EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromStdString(hosts.string())));
    }
    EXPECT_EQ(fm->HostRowCount(), c.rows);
  }
}

// The host dialog stores an address whose name does not resolve now, and
// says at OK what that means; in the test's own network with a real name
// server (NSD) that knows one name.
TEST_F(PwrGrp, AnAddressWhoseNameDoesNotResolveNowIsStoredWithAWarning) {
  // The private network has to be entered before the name server starts, so that server and
  // lookups are in the same network and the results do not depend on the machine's own name
  // service.
  ASSERT_TRUE(korv::test::EnterPrivateNetwork());
  korv::test::PrivateNames names(Install() / "names", "web01 IN A 10.0.0.5\n");
  ASSERT_TRUE(names.Running()) << names.Log();
  // web01 is the name the server knows, web02 is asked for and not found, and the numeric address
  // needs no lookup and so gets no warning.
  const struct {
    const char* addr;
    bool warned;
  } cases[] = {{"web01.korvane.test", false}, {"web02.korvane.test", true}, {"192.0.2.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    // The dialog works on a reference and writes to the host at OK, so the host is declared first
    // and is new in each case.
    TKorvPowermonHost h;
    TfmMonHost dlg(nullptr, h);
    dlg.show();
    QApplication::processEvents();
    dlg.edtHostName->setText("web");
    dlg.edtHostAddr->setText(c.addr);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.warned) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U("IPアドレス[%1]の名前を今は解決できません。名前が解決できない間、この監視対象の状態は「名前解決できません」になります。").arg(c.addr));
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
    // The warning informs and does not refuse: the dialog closes and the address is kept as typed,
    // in contrast to the checks in the next test.
    EXPECT_FALSE(dlg.isVisible()) << "stored as typed";
    EXPECT_EQ(h.HostAddr, c.addr);
  }
}

TEST_F(PwrGrp, HostDialogChecksAndStores) {
  TKorvPowermonHost h;
  TfmMonHost dlg(nullptr, h);
  dlg.show();
  QApplication::processEvents();
  EXPECT_FALSE(dlg.optCntTypeCom->isEnabled());  // a computer is on the network
  // The checks run in the order name, address, connection, outlet. The serial case has an empty
  // address and still gets to its port, so the address is demanded for a network connection. The
  // last case has a valid telnet port 23, which leaves the outlet as the first thing to fail.
  const struct {
    int type;
    const char* name;
    const char* addr;
    bool serial;
    int socket;
    const char* port;
    const char* warning;
  } cases[] = {
      {0, " ", "x", false, 0, "", "名称を指定してください。"},
      {0, "n", " ", false, 0, "", "IPアドレスを指定してください。"},
      {1, "n", "a", false, 1, "0", "電源ユニットのtelnet接続用ポート番号は 1 - 65535 の値を指定してください"},
      {1, "n", "", true, 1, "", "シリアル接続のポート番号を指定してください。"},
      {1, "n", "a", false, 0, "23", "コンセント番号を指定してください。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // The type comes before the connection click, because it decides which connection buttons are
    // enabled, and Qt ignores a click on a disabled button.
    dlg.cbxHostType->setCurrentIndex(c.type);
    dlg.edtHostName->setText(c.name);
    dlg.edtHostAddr->setText(c.addr);
    if (c.serial) dlg.optCntTypeCom->click(); else dlg.optCntTypeNet->click();
    // Index 0 in both lists means that nothing is chosen; the serial case relies on it for the
    // port and the last case for the outlet.
    dlg.cbxHostComNo->setCurrentIndex(0);
    dlg.cbxHostSocketNo->setCurrentIndex(c.socket);
    dlg.edtHostPort->setText(c.port);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_TRUE(dlg.isVisible());
  }
  // A device cannot keep a computer-only condition.
  dlg.chkSetMon->setChecked(true);
  dlg.cbxHostType->setCurrentIndex(0);
  dlg.optMonTypeCpu->click();
  EXPECT_TRUE(dlg.edtMonTypeCpu->isEnabled());
  // Changing to a device while CPU usage is chosen must move the choice to the active check, or a
  // device would be stored with a condition it cannot have.
  dlg.cbxHostType->setCurrentIndex(1);
  EXPECT_TRUE(dlg.optMonTypeActive->isChecked());
  EXPECT_FALSE(dlg.optMonTypeCpu->isEnabled());
  dlg.cbxHostType->setCurrentIndex(0);
  dlg.optPCMonTypeDisk->click();
  // One above the upper limit. Name, address and connection are filled in properly, so that the
  // threshold is the first check to fail.
  dlg.edtPCMonTypeDiskVal->setText("101");
  dlg.edtHostName->setText("pc");
  dlg.edtHostAddr->setText("10.0.0.5");
  dlg.optCntTypeNet->click();
  {
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("ディスク使用率は 0 - 100 の値を指定してください"));
  }
  dlg.edtPCMonTypeDiskVal->setText("90");
  dlg.cbxPCMonTypeDiskValRange->setCurrentIndex(1);
  // Drives count from 0 at "a", so index 3 is stored as "d".
  dlg.cbxPCMonTypeDiskDrive->setCurrentIndex(3);
  dlg.chkSetAction->setChecked(true);
  // Index 2 is the start action, for which the MAC address matters; it stays empty until the
  // question has been asked.
  dlg.cbxPCPwrAction->setCurrentIndex(2);
  {
    // A start without MAC address is asked about; No keeps the dialog.
    BoxAnswerer no({"btnNo"});
    dlg.btnOK->click();
    ASSERT_EQ(no.seen.size(), 1u);
    EXPECT_TRUE(dlg.isVisible());
  }
  dlg.edtMacAddr->setText("00:11:22:33:44:55");
  dlg.edtPCPwrCdMsg->setText(QString(129, QChar(0x3042)));  // 258 bytes in CP932
  {
    BoxAnswerer boxes;
    dlg.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    // The length is measured in bytes of CP932 and not in characters: 129 characters would be far
    // below 256, but take two bytes each.
    EXPECT_EQ(boxes.seen[0].text, U("表示メッセージは半角256桁で指定してください。"));
  }
  dlg.edtPCPwrCdMsg->setText(U("停止します"));
  dlg.btnOK->click();
  // OK succeeds once all earlier objections are met, and the host reference now holds the values
  // of this last attempt.
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(h.HostName, "pc");
  EXPECT_EQ(h.MonType, 6);
  EXPECT_EQ(h.DiskVal, 90);
  EXPECT_EQ(h.DiskValRange, 1);
  EXPECT_EQ(h.DiskDrive, "d");
  EXPECT_EQ(h.PwAction, 2);
  EXPECT_EQ(h.MacAddr, "00:11:22:33:44:55");
  // The same function's wording appears in the list's condition column, so dialog values and list
  // text are compared through one known example.
  EXPECT_EQ(HostConditionText(h), U("ディスク使用率90%以上(Dドライブ)"));
}

TEST_F(PwrGrp, AKeyOpenInARealEditorIsRefusedAndBadKeysEnd) {
  // The group has to be on disk first, because the other program opens it by its section key.
  TKorvPowermonGrp g(folder_.string());
  g.Id = "g";
  g.Hosts = std::make_unique<TKorvPowermonHostList>();
  g.Hosts->Add(std::make_unique<TKorvPowermonHost>(Computer("h", "127.0.0.1")));
  ASSERT_TRUE(g.Save());
  const std::string section = g.Section;
  std::vector<std::string> argv{korv::test::BuiltProgram("powergrped").string(), section};
  korv::SpawnOptions opt;
  // The offscreen platform lets the second editor run without a display.
  opt.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  opt.stdoutSpec = korv::StdioSpec::Null();
  opt.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  // The process is stored before it is checked, so the tear-down ends it even when a later
  // assertion leaves the test early.
  procs_.push_back(korv::Process::Spawn(argv, opt, &err));
  ASSERT_TRUE(procs_.back()) << err.Message();
  // A started process does not hold the lock at once. Waiting for the named mutex makes sure the
  // refusal below is caused by the lock and not by chance.
  ASSERT_TRUE(WaitFor([&] { return korv::NamedMutex::Exists(MakePowerMonGroupMutexName(section)); },
                      std::chrono::seconds(30)));
  {
    TfmPwrGrp fm;
    BoxAnswerer boxes;
    // The refusal happens in FormCreate, before a window is shown, and the exit code tells a
    // locked key apart from one that cannot be loaded.
    EXPECT_FALSE(fm.FormCreate({section}));
    EXPECT_EQ(fm.ExitCode(), kPwrGrpEdExitLocked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("現在編集中です"));
  }
  // The refused attempt must not disturb the editor that holds the key.
  EXPECT_TRUE(procs_.back()->IsRunning());
  procs_.back()->Terminate(5000, SIGTERM);
  // The lock has to disappear with its owner, otherwise the group could not be edited again.
  ASSERT_TRUE(WaitFor([&] { return !korv::NamedMutex::Exists(MakePowerMonGroupMutexName(section)); }));
  // Letters, five digits and a path are refused for their form. 9999 has four digits like the
  // accepted 0042 below and is refused all the same.
  for (const char* bad : {"abc", "12345", "9999", "../x"}) {
    SCOPED_TRACE(bad);
    TfmPwrGrp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate({bad}));
    EXPECT_EQ(fm.ExitCode(), kPwrGrpEdExitLoadFailed);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U("稼動状況監視情報の読み取りに失敗しました")));
  }
  // A key that names no section: an empty group whose name is fixed.
  auto fm = Editor({"0042"});
  EXPECT_TRUE(fm->edtGrpName->isReadOnly());
  BoxAnswerer boxes;
  fm->btnOk->click();
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen[0].text, U("名称を指定して下さい"));
}

}  // namespace

namespace {

// These dialogs work on a group object in memory and the tests never save it, so a folder that
// does not exist is good enough.
class DefDlgs : public korv::test::KorvTest {};

TEST_F(DefDlgs, DefaultMonitoringCorrectsShowsChecksAndStores) {
  TKorvPowermonGrp g("/nonexistent");
  // Both values are out of range, 150 for a percentage and 7 for a device's condition type, and
  // are replaced by 20 and 0 when the dialog is shown.
  g.DftPc_CpuVal = 150;
  g.DftAc_MonType = 7;
  {
    TfmDefMom dlg(nullptr, g);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.edtPCMonTypeCPUVal->text(), "20");
    dlg.reject();
  }
  // The show-time corrections stay after Cancel.
  EXPECT_EQ(g.DftPc_CpuVal, 20);
  EXPECT_EQ(g.DftAc_MonType, 0);
  TfmDefMom dlg(nullptr, g);
  dlg.show();
  QApplication::processEvents();
  // Choosing a kind enables its own threshold box and disables those of the others.
  dlg.optPCMonTypeMem->click();
  EXPECT_TRUE(dlg.edtPCMonTypeMemVal->isEnabled());
  EXPECT_FALSE(dlg.edtPCMonTypeCPUVal->isEnabled());
  // Junk in the box that is not chosen is not reported; it ends up as 20 in the group. The 101
  // beside it is what the check must find.
  dlg.edtPCMonTypeCPUVal->setText("ab");
  dlg.edtPCMonTypeMemVal->setText("101");
  {
    BoxAnswerer boxes;
    dlg.Page->setCurrentWidget(dlg.tabAC);
    QApplication::processEvents();
    EXPECT_EQ(dlg.Page->currentWidget(), dlg.tabPC);  // the page change is refused
    dlg.btnOK->click();
    // Both the page change and OK can warn, so the number is left open here and the last box is
    // the one compared.
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen.back().text, U("メモリ使用率は 0 - 100 の値を指定してください"));
  }
  dlg.edtPCMonTypeMemVal->setText("70");
  // Memory usage is stored as 5 with this button and as 4 without the click, so two buttons
  // together decide one type number.
  dlg.optMemTypePhy->click();
  dlg.cbxPCMonTypeMemValRange->setCurrentIndex(1);
  dlg.edtPCAccount->setText("root");
  dlg.edtPCPass->setText("pw");
  // The drive is set although memory is the chosen kind, to show that the fields of the other
  // kinds are stored as well: index 4 becomes "e".
  dlg.cbxPCMonTypeDiskDrive->setCurrentIndex(4);
  // The way of obtaining figures is written at once, whatever comes after.
  DialogDriver driver;
  // The expectation is set up before the click, because the inner dialog runs within it and has to
  // be answered there.
  driver.Expect("fmComInfoWay", [](QWidget* w) {
    auto* d = static_cast<TfmComInfoWay*>(w);
    EXPECT_FALSE(d->optGetComInfoWayWmi->isEnabled());
    d->optGetComInfoWayWmi->setChecked(true);  // stored as shown even while off
    d->btnOK->click();
  });
  dlg.btnComInfoWay->click();
  EXPECT_TRUE(driver.Done());
  // The main dialog is still open at this point, so these values can have come just from the inner
  // dialog's OK. The switch stays off while the chosen way is stored as 1.
  EXPECT_FALSE(g.SetGetComInfoWay);
  EXPECT_EQ(g.GetComInfoWay, 1);
  dlg.btnOK->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(g.DftPc_MonType, 5);
  EXPECT_EQ(g.DftPc_MemVal, 70);
  EXPECT_EQ(g.DftPc_MemValRange, 1);
  EXPECT_EQ(g.DftPc_CpuVal, 20);
  EXPECT_EQ(g.DftPc_DiskDrive, "e");
  EXPECT_EQ(g.DftPc_Account, "root");
  EXPECT_EQ(g.DftPc_Passwrd, "pw");
}

TEST_F(DefDlgs, DefaultPowerControlKeepsOnlyWhatItsChecksWouldAccept) {
  TKorvPowermonGrp g("/nonexistent");
  g.DftPc_PwShutdownCode = 40;
  g.DftPc_PwWaitTime = 99;
  TfmDefPwr dlg(nullptr, g);
  dlg.show();
  QApplication::processEvents();
  // The shutdown code 40 is corrected in the group as soon as the dialog is shown, like the values
  // of the monitoring dialog.
  EXPECT_EQ(g.DftPc_PwShutdownCode, 0);
  EXPECT_EQ(dlg.edtPCPwrWaitTime->text(), "60");
  EXPECT_FALSE(dlg.cbxPCPwrAction->isEnabled());
  // Off: a bad wait time becomes 60 seconds, a refused message is emptied.
  dlg.edtPCPwrWaitTime->setText("99");
  // The unit is changed too, because a refused wait time resets both: 99 of unit 1 becomes 60 of
  // unit 0. Keeping the unit would turn the default into a different length of time.
  dlg.cbxPCPwrWaitTime->setCurrentIndex(1);
  // 200 characters are 400 bytes in CP932, well over the limit of 256.
  dlg.edtPCPwrCdMsg->setText(QString(200, QChar(0x3042)));
  dlg.btnOK->click();
  EXPECT_EQ(g.DftPc_PwWaitTime, 60);
  EXPECT_EQ(g.DftPc_PwWaitTimeUnit, 0);
  EXPECT_EQ(g.DftPc_PwCntdwnMsg, "");
  EXPECT_FALSE(g.DftUsePowerlib);
  // A second dialog on the same group starts from what the first one stored.
  TfmDefPwr on(nullptr, g);
  on.show();
  QApplication::processEvents();
  on.chkUsePower->setChecked(true);
  EXPECT_TRUE(on.cbxPCPwrAction->isEnabled());
  EXPECT_FALSE(on.btnPCPwrCdMsg->isEnabled());
  // The button for choosing a file is of use just for the file kind, so power control alone does
  // not enable it.
  on.optPCPwrCdMsg_File->click();
  EXPECT_TRUE(on.btnPCPwrCdMsg->isEnabled());
  // The same 99 that was silently replaced with power control off is now refused, since the value
  // would be used.
  on.edtPCPwrWaitTime->setText("99");
  {
    BoxAnswerer boxes;
    on.btnOK->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("待機時間は 0 - 60 の値を指定してください"));
  }
  on.edtPCPwrWaitTime->setText("30");
  on.edtPCPwrCdMsg->setText("/tmp/msg.txt");
  on.cbxPCPwrAction->setCurrentIndex(1);
  on.btnOK->click();
  EXPECT_EQ(on.result(), QDialog::Accepted);
  EXPECT_TRUE(g.DftUsePowerlib);
  EXPECT_EQ(g.DftPc_PwWaitTime, 30);
  EXPECT_EQ(g.DftPc_PwAction, 1);
  EXPECT_EQ(g.DftPc_PwCntdwnMsgType, 1);
  EXPECT_EQ(g.DftPc_PwCntdwnMsg, "/tmp/msg.txt");
}

// The checks of the default dialogs in the order they run: only the chosen
// kind's threshold is checked, a failure keeps the dialog open on that box
// and refuses a page change; with power control off nothing is checked.
TEST_F(DefDlgs, DefaultMonitoringChecksOnlyTheChosenKind) {
  const char* cpu = "CPU使用率は 0 - 100 の値を指定してください";
  const char* mem = "メモリ使用率は 0 - 100 の値を指定してください";
  const char* disk = "ディスク使用率は 0 - 100 の値を指定してください";
  // The boxes that are not chosen hold junk on purpose. In the fourth case CPU 100 is accepted
  // although memory holds "x" and disk 999, and the limits 0 and 100 themselves are allowed.
  const struct {
    int kind;  // 0 active state, 1 CPU, 2 memory, 3 disk
    const char *cpu, *mem, *disk;
    const char* warning;  // nullptr: accepted
    const char* focus;
    int stored;  // the chosen kind's threshold when accepted
  } cases[] = {
      {1, "101", "x", "x", cpu, "edtPCMonTypeCPUVal", 0},
      {1, "-1", "50", "50", cpu, "edtPCMonTypeCPUVal", 0},
      {1, "", "50", "50", cpu, "edtPCMonTypeCPUVal", 0},
      {1, "100", "x", "999", nullptr, nullptr, 100},
      {2, "x", "101", "x", mem, "edtPCMonTypeMemVal", 0},
      {2, "999", "0", "x", nullptr, nullptr, 0},
      {3, "x", "x", "101", disk, "edtPCMonTypeDiskVal", 0},
      {3, "x", "x", "abc", disk, "edtPCMonTypeDiskVal", 0},
      {3, "101", "x", "85", nullptr, nullptr, 85},
      {0, "x", "x", "x", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.cpu + " " + c.mem + " " + c.disk);
    TKorvPowermonGrp g("/nonexistent");
    TfmDefMom dlg(nullptr, g);
    dlg.show();
    QApplication::processEvents();
    // The order has to match the kind numbers of the table and the type list further down, since
    // all of them are indexed by the same number.
    QRadioButton* kinds[] = {dlg.optPCMonTypeState, dlg.optPCMonTypeCPU, dlg.optPCMonTypeMem, dlg.optPCMonTypeDisk};
    kinds[c.kind]->click();
    kinds[c.kind]->click();  // a second click keeps the choice
    dlg.edtPCMonTypeCPUVal->setText(c.cpu);
    dlg.edtPCMonTypeMemVal->setText(c.mem);
    dlg.edtPCMonTypeDiskVal->setText(c.disk);
    BoxAnswerer boxes;
    // Leaving the page runs the same check as OK, so a bad value gives one box here and a second
    // one at OK.
    dlg.Page->setCurrentWidget(dlg.tabAC);
    QApplication::processEvents();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(dlg.Page->currentWidget(), dlg.tabPC);
      dlg.btnOK->click();
      ASSERT_EQ(boxes.seen.size(), 2u);
      EXPECT_EQ(boxes.seen[1].text, U(c.warning));
      // The focus goes to the box that has to be corrected, so the user need not search for it.
      EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
      EXPECT_TRUE(dlg.isVisible());
      // The checks are finished before anything is stored, so after a refusal the type still has
      // its starting value 0.
      EXPECT_EQ(g.DftPc_MonType, 0);  // nothing written
      continue;
    }
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(dlg.Page->currentWidget(), dlg.tabAC);
    dlg.btnOK->click();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The stored types are 2 apart: active state 0, CPU 2, memory 4 and disk 6. The odd number 5
    // belongs to the other memory button.
    const int type[] = {0, 2, 4, 6};
    EXPECT_EQ(g.DftPc_MonType, type[c.kind]);
    // The other kinds' boxes fall back to 20 when they hold no 0-100.
    const int values[] = {g.DftPc_CpuVal, g.DftPc_MemVal, g.DftPc_DiskVal};
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(values[k], k + 1 == c.kind ? c.stored : 20) << k;
  }
}

TEST_F(DefDlgs, DefaultPowerControlChecksInOrder) {
  const char* wait = "待機時間は 0 - 60 の値を指定してください";
  const char* length = "表示メッセージは半角256桁で指定してください。";
  const char* reserved = "このファイル名は指定できません";
  // Each character takes two bytes in CP932, so 128 of them fill the 256 bytes exactly and one
  // more is too many.
  const QString wide128(128, QChar(0x3042)), wide129(129, QChar(0x3042));
  // The message is judged by its kind: a text by its length, a file by its name. The spaces around
  // /srv/COM1 do not hide the reserved name, and the last case passes with everything wrong
  // because power control is off.
  const struct {
    bool on;
    const char* waitTime;
    bool file;
    QString message;
    const char* warning;
    const char* focus;
  } cases[] = {
      // The wait time comes first, whatever the message.
      {true, "61", false, QString(300, 'a'), wait, "edtPCPwrWaitTime"},
      {true, "-1", true, "/srv/COM1", wait, "edtPCPwrWaitTime"},
      {true, "x", false, "", wait, "edtPCPwrWaitTime"},
      {true, "60", false, QString(257, 'a'), length, "edtPCPwrCdMsg"},
      {true, "0", false, wide129, length, "edtPCPwrCdMsg"},  // 258 bytes
      {true, "0", false, wide128, nullptr, nullptr},        // 256 bytes
      {true, "5", true, QString(300, 'a'), nullptr, nullptr},  // no length rule for a file
      {true, "5", true, " /srv/COM1 ", reserved, "edtPCPwrCdMsg"},
      {true, "5", false, "/srv/COM1", nullptr, nullptr},  // a text is no path
      {false, "99", true, "/srv/COM1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on ? "on " : "off ") + c.waitTime + " " + c.message.left(20).toStdString());
    TKorvPowermonGrp g("/nonexistent");
    TfmDefPwr dlg(nullptr, g);
    dlg.show();
    QApplication::processEvents();
    dlg.chkUsePower->setChecked(true);  // the kind radios are off with it
    (c.file ? dlg.optPCPwrCdMsg_File : dlg.optPCPwrCdMsg_String)->click();
    // The case's own state is set after the kind was chosen; with power control off the click
    // above would have had no effect.
    dlg.chkUsePower->setChecked(c.on);
    dlg.edtPCPwrWaitTime->setText(c.waitTime);
    dlg.edtPCPwrCdMsg->setText(c.message);
    BoxAnswerer boxes;
    dlg.btnOK->click();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(dlg.focusWidget()->objectName(), c.focus);
      EXPECT_TRUE(dlg.isVisible());
      // The check mark was on in the dialog, so false here shows that a refused OK stores nothing.
      EXPECT_FALSE(g.DftUsePowerlib);
      continue;
    }
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(g.DftUsePowerlib, c.on);
    // The kind of message is stored with power control off as well, as in the last case, where it
    // is 1.
    EXPECT_EQ(g.DftPc_PwCntdwnMsgType, c.file ? 1 : 0);
  }
}

}  // namespace

namespace {

// Prepares the same folder and resets as the first fixture. Its tests open the form step by step
// themselves, so that they can put files in place first and stop at once if FormCreate fails.
class PwrGrpFixture : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    folder_ = Install() / "lib" / "PowerMon";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path folder_;
};

// The data tests' CP932 fixture (written by Python's own codec) shown in
// every page and dialog; its masked passwords are left empty here.
TEST_F(PwrGrpFixture, ACp932FixtureLoadsIntoEveryPageAndDialog) {
  const std::string dir = KORV_POWERMONDAT_FIXTURES;
  std::string dat = ReadFileBytes(fs::path(dir) / "saved.dat");
  for (const char* key : {"DftPc_Passwrd=*", "DftAc_Passwrd=*"}) {
    const size_t at = dat.find(key);
    ASSERT_NE(at, std::string::npos);
    // The key text ends with the star, so its last position is the one to remove: in
    // "DftPc_Passwrd=*", 15 characters long, that is offset 14. What remains is an empty password.
    dat.erase(at + std::string(key).size() - 1, 1);
  }
  // An hour out of range is shown and saved as 0.
  const size_t hour = dat.find("MonitorFixHour=7");
  ASSERT_NE(hour, std::string::npos);
  // The 16 characters of "MonitorFixHour=7" are replaced by 17, which an INI file allows because
  // its lines have no fixed length.
  dat.replace(hour, 16, "MonitorFixHour=30");
  WriteFileBytes(folder_ / "powermon.dat", dat);
  // The host list is put beside the common file under the section's own name, where the editor
  // looks for the hosts of group 1234.
  WriteFileBytes(folder_ / "1234.dat", ReadFileBytes(fs::path(dir) / "1234.dat"));

  auto fm = std::make_unique<TfmPwrGrp>();
  ASSERT_TRUE(fm->FormCreate({"1234"}));
  fm->show();
  fm->FormShow();
  // The Japanese text is compared as Unicode, so this also proves that the CP932 bytes were
  // converted while loading.
  EXPECT_EQ(fm->edtGrpName->text(), U("本社 サーバ群"));
  EXPECT_EQ(fm->edtGrpComment->text(), U("\"重要\""));
  EXPECT_TRUE(fm->optIvalFix->isChecked());
  EXPECT_EQ(fm->edtIvalFix_Hour->text(), "0");
  EXPECT_EQ(fm->edtIvalFix_Min->text(), "5");
  EXPECT_TRUE(fm->chkNotifyStart->isChecked());
  EXPECT_EQ(fm->edtRecordOnly->text(), "ops@example.com");
  ASSERT_EQ(fm->HostRowCount(), 2);
  EXPECT_EQ(fm->lvMonHost->topLevelItem(0)->text(1), "web 1");
  EXPECT_EQ(fm->lvMonHost->topLevelItem(1)->text(0), U("機器"));
  EXPECT_TRUE(fm->Pages().chkSendMail->isChecked());
  // The hour 30 is corrected in the group too, not just in the box, so saving would write 0.
  EXPECT_EQ(fm->Group().MonitorFixHour, 0);

  DialogDriver driver;
  // Each dialog's expectation is set just before the call that opens it. The dialogs are left by
  // reject, so none of them stores its shown values through OK.
  driver.Expect("fmDefMom", [](QWidget* w) {
    auto* d = static_cast<TfmDefMom*>(w);
    EXPECT_EQ(d->edtPCAccount->text(), "administrator");
    EXPECT_TRUE(d->optPCMonTypeMem->isChecked());
    EXPECT_TRUE(d->optMemTypeVir->isChecked());
    EXPECT_EQ(d->edtPCMonTypeMemVal->text(), "80");
    EXPECT_EQ(d->cbxPCMonTypeMemValRange->currentIndex(), 1);
    EXPECT_EQ(d->cbxPCMonTypeDiskDrive->currentText(), "D");
    EXPECT_EQ(d->cbxACMonTypeState->currentIndex(), 1);
    d->reject();
  });
  fm->btnDefMonInfo->click();
  driver.Expect("fmDefPwr", [](QWidget* w) {
    auto* d = static_cast<TfmDefPwr*>(w);
    EXPECT_TRUE(d->chkUsePower->isChecked());
    EXPECT_EQ(d->cbxPCPwrAction->currentIndex(), 1);
    EXPECT_EQ(d->edtPCPwrCdMsg->text(), U("再起動します"));
    d->reject();
  });
  fm->btnDefPower->click();
  driver.Expect("fmMonHost", [](QWidget* w) {
    auto* d = static_cast<TfmMonHost*>(w);
    EXPECT_EQ(d->cbxHostType->currentIndex(), 1);
    EXPECT_TRUE(d->optCntTypeCom->isChecked());
    EXPECT_EQ(d->cbxHostComNo->currentText(), "COM3");
    EXPECT_EQ(d->cbxHostSocketNo->currentIndex(), 2);
    d->reject();
  });
  // The properties call works on the selected row; the second one is the device, whose serial port
  // and outlet are checked in the dialog.
  fm->lvMonHost->topLevelItem(1)->setSelected(true);
  fm->btnHostPropClick();
  // Asked once at the end, this covers all three dialogs: one that never opened would leave its
  // expectation unmet.
  EXPECT_TRUE(driver.Done());
}

// The notification pages' checks as OK meets them, with the power editor's
// wording (full stops).
TEST_F(PwrGrpFixture, NotificationPageChecksInOrder) {
  auto fm = std::make_unique<TfmPwrGrp>();
  ASSERT_TRUE(fm->FormCreate({}));
  fm->show();
  fm->FormShow();
  // The saving OK at the end calls NotifyList, so it is replaced by a call that does nothing.
  fm->NotifyList = [] {};
  fm->edtGrpName->setText("g");
  // One host is needed because the general page is checked first; without it OK would stop there
  // and never reach the notification pages.
  fm->EditHost = [](TKorvPowermonHost& h) {
    h.HostName = "h";
    h.HostAddr = "127.0.0.1";
    return true;
  };
  fm->btnHostAdd->click();
  TKorvNotifyPages& p = fm->Pages();
  // Each step first takes back the previous choice, so just one fault is present at a time. In the
  // second case the wrong ID 0000 is still in its box, but it is not checked once that kind is
  // off.
  const struct {
    std::function<void()> set;
    const char* warning;
  } cases[] = {
      {[&] { p.chkSendNet->setChecked(true); p.edtNetID->setText("0000"); }, "連絡網IDには0001 - 9998の数値を指定して下さい。"},
      {[&] { p.chkSendNet->setChecked(false); p.chkSendMail->setChecked(true); }, "メール宛先を指定して下さい。"},
      {[&] { p.chkSendMail->setChecked(false); p.chkExeCmd->setChecked(true); }, "コマンドを指定して下さい。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    c.set();
    BoxAnswerer boxes;
    fm->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(c.warning));
    EXPECT_TRUE(fm->isVisible());
  }
  // Three refused attempts must not have written the data file, although the general page was in
  // order each time.
  EXPECT_FALSE(fs::exists(folder_ / "powermon.dat"));
  // With the last kind turned off, no notification is chosen. The pages demand none, so OK saves
  // and closes without a box.
  p.chkExeCmd->setChecked(false);
  BoxAnswerer none;
  fm->btnOk->click();
  EXPECT_TRUE(none.seen.empty());
  EXPECT_FALSE(fm->isVisible());
}

}  // namespace
