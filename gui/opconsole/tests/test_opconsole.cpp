// The operation window on a CP932 installation written by the test: the
// operator check, the saved sign-in, the window's size, the call-out
// choosing rules and their typed-value checks, and the host file.
#include <QHeaderView>
#include <QTest>

#include <filesystem>
#include <thread>

#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/forms/hidewnd.h"
#include "korv/opconsole/HostEdit.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"
#include "strcipher.h"

namespace fs = std::filesystem;
using formstest::BoxAnswerer;
using korv::opconsole::CallOutOption;
using korv::opconsole::CallOutRow;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Takes UTF-8 with bare "\n" line ends and writes CP932 with CRLF, making the parent folders as
// needed.
void WriteCp932(const fs::path& p, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  fs::create_directories(p.parent_path());
  korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
}

// Opens a key below the product key, making it if it is not there. EXPECT is used because a
// failing ASSERT cannot return from a function that has a result.
std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

class Opconsole : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    const TKorvCrypt c;
    userFile_ = Install() / "lib/group/userlib.dat";
    // Three kinds of operator: one with a plain ASCII name, one whose name and password need
    // CP932, and one with no password entry at all.
    korv::test::OwnGroupFile(Install(), "userlib.dat",
                             "[taro]\nPassword=" + c.Encode("Secret1") + "\n[山田]\nPassword=" + c.Encode("パス1") +
                                 "\n[nopw]\nMailAddress1=nopw@example.com\n");
    // Two empty groups are enough to give the group selector its two entries.
    korv::test::OwnGroupFile(Install(), "group.001", "[Settings]\n");
    korv::test::OwnGroupFile(Install(), "group.002", "[Settings]\n");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  fs::path userFile_;
};

TEST_F(Opconsole, OperatorCheck) {
  // Empty fields get warnings of their own, while an unknown name, an operator without a password
  // and a wrong password share one text, which does not tell which it was. Names ignore case and
  // passwords do not. "Secret" and "Secret12" make sure that neither a shorter nor a longer text
  // passes.
  struct Case {
    const char *user, *password;
    bool passes;
    const char* warning;
  } cases[] = {
      {"", "", false, "ユーザ名、パスワードを入力してください"},
      {"", "Secret1", false, "ユーザ名を入力してください"},
      {"taro", "", false, "パスワードを入力してください"},
      {"jiro", "Secret1", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
      {"nopw", "x", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
      {"TARO", "Secret1", true, nullptr},
      {"taro", "secret1", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
      {"taro", "Secret", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
      {"taro", "Secret12", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
      {"山田", "パス1", true, nullptr},
      {"[taro]", "Secret1", false, "パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"},
  };
  // Compared after the loop to show that checking operators never writes to their file.
  const std::string before = korv::test::ReadFileBytes(userFile_);
  TcHostEdit w;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // A new one for each case, so that the count of boxes starts at zero.
    BoxAnswerer boxes;
    EXPECT_EQ(w.CheckOperator(U(c.user), U(c.password)), c.passes);
    QTest::qWait(30);
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, U(c.warning));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    } else {
      EXPECT_TRUE(boxes.seen.empty());
    }
  }
  EXPECT_EQ(korv::test::ReadFileBytes(userFile_), before);
  // No installation folder: nobody passes.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "PATH00"));
  BoxAnswerer boxes;
  // The same pair would pass with the folder in place. The user gets the general warning, and no
  // separate message about the missing folder.
  EXPECT_FALSE(w.CheckOperator("taro", "Secret1"));
  QTest::qWait(30);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("パスワードがないか、またはパスワードとユーザ名の指定に誤りがあります"));
}

TEST_F(Opconsole, SavedSignInRoundTrip) {
  {
    TcHostEdit w;
    w.edtUserName->setText("taro");
    w.edtPassWord->setText("Secret1");
    w.chkSave->setChecked(true);
    // The window was never shown; closing alone saves the sign-in.
    w.close();
  }
  auto k = Key(kSignInKey);
  std::string user, pw;
  // Starts at a value that is neither of the two the window writes, so a read that did nothing
  // would be noticed.
  uint32_t save = 9;
  ASSERT_EQ(k->GetString("UserName", user), korv::reg::Status::Ok);
  ASSERT_EQ(k->GetString("PassWord", pw), korv::reg::Status::Ok);
  ASSERT_EQ(k->GetDword("SavePassWord", save), korv::reg::Status::Ok);
  EXPECT_EQ(user, "taro");
  EXPECT_EQ(save, 1u);
  EXPECT_EQ(pw.find("Secret1"), std::string::npos) << "kept enciphered";
  // Finding no plain text is not enough; the stored value must also turn back into the password.
  EXPECT_EQ(TKorvCrypt().Decode(pw), "Secret1");
  {
    TcHostEdit w;
    w.show();
    EXPECT_TRUE(w.Shown());
    EXPECT_EQ(w.edtUserName->text(), "taro");
    EXPECT_EQ(w.edtPassWord->text(), "Secret1");
    EXPECT_TRUE(w.chkSave->isChecked());
    // The fields still hold the name and the password when the window closes, so it is the cleared
    // box that makes the save drop the password.
    w.chkSave->setChecked(false);
    w.close();
  }
  // Unchecked: the password is gone, the next start shows empty fields.
  EXPECT_FALSE(k->HasValue("PassWord"));
  ASSERT_EQ(k->GetDword("SavePassWord", save), korv::reg::Status::Ok);
  // The flag stays in the registry with 0; only the password value is deleted.
  EXPECT_EQ(save, 0u);
  TcHostEdit w;
  w.show();
  // The name is left empty along with the password when the flag is 0.
  EXPECT_EQ(w.edtUserName->text(), "");
  EXPECT_EQ(w.edtPassWord->text(), "");
  EXPECT_FALSE(w.chkSave->isChecked());
}

// The saved sign-in of installation A through a backup and a restore into
// installation B under another system root (A's transfer key given to B):
// B's window shows the sign-in, its password enciphered again under B's key.
TEST_F(Opconsole, TheSavedSignInComesBackAfterARestoreOntoAnotherInstallation) {
  ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  TKorvRegDat::Reset();
  {
    TcHostEdit w;
    w.edtUserName->setText("taro");
    w.edtPassWord->setText("Secret1");
    w.chkSave->setChecked(true);
    w.close();
  }
  const fs::path home = Install().parent_path() / "home";
  fs::create_directories(home);
  // Runs a program to its end and gives its exit code, or -1 if it could not be started, so
  // comparing with 0 covers both. HOME points into the test's own folder, and both output streams
  // go to one file that the failure message can quote.
  auto run = [&](const std::vector<std::string>& argv) {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::ToFile(home / "out.txt");
    o.stderrSpec = korv::StdioSpec::ToFile(home / "out.txt", true);
    o.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.string()}};
    o.unsetIfEmpty = true;
    auto p = korv::Process::Spawn(argv, o);
    return p ? korv::test::EndCode(*p, 180000) : -1;
  };
  const fs::path set = home / "a.exp";
  ASSERT_EQ(run({korv::test::BuiltProgram("backupkit").string(), "-m", "backup", "-ef", set.string(), "-nd", "-ns"}), 0)
      << korv::test::ReadFileBytes(home / "out.txt");
  // The key and the stored password of A must be read before installation b is made, because from
  // then on the same calls reach B. The lookup of the password below is the same one used again
  // after the restore.
  const std::string transferKey = korv::test::ReadFileBytes(korv::strcipher::TransferKeyFile());
  const std::string storedA = [] {
    std::string v;
    Key(kSignInKey)->GetString("PassWord", v);
    return v;
  }();
  korv::test::TempInstallation b(false);
  const fs::path installB = b.Base() / "KorvOther";
  ASSERT_TRUE(korv::test::KorvinitCreate(installB));
  // B has to have the key before the restore runs, as the password in the set can be taken over
  // only with it.
  ASSERT_TRUE(korv::test::OwnTransferKey(b.SysRoot(), transferKey));
  // The program is the copy in B's own folder; the backup above was made with the built one. On
  // failure B's restore log, which is CP932, is quoted.
  ASSERT_EQ(run({(installB / "program" / "backupkit").string(), "-m", "restore", "-if", set.string(), "-nd", "-ns"}), 0)
      << korv::codec::TextFromCp932(korv::test::ReadFileBytes(installB / "log" / "restore.log"));
  TKorvRegDat::Reset();
  std::string storedB;
  ASSERT_EQ(Key(kSignInKey)->GetString("PassWord", storedB), korv::reg::Status::Ok);
  // A different stored text shows that the value was enciphered anew and not copied. The window
  // below then shows that it still gives the same password.
  EXPECT_NE(storedB, storedA);
  TcHostEdit w;
  w.show();
  EXPECT_EQ(w.edtUserName->text(), "taro");
  EXPECT_EQ(w.edtPassWord->text(), "Secret1");
  EXPECT_TRUE(w.chkSave->isChecked());
  w.close();
  TKorvRegDat::Reset();
}

TEST_F(Opconsole, WindowKeepsItsSizeAndTellsTheServiceState) {
  TcHostEdit w;
  w.show();
  EXPECT_EQ(w.windowTitle(), U("発信・監視操作"));
  // At least the size its pages' layouts need, and it keeps it.
  const QSize first = w.size();
  EXPECT_GE(first.width(), w.minimumSizeHint().width());
  EXPECT_GE(first.height(), w.minimumSizeHint().height());
  // Asks for another size and lets the events run, so that a late change would be seen before the
  // sizes are compared.
  w.resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(w.size(), first);
  EXPECT_EQ(w.edtStatus->text(), U("現在サービスは起動していません"));
  EXPECT_TRUE(w.edtStatus->isReadOnly());
  // The group selector: the group files, the default group chosen.
  ASSERT_EQ(w.cmbGrpId->count(), 2);
  // The selector is filled but off, because the window starts with choice by mouse and the group
  // filter belongs to the net option.
  EXPECT_FALSE(w.cmbGrpId->isEnabled());
  EXPECT_EQ(w.PageControl1->currentWidget(), w.DispatchCancel);
  EXPECT_TRUE(w.options[CallOutOption::Mouse]->isChecked());
  EXPECT_FALSE(w.options[CallOutOption::User]->isVisible());
}

// Rows as the list shows them.
CallOutRow Net(uint32_t seq, const char* net, const char* group = "", int groupGiven = 0) {
  // A net row as the list gets it. The blank notify ID stands for "none": the notify-ID option
  // must not pick such rows.
  CallOutRow r;
  r.sequence = seq;
  r.kind = "連絡網";
  r.destination = net;
  r.netGroupId = group;
  r.netGroupGiven = groupGiven;
  r.notifyId = " ";
  return r;
}
// A row that goes straight to a destination. With direct at 1 it is found by its medium; the tests
// use 2 for a row addressed to a user.
CallOutRow Direct(uint32_t seq, int media, const char* kind, const char* dest, int direct = 1) {
  CallOutRow r;
  r.sequence = seq;
  r.kind = kind;
  r.destination = dest;
  r.media = media;
  r.direct = direct;
  r.notifyId = " ";
  return r;
}

// Turns the marks into sequence numbers, which read better in a failure. There must be a mark for
// every row, since both are indexed together.
std::vector<uint32_t> Picked(const std::vector<CallOutRow>& rows, const std::vector<bool>& sel) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < rows.size(); ++i)
    if (sel[i]) out.push_back(rows[i].sequence);
  return out;
}

TEST(TypedPassword, HoldsTheTypedTextAndWipesItsBytes) {
  korv::opconsole::TypedPassword pw(QString::fromUtf8("秘密pass#1"));
  EXPECT_STREQ(pw.c_str(), "秘密pass#1");
  // The pointer and the length are taken before the wipe, because afterwards the text is empty and
  // would no longer tell how many bytes to look at.
  const char* bytes = pw.c_str();
  const size_t n = pw.Text().size();
  pw.Wipe();
  EXPECT_TRUE(pw.Text().empty());
  // The buffer stays the string's own after the wipe: its old bytes are zeros.
  EXPECT_EQ(std::string(bytes, n), std::string(n, '\0'));
}

TEST(CallOutMatch, PatternsAndConditions) {
  // Rows 5 and 6 differ only in a leading blank, and the nets share the digits 12 at the start,
  // the end and the middle.
  std::vector<CallOutRow> rows = {
      Net(1, "0012", "001", 1), Net(2, "1200", "002", 1), Net(3, "0120"), Net(4, "3456"),
      Direct(5, 0, "電話", "0312345678"), Direct(6, 0, "電話", " 0312345678"),
      Direct(7, 2, "メール", "Admin@Example.com"), Direct(8, 256, "コマンド", "notify.sh ARG"),
      Direct(9, 2, "メール", "taro", 2),
  };
  // Index 4 is the row with sequence 5, which becomes the only one with a notify ID.
  rows[4].notifyId = rows[4].rawNotifyId = "0042";
  // Both a mail and a host notice: it is found by its address under Mail and by its host name
  // under Network.
  CallOutRow host = Direct(10, 2, "メール", "ops@example.com");
  host.fromNetMonitor = 1;
  host.host = "webserver01";
  rows.push_back(host);
  // A star at the end, at the start or at both ends means "begins with", "ends with" or
  // "contains": "12*" picks 1200, "*12" picks 0012, and "*12*" picks both and 0120. A lone star
  // and an empty text pick nothing. Case is ignored for mail addresses and hosts. For a command it
  // is ignored in the program name but counts in the arguments, so "NOTIFY.sh ARG" picks row 8 and
  // "notify.sh arg" does not.
  struct Case {
    CallOutOption option;
    const char* typed;
    bool filter;
    const char* group;
    std::vector<uint32_t> picked;
  } cases[] = {
      {CallOutOption::Net, "12*", false, "", {2}},
      {CallOutOption::Net, "*12", false, "", {1}},
      {CallOutOption::Net, "*12*", false, "", {1, 2, 3}},
      {CallOutOption::Net, "1*2", false, "", {}},
      {CallOutOption::Net, "3456", false, "", {4}},
      {CallOutOption::Net, "*12*", true, "001", {1}},
      {CallOutOption::Net, "*", false, "", {}},
      {CallOutOption::Seq, "1", false, "", {1}},
      {CallOutOption::Seq, "1*", false, "", {1, 10}},
      {CallOutOption::NotifyId, "00*", false, "", {5}},
      {CallOutOption::Tel, "0312345678", false, "", {5}},
      {CallOutOption::Tel, " 0312345678", false, "", {6}},
      {CallOutOption::Mail, "admin@EXAMPLE.com", false, "", {7}},
      {CallOutOption::Mail, "*EXAMPLE.COM", false, "", {7, 10}},
      {CallOutOption::Command, "NOTIFY.sh ARG", false, "", {8}},
      {CallOutOption::Command, "notify.sh arg", false, "", {}},
      {CallOutOption::User, "taro", false, "", {9}},
      {CallOutOption::User, "", false, "", {}},
      {CallOutOption::Network, "WEBSERVER01", false, "", {10}},
      {CallOutOption::Network, "web*", false, "", {10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " option " + std::to_string(static_cast<int>(c.option)));
    EXPECT_EQ(Picked(rows, korv::opconsole::MatchRows(c.option, c.typed, rows, {c.filter, c.group})), c.picked);
  }
  // Choosing an option before anything is typed.
  EXPECT_EQ(Picked(rows, korv::opconsole::RowsOfOption(CallOutOption::Net, rows, {})), (std::vector<uint32_t>{1, 2, 3, 4}));
  // The filter leaves out rows of other groups and also rows without a group, so of the four nets
  // only 1200 is left.
  EXPECT_EQ(Picked(rows, korv::opconsole::RowsOfOption(CallOutOption::Net, rows, {true, "002"})), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Picked(rows, korv::opconsole::RowsOfOption(CallOutOption::NotifyId, rows, {})), (std::vector<uint32_t>{5}));
  EXPECT_EQ(Picked(rows, korv::opconsole::RowsOfOption(CallOutOption::User, rows, {})), (std::vector<uint32_t>{9}));
  EXPECT_EQ(Picked(rows, korv::opconsole::RowsOfOption(CallOutOption::Network, rows, {})), (std::vector<uint32_t>{10}));
  // An option is on offer when at least one row could be chosen with it. There is no fax, bell,
  // agent or lamp row here, and with no rows even "all" is off.
  const auto a = korv::opconsole::OptionsFor(rows);
  EXPECT_TRUE(a.net && a.tel && a.mail && a.command && a.user && a.network && a.notifyId && a.direct);
  EXPECT_FALSE(a.fax || a.bell || a.agent || a.plamp);
  EXPECT_FALSE(korv::opconsole::OptionsFor({}).all);
}

TEST_F(Opconsole, TypedValuesAreCheckedAndChooseRows) {
  TcHostEdit w;
  w.show();
  // Two nets in different groups and one telephone call, so that both the option and the group
  // filter have something to leave out.
  w.SetCallOutRows({Net(11, "0012", "001", 1), Net(12, "0013", "002", 1), Direct(13, 0, "電話", "0311112222")});
  w.UpdateCancelOptions();
  ASSERT_TRUE(w.options[CallOutOption::Net]->isEnabled());
  w.ChooseOption(CallOutOption::Net);
  // Choosing the option selects both nets at once, before anything is typed; the telephone row is
  // left out.
  EXPECT_EQ(w.SelectedSequences().size(), 2u);
  EXPECT_EQ(w.OptionLabel->text(), QString(10, ' ') + U("連絡網ID"));
  EXPECT_TRUE(w.chkGrpId->isEnabled());
  QTest::keyClicks(w.OptionEdit, "0012");
  EXPECT_EQ(w.SelectedSequences(), std::vector<uint32_t>{11});
  {
    BoxAnswerer boxes;
    // A fifth digit is one too many for a net. The field keeps its old text and one warning comes
    // up.
    QTest::keyClicks(w.OptionEdit, "5");
    QTest::qWait(30);
    EXPECT_EQ(w.OptionEdit->text(), "0012");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("連絡網IDは半角数字４桁で指定してください"));
  }
  w.OptionEdit->clear();
  EXPECT_EQ(w.SelectedSequences().size(), 2u) << "an empty field chooses the option's rows again";
  {
    BoxAnswerer boxes;
    // The keys are checked one at a time: "0" is taken, then "a" is refused and only the "0" is
    // left.
    QTest::keyClicks(w.OptionEdit, "0a");
    QTest::qWait(30);
    EXPECT_EQ(w.OptionEdit->text(), "0");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("連絡網IDは0から9までの半角文字で指定しなくてはいけません"));
  }
  // The group filter with an empty field: the net rows of that group.
  w.OptionEdit->clear();
  w.chkGrpId->click();
  // Changing the group while the filter is on chooses rows again straight away, with no need to
  // type.
  w.cmbGrpId->setCurrentText("002");
  EXPECT_EQ(w.SelectedSequences(), std::vector<uint32_t>{12});
  w.cmbGrpId->setCurrentText("001");
  EXPECT_EQ(w.SelectedSequences(), std::vector<uint32_t>{11});
  // Seven digits of a sequence number; an eighth is refused.
  w.ChooseOption(CallOutOption::Seq);
  QTest::keyClicks(w.OptionEdit, "1234567");
  {
    BoxAnswerer boxes;
    QTest::keyClicks(w.OptionEdit, "8");
    QTest::qWait(30);
    EXPECT_EQ(w.OptionEdit->text(), "1234567");
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("通し番号は半角数字７桁で指定してください"));
  }
  // A click into the list hands the choice to the mouse.
  QTest::mouseClick(w.WaitDispatchListView->viewport(), Qt::LeftButton, {},
                    w.WaitDispatchListView->visualItemRect(w.WaitDispatchListView->topLevelItem(0)).center());
  EXPECT_EQ(w.ChosenOption(), CallOutOption::Mouse);
  // The click replaces the rows chosen by typing with the single row under the mouse.
  EXPECT_EQ(w.SelectedSequences().size(), 1u);
}

TEST_F(Opconsole, CallOutListSortsByText) {
  TcHostEdit w;
  w.show();
  auto dated = [](uint32_t seq, const char* date) {
    CallOutRow r = Net(seq, "0001");
    r.date = date;
    return r;
  };
  // Text order compares the day character by character: "10日" begins with 1, "5日" with 5 and "9日"
  // with 9. So the tenth comes before the fifth and the ninth, which gives 2, 3, 1.
  w.SetCallOutRows({dated(1, "2024年3月9日9時7分"), dated(2, "2024年3月10日9時7分"), dated(3, "2024年3月5日10時0分")});
  // Reads the sequence numbers from column 1 in the order the rows stand on the screen.
  auto order = [&] {
    std::vector<uint32_t> out;
    for (int i = 0; i < w.WaitDispatchListView->topLevelItemCount(); ++i)
      out.push_back(w.WaitDispatchListView->topLevelItem(i)->text(1).toUInt());
    return out;
  };
  EXPECT_EQ(order(), (std::vector<uint32_t>{2, 3, 1})) << "dates in text order";
  // The list already starts sorted by date upwards, so the first click on that column turns it
  // round. A first click on another column, as below, sorts upwards.
  w.WaitDispatchListView->header()->sectionClicked(0);
  EXPECT_EQ(order(), (std::vector<uint32_t>{1, 3, 2})) << "the first click on the date sorts descending";
  w.WaitDispatchListView->header()->sectionClicked(1);
  EXPECT_EQ(order(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Opconsole, HostFileAndDetectionStates) {
  const fs::path file = Install() / "lib/NetMon/netmon_o.dat";
  WriteCp932(file,
             "[G1]\nHost0=web01,10.0.0.1,seg\nHost1=\"db 01\",10.0.0.2\nHost3=never,10.0.0.9\n"
             "[G2]\nHost0=No Host\nHost1=after,10.0.0.8\n[G3]\nHost0=web01,10.0.0.1\nHost1=Web01,10.0.0.5\n");
  auto nodes = korv::opconsole::LoadHostFile(file.string());
  // Reading a group stops at the first missing number, so Host3 after the gap is not read, and "No
  // Host" ends G2 before its second entry. That leaves two hosts from G1 and two from G3.
  ASSERT_EQ(nodes.size(), 4u);
  // The nodes stand in the reverse of the reading order: the last host of G3 is first and the
  // first of G1 last. Names differing only in case, and the same host in two groups, stay separate
  // nodes.
  EXPECT_EQ(nodes[0].name, "Web01");
  EXPECT_EQ(nodes[3].name, "web01");
  EXPECT_EQ(nodes[3].segment, "seg");
  // The quotes round a name with a blank are taken off.
  EXPECT_EQ(nodes[2].name, "db 01");
  const fs::path watch = Install() / "log/netwatch.dat";
  WriteCp932(watch, "[netwatch]\n10.0.0.1=10.0.0.1,0,2024/03/05,09:07:00,G1\n10.0.0.2=10.0.0.2,5,,,G1\n"
                    "10.0.0.5=10.0.0.5,x,2024/03/05,09:07:00,G3\n");
  korv::opconsole::ReadHostDetection(watch.string(), nodes);
  EXPECT_EQ(nodes[0].state, "") << "a zone that is no number ends the reading";
  nodes = korv::opconsole::LoadHostFile(file.string());
  // Puts web01 of G1 first and the node with the bad zone last, so that the others are now read
  // before the end is reached.
  std::swap(nodes[0], nodes[3]);
  korv::opconsole::ReadHostDetection(watch.string(), nodes);
  EXPECT_EQ(nodes[0].state, "危険域");
  EXPECT_EQ(nodes[0].time, "2024/03/05 09:07:00");
  // Zone 5 is a number but not one that gives a state, so db 01 keeps an empty text.
  EXPECT_EQ(nodes[2].state, "");
}

TEST_F(Opconsole, CountQuestionBeforeALongListing) {
  TcHostEdit w;
  w.show();
  // The cases build on each other in one window. The question comes from 1000 upwards and for 0,
  // but not for 999. An answer of no brings back the last accepted count: 0 goes back to 1000, and
  // 5000 goes back to 40.
  struct Case {
    int count;
    bool asked;
    const char* answer;
    int after;
  } cases[] = {{999, false, "", 999}, {1000, true, "btnOK", 1000}, {0, true, "btnNo", 1000}, {40, false, "", 40},
               {5000, true, "btnNo", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    BoxAnswerer boxes({U(c.answer)});
    w.MaxNotifCountUpDown->setValue(c.count);
    w.ReNew_Page1->click();
    QTest::qWait(30);
    ASSERT_EQ(boxes.seen.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(boxes.seen[0].text, U("大量の発信情報をリストアップするには長い時間がかかります。\n本当によろしいですか？"));
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    }
    EXPECT_EQ(w.MaxNotifCountUpDown->value(), c.after);
  }
  // The listings found nothing, and with an empty list there is nothing to cancel.
  EXPECT_EQ(w.WaitDispatchListView->topLevelItemCount(), 0);
  EXPECT_FALSE(w.CancelButton->isEnabled());
  EXPECT_FALSE(w.options[CallOutOption::All]->isEnabled());
}

TEST_F(Opconsole, SecondCopyBringsTheFirstForward) {
  const std::string program = korv::test::BuiltProgram("opconsole").string();
  korv::SpawnOptions o;
  // Lets the program run without a screen.
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  auto first = korv::Process::Spawn({program}, o);
  ASSERT_TRUE(first);
  const fs::path log = Install() / "log" / "opconsoledbg.log";
  // The log may not exist yet while the test is waiting, which counts as "not logged". The text is
  // converted from CP932 before the search.
  auto logged = [&](const char* what) {
    std::error_code ec;
    return fs::exists(log, ec) &&
           korv::codec::TextFromCp932(korv::test::ReadFileBytes(log)).find(what) != std::string::npos;
  };
  // The first holds the lock once its activation receiver is up.
  ASSERT_TRUE(korv::test::WaitFor([] { return TKorvCliIpc::FindReceiver(kOpconsoleInstance); }, std::chrono::seconds(60)));
  ASSERT_TRUE(first->IsRunning());
  // Started only now that the first can be reached; earlier, the two copies might race for the
  // lock.
  auto second = korv::Process::Spawn({program}, o);
  ASSERT_TRUE(second);
  auto st = second->Wait(30000);
  ASSERT_TRUE(st && st->Exited());
  // Finding another copy is a normal end for the second, not an error.
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(first->IsRunning());
  // The second has ended by now, but the first writes this line in its own time, so the test waits
  // for it.
  EXPECT_TRUE(korv::test::WaitFor([&] { return logged("brought to the front"); })) << log;
  first->Terminate(5000, SIGTERM);
}

}  // namespace
