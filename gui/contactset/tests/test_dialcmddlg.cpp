// The dialcmd command dialog, offscreen: the arguments of each medium, the
// checks while typing and at OK (message, nothing handed back; dialcmd's own
// check of the line included), the command handed back, the round trip
// through the real word split and the real dialcmd option scan, and the
// test run as the real dialcmd.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include "korv/test/recordfields.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>

#include "RelayMonDat.h"
#include "envdata/bell.h"
#include "forms_test_support.h"
#include "korv/cmdline.h"
#include "korv/contactset/DialcmdDlg.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/process.h"
#include "korvdat.h"
#include "korvrecords/nrb.h"
#include "svcctllib.h"
#include "options.h"

namespace fs = std::filesystem;

namespace {

// Each test starts from a newly created installation, since the dialog reads its SMS carriers from
// there and does not open without them. The static registry data is reset on both sides of the
// creation so that no stale values are used.
class DialcmdDlg : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    // The carriers of a new installation.
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    TKorvRegDat::Reset();
  }
};

QString U(const char* s) { return QString::fromUtf8(s); }

// Runs act on an open dialog; the messages it showed are in boxes.
int OpenAndAct(TKorvRlMonCmdInfo& cmd, const std::function<void(TDialcmdDlg&)>& act,
        std::vector<formstest::SeenBox>* boxes = nullptr) {
  // Made before the dialog, so it is there to answer message boxes for the dialog's whole life,
  // and none of them can block the test.
  formstest::BoxAnswerer answerer;
  TDialcmdDlg d(nullptr, cmd);
  bool acted = false;
  QTimer::singleShot(20, &d, [&] {
    acted = true;
    act(d);
    // Closes a dialog that act left open, so ShowModal() returns. A result of Rejected therefore
    // also covers an OK that was refused.
    if (d.isVisible()) d.btnCreateCancel->click();
  });
  const int r = d.ShowModal();
  // Gives events still queued a chance to run before the collected messages are copied out.
  QApplication::processEvents();
  EXPECT_TRUE(acted) << "the dialog did not open";
  if (boxes) *boxes = answerer.seen;
  return r;
}

// Reads the argument line straight from the dialog and then cancels. The checks at OK never run,
// which is why the file names here need not exist.
TEST_F(DialcmdDlg, ArgumentsOfEachMedium) {
  struct Case {
    const char* name;
    std::function<void(TDialcmdDlg&)> fill;
    const char* args;
  } cases[] = {
      {"net, the example", [](TDialcmdDlg& d) {
         // A net ID has no option of its own and stands last on the line, after every option. The
         // line ends with a blank.
         d.edtAddr->setText("0012");
         d.edtNotifyId->setText("0100");
       }, "-id 0100 0012 "},
      {"net, every field", [](TDialcmdDlg& d) {
         // User info loses its outer blanks (" u1 " gives "u1"), but the media name keeps them ("
         // name "). Texts and file names are quoted, while the request target after -to is not.
         d.edtAddr->setText("0012");
         d.edtUserInfo->setText(" u1 ");
         d.edtAskAddr->setText("host2");
         d.chkDelFile->setChecked(true);
         d.chkDelRecode->setChecked(true);
         d.edtPhoneFile->setText("/v.tp");
         d.edtMsg->setText("msg");
         d.chkBellCode->setChecked(true);
         d.edtAgentFile->setText("/a.txt");
         d.edtMailFile->setText("/m.txt");
         d.edtFaxFile->setText("/f.txt");
         d.edtMediaName->setText(" name ");
         d.editDTPMsgFile->setText("/dp.txt");
         d.editDTPReadFile->setText("/dt.txt");
         d.editDTPWavFile->setText("/dw.wav");
       }, "-u \"u1\" -to host2 -d -k -fv \"/v.tp\" -m \"msg\" -w -fc \"/a.txt\" -fm \"/m.txt\" -ff \"/f.txt\" "
          "-i \" name \" -fdp \"/dp.txt\" -fdt \"/dt.txt\" -fdw \"/dw.wav\" 0012 "},
      {"SMS with the default carrier", [](TDialcmdDlg& d) {
         // The carrier is passed with -bc even when it was not touched; a message text comes after
         // it.
         d.optBell->click();
         d.edtAddr->setText("09011112222");
         d.edtMsg->setText("abc");
       }, "-b 09011112222 -bc FreeWord -m \"abc\" "},
      {"SMS, other carrier, text file", [](TDialcmdDlg& d) {
         d.optBell->click();
         // Picking the second carrier changes the -bc value to Center. An SMS file, unlike a
         // message text, goes in front of -bc.
         d.cbxBellKind->setCurrentIndex(1);
         d.edtAddr->setText("0901");
         d.edtBellFile->setText("/b.bel");
       }, "-b 0901 -fb \"/b.bel\" -bc Center "},
      {"telephone; net-only fields stay out", [](TDialcmdDlg& d) {
         // The media name is typed while the net medium is chosen. It must drop out of the line
         // after the change to telephone, even though the field was filled.
         d.edtMediaName->setText("kept");
         d.optPhone->click();
         d.edtAddr->setText("0312345678");
         d.edtPhoneFile->setText("/p.tp");
         d.edtUserFile->setText("/u.txt");
       }, "-uf \"/u.txt\" -p 0312345678 -fv \"/p.tp\" "},
      {"agent via the network", [](TDialcmdDlg& d) {
         // Sending via the network is the preset for an agent and puts "NET:" in front of the
         // destination; the next case picks the line and gets the bare name.
         d.optAgent->click();
         d.edtAddr->setText("pc1");
         d.edtAgentFile->setText("/a.txt");
       }, "-c NET:pc1 -fc \"/a.txt\" "},
      {"agent via a line", [](TDialcmdDlg& d) {
         d.optAgent->click();
         d.optbyLine->click();
         d.edtAddr->setText("pc1");
         d.edtAgentFile->setText("/a.txt");
       }, "-c pc1 -fc \"/a.txt\" "},
      {"mail", [](TDialcmdDlg& d) {
         d.optMail->click();
         d.edtAddr->setText("a@example.org");
         d.edtMailFile->setText("/m.txt");
       }, "-e a@example.org -fm \"/m.txt\" "},
      {"fax", [](TDialcmdDlg& d) {
         d.optFax->click();
         d.edtAddr->setText("0311");
         d.edtFaxFile->setText("/f.tif");
       }, "-f 0311 -ff \"/f.tif\" "},
  };
  for (const Case& c : cases) {
    TKorvRlMonCmdInfo cmd;
    std::string args;
    OpenAndAct(cmd, [&](TDialcmdDlg& d) {
      c.fill(d);
      args = d.BuildArguments();
    });
    EXPECT_EQ(args, c.args) << c.name;
  }
}

TEST_F(DialcmdDlg, MediumChangeEmptiesTheDestinationAndSetsTheFields) {
  TKorvRlMonCmdInfo cmd;
  OpenAndAct(cmd, [&](TDialcmdDlg& d) {
    EXPECT_TRUE(d.optNet->isChecked());
    EXPECT_EQ(d.LabelAddr->text(), U("連絡網ID"));
    // A net ID's four digits, narrower than the other media's addresses.
    EXPECT_GE(d.edtAddr->width(), d.edtAddr->fontMetrics().horizontalAdvance("0000"));
    EXPECT_GE(d.edtAddr->width(), d.edtAddr->minimumSizeHint().width());
    EXPECT_LT(d.edtAddr->width(), 260);
    // isVisibleTo asks whether the widget would show within the dialog, so the answer depends on
    // the chosen medium and not on the state of the window itself.
    EXPECT_FALSE(d.cbxBellKind->isVisibleTo(&d));
    EXPECT_EQ(d.cbxBellKind->currentText(), U("ポケットベル（フリーワード）"));
    d.edtAddr->setText("0012");
    d.optPhone->click();
    // An address of one medium makes no sense for another, so the change empties it. Anything that
    // picks a medium and fills in the address has to do it in that order.
    EXPECT_EQ(d.edtAddr->text(), "");
    EXPECT_EQ(d.LabelAddr->text(), U("電話番号"));
    EXPECT_EQ(d.edtAddr->width(), 260);
    // The medium decides which file fields can be used, and the browse button goes on and off
    // together with its field.
    EXPECT_TRUE(d.edtPhoneFile->isEnabled());
    EXPECT_FALSE(d.edtBellFile->isEnabled());
    EXPECT_FALSE(d.btnBellFile->isEnabled());
    EXPECT_TRUE(d.edtUserInfo->isEnabled());
    d.optBell->click();
    EXPECT_TRUE(d.cbxBellKind->isVisibleTo(&d));
    // One label serves two purposes: it names the carrier choice for SMS and the way of calling
    // for an agent.
    EXPECT_EQ(d.LabelBellKind->text(), U("SMS種別"));
    d.optAgent->click();
    EXPECT_TRUE(d.optbyLAN->isVisibleTo(&d));
    EXPECT_TRUE(d.optbyLAN->isChecked());
    EXPECT_EQ(d.LabelBellKind->text(), U("発信方法"));
    EXPECT_FALSE(d.edtImgFile->isEnabled());
    // The bell code box follows the message text; once checked it stays so.
    d.optNet->click();
    EXPECT_FALSE(d.chkBellCode->isEnabled());
    d.edtMsg->setText("x");
    EXPECT_TRUE(d.chkBellCode->isEnabled());
    d.chkBellCode->setChecked(true);
    // A blank message counts as none, so the box is greyed but stays checked. The line built below
    // is just "0012 ", so neither the blank message nor the greyed check mark adds an option.
    d.edtMsg->setText(" ");
    EXPECT_FALSE(d.chkBellCode->isEnabled());
    EXPECT_TRUE(d.chkBellCode->isChecked());
    d.edtAddr->setText("0012");
    EXPECT_EQ(d.BuildArguments(), "0012 ");
  });
}

TEST_F(DialcmdDlg, ChecksWhileTyping) {
  struct Case {
    const char* name;
    std::function<void(TDialcmdDlg&)> type;
    std::function<QString(TDialcmdDlg&)> field;
    // The field's text once the check is done. A refused change brings back the text before it:
    // "12" then "12a" gives "12", and "0012" then "00123" gives "0012". A first entry that is
    // refused leaves the field empty.
    const char* after;
    const char* message;  // empty: none
  } cases[] = {
      {"net 12", [](TDialcmdDlg& d) { d.edtAddr->setText("12"); }, [](TDialcmdDlg& d) { return d.edtAddr->text(); },
       "12", ""},
      {"net 12a", [](TDialcmdDlg& d) { d.edtAddr->setText("12"); d.edtAddr->setText("12a"); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "12", "連絡網IDに数字以外の文字は指定できません"},
      {"net leading blank", [](TDialcmdDlg& d) { d.edtAddr->setText(" 1"); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "", "連絡網IDに数字以外の文字は指定できません"},
      {"net trailing blank", [](TDialcmdDlg& d) { d.edtAddr->setText("1 "); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "1 ", ""},
      {"net five digits", [](TDialcmdDlg& d) { d.edtAddr->setText("0012"); d.edtAddr->setText("00123"); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "0012", "連絡網IDは半角数字4桁で指定してください"},
      {"net 0000", [](TDialcmdDlg& d) { d.edtAddr->setText("0000"); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "", "連絡網IDは0001から9998の範囲で指定してください"},
      {"telephone takes any text", [](TDialcmdDlg& d) { d.optPhone->click(); d.edtAddr->setText("03-1 a"); },
       [](TDialcmdDlg& d) { return d.edtAddr->text(); }, "03-1 a", ""},
      {"notify 9999", [](TDialcmdDlg& d) { d.optMail->click(); d.edtNotifyId->setText("9999"); },
       [](TDialcmdDlg& d) { return d.edtNotifyId->text(); }, "", "通知IDは0001から9998までの範囲で指定してください"},
      {"message after the SMS file", [](TDialcmdDlg& d) { d.edtBellFile->setText("/b"); d.edtMsg->setText("m"); },
       [](TDialcmdDlg& d) { return d.edtMsg->text(); }, "",
       "SMS通知文ファイルと通知メッセージ文を同時指定することはできません。"},
      {"pair not checked for the telephone",
       [](TDialcmdDlg& d) { d.optPhone->click(); d.edtBellFile->setText("/b"); d.edtMsg->setText("m"); },
       [](TDialcmdDlg& d) { return d.edtMsg->text(); }, "m", ""},
      {"user file after user info", [](TDialcmdDlg& d) { d.optFax->click(); d.edtUserInfo->setText("i"); d.edtUserFile->setText("/u"); },
       [](TDialcmdDlg& d) { return d.edtUserFile->text(); }, "", "ユーザ情報とユーザ情報ファイルを同時指定することはできません"},
      {"media name after the file", [](TDialcmdDlg& d) { d.edtImgFile->setText("/i.gif"); d.edtMediaName->setText("n"); },
       [](TDialcmdDlg& d) { return d.edtMediaName->text(); }, "",
       "マルチメディアファイルとマルチメディア名称を同時指定することはできません"},
  };
  for (const Case& c : cases) {
    TKorvRlMonCmdInfo cmd;
    QString after;
    std::vector<formstest::SeenBox> boxes;
    OpenAndAct(cmd, [&](TDialcmdDlg& d) {
      c.type(d);
      // Lets queued events run first, so a correction or message that comes through the event
      // queue is in place before the field is read.
      QApplication::processEvents();
      after = c.field(d);
    }, &boxes);
    EXPECT_EQ(after, U(c.after)) << c.name;
    if (*c.message) {
      // Exactly one message: putting the old text back changes the field again, and that must not
      // raise a second box.
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].text, U(c.message)) << c.name;
      EXPECT_EQ(boxes[0].icon, QMessageBox::Critical) << c.name;
    } else {
      EXPECT_TRUE(boxes.empty()) << c.name << " " << (boxes.empty() ? "" : boxes[0].text.toStdString());
    }
  }
}

// Cases with more than one fault fix the order of the checks. With net ID "12" and notify ID "100"
// the notify ID is reported, so it is checked before the length of the net ID; for mail with
// nothing filled in, the address comes before the file.
TEST_F(DialcmdDlg, OkChecksInOrderAndHandsBackTheCommand) {
  struct Case {
    std::function<void(TDialcmdDlg&)> fill;
    const char* message;
  } cases[] = {
      {[](TDialcmdDlg&) {}, "連絡網IDが指定されていません"},
      {[](TDialcmdDlg& d) { d.edtAddr->setText("12"); }, "連絡網IDは半角数字4桁で指定してください"},
      {[](TDialcmdDlg& d) { d.edtAddr->setText("12"); d.edtNotifyId->setText("100"); },
       "通知IDは半角数字4桁で指定してください"},
      {[](TDialcmdDlg& d) { d.optBell->click(); d.edtAddr->setText("1"); },
       "SMS通知文ファイル、通知メッセージ文のどちらも指定されていません"},
      {[](TDialcmdDlg& d) { d.optPhone->click(); d.edtPhoneFile->setText("/p"); }, "電話番号が指定されていません"},
      {[](TDialcmdDlg& d) { d.optPhone->click(); d.edtAddr->setText("1"); },
       "電話通知内容ファイル,通知音声メッセージ文のどちらも指定されていません"},
      {[](TDialcmdDlg& d) { d.optAgent->click(); d.edtAddr->setText("pc"); }, "エージェント通知文ファイルが指定されていません"},
      {[](TDialcmdDlg& d) { d.optMail->click(); }, "メールアドレスが指定されていません"},
      {[](TDialcmdDlg& d) { d.optFax->click(); d.edtAddr->setText("1"); }, "FAX送信ファイルが指定されていません"},
      // Files the contact monitor could not copy for dialcmd.
      {[](TDialcmdDlg& d) {
         d.optMail->click();
         d.edtAddr->setText("ops@example.org");
         d.edtMailFile->setText("/nonexistent/障害.txt");
       }, "dialcmdはこのコマンドを受け付けません。\nファイルがありません：/nonexistent/障害.txt"},
      {[](TDialcmdDlg& d) {
         // The path exists but is a folder, which has its own message, different from the one for
         // a missing file.
         d.edtAddr->setText("0012");
         d.editDTPWavFile->setText("/tmp");
       }, "dialcmdはこのコマンドを受け付けません。\n通常のファイルではありません：/tmp"},
      // A request to forward, which this product model does not make: the
      // greyed field's own reason.
      {[](TDialcmdDlg& d) {
         d.edtAddr->setText("0012");
         d.edtAskAddr->setText("192.0.2.1");
       }, "この製品では発信依頼先を指定できません。発信依頼先を空にして下さい"},
      // A pair that got there while another medium was chosen.
      {[](TDialcmdDlg& d) {
         // The telephone medium lets both texts stand while typing, so the pair is complete before
         // the net medium, which forbids it, is chosen. The net ID is set last because the change
         // of medium empties it.
         d.optPhone->click();
         d.edtBellFile->setText("/b");
         d.edtMsg->setText("m");
         d.optNet->click();
         d.edtAddr->setText("0012");
       }, "SMS通知文ファイルと通知メッセージ文を同時指定することはできません。"},
  };
  for (const Case& c : cases) {
    TKorvRlMonCmdInfo cmd;
    // A known old comment shows whether a refused OK wrote anything into the caller's record.
    cmd.Comment = "old";
    std::vector<formstest::SeenBox> boxes;
    const int r = OpenAndAct(cmd, [&](TDialcmdDlg& d) {
      c.fill(d);
      d.btnCreateOk->click();
      // A refusal must leave the dialog open with its entries for correction; the helper then
      // cancels it.
      EXPECT_TRUE(d.isVisible()) << c.message;
    }, &boxes);
    EXPECT_EQ(r, QDialog::Rejected);
    ASSERT_FALSE(boxes.empty()) << c.message;
    EXPECT_EQ(boxes.back().text, U(c.message));
    EXPECT_EQ(cmd.Comment, "old") << c.message;
    EXPECT_EQ(cmd.Command, "") << c.message;
  }
  TKorvRlMonCmdInfo cmd;
  cmd.Comment = "old";
  const int r = OpenAndAct(cmd, [](TDialcmdDlg& d) {
    d.edtAddr->setText("0012");
    d.btnCreateOk->click();
  });
  EXPECT_EQ(r, QDialog::Accepted);
  EXPECT_EQ(cmd.Command, (Install() / "program" / "dialcmd").string());
  EXPECT_EQ(cmd.Parameter, "0012 ");
  // An accepted command replaces the whole record, so the earlier comment is emptied too.
  EXPECT_EQ(cmd.Comment, "");
  // An installed template outside the temp folder: the contact monitor
  // hands dialcmd a copy of it, so the line is stored as chosen.
  const std::string tmpl = (Install() / "data" / "Template" / "PrmonMAIL.txt").string();
  ASSERT_TRUE(fs::exists(tmpl));
  TKorvRlMonCmdInfo mail;
  EXPECT_EQ(OpenAndAct(mail, [&](TDialcmdDlg& d) {
    d.optMail->click();
    d.edtAddr->setText("ops@example.org");
    d.edtMailFile->setText(QString::fromStdString(tmpl));
    d.btnCreateOk->click();
  }), QDialog::Accepted);
  EXPECT_EQ(mail.Parameter, "-e ops@example.org -fm \"" + tmpl + "\" ");
}

// Values that look like options or contain quotes and blanks go through OK, the word split and the
// option scan in turn. Each must come out as the value of its own option, with nothing added and
// nothing lost.
TEST_F(DialcmdDlg, HostileValuesReachTheRealOptionScanUnchanged) {
  using dialcmd::Opt;
  // Files of hostile names, as OK takes only files that are there.
  const fs::path in = Install() / "in";
  fs::create_directories(in);
  for (const char* n : {"a b.tp", "c.tp", "-d", "音 声.wav", "m \"1\".txt", "a", "b c"})
    korv::test::WriteFileBytes(in / n, "x\r\n");
  const std::string f = in.string() + "/";
  struct Case {
    const char* name;
    std::function<void(TDialcmdDlg&)> fill;
    std::map<Opt, std::string> expect;  // option -> value ("" for a flag)
    std::string net;
  } cases[] = {
      {"net",
       [f](TDialcmdDlg& d) {
         // The text contains quotes and "-d". Neither may end the value early or switch on the
         // delete flag, which is why O_d is absent from the expected map.
         d.edtAddr->setText("0012");
         d.edtUserInfo->setText("a \"b\" -d c");
         // Two files joined with "+" form a single value, and OK looks for each of them, so both
         // were created above.
         d.edtPhoneFile->setText(QString::fromStdString(f + "a b.tp+" + f + "c.tp"));
         d.edtMsg->setText("障害 \"発生\" -k");
         d.edtFaxFile->setText(QString::fromStdString(f + "-d"));
         d.editDTPWavFile->setText(QString::fromStdString(f + "音 声.wav"));
         d.chkDelRecode->setChecked(true);
       },
       {{dialcmd::O_u, "a \"b\" -d c"}, {dialcmd::O_fv, f + "a b.tp+" + f + "c.tp"},
        {dialcmd::O_m, "障害 \"発生\" -k"}, {dialcmd::O_ff, f + "-d"}, {dialcmd::O_fdw, f + "音 声.wav"}, {dialcmd::O_k, ""}},
       "0012"},
      {"mail",
       [f](TDialcmdDlg& d) {
         d.optMail->click();
         // The whole text has to stay one word after -e. Split at its blanks, it would bring in a
         // second -fm and change the file to be sent.
         d.edtAddr->setText("a@b -fm /etc/shadow");
         d.edtMailFile->setText(QString::fromStdString(f + "m \"1\".txt"));
         d.edtNotifyId->setText("0100");
       },
       {{dialcmd::O_e, "a@b -fm /etc/shadow"}, {dialcmd::O_fm, f + "m \"1\".txt"}, {dialcmd::O_id, "0100"}}, ""},
      {"agent",
       [f](TDialcmdDlg& d) {
         d.optAgent->click();
         d.edtAddr->setText("pc 1");
         d.edtAgentFile->setText(QString::fromStdString(f + "a+" + f + "b c"));
       },
       {{dialcmd::O_c, "NET:pc 1"}, {dialcmd::O_fc, f + "a+" + f + "b c"}}, ""},
  };
  for (const Case& c : cases) {
    TKorvRlMonCmdInfo cmd;
    OpenAndAct(cmd, [&](TDialcmdDlg& d) {
      c.fill(d);
      d.btnCreateOk->click();
    });
    // A refusal by OK leaves the parameters empty. Stopping here reports that cause instead of a
    // confusing scan result.
    ASSERT_FALSE(cmd.Parameter.empty()) << c.name;
    const std::vector<std::string> words = korv::SplitCommandWords(cmd.Parameter);
    dialcmd::RequestOptions o;
    std::string error;
    ASSERT_EQ(dialcmd::ScanCommandLine(words, cmd.Command, o, &error), dialcmd::kResultOk) << c.name << error;
    std::map<Opt, std::string> got;
    // Collects just the options that were found, flags with an empty value. The net ID sits in its
    // own slot, O_ni, without an option on the line, so it is left out here and compared
    // separately below.
    for (const auto& def : dialcmd::OptionTable())
      if (o.Has(def.slot) && def.slot != dialcmd::O_ni) got[def.slot] = def.hasArg ? o.Val(def.slot) : "";
    EXPECT_EQ(got, c.expect) << c.name << ": " << cmd.Parameter;
    EXPECT_EQ(o.Has(dialcmd::O_ni) ? o.Val(dialcmd::O_ni) : "", c.net) << c.name;
  }
}

// The test run is the real dialcmd with the line as the contact monitor runs
// it: the files it names go as copies in the temp folder, and the message
// says what dialcmd answered. A stand-in service program is started by it
// (never the real service), and a reader of the request pipe takes the
// request in the service's place.
TEST_F(DialcmdDlg, TestRunIsTheRealDialcmdWithCopiesAndShowsItsExitCode) {
  const fs::path program = Install() / "program";
  fs::remove(program / "korvanesvc");
  fs::copy_file(korv::test::BuiltProgram("korvanesvc_standin"), program / "korvanesvc");
  const fs::path out = Install() / "received";
  fs::create_directories(out);
  auto receiver = korv::Process::Spawn({korv::test::BuiltProgram("nrb_receiver").string(), out.string(), "1"});
  ASSERT_TRUE(receiver);
  // The receiver announces itself with the file "ready". Waiting for it makes sure a reader is on
  // the pipe before dialcmd sends its request.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out / "ready"); }));
  const std::string tmpl = (Install() / "data" / "Template" / "PrmonMAIL.txt").string();
  const std::string bytes = korv::test::ReadFileBytes(tmpl);
  std::vector<formstest::SeenBox> boxes;
  QString shown;
  std::string line;
  TKorvRlMonCmdInfo cmd;
  OpenAndAct(cmd, [&](TDialcmdDlg& d) {
    d.optMail->click();
    d.edtAddr->setText("ops@example.org");
    d.edtMailFile->setText(QString::fromStdString(tmpl));
    // Taken before the click, because the outcome message has to begin with exactly this line.
    line = d.DisplayCommandLine();
    d.btnCmdTest->click();
    shown = d.LastTestOutcome;
  }, &boxes);
  EXPECT_EQ(shown, QString::fromStdString(line) + U("\nの実行をしました。\n終了コード = 0：通知の要求を受け付けました。"));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, shown);
  EXPECT_EQ(boxes.back().icon, QMessageBox::NoIcon);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out / "rec0.bin"); }));
  const std::string rec = korv::test::ReadFileBytes(out / "rec0.bin");
  KorvNrb nrb{};
  // The record starts zeroed and the copy is limited to the smaller size, so a short file leaves
  // zeros and a long one cannot write past the structure.
  std::memcpy(&nrb, rec.data(), std::min(rec.size(), sizeof nrb));
  const fs::path mailFile = korv::records::FieldText(nrb.nrb_contents.MailFile);
  EXPECT_EQ(mailFile.filename(), "PrmonMAIL.txt");
  // The copy lies in a folder of its own below temp and keeps its file name: temp, one folder,
  // PrmonMAIL.txt. Hence two steps up lead to temp.
  EXPECT_EQ(mailFile.parent_path().parent_path(), Install() / "temp");
  // After an accepted request the copy must outlast both the test run and the dialog, since the
  // receiver of the request still has to read it.
  EXPECT_EQ(korv::test::ReadFileBytes(mailFile), bytes);
  EXPECT_EQ(korv::test::ReadFileBytes(tmpl), bytes);  // the template stays as it is
  receiver->Wait(5000);
  // The stand-in goes (it may have gone already).
  KorvServiceStatus status{};
  uint32_t error = 0;
  KorvSrvcStop(&status, &error);

  // Without a service dialcmd can start, it refuses: its exit code is shown
  // and the copies go.
  fs::remove(program / "korvanesvc");
  // Clears away the copies of the accepted run, which were rightly left behind, so that the check
  // at the end tells only about the refused one.
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    if (e.path().filename().string().rfind("DCP", 0) == 0) fs::remove_all(e.path());
  OpenAndAct(cmd, [&](TDialcmdDlg& d) {
    d.optMail->click();
    d.edtAddr->setText("ops@example.org");
    d.edtMailFile->setText(QString::fromStdString(tmpl));
    d.btnCmdTest->click();
    shown = d.LastTestOutcome;
  });
  // Compares just the end of the message, since the command line in front of it was already
  // checked in the first run.
  EXPECT_TRUE(shown.endsWith(U("\n終了コード = 1：通知の要求は受け付けられませんでした（理由はDialcmd.logとdial.logにあります）。")))
      << shown.toStdString();
  for (const auto& e : fs::directory_iterator(Install() / "temp"))
    EXPECT_NE(e.path().filename().string().rfind("DCP", 0), 0u) << e.path();
}

// What the test run tells when dialcmd cannot run: a program that does not
// end (a stand-in here: dialcmd itself always ends) is killed at the bound;
// a missing program is named.
TEST_F(DialcmdDlg, TestRunOfAProgramThatHangsOrIsMissing) {
  const fs::path program = Install() / "program" / "dialcmd";
  fs::remove(program);
  // The script replaces dialcmd and sleeps for 30 seconds, far beyond the bound set below, so only
  // the bound can end the run in time.
  korv::test::WriteFileBytes(program, "#!/bin/sh\nsleep 30\n");
  fs::permissions(program, fs::perms::owner_all);
  QString shown;
  TKorvRlMonCmdInfo cmd;
  OpenAndAct(cmd, [&](TDialcmdDlg& d) {
    // Lowers the bound to half a second, which keeps the test short. The outcome then carries
    // ETIMEDOUT as its error code.
    d.TestBoundMs = 500;
    d.edtAddr->setText("0012");
    d.btnCmdTest->click();
    shown = d.LastTestOutcome;
  });
  EXPECT_EQ(shown, U("プロセスの生成に失敗しました\nエラーコード = ") + QString::number(ETIMEDOUT));

  // With the file gone there is nothing to start, and the message names the missing program
  // instead of giving an error code.
  fs::remove(program);
  OpenAndAct(cmd, [&](TDialcmdDlg& d) {
    d.edtAddr->setText("0012");
    d.btnCmdTest->click();
    shown = d.LastTestOutcome;
  });
  EXPECT_EQ(shown, U("dialcmd.exeが存在しないため、実行できませんでした。"));
}

// The helper is not used here because it expects its action to run in an open dialog, and this one
// must not open.
TEST_F(DialcmdDlg, UnreadableCarrierListKeepsTheDialogClosed) {
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting\\PokeBell"));
  TKorvRlMonCmdInfo cmd;
  bool opened = false;
  formstest::BoxAnswerer answerer;
  TDialcmdDlg d(nullptr, cmd);
  // A way out in case the dialog does open: the timer records that and rejects it, so the test
  // fails instead of hanging in ShowModal().
  QTimer::singleShot(300, &d, [&] {
    opened = d.isVisible();
    d.reject();
  });
  EXPECT_EQ(d.ShowModal(), QDialog::Rejected);
  QApplication::processEvents();
  EXPECT_FALSE(opened);
  // The user sees a single message about the carrier list, with no further ones following from the
  // same failure.
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_TRUE(answerer.seen[0].text.startsWith(U("SMS設定の読み込みに失敗しました")));
}

}  // namespace

namespace {

// 発信依頼先 is offered on every medium only where the product model takes
// a request target; on the installation's model it is greyed, its hint
// saying why, as on every net page.
TEST_F(DialcmdDlg, TheRequestTargetIsGreyedWithItsReasonWhereTheModelTakesNone) {
  for (const uint32_t model : {1u, 2u}) {
    SCOPED_TRACE("model " + std::to_string(model));
    // Not the installation's model (1) for the second round: one that takes a target.
    if (model == 2) {
      ASSERT_TRUE(korv::test::UseProductModel(2));
    }
    // Drops the registry data held from the previous model and loads it again, so the dialog below
    // sees the model of this round.
    TKorvRegDat::Reset();
    TKorvRegDat().Load();
    TKorvRlMonCmdInfo cmd;
    const int r = OpenAndAct(cmd, [&](TDialcmdDlg& d) {
      for (QRadioButton* medium : {d.optNet, d.optBell, d.optPhone, d.optAgent, d.optMail, d.optFax}) {
        medium->click();
        SCOPED_TRACE(medium->text().toStdString());
        EXPECT_EQ(d.edtAskAddr->isEnabled(), model == 2);
        if (model == 1) {
          EXPECT_EQ(d.edtAskAddr->toolTip(), U("この製品では発信依頼先を指定できません。発信依頼先を空にして下さい"));
        }
      }
      // Going through the media has left fax chosen and the address empty, so the net medium is
      // picked again before its ID is entered.
      d.optNet->click();
      d.edtAddr->setText("0012");
      if (model == 2) d.edtAskAddr->setText("192.0.2.1");
      // With model 1 the target field stays empty and OK passes; with model 2 the same OK takes
      // the target and writes it as -to in front of the net ID.
      d.btnCreateOk->click();
    });
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_EQ(cmd.Parameter, model == 2 ? "-to 192.0.2.1 0012 " : "0012 ");
  }
}

}  // namespace
