// The properties dialog on installations made by korvinit: every page
// shown from a hand-written group file and saved back, the page checks as a
// table, the same-name question, and real netmonset processes for the edit
// lock and the reload of the main window.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/hidewnd.h"
#include "korv/netmonset/netmprop.h"
#include "korv/process.h"
#include "korv/registry.h"
#include "korv/sync.h"
#include "korv/test/fixture.h"
#include "korv/test/mtapeers.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

namespace {

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using formstest::DialogDriver;
using korv::test::ReadFileBytes;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }
const fs::path kFixtures = KORV_NETMONSET_FIXTURES;

std::string ReadAll(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) ? ReadFileBytes(p) : std::string();
}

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

class NetMProp : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<korv::test::TempInstallation>(false);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(inst_->Install()));
    dir_ = inst_->Install() / "lib" / "NetMon";
    fs::create_directories(dir_);
    // Not the installation's: a site with the node manager, whose library
    // folder is named, so the O-kind groups edited here are watched.
    SetNodeManagerFolder("/opt/nodemanager");
    // A known key, so the enciphered passwords of the fixtures hold.
    ASSERT_TRUE(korv::test::OwnCipherKey(inst_->SysRoot(),
                                         ReadFileBytes(fs::path(KORV_CLASSLIB_NETMON_DATA) / "strcipher.key")));
  }
  void TearDown() override {
    for (auto* p : {&other_, &window_})
      if (*p) (*p)->Terminate(5000, SIGTERM);
    TKorvRegDat::Reset();
    inst_.reset();
  }
  static void SetNodeManagerFolder(const std::string& folder) {
    ASSERT_TRUE(korv::test::UseNetMonitorPlugin(folder));
  }
  std::unique_ptr<TfmNetMProp> Open(const std::vector<std::string>& args) {
    auto fm = std::make_unique<TfmNetMProp>();
    BoxAnswerer boxes;
    EXPECT_TRUE(fm->FormCreate(args));
    fm->show();
    QApplication::processEvents();
    for (const auto& b : boxes.seen) ADD_FAILURE() << "box at start-up: " << b.text.toStdString();
    return fm;
  }
  // The hand-written group file, with the calendar file it names.
  void PutFixture(const char* fixture, const char* as) {
    korv::test::WriteFileBytes(dir_ / as, ReadFileBytes(kFixtures / fixture));
    const fs::path cal = fs::path(KORV_CLASSLIB_NETMON_DATA) / "CAL0042_o.cal";
    korv::test::WriteFileBytes(dir_ / "CAL0003_p.cal", ReadFileBytes(cal));
    korv::test::WriteFileBytes(dir_ / "CAL0003_o.cal", ReadFileBytes(cal));
  }
  std::string Dat(const char* name) const { return ReadAll(dir_ / name); }
  // Leaving the active page for another: true when the check let it go.
  static bool Leave(TfmNetMProp& fm, QWidget* to) {
    fm.PageControl->setCurrentWidget(to);
    return fm.PageControl->currentWidget() == to;
  }
  std::unique_ptr<korv::test::TempInstallation> inst_;
  std::unique_ptr<korv::Process> other_, window_;
  fs::path dir_;
};

// A hand-written P-kind group shows on every page; saved unchanged, the
// file is the fixture of the saved form: flat keys, Host<n>, ParentNode<n>,
// the CalenderFile/SchesuleFile spellings and the kept service keys, with
// Zone 2 shown as the first of the two zones and stored as 0.
TEST_F(NetMProp, HandWrittenGroupShowsOnEveryPageAndSavesToTheFixture) {
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  auto fm = Open({"/p", "0003"});
  EXPECT_EQ(fm->windowTitle(), U("ﾈｯﾄﾜｰｸ監視 - 本社サーバ"));
  EXPECT_TRUE(fm->edtId->isReadOnly());
  EXPECT_EQ(fm->edtComment->text(), U("基幹系"));
  EXPECT_EQ(fm->cbxZone->count(), 2);
  EXPECT_EQ(fm->cbxZone->currentText(), U("危険域"));
  EXPECT_EQ(fm->edtFilterStr->text(), U("srv web"));
  EXPECT_TRUE(fm->cbxCondition->isEnabled());
  EXPECT_EQ(fm->cbxCondition->currentIndex(), 1);
  EXPECT_TRUE(fm->optCal->isChecked());
  EXPECT_TRUE(fm->btnCalSet->isEnabled());
  EXPECT_TRUE(fm->optNoSch->isChecked());
  EXPECT_FALSE(fm->btnSchSet->isEnabled());
  ASSERT_EQ(fm->lvHosts->topLevelItemCount(), 2);
  EXPECT_EQ(fm->lvHosts->topLevelItem(0)->text(0), "srv01");
  EXPECT_EQ(fm->lvHosts->topLevelItem(1)->text(2), U("本社"));
  EXPECT_EQ(fm->edtParentName->text(), "gw2");
  EXPECT_EQ(fm->edtParentIP->text(), "10.0.0.253");
  EXPECT_TRUE(fm->btnSave->isEnabled());
  EXPECT_TRUE(fm->chkTel->isChecked());
  EXPECT_EQ(fm->edtTelNo->text(), "0311112222+0322223333");
  EXPECT_TRUE(fm->grpTel->isEnabled());
  EXPECT_FALSE(fm->chkBell->isChecked());
  EXPECT_FALSE(fm->edtBellNo->isEnabled());
  EXPECT_TRUE(fm->optBellCode->isChecked());
  EXPECT_TRUE(fm->chkCat->isChecked());
  EXPECT_EQ(fm->edtCatPass->text(), "agentpw");
  EXPECT_EQ(fm->edtCatPass->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(fm->chkNet->isChecked());
  EXPECT_EQ(fm->edtNetID->text(), "0012");
  EXPECT_TRUE(fm->optNetBellFile->isChecked());
  EXPECT_TRUE(fm->btnNetBellMsg->isEnabled());
  EXPECT_TRUE(fm->chkNoNotifyID->isChecked());
  EXPECT_TRUE(fm->chkPLamp->isChecked());
  EXPECT_TRUE(fm->optPLampOn->isChecked());
  EXPECT_TRUE(fm->chkPLampAutoOff->isEnabled());
  EXPECT_EQ(fm->edtPLampIntval->text(), "30");
  EXPECT_EQ(fm->udIntval->value(), 30);
  EXPECT_FALSE(fm->chkPLampRelayAll->isChecked());
  EXPECT_TRUE(fm->chkPLampRelay[1]->isChecked());
  EXPECT_TRUE(fm->chkPLampRelay[15]->isChecked());
  EXPECT_FALSE(fm->chkPLampRelay[0]->isChecked());
  EXPECT_EQ(fm->cbxPLampCom->currentText(), "COM2");
  EXPECT_EQ(fm->cbxPLampChannel->currentText(), U("チャンネル３"));
  EXPECT_TRUE(fm->chkPlRemote->isChecked());
  EXPECT_EQ(fm->edtPlRemoteAddr->text(), "lamp.example");
  EXPECT_TRUE(fm->optPlRemoteTel->isChecked());
  EXPECT_EQ(fm->edtPlRemotePass->text(), "lamppw");
  EXPECT_TRUE(fm->chkFax->isChecked());
  EXPECT_EQ(fm->edtFaxNo->text(), "0355556666");
  EXPECT_TRUE(fm->chkCommand->isChecked());
  EXPECT_EQ(fm->edtCommand->text(), "/usr/bin/logger down");
  EXPECT_FALSE(fm->btnCmdBrw->isEnabled());  // command number ticked
  EXPECT_EQ(fm->PageControl->currentWidget(), fm->tabGeneral);

  BoxAnswerer boxes;
  fm->btnOk->click();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_FALSE(fm->isVisible());
  EXPECT_EQ(Dat("netmon_p.dat"), ReadFileBytes(kFixtures / "netmon_p_saved.dat"));
}

// Without the node manager's library folder (the installation names none)
// an O-kind group is not watched: said when the window opens and again
// when the group is stored; a P-kind group says nothing.
TEST_F(NetMProp, OKindWithoutTheNodeManagerSaysItsGroupsAreNotWatched) {
  SetNodeManagerFolder("");
  const QString notWatched = U("ノードマネージャのライブラリ(NetMonOVW_DLLpath)が設定されていないため、この種別のグループは監視されません");
  {
    auto fm = std::make_unique<TfmNetMProp>();
    BoxAnswerer boxes;
    ASSERT_TRUE(fm->FormCreate({"/op"}));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, notWatched);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    fm->show();
    QApplication::processEvents();
    fm->edtId->setText(U("拠点"));
    fm->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, notWatched);
    EXPECT_FALSE(fm->isVisible());  // stored all the same
  }
  EXPECT_FALSE(Dat("netmon_o.dat").empty());
  auto fm = std::make_unique<TfmNetMProp>();
  BoxAnswerer boxes;
  ASSERT_TRUE(fm->FormCreate({"/p"}));
  EXPECT_TRUE(boxes.seen.empty());
}

// A new O-kind group typed in from nothing, through every page, gives the
// fixture byte for byte; the remote lamp off leaves address and password
// empty (the password as the cipher of the empty text).
// A ping group's hosts are pinged by address, or by name without one: OK
// stores a name that does not resolve now and names it (and only it); in
// the test's own network with a real name server (NSD).
TEST_F(NetMProp, APingGroupsHostWhoseNameDoesNotResolveNowIsNamedAtOK) {
  ASSERT_TRUE(korv::test::EnterPrivateNetwork());
  korv::test::PrivateNames names(inst_->Base() / "names", "web01 IN A 10.0.0.5\n");
  ASSERT_TRUE(names.Running()) << names.Log();
  std::string section;
  {
    TKorvNMonGroup g;
    g.ID = "dns";
    for (const auto& [name, ip] : {std::pair{"web01.korvane.test", ""}, std::pair{"web02.korvane.test", ""},
                                   std::pair{"db", "10.0.0.7"}}) {
      auto h = std::make_unique<TKorvNMonItem>();
      h->HostName = name;
      h->IPAddress = ip;
      g.Add(std::move(h));
    }
    g.Save((dir_ / "netmon_p.dat").string(), false);
    section = g.Section;
  }
  auto fm = Open({"/p", section});
  BoxAnswerer boxes;
  fm->btnOk->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text,
            U("監視ホスト[web02.korvane.test]の名前を今は解決できません。名前が解決できない間、そのホストの状態は「名前解決できません」になります。"));
  EXPECT_FALSE(fm->isVisible()) << "stored as it stands";
}

TEST_F(NetMProp, NewGroupTypedInGivesTheFixture) {
  auto fm = Open({"/op"});
  EXPECT_EQ(fm->windowTitle(), U("ﾈｯﾄﾜｰｸ監視 - 新規"));
  EXPECT_FALSE(fm->edtId->isReadOnly());
  EXPECT_EQ(fm->cbxZone->count(), 6);
  fm->edtId->setText(U("東京拠点"));
  fm->edtComment->setText(U("拠点ルータ"));
  fm->cbxZone->setCurrentIndex(2);
  fm->edtFilterStr->setText(U("rt"));
  EXPECT_FALSE(fm->cbxCondition->isEnabled());
  fm->edtFilterStr->setText(U("rt,web"));
  EXPECT_TRUE(fm->cbxCondition->isEnabled());
  fm->edtFilterStr->setText(U("rt web"));
  EXPECT_TRUE(fm->cbxCondition->isEnabled());
  // Full-width and half-width blanks go from both ends when stored.
  fm->edtFilterStr->setText(U("\u3000 rt \u3000"));
  fm->optSch->setChecked(true);
  auto go = [&](QWidget* page) { ASSERT_TRUE(Leave(*fm, page)); };
  go(fm->tabTelBell);
  fm->chkBell->setChecked(true);
  fm->edtBellNo->setText("09011112222");
  fm->optBellCode->setChecked(true);
  fm->edtBellMsg->setText("123*#");
  EXPECT_FALSE(fm->btnBellMsgBrw->isEnabled());
  go(fm->tabMailAgent);
  fm->chkMail->setChecked(true);
  fm->edtMaiAddr->setText("ops@example.com+noc@example.com");
  go(fm->tabNet);
  go(fm->tabPLamp);
  fm->chkPLamp->setChecked(true);
  fm->optPLampOnOff->setChecked(true);
  EXPECT_FALSE(fm->chkPLampAutoOff->isEnabled());
  fm->chkPLampRelayAll->setChecked(true);
  EXPECT_FALSE(fm->chkPLampRelay[3]->isEnabled());
  fm->cbxPLampChannel->setCurrentIndex(8);
  go(fm->tabOther);
  fm->chkCommand->setChecked(true);
  fm->edtCommand->setText("/usr/local/bin/page me");
  BoxAnswerer boxes;
  fm->btnOk->click();
  EXPECT_TRUE(boxes.seen.empty());
  // The new section is drawn at random among the free ones.
  const std::string section = fm->Group().Section;
  ASSERT_TRUE(IsNMonSectionName(section)) << section;
  std::string expected = ReadFileBytes(kFixtures / "netmon_o_new.dat");
  expected.replace(1, 4, section);
  EXPECT_EQ(Dat("netmon_o.dat"), expected);
}

// The network monitor takes a saved group at the service's start: while the
// service runs (or starts) the save says so; while it is stopped nothing is.
TEST_F(NetMProp, ASaveWhileTheServiceRunsSaysItWaitsForTheStart) {
  struct Case {
    uint32_t state;
    bool told;
  } cases[] = {{KORV_SERVICE_RUNNING, true}, {KORV_SERVICE_START_PENDING, true}, {KORV_SERVICE_STOPPED, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto fm = Open({"/op"});
    fm->QueryService = [&c](KorvServiceStatus* st, uint32_t*) {
      st->dwCurrentState = c.state;
      return 1;
    };
    fm->edtId->setText(U("待ち") + QString::number(n++));
    BoxAnswerer boxes;
    fm->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_NE(boxes.seen[0].text.toStdString().find("ネットワーク監視グループを保存しました。"), std::string::npos);
      EXPECT_NE(boxes.seen[0].text.toStdString().find("再起動"), std::string::npos) << boxes.seen[0].text.toStdString();
    }
  }
}

// Each rule of the page checks: the message, the control that gets the
// focus, the page kept and nothing on disk.
TEST_F(NetMProp, PageChecksRefuseInTheirOrder) {
  struct Case {
    const char* name;
    std::function<QWidget*(TfmNetMProp&)> page;
    std::function<void(TfmNetMProp&)> set;
    const char* message;  // empty: the page may be left
    std::function<QWidget*(TfmNetMProp&)> focus;
  };
  auto tel = [](TfmNetMProp& f) -> QWidget* { return f.tabTelBell; };
  auto mail = [](TfmNetMProp& f) -> QWidget* { return f.tabMailAgent; };
  auto net = [](TfmNetMProp& f) -> QWidget* { return f.tabNet; };
  auto lamp = [](TfmNetMProp& f) -> QWidget* { return f.tabPLamp; };
  auto other = [](TfmNetMProp& f) -> QWidget* { return f.tabOther; };
  auto telOn = [](TfmNetMProp& f, const char* no, const char* msg) {
    f.chkTel->setChecked(true);
    f.edtTelNo->setText(no);
    f.edtTelMsg->setText(msg);
  };
  auto bellCode = [](TfmNetMProp& f, const char* msg) {
    f.chkBell->setChecked(true);
    f.edtBellNo->setText("1");
    f.optBellCode->setChecked(true);
    f.edtBellMsg->setText(msg);
  };
  auto netId = [](TfmNetMProp& f, const char* id) {
    f.chkNet->setChecked(true);
    f.edtNetID->setText(id);
  };
  const Case cases[] = {
      {"three numbers", tel, [&](auto& f) { telOn(f, "1+2+3", ""); }, "", nullptr},
      {"trailing plus", tel, [&](auto& f) { telOn(f, "1+2+", ""); }, "", nullptr},
      {"no number", tel, [&](auto& f) { telOn(f, " ", ""); }, "電話番号を指定して下さい",
       [](auto& f) { return f.edtTelNo; }},
      {"four numbers", tel, [&](auto& f) { telOn(f, "1+2+3+4", ""); }, "電話番号が不正です",
       [](auto& f) { return f.edtTelNo; }},
      {"leading plus", tel, [&](auto& f) { telOn(f, "+1", ""); }, "電話番号が不正です",
       [](auto& f) { return f.edtTelNo; }},
      {"four messages", tel, [&](auto& f) { telOn(f, "1", "a+b+c+d"); }, "指定できるファイルは 3つまでです",
       [](auto& f) { return f.edtTelMsg; }},
      {"telephone before SMS", tel,
       [&](auto& f) {
         telOn(f, "", "");
         bellCode(f, "x");
       },
       "電話番号を指定して下さい", [](auto& f) { return f.edtTelNo; }},
      {"SMS code digits", tel, [&](auto& f) { bellCode(f, "0*#9"); }, "", nullptr},
      {"SMS code empty", tel, [&](auto& f) { bellCode(f, ""); }, "", nullptr},
      {"SMS code letter", tel, [&](auto& f) { bellCode(f, "12a"); }, "SMSメッセージが不正です",
       [](auto& f) { return f.edtBellMsg; }},
      {"no SMS number", tel,
       [](auto& f) {
         f.chkBell->setChecked(true);
         f.edtBellNo->setText("");
       },
       "SMS番号を指定して下さい", [](auto& f) { return f.edtBellNo; }},
      {"no mail address", mail, [](auto& f) { f.chkMail->setChecked(true); }, "メール宛先を指定して下さい",
       [](auto& f) { return f.edtMaiAddr; }},
      {"mail address blank part", mail,
       [](auto& f) {
         f.chkMail->setChecked(true);
         f.edtMaiAddr->setText("a@b+ +c@d");
       },
       "メール宛先が不正です", [](auto& f) { return f.edtMaiAddr; }},
      {"agent line number only", mail,
       [](auto& f) {
         f.chkCat->setChecked(true);
         f.edtCatNo->setText("3");
       },
       "", nullptr},
      {"agent neither", mail, [](auto& f) { f.chkCat->setChecked(true); },
       "ネットワークアドレスまたは回線番号を指定して下さい", [](auto& f) { return f.edtCatAddr; }},
      {"agent four lines", mail,
       [](auto& f) {
         f.chkCat->setChecked(true);
         f.edtCatNo->setText("1+2+3+4");
       },
       "ｴｰｼﾞｪﾝﾄの回線番号が不正です", [](auto& f) { return f.edtCatNo; }},
      {"net 0001", net, [&](auto& f) { netId(f, "0001"); }, "", nullptr},
      {"net 9998", net, [&](auto& f) { netId(f, "9998"); }, "", nullptr},
      {"net 0000", net, [&](auto& f) { netId(f, "0000"); }, "連絡網IDには0001 - 9998の数値を指定して下さい",
       [](auto& f) { return f.edtNetID; }},
      {"net 9999", net, [&](auto& f) { netId(f, "9999"); }, "連絡網IDには0001 - 9998の数値を指定して下さい",
       [](auto& f) { return f.edtNetID; }},
      {"net three digits", net, [&](auto& f) { netId(f, "123"); }, "連絡網IDには0001 - 9998の数値を指定して下さい",
       [](auto& f) { return f.edtNetID; }},
      {"net letter", net, [&](auto& f) { netId(f, "12a4"); }, "連絡網IDには0001 - 9998の数値を指定して下さい",
       [](auto& f) { return f.edtNetID; }},
      {"net SMS code letter", net,
       [&](auto& f) {
         netId(f, "0002");
         f.optNetBellCode->setChecked(true);
         f.edtNetBellMsg->setText("x");
       },
       "SMSメッセージが不正です", [](auto& f) { return f.edtNetBellMsg; }},
      {"net four agent files", net,
       [&](auto& f) {
         netId(f, "0002");
         f.edtNetCatchFile->setText("a+b+c+d");
       },
       "指定できるファイルは 3つまでです", [](auto& f) { return f.edtNetCatchFile; }},
      {"lamp remote without place", lamp,
       [](auto& f) {
         f.chkPLamp->setChecked(true);
         f.chkPlRemote->setChecked(true);
       },
       "場所を指定して下さい", [](auto& f) { return f.edtPlRemoteAddr; }},
      {"lamp no relay", lamp,
       [](auto& f) {
         f.chkPLamp->setChecked(true);
         f.chkPLampRelayAll->setChecked(false);
       },
       "リレー番号を指定して下さい", [](auto& f) { return f.chkPLampRelayAll; }},
      {"lamp interval 301 while switching off", lamp,
       [](auto& f) {
         f.chkPLamp->setChecked(true);
         f.optPLampOff->setChecked(true);
         f.edtPLampIntval->setText("301");
       },
       // The edit is disabled for this action, so it cannot take the focus.
       "自動消灯時間は1 - 300秒で指定してください", nullptr},
      {"lamp interval 0", lamp,
       [](auto& f) {
         f.chkPLamp->setChecked(true);
         f.edtPLampIntval->setText("0");
       },
       "自動消灯時間は1 - 300秒で指定してください", [](auto& f) { return f.edtPLampIntval; }},
      {"fax blank parts", other,
       [](auto& f) {
         f.chkFax->setChecked(true);
         f.edtFaxNo->setText("1++2");
       },
       "", nullptr},
      {"fax none", other, [](auto& f) { f.chkFax->setChecked(true); }, "FAX番号を指定して下さい",
       [](auto& f) { return f.edtFaxNo; }},
      {"fax four", other,
       [](auto& f) {
         f.chkFax->setChecked(true);
         f.edtFaxNo->setText("1+2+3+4");
       },
       "FAX番号が不正です", [](auto& f) { return f.edtFaxNo; }},
      {"command none", other, [](auto& f) { f.chkCommand->setChecked(true); }, "コマンドを指定して下さい",
       [](auto& f) { return f.edtCommand; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fm = Open({"/op"});
    fm->edtId->setText("g");
    QWidget* page = c.page(*fm);
    ASSERT_TRUE(Leave(*fm, page));
    c.set(*fm);
    {
      BoxAnswerer boxes;
      const bool left = Leave(*fm, fm->tabGeneral);
      if (*c.message == 0) {
        EXPECT_TRUE(left);
        EXPECT_TRUE(boxes.seen.empty());
        continue;
      }
      EXPECT_FALSE(left);
      EXPECT_EQ(fm->PageControl->currentWidget(), page);
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.message));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
      if (c.focus) {
        EXPECT_EQ(fm->focusWidget(), c.focus(*fm));
      }
    }
    // OK checks the same page and saves nothing.
    BoxAnswerer again;
    fm->btnOk->click();
    ASSERT_EQ(again.seen.size(), 1u);
    EXPECT_EQ(again.seen[0].text, U(c.message));
    EXPECT_TRUE(fm->isVisible());
    EXPECT_FALSE(fs::exists(dir_ / "netmon_o.dat"));
  }
}

// "一覧保存": the folder chosen in the folder dialog, the aliases of the
// installation's alias list applied, the file the fixture (CP932, CR LF),
// and the configured viewer started with the path as its one argument.
TEST_F(NetMProp, ListExportWithAliasesOpensTheViewer) {
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  korv::test::WriteFileBytes(inst_->Install() / "lib" / "alias.txt",
                             korv::codec::TextToCp932("# aliases\r\nGW1,本社ゲートウェイ\r\nsrv01,サーバ一号\r\n"));
  const fs::path viewer = inst_->Install() / "viewer";
  fs::copy_file(korv::test::BuiltProgram("korvmon_argvrecorder"), viewer);
  {
    std::unique_ptr<korv::reg::Key> k;
    const std::string root(korv::reg::kProductRoot);
    ASSERT_EQ(korv::reg::Key::Create(root + "\\Setting\\CustomFile\\AliasList", k), korv::reg::Status::Ok);
    k->SetString("CustomFileName", "lib\\alias.txt");
  }
  ASSERT_TRUE(korv::test::UseTextViewer(viewer));
  auto fm = Open({"/p", "0003"});
  const fs::path out = inst_->Base() / "out dir";
  fs::create_directories(out);
  DialogDriver driver;
  driver.Expect("fmFolder", [out](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    d->setDirectory(QString::fromStdString(out.string()));
    QTimer::singleShot(100, d, [d] { QMetaObject::invokeMethod(d, "accept"); });
  });
  BoxAnswerer boxes({"btnYes"});
  fm->btnSave->click();
  ASSERT_TRUE(driver.Done());
  const fs::path file = out / "本社サーバ.txt";
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("%1に保存します。\n保存終了時ファイルを開きますか").arg(QString::fromStdString(file.string())));
  EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  EXPECT_EQ(ReadAll(file), ReadFileBytes(kFixtures / "export_aliases.txt"));
  const fs::path record = viewer.string() + ".rec";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
  EXPECT_EQ(ReadFileBytes(record), "ARG[" + viewer.string() + "]\nARG[" + file.string() + "]\nIN\nEND\n");
  // The export changes nothing of the group file.
  EXPECT_EQ(Dat("netmon_p.dat"), ReadFileBytes(kFixtures / "netmon_p_hand.dat"));
}

// The calendar and schedule buttons: the group's own calendar file is read,
// the schedule comes from the folder's common one while the group has none
// of its own; the save writes both as the group's own files and names them.
TEST_F(NetMProp, CalendarAndScheduleBecomeTheGroupsOwnFiles) {
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  TKorvMonSchedule common;
  common.Set(5, korv::DayType::WorkingDay, true);
  common.SaveToFile((dir_ / "schnet.000").string());
  auto fm = Open({"/p", "0003"});
  fm->optSch->setChecked(true);
  EXPECT_TRUE(fm->btnSchSet->isEnabled());
  DialogDriver driver;
  driver.Expect("fmCalMain", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  driver.Expect("fmMonSchDlg", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  fm->btnCalSet->click();
  fm->btnSchSet->click();
  ASSERT_TRUE(driver.Done());
  ASSERT_TRUE(fm->Group().Calender);
  ASSERT_TRUE(fm->Group().Schedule);
  EXPECT_TRUE(fm->Group().Schedule->Get(5, korv::DayType::WorkingDay));
  fm->btnOk->click();
  TKorvNMonGroup g;
  g.Section = "0003";
  g.Load((dir_ / "netmon_p.dat").string());
  EXPECT_EQ(g.ScheduleType, 1);
  EXPECT_EQ(g.CalenderFile, "CAL0003_p.cal");
  EXPECT_EQ(g.SchesuleFile, "SCH0003_p.sch");
  EXPECT_EQ(ReadAll(dir_ / "SCH0003_p.sch"), ReadAll(dir_ / "schnet.000"));
  EXPECT_EQ(ReadAll(dir_ / "CAL0003_p.cal"), ReadFileBytes(fs::path(KORV_CLASSLIB_NETMON_DATA) / "CAL0042_o.cal"));
}

// A new group's name, and the list export's name: blank, reserved
// characters, a trailing blank.
TEST_F(NetMProp, NamesAreCheckedBeforeSaveAndExport) {
  auto fm = Open({"/op"});
  ASSERT_TRUE(Leave(*fm, fm->tabOther));
  for (const auto& [name, message] : std::vector<std::pair<const char*, const char*>>{
           {"  ", "名称を指定して下さい"}, {"a/b", "名称が不正です"}, {"a?", "名称が不正です"}}) {
    fm->edtId->setText(name);
    BoxAnswerer boxes;
    fm->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U(message));
    EXPECT_EQ(fm->PageControl->currentWidget(), fm->tabGeneral);
    EXPECT_EQ(fm->focusWidget(), fm->edtId);
  }
  EXPECT_FALSE(fs::exists(dir_ / "netmon_o.dat"));
  // The export tests the untrimmed name: a trailing blank is refused.
  fm->edtId->setText("srv ");
  BoxAnswerer boxes;
  fm->btnSaveClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("名称が不正です"));
}

// A new group named like a stored one: No keeps the dialog and the file;
// Yes replaces that group's section. The question looks in the run's own
// file, even when the registry's NetMonType names the other one.
TEST_F(NetMProp, SameNameAsksBeforeReplacing) {
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  const std::string before = Dat("netmon_p.dat");
  auto fm = Open({"/p"});
  fm->edtId->setText(U("本社サーバ"));
  {
    BoxAnswerer boxes({"btnNo"});
    fm->btnOk->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("同一名称のグループが存在します。\n上書きしますか?"));
    EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  }
  EXPECT_TRUE(fm->isVisible());
  EXPECT_EQ(Dat("netmon_p.dat"), before);
  {
    BoxAnswerer boxes({"btnYes"});
    fm->btnOk->click();
    EXPECT_EQ(boxes.seen.size(), 1u);
  }
  EXPECT_FALSE(fm->isVisible());
  EXPECT_EQ(fm->Group().Section, "0003");
  TKorvNMonGroupList list(dir_.string());
  list.NetMonType = 1;
  list.LoadViews();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1)->Section, "0003");
  TKorvNMonGroup g;
  g.Section = "0003";
  g.Load((dir_ / "netmon_p.dat").string());
  EXPECT_EQ(g.Count(), 0);
  EXPECT_EQ(g.Comment, "");
}

// "/oa" shows no zone and keeps the stored one; "/p" stores the position of
// its choice among the six.
TEST_F(NetMProp, ZoneByMode) {
  PutFixture("netmon_p_hand.dat", "netmon_o.dat");
  {
    auto fm = Open({"/oa", "0003"});
    EXPECT_FALSE(fm->cbxZone->isEnabled());
    EXPECT_EQ(fm->cbxZone->currentIndex(), -1);
    fm->btnOk->click();
  }
  TKorvNMonGroup g;
  g.Section = "0003";
  g.Load((dir_ / "netmon_o.dat").string());
  EXPECT_EQ(g.Zone, 2);
  {
    auto fm = Open({"/op", "0003"});
    EXPECT_EQ(fm->cbxZone->currentText(), U("警戒域"));
  }
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  auto fm = Open({"/p", "0003"});
  fm->cbxZone->setCurrentIndex(1);
  fm->btnOk->click();
  TKorvNMonGroup p;
  p.Section = "0003";
  p.Load((dir_ / "netmon_p.dat").string());
  EXPECT_EQ(p.Zone, 4);
}

// Arguments: none, an unknown mode, a section that is no section name; more
// than two read as a new "/op" group.
TEST_F(NetMProp, ArgumentsAreChecked) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"/OP"}, {"/x"}, {"/op", "../0001"}, {"/op", "9999"}, {"/p", "12"}}) {
    TfmNetMProp fm;
    BoxAnswerer boxes;
    EXPECT_FALSE(fm.FormCreate(args));
    EXPECT_EQ(fm.ExitCode(), kNetMonSetExitBadArgs);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("パラメータが不正です"));
  }
  TfmNetMProp fm;
  ASSERT_TRUE(fm.FormCreate({"/p", "0001", "x"}));
  EXPECT_TRUE(fm.RunState().IsOKind);
  EXPECT_TRUE(fm.RunState().OvwOnly);
  EXPECT_TRUE(fm.Group().Section.empty());
}

// Without an installation the run ends at once, with the reason shown.
TEST(NetMPropStart, NoInstallationEndsTheRunWithItsMessage) {
  korv::test::TempInstallation bare(false);
  TKorvRegDat::Reset();
  TfmNetMProp fm;
  BoxAnswerer boxes;
  EXPECT_FALSE(fm.FormCreate({"/op"}));
  EXPECT_EQ(fm.ExitCode(), kNetMonSetExitFailed);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(boxes.seen[0].text.isEmpty());
  TKorvRegDat::Reset();
}

// A real netmonset holds a section; a second run on it is refused, the
// running one comes forward on wParam 0; after a save the running main
// window gets exactly one reload, after a cancel none.
TEST_F(NetMProp, SecondRunIsRefusedAndTheMainWindowReloads) {
  PutFixture("netmon_p_hand.dat", "netmon_p.dat");
  other_ = Start("netmonset", {"/p", "0003"});
  ASSERT_TRUE(WaitFor([] { return TKorvCliIpc::FindReceiver("KorvaneNMonMutex_P_0003"); }, std::chrono::seconds(30)));
  EXPECT_EQ(TKorvCliIpc::Send("KorvaneNMonMutex_P_0003", KORV_IPC_TO_FRONT, 0), 1);
  {
    TfmNetMProp second;
    BoxAnswerer boxes;
    EXPECT_FALSE(second.FormCreate({"/p", "0003"}));
    EXPECT_EQ(second.ExitCode(), kNetMonSetExitLocked);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("0003 は他で編集中です"));
  }
  // The same section of the other kind is another lock.
  PutFixture("netmon_p_hand.dat", "netmon_o.dat");
  {
    TfmNetMProp okind;
    ASSERT_TRUE(okind.FormCreate({"/oa", "0003"}));
  }
  EXPECT_TRUE(other_->IsRunning());
  other_->Terminate(5000, SIGTERM);
  other_.reset();

  // The real main window: it logs each message 1124 and each reload.
  window_ = Start("mainwin", {});
  auto log = [this] { return korv::codec::TextFromCp932(ReadAll(inst_->Install() / "log" / "mainwindbg.log")); };
  ASSERT_TRUE(WaitFor([&] { return log().find("running") != std::string::npos; }, std::chrono::seconds(30))) << log();
  {
    auto fm = Open({"/p", "0003"});
    fm->btnCancel->click();
  }
  auto fm = Open({"/p", "0003"});
  fm->edtComment->setText("changed");
  fm->btnOk->click();
  ASSERT_TRUE(WaitFor([&] { return log().find("reload: groups") != std::string::npos; })) << log();
  const std::string m = log();
  size_t n = 0;
  for (size_t at = m.find("message 1124 "); at != std::string::npos; at = m.find("message 1124 ", at + 1)) ++n;
  EXPECT_EQ(n, 1u) << m;
  EXPECT_NE(m.find("message 1124 wParam=1 lParam=0"), std::string::npos) << m;
}

}  // namespace
