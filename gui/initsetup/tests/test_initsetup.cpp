// The initial setting window on installations korvinit made: the page mode
// from the stored kinds, the kinds written at start and at 完了, the mail
// page check, the mail server entry and the administrator's address saved
// in CP932, the command line and the exit codes.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QtTest/QTest>

#include "envdata/mailsrv.h"
#include "initsetup_test_support.h"
#include "korv/install.h"
#include "korv/profile.h"
#include "korvstore.h"
#include "korvuser.h"
#include "korvuserops.h"

namespace {

using formstest::BoxAnswerer;
using formstest::ReadIni;
using initsetuptest::Dword;
using initsetuptest::InitSetUpTest;
using initsetuptest::SettingKey;
using initsetuptest::Soon;
namespace fs = std::filesystem;

// One registry value as a case wants it before the window starts: absent, a DWORD, or text. The
// defaults describe an absent value, so {Stored::Missing} needs no number.
struct Stored {
  enum Kind { Missing, Dw, Text } kind = Missing;
  uint32_t value = 0;
};

// Puts one kind under the Setting key into the state a case asks for. The delete comes first so
// that Missing really leaves nothing from the case before, and so that a DWORD never lingers under
// a value meant to be text. Its result is ignored because the value may not exist yet.
void Store(const char* name, Stored s) {
  auto k = SettingKey();
  (void)k->DeleteValue(name);
  if (s.kind == Stored::Dw) k->SetDword(name, s.value);
  // The number goes in as decimal digits: {Text, 2} stores the string "2", the right number in the
  // wrong registry type.
  if (s.kind == Stored::Text) k->SetString(name, std::to_string(s.value));
}

// The page mode adds 1 for a relay kind of 2 and 2 for a converter kind of 2, so both give 3 and
// neither gives 0. A kind that is missing, stored as text or outside 1 and 2 counts as 1, and the
// registry holds that 1 afterwards: converter 7 reads back as 1.
TEST_F(InitSetUpTest, PageModeFollowsTheStoredKindsAndNormalisesThem) {
  struct Case {
    const char* what;
    Stored relay, conv;
    int mode;
    // What the registry must hold once the form is created and set up; the converter kind is
    // checked even where the case is about the relay.
    long relayAfter, convAfter;
  } cases[] = {
      {"both Patlite", {Stored::Dw, 2}, {Stored::Dw, 2}, 3, 2, 2},
      {"relay missing, converter 7", {Stored::Missing}, {Stored::Dw, 7}, 0, 1, 1},
      {"relay as text", {Stored::Text, 2}, {Stored::Dw, 1}, 0, 1, 1},
      {"relay only", {Stored::Dw, 2}, {Stored::Missing}, 1, 2, 1},
      {"converter only", {Stored::Dw, 1}, {Stored::Dw, 2}, 2, 1, 2},
      {"relay 0", {Stored::Dw, 0}, {Stored::Dw, 1}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store("RelayCorp", c.relay);
    Store("ConverterCorp", c.conv);
    // The form is built anew for each case, after Store, because the kinds are taken from the
    // registry while it starts.
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    EXPECT_EQ(form.PageMode(), c.mode);
    EXPECT_EQ(Dword("RelayCorp"), c.relayAfter);
    EXPECT_EQ(Dword("ConverterCorp"), c.convAfter);
    // In mode 0 there is no kind to choose, so the mail page comes first and has no page to go
    // back to. In the other modes the kind page comes first and Back on the mail page is live.
    const bool rcFirst = c.mode != 0;
    // The form is never shown in this test, so isVisible() would be false for every widget.
    // isVisibleTo() tells whether a widget would appear if the given ancestor were shown.
    EXPECT_EQ(form.pnlRCSetup->isVisibleTo(&form), rcFirst);
    EXPECT_EQ(form.pnlMailSetUp->isVisibleTo(&form), !rcFirst);
    EXPECT_EQ(form.btnMailBack->isEnabled(), rcFirst);
    // These three buttons stay disabled in all six cases, whichever page comes first.
    EXPECT_FALSE(form.btnMailNext->isEnabled());
    EXPECT_FALSE(form.btmRCBack->isEnabled());
    EXPECT_FALSE(form.btnRCComplete->isEnabled());
    // Mode read back as two flags: 1 is the relay alone, 2 the converter alone, 3 both.
    const bool relay = c.mode == 1 || c.mode == 3, conv = c.mode == 2 || c.mode == 3;
    // Visibility is asked relative to the panel, not the form, because the panel itself is hidden
    // in mode 0 and would hide the answer for its children.
    EXPECT_EQ(form.optgrRelay->isVisibleTo(form.pnlRCSetup), relay);
    EXPECT_EQ(form.optgrConverter->isVisibleTo(form.pnlRCSetup), conv);
    // One of three notices goes with the kind page, picked by the mode; in mode 0 none of them is
    // on.
    EXPECT_EQ(form.mnRelay->isVisibleTo(form.pnlRCSetup), c.mode == 1);
    EXPECT_EQ(form.mnConv->isVisibleTo(form.pnlRCSetup), c.mode == 2);
    EXPECT_EQ(form.mnRelayConv->isVisibleTo(form.pnlRCSetup), c.mode == 3);
    if (relay) {
      EXPECT_EQ(form.optgrRelay->y(), 200);
      // Items count from 0 and kinds from 1, so a stored kind of 2 must have Item(1) checked.
      EXPECT_TRUE(form.optgrRelay->Item(static_cast<int>(c.relayAfter) - 1)->isChecked());
    }
    if (conv) {
      // The converter group takes the top place at 200 when it stands alone and moves down to 292
      // when the relay group is above it.
      EXPECT_EQ(form.optgrConverter->y(), c.mode == 3 ? 292 : 200);
      EXPECT_TRUE(form.optgrConverter->Item(static_cast<int>(c.convAfter) - 1)->isChecked());
    }
    if (c.mode == 3) {
      EXPECT_EQ(form.optgrRelay->Item(1)->text(), QStringLiteral("パトライト社製"));
    }
  }
}

// Checks the type as well as the number, through an export of the key: a value left as text would
// be written as a quoted string, not as dword:.
TEST_F(InitSetUpTest, NormalisedValuesExportAsRegedit4Dwords) {
  Store("RelayCorp", {Stored::Text, 2});
  Store("ConverterCorp", {Stored::Dw, 7});
  {
    // FormCreate alone must normalise the kinds, as FormShow is not called. The block destroys the
    // form before the key is exported.
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
  }
  const fs::path reg = Install() / "setting.reg";
  ASSERT_EQ(korv::reg::ExportReg(initsetuptest::kSetting, reg.string()), korv::reg::Status::Ok);
  const std::string bytes = korv::test::ReadFileBytes(reg);
  // rfind with position 0 can match only at the very start, so this asks whether the file begins
  // with the header line.
  EXPECT_EQ(bytes.rfind("REGEDIT4\r\n", 0), 0u);
  // The text "2" turns into 1, not into the DWORD 2: a value of the wrong type is replaced, not
  // converted.
  EXPECT_NE(bytes.find("\"RelayCorp\"=dword:00000001\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"ConverterCorp\"=dword:00000001\r\n"), std::string::npos) << bytes;
}

// Cancels once on the kind page and once on the mail page. The converter kind of 2 gives mode 2,
// so the kind page opens first in both rounds.
TEST_F(InitSetUpTest, CancelEndsWithZeroAndSavesNoMail) {
  Store("RelayCorp", {Stored::Dw, 5});
  Store("ConverterCorp", {Stored::Dw, 2});
  // Whole files are compared byte for byte, so even a rewrite with the same settings in another
  // layout would fail.
  const std::string before = korv::test::ReadFileBytes(NetworkDat());
  const std::string libBefore = korv::test::ReadFileBytes(UserLib());
  for (bool fromMailPage : {false, true}) {
    SCOPED_TRACE(fromMailPage);
    // RunInitSetUp returns only when the window has ended, so the clicks are handed to Soon
    // beforehand and look for the form while it runs.
    Soon([fromMailPage] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<TfmInitSetUp*>(w);
        // Other top-level widgets may exist at that moment; only a visible setup window is acted
        // on.
        if (f == nullptr || !f->isVisible()) continue;
        if (!fromMailPage) {
          // Picks kind 1 where 2 is stored, so that the check after the run can tell a dropped
          // choice from an unchanged one.
          f->optgrConverter->Item(0)->setChecked(true);
          QTest::mouseClick(f->btnRCCancel, Qt::LeftButton);
          return;
        }
        QTest::mouseClick(f->btnRCNext, Qt::LeftButton);
        // All three fields are filled, so a save by mistake would have everything it needs and
        // would change the file.
        f->edtSenderName->setText("a");
        f->edtMailAddr->setText("a@example.test");
        f->edtSMTPServer->setText("smtp.example.test");
        QTest::mouseClick(f->btnMailCancel, Qt::LeftButton);
      }
    });
    EXPECT_EQ(RunInitSetUp({}), 0);
    // The stored 5 became 1 at start, and cancelling does not bring it back. The second round
    // already starts from 1.
    EXPECT_EQ(Dword("RelayCorp"), 1);
    EXPECT_EQ(Dword("ConverterCorp"), 2);  // a cancelled choice is not written
    EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()), before);
    EXPECT_EQ(korv::test::ReadFileBytes(UserLib()), libBefore);
  }
}

// The full way through both pages by mouse and keyboard: kinds, mail server and administrator's
// address are all checked in the stores afterwards, not in the form.
TEST_F(InitSetUpTest, CompleteWritesTheChoiceAndANewVerifyingEntryInCp932) {
  Store("RelayCorp", {Stored::Dw, 2});
  Store("ConverterCorp", {Stored::Dw, 2});
  Soon([] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* f = qobject_cast<TfmInitSetUp*>(w);
      if (f == nullptr || !f->isVisible()) continue;
      // Changes the relay from the stored 2 to 1; the converter is left at 2. The two checks after
      // the run tell a changed kind from one written back as it was.
      QTest::mouseClick(f->optgrRelay->Item(0), Qt::LeftButton);
      QTest::mouseClick(f->btnRCNext, Qt::LeftButton);
      QTest::mouseClick(f->btnMailBack, Qt::LeftButton);  // back and forth changes nothing
      QTest::mouseClick(f->btnRCNext, Qt::LeftButton);
      f->edtSenderName->setText(QStringLiteral("監視センター"));
      // Over what the page opened with, as a person selects and types.
      for (QLineEdit* e : {f->edtMailAddr, f->edtSMTPServer}) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
      }
      QTest::keyClicks(f->edtMailAddr, "watch@example.test");
      QTest::keyClicks(f->edtSMTPServer, "smtp.example.test");
      QTest::mouseClick(f->btnMailComplete, Qt::LeftButton);
    }
  });
  // Asked before the new server goes in front of the demo's.
  BoxAnswerer boxes({"btnYes"});
  // The answerer has to exist before the run because the question comes up inside it. A single box
  // seen also means that no error message followed the question.
  EXPECT_EQ(RunInitSetUp({"-m"}), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(Dword("RelayCorp"), 1);
  EXPECT_EQ(Dword("ConverterCorp"), 2);

  // The name is looked up in the raw bytes, converted from the UTF-8 of this source to CP932, so a
  // file written in UTF-8 would not match. The line end in the search makes sure nothing follows
  // the name.
  const std::string raw = korv::test::ReadFileBytes(NetworkDat());
  EXPECT_NE(raw.find(korv::codec::TextToCp932("From=監視センター\r\n")), std::string::npos);
  auto ini = ReadIni(NetworkDat());
  EXPECT_EQ(ini["MailServer"]["Use"], "1");
  // The operator's server first, korvinit's demo sink behind it as it was.
  EXPECT_EQ(ini["MailServer"]["MServCount"], "2");
  EXPECT_EQ(ini["MServEntry_0"]["SMTPServer"], "smtp.example.test");
  EXPECT_EQ(ini["MServEntry_0"]["Address"], "watch@example.test");
  // The port and the certificate check are not typed on the page: a server not held before gets
  // port 25 and verification on, while the entry moved to second place keeps its own port.
  EXPECT_EQ(ini["MServEntry_0"]["SMTPPort"], "25");
  EXPECT_EQ(ini["MServEntry_0"]["SMTPVerifyServerCert"], "1");
  EXPECT_EQ(ini["MServEntry_1"]["SMTPServer"], korv::install::kDemoSmtpServer);
  EXPECT_EQ(ini["MServEntry_1"]["SMTPPort"], std::to_string(korv::install::kDemoSmtpPort));
  EXPECT_EQ(ini["MServEntry_1"]["Address"], korv::install::kDemoMailAddress);
  EXPECT_EQ(ini["Common"]["UseStandby"], "0");

  // The administrator chosen on the page (the installation's one user) is
  // mailed at the address typed.
  auto users = ReadIni(UserLib());
  // The typed address serves twice: as the sender address of the mail server entry and as the
  // administrator's MailAddress1.
  EXPECT_EQ(users["demo"]["MailAddress1"], "watch@example.test");
  // A key of the user the page does not show must survive the save.
  EXPECT_EQ(users["demo"]["Comment"], "test notifications");
  EXPECT_EQ(TKorvMailSrvDat::AdministratorName(), "demo");
}

// A new installation as korvinit makes it, filled as a newcomer fills the
// page: it opens with the installation's server, listed with its port, and
// its one user offered as the administrator; 完了 asks once before the new
// server goes in front of the demo's, then stores the server and the
// administrator's address.
TEST_F(InitSetUpTest, ANewInstallationOpensWithWhatItHoldsAndCompletesWithoutARefusal) {
  TfmInitSetUp form;
  // FormCreate and then FormShow are called by hand, in the order the other tests use too; the
  // form gets no event loop of its own here.
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.FormShow({}));
  form.show();
  EXPECT_EQ(form.edtSenderName->text(), QString::fromUtf8(korv::install::kDemoMailFrom));
  EXPECT_EQ(form.edtMailAddr->text(), QString::fromUtf8(korv::install::kDemoMailAddress));
  EXPECT_EQ(form.edtSMTPServer->text(), QString::fromUtf8(korv::install::kDemoSmtpServer));
  // The line for a held server: host:port, two spaces, sender name, address in angle brackets. The
  // list puts the place "1. " before it and the question box an indent, so one string serves both
  // checks.
  const QString demo = QStringLiteral("%1:%2  %3 <%4>")
                           .arg(korv::install::kDemoSmtpServer)
                           .arg(korv::install::kDemoSmtpPort)
                           .arg(korv::install::kDemoMailFrom, korv::install::kDemoMailAddress);
  ASSERT_EQ(form.lstMailServers->count(), 1);
  EXPECT_EQ(form.lstMailServers->item(0)->text(), "1. " + demo);
  ASSERT_EQ(form.cmbAdmin->count(), 1);
  EXPECT_EQ(form.cmbAdmin->currentText(), "demo");
  // The button to the user settings stays usable even when a user is already there to choose.
  EXPECT_TRUE(form.btnUsers->isEnabled());
  // The page speaks of this setup only.
  for (QPlainTextEdit* t : {form.mnRelay, form.mnConv, form.mnRelayConv, form.Memo1}) {
    EXPECT_EQ(t->toPlainText().indexOf(QStringLiteral("インストール")), -1) << t->objectName().toStdString();
    EXPECT_NE(t->toPlainText().indexOf(QStringLiteral("［ｷｬﾝｾﾙ］")), -1) << t->objectName().toStdString();
  }
  EXPECT_NE(form.Memo1->toPlainText().indexOf(QStringLiteral("［ユーザの設定］")), -1);
  form.edtSenderName->setText(QStringLiteral("監視センター"));
  form.edtMailAddr->setText("kanshi@example.test");
  form.edtSMTPServer->setText("smtp.example.test");
  // Set up after the checks on the opened page and before the click, since the question is
  // answered while btnMailCompleteClick is still running.
  BoxAnswerer boxes({"btnYes"});
  form.btnMailCompleteClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  // The whole question is pinned: the new server by name, the held one with its port and sender,
  // and what the order means for mail the new server cannot send.
  EXPECT_EQ(boxes.seen[0].text,
            "SMTPｻｰﾊﾞ smtp.example.test を新しく登録し、次のﾒｰﾙｻｰﾊﾞより先に使用します。\n  " + demo +
                "\nsmtp.example.test で送信できないメールは、これらのﾒｰﾙｻｰﾊﾞで送信します。\nよろしいですか?");
  // No is the default, so pressing Enter without reading does not put the new server in front.
  EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
  // show() was called above, so a form that is no longer visible has really been closed by the
  // save.
  EXPECT_FALSE(form.isVisible());
  auto ini = ReadIni(NetworkDat());
  EXPECT_EQ(ini["MailServer"]["Use"], "1");
  EXPECT_EQ(ini["MServEntry_0"]["SMTPServer"], "smtp.example.test");
  EXPECT_EQ(ini["MServEntry_0"]["Address"], "kanshi@example.test");
  EXPECT_EQ(ini["MServEntry_1"]["SMTPPort"], std::to_string(korv::install::kDemoSmtpPort));
  EXPECT_EQ(ReadIni(UserLib())["demo"]["MailAddress1"], "kanshi@example.test");
  EXPECT_EQ(TKorvMailSrvDat::AdministratorName(), "demo");
  // The administrator's name is read from the group file as well, so the stored key is checked and
  // not just what the class reports.
  EXPECT_EQ(ReadIni(Install() / "lib/group/usergrp.dat")["$GroupProperty"]["Admin User Name"], "demo");
}

// The page saved as it opened keeps the installation's server as it is (the
// demo's sink on its own port): only the administrator and the use switch
// are set.
TEST_F(InitSetUpTest, ThePageSavedAsItOpenedKeepsTheInstallationsServer) {
  // Taken before the form exists, so that whatever the start or the save does to the entry is
  // caught.
  const auto before = ReadIni(NetworkDat())["MServEntry_0"];
  TfmInitSetUp form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.FormShow({}));
  // No answers are given because no box is expected: the server in the field is already the first
  // entry, so nothing changes place.
  BoxAnswerer boxes;
  form.btnMailCompleteClick();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_FALSE(form.isVisible());
  auto ini = ReadIni(NetworkDat());
  EXPECT_EQ(ini["MailServer"]["MServCount"], "1");
  // Each key held before must keep its value. A key newly added by the save would not fail this.
  for (const auto& [key, value] : before) EXPECT_EQ(ini["MServEntry_0"][key], value) << key;
  // The address field opened with the installation's address, and that is what the administrator
  // receives without anything being typed.
  EXPECT_EQ(ReadIni(UserLib())["demo"]["MailAddress1"], korv::install::kDemoMailAddress);
}

// Which entry the typed server becomes, on an installation holding two (the
// demo's sink, and a site's server the environment settings added): the
// demo's own server typed with a new sender keeps the demo's port and asks
// nothing; one held behind the first, or a new one, goes in front only when
// the operator says yes, every other entry kept behind it as it was; no
// saves nothing and keeps the page.
TEST_F(InitSetUpTest, AServerGoesInFrontOfTheHeldOnesOnlyWhenTheOperatorSaysSo) {
  // The second entry has port 587 and its own sender, both different from the first, so a port or
  // sender taken from the wrong entry shows up.
  const std::string site = "[MServEntry_1]\r\nSMTPServer=relay.example.test\r\nSMTPPort=587\r\nFrom=Site\r\n"
                           "Address=site@example.test\r\n";
  const std::string demoPort = std::to_string(korv::install::kDemoSmtpPort);
  struct Case {
    const char* what;
    const char* typed;
    QString answer;
    // Whether the question must appear. Typing the first entry's own server changes no order, so
    // that case alone expects no box and its answer stays empty.
    bool asked;
    std::vector<std::pair<std::string, std::string>> order;  // server and port of each entry, in order
  } cases[] = {
      {"the demo's server", "127.0.0.1", "", false, {{"127.0.0.1", demoPort}, {"relay.example.test", "587"}}},
      {"the site's, held second", "RELAY.example.test", "btnYes", true,
       {{"RELAY.example.test", "587"}, {"127.0.0.1", demoPort}}},
      {"a new one", "smtp.example.test", "btnYes", true,
       {{"smtp.example.test", "25"}, {"127.0.0.1", demoPort}, {"relay.example.test", "587"}}},
      {"a new one, refused", "smtp.example.test", "btnNo", true, {{"127.0.0.1", demoPort}, {"relay.example.test", "587"}}},
  };
  std::string held = korv::test::ReadFileBytes(NetworkDat());
  const size_t count = held.find("MServCount=1");
  // The replace below needs a valid position, so a file with another count ends the test here with
  // its content shown.
  ASSERT_NE(count, std::string::npos) << held;
  // The count has to grow together with the section added after it; with a count of 1 the appended
  // entry would lie beyond the numbered ones.
  held.replace(count, 12, "MServCount=2");
  held += site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two-entry file is written again for each case, because the case before may have saved
    // another order over it.
    ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), held));
    const std::string before = korv::test::ReadFileBytes(NetworkDat());
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    form.show();
    ASSERT_EQ(form.lstMailServers->count(), 2);
    // The list numbers entries from 1 while the sections count from 0: MServEntry_1 is shown as
    // "2.".
    EXPECT_TRUE(form.lstMailServers->item(1)->text().startsWith("2. relay.example.test:587  Site <site@example.test>"));
    form.edtSenderName->setText(QStringLiteral("監視センター"));
    form.edtMailAddr->setText("watch@example.test");
    // In the second case the typed name differs from the held one only in upper case. It still
    // matches, keeps port 587 and is stored in the typed spelling.
    form.edtSMTPServer->setText(c.typed);
    BoxAnswerer boxes({c.answer});
    form.btnMailCompleteClick();
    ASSERT_EQ(boxes.seen.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // Each entry that would stand behind it is named with its port.
      for (const auto& [server, port] : c.order)
        if (QString::fromStdString(server).compare(c.typed, Qt::CaseInsensitive) != 0) {
          // The typed server is left out, whatever its case, because it is the one going in front.
          // The line break before the name and the two spaces after the port make the match cover
          // the whole name and port, so 58 could not pass for 587.
          EXPECT_NE(boxes.seen[0].text.indexOf(QString::fromStdString("\n  " + server + ":" + port + "  ")), -1)
              << boxes.seen[0].text.toStdString();
        }
    }
    EXPECT_EQ(form.isVisible(), c.answer == "btnNo");
    if (c.answer == "btnNo") {
      // After No the file is unchanged to the byte and the cursor stands in the server field,
      // ready for another name.
      EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()), before);
      EXPECT_EQ(form.focusWidget(), form.edtSMTPServer);
      continue;
    }
    auto ini = ReadIni(NetworkDat());
    // The count is 2 when a held server moves to the front and 3 when a new one joins.
    EXPECT_EQ(ini["MailServer"]["MServCount"], std::to_string(c.order.size()));
    for (size_t i = 0; i < c.order.size(); ++i) {
      const std::string section = "MServEntry_" + std::to_string(i);
      EXPECT_EQ(ini[section]["SMTPServer"], c.order[i].first) << section;
      EXPECT_EQ(ini[section]["SMTPPort"], c.order[i].second) << section;
    }
    // The value is compared as stored, in CP932. The entry in front takes the typed sender whether
    // it was new, moved up or already first.
    EXPECT_EQ(ini["MServEntry_0"]["From"], korv::codec::TextToCp932("監視センター"));
    // An entry behind keeps its own sender.
    for (size_t i = 1; i < c.order.size(); ++i)
      if (c.order[i].first == "relay.example.test") {
        EXPECT_EQ(ini["MServEntry_" + std::to_string(i)]["Address"], "site@example.test");
      }
  }
}

// No user to be the administrator: 完了 says where users are made (the
// button beside the list) and saves nothing, so nothing it asked for is
// dropped.
TEST_F(InitSetUpTest, WithoutAUserToBeAdministratorCompleteSaysWhereAndSavesNothing) {
  {
    // The block ends the turn on the user file before the form is opened.
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList users(UserLib().string());
    users.Load();
    // An ASSERT, because the pointer goes straight into EraseUser; a missing user stops the test
    // instead of passing null.
    ASSERT_NE(users.FindNetUser("demo"), nullptr);
    EraseUser(users, users.FindNetUser("demo"));
  }
  const std::string before = korv::test::ReadFileBytes(NetworkDat());
  TfmInitSetUp form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.FormShow({}));
  form.show();
  // With nobody to offer, the list is empty and disabled, but the button that leads to the user
  // settings must stay usable, or there would be no way on from this page.
  EXPECT_EQ(form.cmbAdmin->count(), 0);
  EXPECT_FALSE(form.cmbAdmin->isEnabled());
  EXPECT_TRUE(form.btnUsers->isEnabled());
  // Sender name and address keep what the page opened with, so the missing administrator is all
  // that stands in the way and the box cannot be about an empty field.
  form.edtSMTPServer->setText("smtp.example.test");
  BoxAnswerer boxes;
  form.btnMailCompleteClick();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_NE(boxes.seen[0].text.indexOf(QStringLiteral("［ユーザの設定］")), -1) << boxes.seen[0].text.toStdString();
  EXPECT_TRUE(form.isVisible());
  // The refusal comes before anything is written, although the mail fields were complete.
  EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()), before);
}

// The held name is in capitals and the typed one in small letters with a blank at each end. Both
// count as the same server, so the entry is updated in place and no second one appears.
TEST_F(InitSetUpTest, TheEntryOfTheSameServerIsUpdatedWithTheTypedText) {
  // Writes just the server key, so the port and the other keys are still the ones the entry had.
  ASSERT_TRUE(korv::profile::WriteString(NetworkDat().string(), "MServEntry_0", "SMTPServer", "MAIL.EXAMPLE.TEST"));
  TfmInitSetUp form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.FormShow({}));
  form.edtSenderName->setText(" 当直 ");
  form.edtMailAddr->setText("duty@example.test");
  form.edtSMTPServer->setText(" mail.example.test ");
  form.btnMailCompleteClick();
  EXPECT_FALSE(form.isVisible());
  const std::string raw = korv::test::ReadFileBytes(NetworkDat());
  // The match ignores the outer blanks but the text is stored as typed, so the raw bytes are
  // searched for the blanks as well.
  EXPECT_NE(raw.find("SMTPServer= mail.example.test \r\n"), std::string::npos) << raw;
  auto ini = ReadIni(NetworkDat());
  EXPECT_EQ(ini["MailServer"]["MServCount"], "1");
  EXPECT_EQ(ini["MServEntry_0"]["SMTPPort"], "2525");  // the entry's other keys stay
  EXPECT_EQ(ini["MServEntry_0"]["Address"], "duty@example.test");
}

// Three layouts of network.dat, each saved over with a new server in front: one server directly in
// [MailServer], a numbered list with an incomplete entry, and a list whose second entry is the
// typed server.
TEST_F(InitSetUpTest, OlderFilesAreRewrittenNumberedWithoutIncompleteEntries) {
  struct Case {
    const char* what;
    const char* file;
    // Just the keys that matter for a case, not the whole file: section, then key, then value.
    std::map<std::string, std::map<std::string, std::string>> expected;
    // Sections that must not exist after the save, to show that nothing is left beyond the new
    // count.
    std::vector<std::string> gone;
  } cases[] = {
      // The typed server comes first, the site's others after it.
      {"single entry",
       "[MailServer]\r\nUse=0\r\nSMTPServer=old.example.test\r\nSMTPPort=587\r\nFrom=Old\r\n"
       "Address=old@example.test\r\n",
       {{"MailServer", {{"Use", "1"}, {"MServCount", "2"}}},
        {"MServEntry_0", {{"SMTPServer", "new.example.test"}}},
        {"MServEntry_1", {{"SMTPServer", "old.example.test"}, {"SMTPPort", "587"}, {"From", "Old"}}}},
       {}},
      {"an entry without From",
       "[MailServer]\r\nUse=1\r\nMServCount=2\r\n[MServEntry_0]\r\nSMTPServer=a.example.test\r\nAddress=a@x\r\n"
       "[MServEntry_1]\r\nSMTPServer=b.example.test\r\nFrom=B\r\nAddress=b@x\r\n",
       {{"MailServer", {{"MServCount", "2"}}},
        {"MServEntry_0", {{"SMTPServer", "new.example.test"}}},
        {"MServEntry_1", {{"SMTPServer", "b.example.test"}}}},
       {"MServEntry_2"}},
      {"a site's server typed again, behind another",
       "[MailServer]\r\nUse=1\r\nMServCount=2\r\n[MServEntry_0]\r\nSMTPServer=a.example.test\r\nFrom=A\r\n"
       "Address=a@x\r\n[MServEntry_1]\r\nSMTPServer=NEW.example.test\r\nSMTPPort=587\r\nFrom=N\r\nAddress=n@x\r\n",
       {{"MailServer", {{"MServCount", "2"}}},
        {"MServEntry_0", {{"SMTPServer", "new.example.test"}, {"SMTPPort", "587"}, {"From", "New"}}},
        {"MServEntry_1", {{"SMTPServer", "a.example.test"}}}},
       {"MServEntry_2"}},
  };
  // In the second case a.example.test has no From and is dropped, so the new server and
  // b.example.test again make 2. In the third the held NEW.example.test moves from second to first
  // and keeps port 587, which also makes 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(korv::test::OwnNetworkSettings(Install(), c.file));
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    form.edtSenderName->setText("New");
    form.edtMailAddr->setText("new@example.test");
    form.edtSMTPServer->setText("new.example.test");
    BoxAnswerer boxes({"btnYes"});
    form.btnMailCompleteClick();
    // In all three cases a complete other server ends up behind the typed one, so the question
    // must appear exactly once.
    EXPECT_EQ(boxes.seen.size(), 1u);
    auto ini = ReadIni(NetworkDat());
    for (const auto& [section, keys] : c.expected)
      for (const auto& [key, value] : keys) EXPECT_EQ(ini[section][key], value) << section << "/" << key;
    // The server held directly in [MailServer] has moved to a numbered section and must not stay
    // behind as well.
    EXPECT_EQ(ini["MailServer"].count("SMTPServer"), 0u);
    // count() looks without adding, whereas [] on the map would create the very section whose
    // absence is checked.
    for (const auto& s : c.gone) EXPECT_EQ(ini.count(s), 0u) << s;
  }
}

// With all three fields empty the page asks whether to go on without mail, and Yes closes it. With
// some filled it refuses and points at the first empty one: name and server both missing gives the
// name. A field holding nothing but blanks counts as empty.
TEST_F(InitSetUpTest, MailPageCheckAsksOrPointsAtTheFirstEmptyField) {
  struct Case {
    const char* name;
    const char* addr;
    const char* server;
    QString answer;
    QString box;
    // Whether the window closes; that happens just where the empty page is confirmed with Yes.
    bool ends;
    int focus;  // 0 name, 1 address, 2 server, -1 not checked
  } cases[] = {
      {"", "", "", "btnNo", "メール環境が設定されていません\nよろしいですか?", false, -1},
      {"", " ", "", "btnYes", "メール環境が設定されていません\nよろしいですか?", true, -1},
      {"a", "", "s", "", "必要な項目が設定されていません", false, 1},
      {"", "a@x", "", "", "必要な項目が設定されていません", false, 0},
      {"  ", "a@x", "s", "", "必要な項目が設定されていません", false, 0},
      {"a", "a@x", " ", "", "必要な項目が設定されていません", false, 2},
  };
  const std::string before = korv::test::ReadFileBytes(NetworkDat());
  for (const Case& c : cases) {
    // The trace shows the three inputs, as the cases have no names of their own.
    SCOPED_TRACE(c.name + std::string("|") + c.addr + "|" + c.server);
    TfmInitSetUp form;
    ASSERT_TRUE(form.FormCreate());
    ASSERT_TRUE(form.FormShow({}));
    form.show();
    // The wait for an active window is bounded and its result is ignored, because
    // form.focusWidget() gives the child last chosen by setFocus even when the window never
    // becomes active.
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    (void)QTest::qWaitForWindowActive(&form, 2000);
    form.edtSenderName->setText(c.name);
    form.edtMailAddr->setText(c.addr);
    form.edtSMTPServer->setText(c.server);
    // Puts the focus on a button first, so a field found with the focus later was put there by the
    // check and not by opening the page.
    form.btnMailBack->setFocus();
    BoxAnswerer boxes({c.answer});
    form.btnMailCompleteClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, c.box);
    if (c.answer == "btnNo") {
      EXPECT_EQ(boxes.seen[0].defaultButton, "btnNo");
    }
    EXPECT_EQ(form.isVisible(), !c.ends);
    QLineEdit* fields[] = {form.edtSenderName, form.edtMailAddr, form.edtSMTPServer};
    if (c.focus >= 0) {
      EXPECT_EQ(form.focusWidget(), fields[c.focus]);
    }
    // No case writes the file, not even the confirmed one: finishing without mail leaves the
    // stored settings alone.
    EXPECT_EQ(korv::test::ReadFileBytes(NetworkDat()), before);
  }
}

// Complete is pressed twice on one form, first with the mail file blocked and then with the way
// free. The second press must do the whole work again, the kinds included, and must not add the
// server twice.
TEST_F(InitSetUpTest, CompleteAgainAfterAFailedSaveWritesTheKindsAgainAndSaves) {
  Store("RelayCorp", {Stored::Dw, 2});
  Store("ConverterCorp", {Stored::Dw, 1});
  TfmInitSetUp form;
  ASSERT_TRUE(form.FormCreate());
  ASSERT_TRUE(form.FormShow({}));
  form.show();
  // A relay kind of 2 with a converter kind of 1 gives mode 1, so the kind page is in front and
  // Next is needed to reach the mail fields.
  form.btnRCNextClick();
  form.edtSenderName->setText("n");
  form.edtMailAddr->setText("n@example.test");
  form.edtSMTPServer->setText("n.example.test");
  // network.dat cannot be replaced while a folder stands in its place.
  ASSERT_TRUE(korv::test::RemoveDefaultFile(Install(), "lib/Network/network.dat"));
  // The folder gets something inside it, so that a plain remove cannot clear it out of the way
  // either.
  fs::create_directories(NetworkDat() / "blocker");
  {
    BoxAnswerer boxes;
    form.btnMailCompleteClick();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::NoIcon);
    // The window must stay open after the failure, or the second press would not be possible.
    EXPECT_TRUE(form.isVisible());
  }
  EXPECT_EQ(Dword("RelayCorp"), 2);
  // 9 is a value the page never writes. If it were still there after the second press, the kinds
  // would not have been written again.
  SettingKey()->SetDword("RelayCorp", 9);
  fs::remove_all(NetworkDat());
  // No box is expected now: with the file gone no server is held, so there is nothing to go in
  // front of.
  form.btnMailCompleteClick();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Dword("RelayCorp"), 2);
  // Saved once, on the list as it was then (none: the file had gone).
  auto ini = ReadIni(NetworkDat());
  // One entry, not two: the failed first press must not leave its server in a list that the second
  // press adds to.
  EXPECT_EQ(ini["MailServer"]["MServCount"], "1");
  EXPECT_EQ(ini["MServEntry_0"]["SMTPServer"], "n.example.test");
  EXPECT_EQ(ini.count("MServEntry_1"), 0u);
}

// Of the single arguments tried, the lower-case -m is accepted, while -M and -x are refused with
// code 1. The pair -M -x opens the window and ends with 0.
TEST_F(InitSetUpTest, CommandLineAndExitCodes) {
  struct Case {
    QStringList args;
    int code;
    bool refused;
  } cases[] = {
      {{}, 0, false}, {{"-m"}, 0, false}, {{"-M"}, 1, true}, {{"-x"}, 1, true}, {{"-M", "-x"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    bool windowShown = false;
    // A click is queued just for the runs that open a window. The lambda holds windowShown by
    // reference, so it has to run within this round of the loop.
    if (!c.refused)
      Soon([&windowShown] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* f = qobject_cast<TfmInitSetUp*>(w); f != nullptr && f->isVisible()) {
            windowShown = true;
            f->btnMailCancel->click();
          }
      });
    BoxAnswerer boxes;
    EXPECT_EQ(RunInitSetUp(c.args), c.code);
    // Checked besides the exit code, so a run that ends with 0 without opening the window would
    // fail.
    EXPECT_EQ(windowShown, !c.refused);
    ASSERT_EQ(boxes.seen.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(boxes.seen[0].text, QStringLiteral("パラメタの指定が誤っています"));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    }
  }
}

TEST_F(InitSetUpTest, AFailedStartShowsTheReasonEndsWithOneAndStillNormalises) {
  Store("RelayCorp", {Stored::Dw, 3});
  // The installation folder stored as a number cannot be read.
  ASSERT_TRUE(korv::test::InstallPathAsNumber());
  TKorvRegDat::Reset();
  BoxAnswerer boxes;
  // No click is queued, since a failed start must end by itself once its message is closed; a
  // window left open would keep the run from returning.
  EXPECT_EQ(RunInitSetUp({}), 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("レジストリの読み込み中にエラーが発生しました.\n詳細: ")))
      << boxes.seen[0].text.toStdString();
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  // The relay kind of 3 has become 1 although the run failed, so the kinds are put in order
  // whether or not the installation can be read.
  EXPECT_EQ(Dword("RelayCorp"), 1);
}

}  // namespace
