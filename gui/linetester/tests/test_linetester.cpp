// The line tester offscreen on an installation made by korvinit.
#include <gtest/gtest.h>
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include <QApplication>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <functional>

#include "devsim/devsim.h"
#include "forms_test_support.h"
#include "korv/codec.h"
#include "korv/linetester/window.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/nrb.h"
#include "strcipher.h"

#include <csignal>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace korv::linetester;
using formstest::BoxAnswerer;

// Held as a std::string so that Key can append a backslash and a subkey name to it.
const std::string kRoot = std::string(korv::reg::kProductRoot);

// Creates the subkey below the product root, or opens it if it is there, and hands over ownership.
// The status of Create is dropped. Some callers want only the side effect: Key("Setting\\Other")
// on its own makes a key that holds no values.
std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  korv::reg::Key::Create(kRoot + "\\" + sub, k);
  return k;
}

// Common ground of the page tests: an installation made by korvinit, the product paths read from
// it, and windows opened on those paths. Fixtures that run real programs derive from it and call
// its SetUp first, because their own steps put folders and settings into the finished
// installation.
class LineTester : public korv::test::KorvTest {
 protected:
  // The order matters: the paths can be read only once korvinit has registered the installation. A
  // failed ASSERT here is fatal, so googletest skips the test body and no window opens on empty
  // paths_.
  void SetUp() override {
    KorvTest::SetUp();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    ASSERT_TRUE(ReadProductPaths(paths_, true, nullptr));
  }
  // Opens a new window at each call, so table cases start from untouched fields. The events are
  // processed once so that the show event has been handled before a test reads enabled states or
  // clicks.
  std::unique_ptr<LineTesterWindow> Shown() {
    auto w = std::make_unique<LineTesterWindow>(paths_);
    w->show();
    QApplication::processEvents();
    return w;
  }
  std::string Dialcmd() const { return (Install() / "program" / "dialcmd").string(); }
  ProductPaths paths_;
};

TEST_F(LineTester, StartUpPathsAndTitle) {
  EXPECT_EQ(paths_.install, Install().string());
  const std::string program = (Install() / "program").string();
  // The cases share one installation and run in the order listed, so what one leaves behind is
  // there for the next. That is why the later ones remove Setting\Other again before building
  // their own state.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string lampman, netlamp;
    size_t warnings;
  } cases[] = {
      {"key Other missing", [] { korv::test::RemoveDefaultKey("Setting\\Other"); }, program, program, 0},
      {"only LampmancmdPath missing",
       [] {
         // Drops the whole key first and then stores the netlampcmd folder alone. The lampmancmd
         // folder therefore falls back to the program folder with one warning, while "/opt/net" is
         // taken as it is.
         korv::test::RemoveDefaultKey("Setting\\Other");
         korv::test::UseNetLampFolder("/opt/net");
       },
       program, "/opt/net", 1},
      {"both missing",
       [] {
         // The key is removed and made again without values. An existing key that lacks both
         // values gives three warnings, while a key that is missing altogether falls back to the
         // same folders with none.
         korv::test::RemoveDefaultKey("Setting\\Other");
         Key("Setting\\Other");
       },
       program, program, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    ProductPaths p;
    std::vector<std::string> warnings;
    ASSERT_TRUE(ReadProductPaths(p, true, &warnings));
    EXPECT_EQ(p.lampman, c.lampman);
    EXPECT_EQ(p.netlamp, c.netlamp);
    // Has to be an ASSERT: the lines below index into warnings, and a shorter vector would be read
    // past its end.
    ASSERT_EQ(warnings.size(), c.warnings);
    // rfind with position 0 equals 0 only when the text starts with the prefix. The code that
    // follows "Code = " is left open.
    if (c.warnings > 0) EXPECT_EQ(warnings[0].rfind("lampmancmdのﾊﾞｽの取得で失敗しました。Code = ", 0), 0u);
    if (c.warnings == 3) EXPECT_EQ(warnings[2].rfind("lampmancmdとnetlampcmdのﾊﾞｽ", 0), 0u);
  }
  EXPECT_EQ(WindowTitle(), "Korvaneテスター（非製品）");
  // The removals from here on are not undone. Path00 goes last because without it ReadProductPaths
  // fails outright instead of falling back.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductName"));
  EXPECT_EQ(WindowTitle(), "テスター（非製品）");
  ASSERT_TRUE(korv::test::RemoveDefaultValue("0100\\PathName", "Path00"));
  ProductPaths none;
  EXPECT_FALSE(ReadProductPaths(none, true, nullptr));
}

TEST_F(LineTester, DialPageFieldsGiveTheCommandLine) {
  auto w = Shown();
  using Args = std::vector<std::string>;
  const std::string p = Dialcmd();
  // Finds an option's field by its object name, which is the option itself. It captures w by
  // reference, so it looks in whichever window w holds at the time of the call; the loop must
  // replace w before it calls set.
  auto opt = [&](const char* name) { return w->dialPage->findChild<QLineEdit*>(name); };
  struct Case {
    const char* name;
    std::function<void(DialCmdPage&)> set;
    std::string text;
    Args args;
  } cases[] = {
      {"nothing filled", [](DialCmdPage&) {}, p, {}},
      {"net id after the flags",
       [&](DialCmdPage& d) {
         // The ID is filled first but comes out last. The page fixes the order of the line as
         // options, then flags, then destination, whatever order the fields were filled in.
         d.firstField->setText("0001");
         opt("-m")->setText("hello");
         d.flagBox[3]->setChecked(true);
       },
       p + " -m hello -rd 0001", {"-m", "hello", "-rd", "0001"}},
      {"pager with only the carrier",
       [](DialCmdPage& d) {
         d.kindButton[2]->click();
         d.secondField->setText("corpA");
       },
       p + " -bc corpA", {"-bc", "corpA"}},
      {"blank and quotes in a file path",
       [&](DialCmdPage& d) {
         d.kindButton[3]->click();
         d.firstField->setText("045-123");
         // Shows how the two forms differ. In the display text the value is wrapped in quotes
         // because it holds a blank, and its inner quotes are not escaped. In argv it stays one
         // raw element, so the text cannot be split back into the arguments.
         opt("-fv")->setText("/tmp/a \"b\".voi");
       },
       p + " -fv \"/tmp/a \"b\".voi\" -p 045-123", {"-fv", "/tmp/a \"b\".voi", "-p", "045-123"}},
      {"network monitor, both values",
       [](DialCmdPage& d) {
         d.kindButton[6]->click();
         d.firstField->setText("host1");
         d.secondField->setText("10.0.0.1");
       },
       p + " -ih host1 -ip 10.0.0.1", {"-ih", "host1", "-ip", "10.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = Shown();
    // The previous case's window is destroyed here, before set runs, so the widgets that opt finds
    // belong to the new window.
    w = std::move(fresh);
    c.set(*w->dialPage);
    CommandLine line = w->dialPage->Build();
    EXPECT_EQ(line.text, c.text);
    // The table lists only the arguments after the program, so the program path is put in front
    // before comparing with argv.
    Args expected{p};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(line.argv, expected);
  }
}

// Each destination kind keeps its own pair of values. Leaving kind 2 for kind 3 shows an empty
// first field, and returning brings back "0901234" and "corpA".
TEST_F(LineTester, DestinationValuesSurviveSwitchingKinds) {
  auto w = Shown();
  DialCmdPage& d = *w->dialPage;
  EXPECT_TRUE(d.kindButton[1]->isChecked());
  EXPECT_EQ(d.firstLabel->text(), "ID");
  EXPECT_FALSE(d.secondField->isEnabled());
  d.kindButton[2]->click();
  EXPECT_EQ(d.secondLabel->text(), "-bc");
  EXPECT_TRUE(d.secondField->isEnabled());
  d.firstField->setText("0901234");
  d.secondField->setText("corpA");
  d.kindButton[3]->click();
  EXPECT_EQ(d.firstField->text(), "");
  EXPECT_FALSE(d.secondField->isEnabled());
  d.kindButton[2]->click();
  // Clicking the kind that is already chosen must change nothing. A switch that stored and
  // reloaded values carelessly could lose them here.
  d.kindButton[2]->click();
  EXPECT_EQ(d.firstField->text(), "0901234");
  EXPECT_EQ(d.secondField->text(), "corpA");
}

// Only the blank causes quoting: a tab or an embedded quote leaves the value as it is, and inner
// quotes are never doubled or escaped in these cases.
TEST(QuoteIfSpacedTest, OnlyBlanksQuote) {
  EXPECT_EQ(QuoteIfSpaced("a b"), "\"a b\"");
  EXPECT_EQ(QuoteIfSpaced("a\tb"), "a\tb");
  EXPECT_EQ(QuoteIfSpaced("a\"b"), "a\"b");
  // Empty input and "-1" both give -1, which the relay page treats as no value. Leading blanks are
  // skipped and digits are read up to the first other character, so "  12abc" gives 12, while text
  // without digits gives 0.
  EXPECT_EQ(NumberRule(""), -1);
  EXPECT_EQ(NumberRule("  12abc"), 12);
  EXPECT_EQ(NumberRule("-1"), -1);
  EXPECT_EQ(NumberRule("x"), 0);
}

// Adds what a real dialcmd run needs: a net that accepts requests and a folder for the records of
// a receiver process. The tests start the receiver themselves, since the failure cases need it
// absent.
class DialRun : public LineTester {
 protected:
  void SetUp() override {
    LineTester::SetUp();
    ASSERT_TRUE(korv::test::RequestableNet(Install(), "001", "0001"));
    out_ = Install() / "received";
    fs::create_directories(out_);
  }
  // The receiver is stopped before the base TearDown because it writes to a folder inside the
  // installation. The pointer is null in tests that never started one.
  void TearDown() override {
    if (receiver_) {
      receiver_->Kill();
      receiver_->Wait(5000);
    }
    LineTester::TearDown();
  }
  // Runs the page and waits for the exit code, answering any box.
  int RunPage(LineTesterWindow& w, BoxAnswerer& boxes) {
    // The spy must exist before the click, or a signal sent early would be lost. wait() returns
    // true only for a signal that arrives while it waits, so this helper suits runs that end
    // later, not a request refused inside the click itself.
    QSignalSpy ended(&w.Runner(), &CommandRunner::ended);
    QTest::mouseClick(w.dialPage->runButton, Qt::LeftButton);
    EXPECT_FALSE(w.dialPage->runButton->isEnabled());
    EXPECT_TRUE(ended.wait(30000));
    // The extra event loop time lets whatever follows the signal finish, such as a result box
    // being answered, before the button and the boxes are checked.
    QTest::qWait(50);
    (void)boxes;
    EXPECT_TRUE(w.dialPage->runButton->isEnabled());
    // -100 marks that no end was signalled. It is kept apart from -1, which the runner reports
    // when the command could not be started.
    return ended.isEmpty() ? -100 : ended.first().first().toInt();
  }
  fs::path out_;
  std::unique_ptr<korv::Process> receiver_;
};

TEST_F(DialRun, RealDialcmdGetsEveryValueAsOneArgument) {
  receiver_ = korv::Process::Spawn(
      {korv::test::BuiltProgram("nrb_receiver").string(), out_.string(), "1", "0"});
  ASSERT_TRUE(receiver_);
  // The request may only be sent once the receiver has announced itself with its "ready" file;
  // otherwise dialcmd could run before anything is there to take it.
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  auto w = Shown();
  DialCmdPage& d = *w->dialPage;
  d.kindButton[3]->click();
  d.firstField->setText("045-123");
  // Starts like an option and holds quotes and blanks. If the value were split or re-parsed
  // anywhere on the way, the Voice field of the record would not equal it.
  const std::string voice = "-k \"quoted words\" and blanks";
  d.findChild<QLineEdit*>("-v")->setText(QString::fromStdString(voice));
  d.confirmBox->setChecked(true);
  // Two answers are queued, one for the confirmation and one for the success message. Both boxes
  // appear because confirmBox is checked; with it unchecked a successful run shows none.
  BoxAnswerer boxes({"btnOK", "btnOK"});
  EXPECT_EQ(RunPage(*w, boxes), 0);
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), d.Build().text + "\nを実行します。");
  EXPECT_EQ(boxes.seen[1].text.toStdString(), "ﾃｽﾄは成功しました。");
  // The record is read only after the receiver has ended, so the file is complete.
  ASSERT_TRUE(receiver_->Wait(20000).has_value());
  std::string bytes = korv::test::ReadFileBytes(out_ / "rec0.bin");
  // The size check guards the memcpy below: a short file would make it read past the end of bytes,
  // and a record of another size could not be laid over KorvNrb.
  ASSERT_EQ(bytes.size(), sizeof(KorvNrb));
  KorvNrb n{};
  std::memcpy(&n, bytes.data(), sizeof n);
  EXPECT_EQ(korv::records::FieldText(n.nrb_dest.direct.u.Tel.Number), "045-123");
  EXPECT_EQ(korv::records::FieldText(n.nrb_contents.Voice), voice);
}

// A message file chosen from a folder of the operator's (not the temp folder
// dialcmd takes files from) goes as a copy, which the request deletes; the
// chosen file stays. One that cannot be read is named and nothing runs.
TEST_F(DialRun, AChosenFileGoesAsACopyOfTheRequest) {
  receiver_ = korv::Process::Spawn(
      {korv::test::BuiltProgram("nrb_receiver").string(), out_.string(), "1", "0"});
  ASSERT_TRUE(receiver_);
  ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  // Lies in the installation but outside its temp folder, which is what makes the page take a
  // copy.
  const fs::path mine = Install() / "data" / "mine";
  fs::create_directories(mine);
  const std::string text = "Subject: test\r\n\r\nline tester\r\n";
  korv::test::WriteFileBytes(mine / "note.txt", text);
  auto w = Shown();
  DialCmdPage& d = *w->dialPage;
  d.kindButton[4]->click();
  d.firstField->setText("ops@example.com");
  d.findChild<QLineEdit*>("-fm")->setText(QString::fromStdString((mine / "missing.txt").string()));
  {
    // Refused before anything starts: the end is told at once.
    BoxAnswerer boxes;
    QSignalSpy ended(&w->Runner(), &CommandRunner::ended);
    QTest::mouseClick(d.runButton, Qt::LeftButton);
    // Read without waiting, because the signal has already come by the time the click returns.
    // RunPage would not fit here: it expects a disabled button and waits for a later signal.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.first().first().toInt(), -1);
    EXPECT_TRUE(d.runButton->isEnabled());
    ASSERT_EQ(boxes.seen.size(), 1u);
    const std::string box = boxes.seen[0].text.toStdString();
    EXPECT_EQ(box.rfind(d.Build().text + "\nの実行でｴﾗｰになりました。\n", 0), 0u) << box;
    EXPECT_NE(box.find((mine / "missing.txt").string()), std::string::npos) << box;
  }
  d.findChild<QLineEdit*>("-fm")->setText(QString::fromStdString((mine / "note.txt").string()));
  BoxAnswerer boxes;
  // Reads the log only when called. The streamed message of an assertion is evaluated only on
  // failure, so the log is read as it stands at that moment.
  const auto dialLog = [&] { return korv::codec::TextFromCp932(korv::test::ReadFileBytes(Install() / "log" / "Dialcmd.log")); };
  EXPECT_EQ(RunPage(*w, boxes), 0) << dialLog();
  // confirmBox is left unchecked here, so neither the question nor the success message appears.
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_TRUE(receiver_->Wait(20000).has_value());
  std::string bytes = korv::test::ReadFileBytes(out_ / "rec0.bin");
  ASSERT_EQ(bytes.size(), sizeof(KorvNrb));
  KorvNrb n{};
  std::memcpy(&n, bytes.data(), sizeof n);
  const fs::path copy = korv::records::FieldText(n.nrb_contents.MailFile);
  EXPECT_EQ(copy.filename(), "note.txt");
  // The copy keeps its name but sits in a folder of its own below temp, as in
  // temp/<folder>/note.txt; hence the parent is taken twice.
  EXPECT_EQ(copy.parent_path().parent_path(), Install() / "temp");
  EXPECT_EQ(korv::test::ReadFileBytes(copy), text);
  EXPECT_EQ(korv::test::ReadFileBytes(mine / "note.txt"), text);
}

TEST_F(DialRun, FailuresShowTheirBoxes) {
  auto w = Shown();
  // No receiver and the service not running: dialcmd refuses with a code.
  ASSERT_TRUE(korv::test::UseDialcmdRefusal("ErrDialcmdNoSrvc", true));
  w->dialPage->firstField->setText("0001");
  {
    BoxAnswerer boxes;
    // The box must show the very code the signal carried, so the code is kept and built into the
    // expected text instead of being a fixed number.
    const int code = RunPage(*w, boxes);
    EXPECT_NE(code, 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(),
              w->dialPage->Build().text + "\nの実行でｴﾗｰになりました。\nCode = " + std::to_string(code));
  }
  {
    // Cancel in the confirmation runs nothing.
    w->dialPage->confirmBox->setChecked(true);
    BoxAnswerer boxes({"btnCancel"});
    QSignalSpy ended(&w->Runner(), &CommandRunner::ended);
    QTest::mouseClick(w->dialPage->runButton, Qt::LeftButton);
    // There is no signal to wait for when nothing should run, so the test gives the event loop a
    // fixed 200 ms and then checks that none came.
    QTest::qWait(200);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(ended.isEmpty());
  }
  {
    // Without the program the failure is in starting it, not in its exit code: the runner reports
    // -1 and the box has a different text. confirmBox is cleared so that this error is the only
    // box.
    fs::remove(Install() / "program" / "dialcmd");
    w->dialPage->confirmBox->setChecked(false);
    BoxAnswerer boxes;
    EXPECT_EQ(RunPage(*w, boxes), -1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString().rfind("CreateProcessでｴﾗｰになりました。\nCode = ", 0), 0u);
  }
}

}  // namespace

namespace {

TEST_F(LineTester, RelayPageFieldsGiveTheCommandLine) {
  const std::string lamp = paths_.lampman + "/lampmancmd";
  const std::string net = paths_.netlamp + "/netlampcmd";
  using Args = std::vector<std::string>;
  // Selects an entry by its visible text. findText gives -1 for a text that is not in the list,
  // which would clear the selection, so the texts must match the entries exactly, blanks included.
  auto item = [](QComboBox* b, const char* text) { b->setCurrentIndex(b->findText(QString::fromUtf8(text))); };
  struct Case {
    const char* name;
    std::function<void(RelayTestPage&)> set;
    std::string text;
    Args argv;
  } cases[] = {
      {"as it opens", [](RelayTestPage&) {}, lamp, {lamp}},
      {"converter with host, port and on",
       [](RelayTestPage& p) {
         // This mode switches the program from lampmancmd to netlampcmd. The port "12abc" becomes
         // 12 by NumberRule, and noActionBox has to be unchecked before an action can be chosen.
         p.modeButton[2]->click();
         p.hostField->setText("10.0.0.5");
         p.portField->setText("12abc");
         p.noActionBox->click();
         p.actionButton[1]->click();
       },
       net + " -l 10.0.0.5 -p 12 -a on", {net, "-l", "10.0.0.5", "-p", "12", "-a", "on"}},
      {"keepalive, chosen points, channel, kind",
       [&](RelayTestPage& p) {
         p.serialField->setText("COM 3");
         p.noActionBox->click();
         p.actionButton[5]->click();
         p.noSelectionBox->click();
         p.chosenButton->click();
         // Points count from 0 in the settings and from 1 on the command line, each followed by a
         // colon: indices 0, 2 and 15 give "1:3:16:".
         p.Settings().points[0] = p.Settings().points[2] = p.Settings().points[15] = true;
         // The entry shows a number one higher than the value passed, so "3" goes as -c 2. The
         // relay kind works alike: index 2 goes as -x 1.
         item(p.channelBox, "3   (-cの値は 2)");
         p.relayKindBox->setCurrentIndex(2);
         // A port of -1 counts as not given, so no -p appears in the line.
         p.portField->setText("-1");
       },
       lamp + " -l \"COM 3\" -a keepalive -s 1:3:16: -c 2 -x 1",
       {lamp, "-l", "COM 3", "-a", "keepalive", "-s", "1:3:16:", "-c", "2", "-x", "1"}},
      {"no point chosen, reset, blink and -w",
       [&](RelayTestPage& p) {
         p.noSelectionBox->click();
         // Chosen points with none marked still pass -s, with an empty value. argv holds an empty
         // element for it, and the text shows only the two blanks around nothing.
         p.chosenButton->click();
         item(p.channelBox, "セレクタ初期化");
         p.blinkField->setText("3");
         p.infoField->setText("floor 2");
       },
       lamp + " -s  -B 3 -w \"floor 2\" -c reset", {lamp, "-s", "", "-B", "3", "-w", "floor 2", "-c", "reset"}},
      {"all; typed channel without a selection",
       [&](RelayTestPage& p) {
         p.noSelectionBox->click();
         p.allButton->click();
         // Without a selected entry the typed "5" is not used and no -c is passed. Relay kind
         // index 0 likewise leaves out -x.
         p.channelBox->setCurrentIndex(-1);
         p.channelBox->setEditText("5");
         p.relayKindBox->setCurrentIndex(0);
       },
       lamp + " -s all", {lamp, "-s", "all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Shown();
    c.set(*w->relayPage);
    // Read takes the fields into the settings and must come before BuildRelayCmd, which sees only
    // the settings. Points set directly in Settings() survive it.
    w->relayPage->Read();
    CommandLine line = BuildRelayCmd(w->relayPage->Settings(), paths_);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.argv, c.argv);
  }
}

TEST_F(LineTester, RelayPageEnablesFollowTheChecks) {
  auto w = Shown();
  RelayTestPage& p = *w->relayPage;
  EXPECT_TRUE(p.noActionBox->isChecked());
  EXPECT_FALSE(p.actionButton[1]->isEnabled());
  EXPECT_FALSE(p.numbersButton->isEnabled());
  EXPECT_FALSE(p.hostField->isEnabled());
  // Unchecking this box is not enough to enable the number dialog's button: the choice of single
  // points must be active too, and choosing all disables it again.
  p.noSelectionBox->click();
  EXPECT_FALSE(p.numbersButton->isEnabled());
  p.chosenButton->click();
  EXPECT_TRUE(p.numbersButton->isEnabled());
  p.allButton->click();
  EXPECT_FALSE(p.numbersButton->isEnabled());
  p.modeButton[3]->click();
  EXPECT_TRUE(p.serialField->isEnabled());
  EXPECT_TRUE(p.hostField->isEnabled());
  // The number dialog: OK takes the boxes, Cancel keeps the points.
  p.chosenButton->click();
  // The handler must be in place before the click, since the check right after the click needs the
  // dialog to have been answered already.
  formstest::WhenShown<NumberSetDialog>([](NumberSetDialog* d) {
    d->box[4]->setChecked(true);
    d->okButton->click();
  });
  p.numbersButton->click();
  EXPECT_TRUE(p.Settings().points[4]);
  // Unchecking the box and then cancelling must leave point 4 set, which shows that the dialog's
  // boxes reach the settings only through OK.
  formstest::WhenShown<NumberSetDialog>([](NumberSetDialog* d) {
    d->box[4]->setChecked(false);
    d->cancelButton->click();
  });
  p.numbersButton->click();
  EXPECT_TRUE(p.Settings().points[4]);
}

TEST_F(LineTester, RealLampmancmdSwitchesTheSimulatedRelay) {
  const fs::path work = Install() / "simwork";
  fs::create_directories(work);
  devsim::Sim sim("relaysim", "S -> G2\n* -> Y\n", {"--pty", "--contacts", "4"}, work);
  ASSERT_TRUE(sim.Ok());
  {
    std::unique_ptr<korv::reg::Key> root;
    ASSERT_EQ(korv::reg::Key::Create(kRoot, root), korv::reg::Status::Ok);
    root->SetString("SerialDevice", "");
  }
  // Maps the name typed in the field to the device the simulator reports, so that lampmancmd opens
  // the simulator when it is given COM3.
  Key("SerialDevice")->SetString("COM3", sim.Ready());
  auto w = Shown();
  RelayTestPage& p = *w->relayPage;
  p.serialField->setText("COM3");
  p.noActionBox->click();
  p.actionButton[1]->click();
  p.noSelectionBox->click();
  p.chosenButton->click();
  p.Settings().points[1] = true;
  p.relayKindBox->setCurrentIndex(2);
  BoxAnswerer boxes;
  // One spy covers both runs of this test. The second result is therefore read with last(), while
  // first() still holds the result of the first run.
  QSignalSpy ended(&w->Runner(), &CommandRunner::ended);
  QTest::mouseClick(p.runButton, Qt::LeftButton);
  EXPECT_FALSE(p.runButton->isEnabled());
  ASSERT_TRUE(ended.wait(60000));
  EXPECT_EQ(ended.first().first().toInt(), 0);
  EXPECT_TRUE(p.runButton->isEnabled());
  EXPECT_FALSE(sim.Data("RECV").empty());
  // A failing lamp command shows nothing on this page.
  p.serialField->setText("COM9");
  QTest::mouseClick(p.runButton, Qt::LeftButton);
  ASSERT_TRUE(ended.wait(60000));
  EXPECT_NE(ended.last().first().toInt(), 0);
  QTest::qWait(50);
  EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace

namespace {

TEST_F(LineTester, AgentModeChecksFieldsAndWritesThePrivateMessageFile) {
  auto w = Shown();
  RelayTestPage& p = *w->relayPage;
  p.modeButton[3]->click();
  p.hostField->setText("127.0.0.1");
  p.portField->setText("1");
  // A port name with further words would put extra options into the command sent to the agent, so
  // it is refused by a box before any file is written.
  p.serialField->setText("COM3 -x 9");
  {
    BoxAnswerer boxes;
    QTest::mouseClick(p.runButton, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "catcher:ｼﾘｱﾙﾎﾟｰﾄの値が正しくありません");
    EXPECT_TRUE(fs::is_empty(Install() / "temp"));
  }
  p.serialField->setText("COM3");
  p.noActionBox->click();
  p.actionButton[5]->click();
  p.infoField->setText("floor 2");
  {
    // Nothing listens on port 1: the delivery fails and says so.
    BoxAnswerer boxes;
    // Agent mode works within the click: the box has been shown and answered when mouseClick
    // returns, so no signal is awaited.
    QTest::mouseClick(p.runButton, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString().rfind("catcher:KormSendn_To_MsgHarbor失敗 code[", 0), 0u);
  }
  // The undelivered file is still there to be read. AgentRun, whose setup stores an agent
  // password, expects the file to be gone after a failed delivery.
  const fs::path file = p.LastFile();
  EXPECT_EQ(file.parent_path(), Install() / "temp");
  EXPECT_EQ(file.filename().string().rfind("CAT", 0), 0u);
  // Exactly read and write for the owner. The mask drops other mode bits, and any right for group
  // or others fails the comparison.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = korv::test::ReadFileBytes(file);
  EXPECT_EQ(text.rfind("_$Command_Execution[lampmancmd -a keepalive -l COM3 -w \"floor 2\"]\r\n\r\nMyComputerName:", 0),
            0u);
  // Five asterisks stand in for registration values that are not set; AgentRun sets the
  // organization and finds it in the message instead.
  EXPECT_NE(text.find("\r\nRegisteredOrganization:*****\r\nRegisteredOwner:*****\r\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LineTester, MailPageFieldsGiveTheCommandLine) {
  const std::string p = (Install() / "program" / "msgboxcmd").string();
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(MsgBoxCmdPage&)> set;
    std::string text;
    Args args;
  } cases[] = {
      {"nothing filled", [](MsgBoxCmdPage&) {}, p + " -b OutBox", {"-b", "OutBox"}},
      {"another box left empty", [](MsgBoxCmdPage& m) { m.boxButton[3]->click(); }, p, {}},
      {"another box with a blank, unquoted",
       [](MsgBoxCmdPage& m) {
         // With another box chosen but no name typed, -b is left out. A typed name is shown
         // without quotes even when it holds a blank, unlike the subject, yet it is still one
         // element of argv.
         m.boxButton[3]->click();
         m.otherBoxField->setText("My Box");
       },
       p + " -b My Box", {"-b", "My Box"}},
      {"every option in its order",
       [](MsgBoxCmdPage& m) {
         // The fields are filled nearly in reverse of the expected output, so the order of the
         // options must come from the page itself.
         m.attachmentField->setText("/tmp/a.bin");
         m.removeBox->setChecked(true);
         m.textField->setText("line");
         m.commandField->setText("run it");
         m.fileField->setText("/tmp/s.txt");
         m.subjectField->setText("two words");
         m.replyToField->setText("me@y");
         m.toField->setText("x@y");
         m.boxButton[2]->click();
       },
       p + " -t x@y -r me@y -s \"two words\" -f /tmp/s.txt -c \"run it\" -h line -b OutWaiting -d -a /tmp/a.bin",
       {"-t", "x@y", "-r", "me@y", "-s", "two words", "-f", "/tmp/s.txt", "-c", "run it", "-h", "line", "-b",
        "OutWaiting", "-d", "-a", "/tmp/a.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Shown();
    c.set(*w->mailPage);
    CommandLine line = w->mailPage->Build();
    EXPECT_EQ(line.text, c.text);
    Args expected{p};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(line.argv, expected);
  }
}

TEST_F(LineTester, MailPageOpensWithTheSendBoxAndTabsInOrder) {
  auto w = Shown();
  MsgBoxCmdPage& m = *w->mailPage;
  EXPECT_TRUE(m.boxButton[1]->isChecked());
  EXPECT_FALSE(m.otherBoxField->isEnabled());
  m.boxButton[3]->click();
  EXPECT_TRUE(m.otherBoxField->isEnabled());
  m.boxButton[2]->click();
  EXPECT_FALSE(m.otherBoxField->isEnabled());
  ASSERT_EQ(w->count(), 3);
  EXPECT_EQ(w->tabText(0), "dialcmd");
  EXPECT_EQ(w->tabText(1), "msgboxcmd");
  EXPECT_EQ(w->tabText(2), QString::fromUtf8("リレーテスト"));
  // A cancelled file dialog empties its field.
  m.fileField->setText("/tmp/x.txt");
  // Registered before the click because the field is checked as soon as the click returns.
  formstest::WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  m.fileButton->click();
  EXPECT_EQ(m.fileField->text(), "");
}

// Runs the real msgboxcmd and looks at the mail folders it files into.
class MailRun : public LineTester {
 protected:
  // Returns the paths as a list of their own, so callers can delete the files while looping over
  // it without disturbing a directory iteration.
  std::vector<fs::path> Box(const char* box) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(Install() / "mail" / box)) out.push_back(e.path());
    return out;
  }
  // Works as DialRun's helper does: the spy comes before the click, 50 ms are left for boxes after
  // the end, and -100 means that no end was signalled.
  int RunPage(LineTesterWindow& w) {
    QSignalSpy ended(&w.Runner(), &CommandRunner::ended);
    QTest::mouseClick(w.mailPage->runButton, Qt::LeftButton);
    EXPECT_FALSE(w.mailPage->runButton->isEnabled());
    EXPECT_TRUE(ended.wait(30000));
    QTest::qWait(50);
    EXPECT_TRUE(w.mailPage->runButton->isEnabled());
    return ended.isEmpty() ? -100 : ended.first().first().toInt();
  }
};

TEST_F(MailRun, RealMsgboxcmdFilesTheMailWithEveryValueAsOneArgument) {
  // Both boxes are emptied first, so that the later checks for no file and for exactly one file
  // count only this run's mail.
  for (const char* box : {"OutBox", "OutWaiting"})
    for (const auto& f : Box(box)) fs::remove(f);
  // The send file lies in a folder with a blank; -d removes it.
  const fs::path send = Install() / "send dir" / "mail 1.txt";
  fs::create_directories(send.parent_path());
  korv::test::WriteFileBytes(send, korv::codec::TextToCp932("To: old@y\r\nX-Note: kept\r\n\r\n本文\r\n"));
  auto w = Shown();
  MsgBoxCmdPage& m = *w->mailPage;
  // Subject and command both look like options. Were either parsed as one, -d or -b OutBox would
  // take effect; the empty OutBox and the exact file content below show that they stay plain
  // values.
  const std::string subject = "-d \"quoted\" 件名";
  m.toField->setText("x@y");
  m.subjectField->setText(QString::fromStdString(subject));
  m.fileField->setText(QString::fromStdString(send.string()));
  m.commandField->setText("-b OutBox");
  m.textField->setText("a  b");
  m.boxButton[2]->click();
  m.removeBox->setChecked(true);
  m.confirmBox->setChecked(true);
  BoxAnswerer boxes({"btnOK", "btnOK"});
  EXPECT_EQ(RunPage(*w), 0);
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), m.Build().text + "\nを実行します。");
  EXPECT_EQ(boxes.seen[1].text.toStdString(), "ﾃｽﾄは成功しました。");
  EXPECT_TRUE(Box("OutBox").empty());
  auto files = Box("OutWaiting");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".txt");
  // The page's To replaces the one in the send file, X-Note is kept and Subject is added. In the
  // body the command line comes first, then the file's own text, then the text field with its
  // double blank intact.
  EXPECT_EQ(korv::test::ReadFileBytes(files[0]),
            korv::codec::TextToCp932("To: x@y\r\nX-Note: kept\r\nSubject: " + subject +
                                     "\r\n\r\n_$Command_Execution[-b OutBox]\r\n本文\r\na  b\r\n"));
  EXPECT_FALSE(fs::exists(send));
}

TEST_F(MailRun, AFailingMsgboxcmdShowsTheLineAndItsCode) {
  auto w = Shown();
  MsgBoxCmdPage& m = *w->mailPage;
  m.boxButton[3]->click();
  // A box name that leads to another folder makes msgboxcmd end with code 1, and the last check
  // shows that nothing was filed in OutBox by that route.
  m.otherBoxField->setText("../OutBox");
  m.toField->setText("x@y");
  BoxAnswerer boxes;
  const int code = RunPage(*w);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), m.Build().text + "\nの実行でｴﾗｰになりました。\nCode = 1");
  EXPECT_EQ(boxes.seen[0].title.toStdString(), "ｴﾗｰ");
  EXPECT_TRUE(Box("OutBox").empty());
}

}  // namespace

namespace {

// The relay page in agent mode against a real agentsvc of the installation:
// the message travels through sendnotify behind the agent password line.
class AgentRun : public LineTester {
 protected:
  // Writes the network settings that the agent and the sender share: one free port in both
  // entries, and the password in encoded form. The agent is not started here, because the
  // failed-delivery test needs a port on which nothing listens.
  void SetUp() override {
    LineTester::SetUp();
    port_ = korv::test::FreePort();
    dat_ = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(fs::path(dat_).parent_path());
    std::string pw;
    ASSERT_EQ(korv::strcipher::Encode("agent-secret", pw), 0);
    korv::profile::WriteString(dat_, "Own", "Addr", "127.0.0.1:" + std::to_string(port_));
    korv::profile::WriteString(dat_, "Common", "PortNo", std::to_string(port_));
    korv::profile::WriteString(dat_, "Common", "Password", pw);
    }
  void TearDown() override {
    // agent_ is null in tests that did not call StartAgent. The agent is ended before the base
    // TearDown because it runs on this installation's files.
    if (agent_) agent_->Terminate(5000, SIGTERM);
    LineTester::TearDown();
  }
  // Joins both logs, so a search finds a line whichever of them holds it, and decodes the text
  // from CP932.
  std::string Log() {
    std::string all;
    for (const char* f : {"agent.log", "netrecv.log"}) all += korv::test::ReadFileBytes(Install() / "log" / f);
    return korv::codec::TextFromCp932(all);
  }
  // Returns only when the log shows the receive thread started on port_. A spawned process is not
  // yet listening, so sending straight away could fail.
  void StartAgent() {
    korv::SpawnOptions o;
    o.stdoutSpec = korv::StdioSpec::Null();
    o.stderrSpec = korv::StdioSpec::Null();
    agent_ = korv::Process::Spawn({(Install() / "program" / "agentsvc").string()}, o);
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return Log().find("Receive Thread Start. Port[" + std::to_string(port_)) !=
                                                   std::string::npos; },
                                    std::chrono::seconds(60)))
        << Log();
  }
  // Every received message file the agent keeps, by content.
  std::vector<std::string> Received() {
    // Looks in both folders because a received message may lie in either at the moment of the
    // check.
    std::vector<std::string> out;
    for (const char* box : {"TempAgent", "InBox"})
      for (const auto& e : fs::directory_iterator(Install() / "mail" / box))
        if (e.is_regular_file()) out.push_back(korv::test::ReadFileBytes(e.path()));
    return out;
  }
  int port_ = 0;
  std::string dat_;
  std::unique_ptr<korv::Process> agent_;
};

TEST_F(AgentRun, TheRequestReachesTheAgentAndBadFieldsAreRefusedFirst) {
  // Set before the message is built, so that its RegisteredOrganization line carries this value
  // while the owner, left unset, shows the asterisks.
  Key("ProductsInfo")->SetString("RegisteredOrganization", "Vantora");
  StartAgent();
  auto w = Shown();
  RelayTestPage& p = *w->relayPage;
  p.modeButton[3]->click();
  p.hostField->setText("127.0.0.1");
  p.portField->setText(QString::number(port_));
  p.noActionBox->click();
  p.actionButton[2]->click();
  p.noSelectionBox->click();
  p.chosenButton->click();
  p.Settings().points[1] = p.Settings().points[3] = true;
  p.serialField->setText("COM3");
  p.infoField->setText("floor 2");
  // Refused before anything is written or sent.
  struct Bad {
    const char* name;
    // undo restores the good value, so each case has exactly one bad field and the real request
    // after the loop is sent with valid ones.
    std::function<void()> set, undo;
    const char* text;
  } bad[] = {
      {"serial port with a word", [&] { p.serialField->setText("COM3 -x 9"); }, [&] { p.serialField->setText("COM3"); },
       "catcher:ｼﾘｱﾙﾎﾟｰﾄの値が正しくありません"},
      {"-w with a quote", [&] { p.infoField->setText("a\" -B 9 \""); }, [&] { p.infoField->setText("floor 2"); },
       "catcher:-wの値が正しくありません"},
      {"-w as an option", [&] { p.infoField->setText("-a"); }, [&] { p.infoField->setText("floor 2"); },
       "catcher:-wの値が正しくありません"},
      {"port out of range", [&] { p.portField->setText("70000"); },
       [&] { p.portField->setText(QString::number(port_)); }, "catcher:ﾎﾟｰﾄ番号の値が正しくありません"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    b.set();
    // A new answerer for each case starts with an empty list, so a count of one means this click
    // alone showed a box.
    BoxAnswerer boxes;
    QTest::mouseClick(p.runButton, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), b.text);
    EXPECT_EQ(boxes.seen[0].title.toStdString(), "ｴﾗｰ");
    b.undo();
  }
  // Checked after all the bad cases: no file was written, the agent received nothing, and its log
  // has no refusal, so the page stopped them before sending.
  EXPECT_TRUE(fs::is_empty(Install() / "temp"));
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(Log().find("Message Refused"), std::string::npos) << Log();

  BoxAnswerer boxes;
  QTest::mouseClick(p.runButton, Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text.toStdString(), "catcherは成功しました") << Log();
  EXPECT_EQ(boxes.seen[0].title.toStdString(), "成功");
  // The buffer is zero-filled and the call is given one byte less than its size, so the name is
  // terminated even if it is cut short.
  char host[257] = {};
  ::gethostname(host, sizeof host - 1);
  // Points 1 and 3 appear as "2:4:", counted from 1. The agent's copy begins directly with the
  // command, so the password line that preceded it in transit is not kept.
  const std::string expected = "_$Command_Execution[lampmancmd -a off -s 2:4: -l COM3 -w \"floor 2\"]\r\n\r\n"
                               "MyComputerName:" + std::string(host) +
                               "\r\nRegisteredOrganization:Vantora\r\nRegisteredOwner:*****\r\n";
  // The success box tells of the sending only; the agent may file the message a little later, so
  // the folders are polled.
  ASSERT_TRUE(korv::test::WaitFor([&] { return !Received().empty(); }, std::chrono::seconds(30))) << Log();
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], expected);
  EXPECT_NE(Log().find("Message Received. Peer[127.0.0.1:"), std::string::npos) << Log();
  // sendnotify removed the delivered file, password line and all.
  EXPECT_TRUE(fs::is_empty(Install() / "temp"));
}

TEST_F(AgentRun, AFailedDeliveryLeavesNoPasswordBehind) {
  // Nothing listens on the port: the failure is shown and the file that
  // carried the password line is gone.
  auto w = Shown();
  RelayTestPage& p = *w->relayPage;
  p.modeButton[3]->click();
  p.hostField->setText("127.0.0.1");
  p.portField->setText(QString::number(port_));
  {
    BoxAnswerer boxes;
    QTest::mouseClick(p.runButton, Qt::LeftButton);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text.toStdString(), "catcher:KormSendn_To_MsgHarbor失敗 code[1]");
    // LastFile still gives the path after the file has been deleted, which lets the test confirm
    // where it was written.
    EXPECT_EQ(fs::path(p.LastFile()).parent_path(), Install() / "temp");
    EXPECT_TRUE(fs::is_empty(Install() / "temp"));
  }
  // An empty port goes as "NULL", the catcher's usual port: a delivery is
  // tried (and fails here the same way) rather than refused as a bad port.
  p.portField->setText("");
  BoxAnswerer again;
  QTest::mouseClick(p.runButton, Qt::LeftButton);
  ASSERT_EQ(again.seen.size(), 1u);
  EXPECT_EQ(again.seen[0].text.toStdString(), "catcher:KormSendn_To_MsgHarbor失敗 code[1]");
}

}  // namespace
