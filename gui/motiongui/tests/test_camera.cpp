// The camera windows against the camera simulator on a pty and the stand-in
// capture driver: the position window's buttons and their packets, 設定
// reading the camera into the position, the capture test, errors and
// silence; the position display's tour and the copy dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include "korv/process.h"
#include "korv/test/viscasim.h"
#include "motiongui_test_support.h"

namespace {

using namespace motionguitest;
using namespace std::chrono_literals;
using formstest::BoxAnswerer;
using korv::test::WaitFor;

QString U(const char* s) { return QString::fromUtf8(s); }

// Builds the absolute move packet as the simulator records it, in lower-case hex. Each 16-bit
// coordinate is sent as four bytes with one hex digit in the low half, highest digit first, and
// negative values go out in two's complement. Pan 100 is 0x0064 and becomes 00000604; tilt -20 is
// 0xffec and becomes 0f0f0e0c.
std::string PanTiltHex(int16_t pan, int16_t tilt) {
  char b[64];
  std::snprintf(b, sizeof b, "81010602%02x%02x0%x0%x0%x0%x0%x0%x0%x0%xff", 0x18, 0x14, (pan >> 12) & 15,
                (pan >> 8) & 15, (pan >> 4) & 15, pan & 15, (tilt >> 12) & 15, (tilt >> 8) & 15, (tilt >> 4) & 15,
                tilt & 15);
  return b;
}

// Connects a position window to camera 1 of the simulator through com_. The window works on pos_
// by pointer, so tests read pos_ to see what was stored and ask sim_ what reached the camera.
class CameraWindows : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    sim_ = std::make_unique<korv::test::ViscaSim>(1);
    ASSERT_TRUE(com_.OpenDevice(sim_->DevicePath()));
    // The values differ from one another, and one display flag is on while the other is off, so a
    // swapped or skipped field shows up in the opening test.
    pos_.Name = "front gate";
    pos_.Comment = U("入口").toStdString();
    pos_.Pan = 100;
    pos_.Tilt = -20;
    pos_.Zoom = 300;
    pos_.BackLight = true;
    pos_.DetectFrame = 2;
    pos_.DateDisplay = true;
    pos_.TimeDisplay = false;
  }
  void TearDown() override {
    // The window goes first, while the simulator can still answer whatever closing the window
    // sends to the camera.
    evi_.reset();
    sim_.reset();
    Installed::TearDown();
  }
  // Creates and shows the window, then pumps events until the camera step has ended one way or the
  // other: success fills the pan field, failure leaves btnSetPos disabled. Both ends satisfy the
  // wait, so tests of a failing camera use this helper too and check the outcome themselves.
  TfmMDMonEVI* OpenEvi(const std::string& name = "Korvane Stand-in") {
    evi_ = std::make_unique<TfmMDMonEVI>(nullptr, "1.0", name, 1, &com_, &pos_);
    EXPECT_TRUE(evi_->FormCreate());
    evi_->show();
    // The camera step runs once the window is on screen.
    EXPECT_TRUE(WaitFor([&] {
      QApplication::processEvents();
      return !evi_->edtPanPos->text().isEmpty() || !evi_->btnSetPos->isEnabled();
    }, 20s));
    return evi_.get();
  }
  std::unique_ptr<korv::test::ViscaSim> sim_;
  CKorvCOM com_;
  TKorvCaminf pos_;
  // Declared last and so destroyed first, because the window holds pointers to com_ and pos_.
  std::unique_ptr<TfmMDMonEVI> evi_;
};

// Follows pos_ on its whole way: from the structure into the simulated camera, and from there into
// the fields and buttons of the window.
TEST_F(CameraWindows, OpeningSwitchesTheCameraOnAndAppliesThePosition) {
  BoxAnswerer boxes;
  TfmMDMonEVI* w = OpenEvi();
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(w->CameraUsable);
  const auto cam = sim_->State(1);
  EXPECT_TRUE(cam.power);
  EXPECT_EQ(cam.pan, 100);
  EXPECT_EQ(cam.tilt, -20);
  EXPECT_EQ(cam.zoom, 300);
  EXPECT_TRUE(cam.backlight);
  EXPECT_TRUE(cam.mdMode);
  EXPECT_EQ(cam.mdFrame, 2);
  EXPECT_TRUE(cam.dateDisplay);
  EXPECT_FALSE(cam.timeDisplay);
  EXPECT_EQ(w->edtPanPos->text(), "100");
  EXPECT_EQ(w->edtTiltPos->text(), "-20");
  EXPECT_EQ(w->edtZoomPos->text(), "300");
  EXPECT_TRUE(w->optBackLightOn->isChecked());
  EXPECT_TRUE(w->optFrame2->isChecked());
  EXPECT_EQ(w->edtName->text(), "front gate");
  EXPECT_EQ(w->stbStatus->currentMessage(), "Korvane Stand-in,   1.0");
  // power on before the first move
  const auto packets = sim_->Packets();
  // Gives the index of the first matching packet, or packets.size() when there is none; a power-on
  // packet that was never sent therefore fails the comparison below.
  auto at = [&](const std::string& p) { return std::find(packets.begin(), packets.end(), p) - packets.begin(); };
  EXPECT_LT(at("8101040002ff"), at(PanTiltHex(100, -20))) << ::testing::PrintToString(packets);
  // The live picture is drawn from the stand-in.
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return w->pnlVidCap->FramesDrawn() > 0;
  }, 10s));
  EXPECT_EQ(w->pnlVidCap->PreviewRate(), 33);
}

TEST_F(CameraWindows, ButtonsSendTheirPackets) {
  TfmMDMonEVI* w = OpenEvi();
  sim_->ClearPackets();
  // The speed appears twice in a drive packet, as 0505. The two bytes after it are the pan and
  // tilt directions, where 03 means no movement on that axis: up is 0301, left is 0103 and stop is
  // 0303.
  w->udSpeed->setValue(5);
  // Held: one drive command, one stop on release, then the position.
  QTest::mousePress(w->btnPosUp, Qt::LeftButton);
  // A second press without a release in between must not send the drive command again, hence the
  // count of exactly one.
  QTest::mousePress(w->btnPosUp, Qt::LeftButton);
  EXPECT_EQ(sim_->CountPackets("8101060105050301ff"), 1);
  QTest::mouseRelease(w->btnPosUp, Qt::LeftButton);
  EXPECT_EQ(sim_->CountPackets("8101060105050303ff"), 1);
  EXPECT_GE(sim_->CountPackets("81090612ff"), 1);
  struct Case {
    QPushButton* button;
    const char* drive;
    const char* stop;
  };
  for (const Case& c : {Case{w->btnPosDown, "8101060105050302ff", "8101060105050303ff"},
                        Case{w->btnPosLeft, "8101060105050103ff", "8101060105050303ff"},
                        Case{w->btnPosRight, "8101060105050203ff", "8101060105050303ff"},
                        Case{w->btnZoomTele, "8101040702ff", "8101040700ff"},
                        Case{w->btnZoomWide, "8101040703ff", "8101040700ff"}}) {
    // All four directions end with the same stop packet, so the record is emptied for each button;
    // otherwise the counts would add up over the cases.
    sim_->ClearPackets();
    QTest::mousePress(c.button, Qt::LeftButton);
    QTest::mouseRelease(c.button, Qt::LeftButton);
    const auto p = sim_->Packets();
    EXPECT_EQ(sim_->CountPackets(c.drive), 1) << ::testing::PrintToString(p);
    EXPECT_EQ(sim_->CountPackets(c.stop), 1) << ::testing::PrintToString(p);
  }
  sim_->ClearPackets();
  w->btnPosHome->click();
  EXPECT_EQ(sim_->CountPackets("81010604ff"), 1);
  w->optBackLightOff->click();
  EXPECT_EQ(sim_->CountPackets("8101043303ff"), 1);
  EXPECT_FALSE(sim_->State(1).backlight);
  EXPECT_TRUE(w->optBackLightOff->isChecked());
  // The frame number is a pair of bits: 1 for the first frame, 2 for the second, and 1 + 2 = 3 for
  // both.
  w->optFrame12->click();
  EXPECT_EQ(sim_->State(1).mdFrame, 3);
  // pos_.TimeDisplay started as false, so this one click switches the display on.
  w->chkDispTime->click();
  EXPECT_EQ(sim_->CountPackets("8101072b02ff"), 1);
  EXPECT_TRUE(sim_->State(1).timeDisplay);
}

TEST_F(CameraWindows, SetReadsTheCameraIntoThePositionAndChecksTheName) {
  TfmMDMonEVI* w = OpenEvi();
  // Moves the camera without the window knowing. The values checked at the end can then come only
  // from asking the camera again, not from pos_ or from fields filled at opening.
  sim_->Change(1, [](korv::test::ViscaCamera& c) {
    c.pan = -333;
    c.tilt = 77;
    c.zoom = 512;
    c.backlight = false;
    c.mdFrame = 1;
  });
  {
    BoxAnswerer boxes;
    w->edtName->setText("Gate_1");
    w->btnSetPos->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, U("監視位置名称に(\\/:;*?\"<>|_)は指定できません"));
    w->edtName->setText("");
    w->btnSetPos->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, U("監視位置名称を指定してください"));
    // A refused name stores nothing: the pan is still the one from SetUp although the camera
    // already stands at -333.
    EXPECT_EQ(pos_.Pan, 100);
  }
  w->edtName->setText("Gate 1");
  w->edtComment->setText("back");
  // The date flag is taken from this check box, whereas backlight and frame below follow the
  // camera, whose values changed without a click on their buttons.
  w->chkDispDate->setChecked(false);
  sim_->ClearPackets();
  w->btnSetPos->click();
  EXPECT_EQ(w->result(), QDialog::Accepted);
  EXPECT_EQ(pos_.Name, "Gate 1");
  EXPECT_EQ(pos_.Comment, "back");
  EXPECT_EQ(pos_.Pan, -333);
  EXPECT_EQ(pos_.Tilt, 77);
  EXPECT_EQ(pos_.Zoom, 512);
  EXPECT_FALSE(pos_.BackLight);
  EXPECT_EQ(pos_.DetectFrame, 1);
  EXPECT_FALSE(pos_.DateDisplay);
  // 設定 leaves motion-detection mode.
  EXPECT_EQ(sim_->CountPackets("8101070803ff"), 1);
}

// Frame 0 means that neither frame is selected and is not accepted as an answer. The inquiry is
// sent eight times in all, then one warning appears and the dialog is not accepted.
TEST_F(CameraWindows, FrameZeroIsAskedAgainAFewTimesThenRefused) {
  TfmMDMonEVI* w = OpenEvi();
  sim_->Change(1, [](korv::test::ViscaCamera& c) { c.mdFrame = 0; });
  sim_->ClearPackets();
  BoxAnswerer boxes;
  w->btnSetPos->click();
  EXPECT_EQ(w->result(), QDialog::Rejected);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(U("EVIカメラのＭＤ検出枠情報取得に失敗しました。詳細：")));
  EXPECT_EQ(sim_->CountPackets("81090724ff"), 8)
      << ::testing::PrintToString(sim_->Packets());
}

// Runs each command once against a camera that reports an error or stays silent. Either way the
// warning must open with the text of that command and carry some detail after it.
TEST_F(CameraWindows, CameraErrorsAndSilenceShowTheCommandTexts) {
  TfmMDMonEVI* w = OpenEvi();
  struct Case {
    std::string prefix;
    bool silent;
    std::function<void()> act;
    const char* text;
  };
  // Prefixes leave out the leading address byte: 01040702 stands for the packet 8101040702ff that
  // the tele button sends.
  const std::vector<Case> cases = {
      {"01040702", false, [&] { QTest::mousePress(w->btnZoomTele, Qt::LeftButton); QTest::mouseRelease(w->btnZoomTele, Qt::LeftButton); },
       "EVIカメラのズーム(T)に失敗しました。詳細："},
      {"010604", false, [&] { w->btnPosHome->click(); }, "EVIカメラの移動(HOME)に失敗しました。詳細："},
      {"01043303", true, [&] { w->optBackLightOff->click(); }, "EVIカメラの逆光補正に失敗しました。詳細："},
      {"01072a", true, [&] { w->chkDispDate->click(); }, "EVIカメラの日付表示に失敗しました。詳細："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the rule of the previous case, so that a fault left over from it cannot reach the next
    // command.
    sim_->ClearRules();
    auto rule = korv::test::ViscaRule::For(c.prefix, 1);
    if (c.silent) rule.Silent();
    else rule.CompletionError(0x41);
    sim_->AddRule(rule);
    BoxAnswerer boxes;
    c.act();
    ASSERT_GE(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.startsWith(U(c.text))) << boxes.seen[0].text.toStdString();
    // The text must be longer than its fixed beginning, which proves that a detail was appended
    // without tying the test to its wording.
    EXPECT_GT(boxes.seen[0].text.size(), U(c.text).size());
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  }
}

TEST_F(CameraWindows, ACameraThatDoesNotAnswerLeavesTheControlsOff) {
  // The rule has to be in place before the window opens, because the power check is the first
  // thing that the camera step asks. The pan field then stays empty, and OpenEvi returns on the
  // disabled btnSetPos.
  sim_->AddRule(korv::test::ViscaRule::For("090400", -1).Silent());
  BoxAnswerer boxes;
  TfmMDMonEVI* w = OpenEvi();
  ASSERT_GE(boxes.seen.size(), 1u);
  EXPECT_TRUE(boxes.seen[0].text.startsWith(U("EVIカメラの電源チェックに失敗しました。詳細："))) << boxes.seen[0].text.toStdString();
  EXPECT_FALSE(w->CameraUsable);
  EXPECT_FALSE(w->btnSetPos->isEnabled());
  EXPECT_FALSE(w->btnPosUp->isEnabled());
  // Only what needs the camera is switched off; the name can still be edited and the window can
  // still be cancelled.
  EXPECT_TRUE(w->edtName->isEnabled());
  EXPECT_TRUE(w->btnCancel->isEnabled());
}

// The driver is looked up before the camera is addressed. With an unknown name the window shows a
// single message and sends no packet at all, not even the power check.
TEST_F(CameraWindows, WithoutTheStoredDriverTheCameraIsNotTouched) {
  BoxAnswerer boxes;
  TfmMDMonEVI* w = OpenEvi("Another Driver");
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, U("キャプチャードライバーが見つかりません"));
  EXPECT_TRUE(sim_->Packets().empty());
  EXPECT_FALSE(w->btnSetPos->isEnabled());
}

TEST_F(CameraWindows, CaptureTestShowsTheStandInFramePrivately) {
  TfmMDMonEVI* w = OpenEvi();
  std::string asked;
  // Takes the place of the file dialog and accepts the proposed path, keeping it for the checks on
  // the file and its folder.
  w->AskBitmapFile = [&](const std::string& proposed) {
    asked = proposed;
    return proposed;
  };
  QString title;
  bool picture = false;
  // Has to be registered before the click, since the picture window opens and is closed again
  // while btnCapTest is still being handled.
  OnNextModal<TfmDispVidCap>([&](TfmDispVidCap* d) {
    title = d->windowTitle();
    picture = !d->imgVidCap->pixmap().isNull();
    d->btnClose->click();
  });
  w->btnCapTest->click();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(fs::path(asked).filename(), "KorMdCap.bmp");
  EXPECT_TRUE(picture);
  EXPECT_EQ(title, U("ｷｬﾌﾟﾁｬｰ画面 - ") + QString::fromStdString(asked));
  struct stat st {};
  ASSERT_EQ(::stat(asked.c_str(), &st), 0);
  // The captured picture and its folder are open to their owner alone: 0600 for the file, 0700 for
  // the folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(asked).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // ImageMagick reads the bitmap as the reference frame.
  const fs::path out = inst_->Base() / "cmp.out";
  korv::SpawnOptions o;
  o.stdoutSpec = korv::StdioSpec::ToFile(out);
  o.stderrSpec = korv::StdioSpec::ToFile(out, true);
  auto p = korv::Process::Spawn({"compare", "-metric", "RMSE", (kImageFixtures / "ref.ppm").string(), asked, "null:"}, o);
  ASSERT_TRUE(p);
  p->Wait(60000);
  const std::string cmp = korv::test::ReadFileBytes(out);
  ASSERT_NE(cmp.find('('), std::string::npos) << cmp;
  // compare prints the absolute error followed by the normalized one in parentheses. From "327.67
  // (0.005)" the code reads 0.005, which is below the limit of one percent.
  EXPECT_LT(std::atof(cmp.c_str() + cmp.find('(') + 1), 0.01) << cmp;
  // The folder goes with the window.
  const fs::path folder = fs::path(asked).parent_path();
  // Destroying the window removes the folder, so the path was copied beforehand and the picture
  // had to be compared by now.
  evi_.reset();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(CameraWindows, DetailDialogStoresLevelsAndTheMonitorSendsThem) {
  TfmMDMonEVI* w = OpenEvi();
  OnNextModal<TfmMDDetail>([](TfmMDDetail* d) {
    d->trkYLevel->setValue(7);
    d->trkHueLevel->setValue(3);
    d->cbxSize->setCurrentIndex(8);
    d->cbxDispTime->setCurrentIndex(15);
    // The third choice is stored as 2, because the modes count from 0.
    d->optRefreshMode3->click();
    d->btnSetDetail->click();
  });
  w->btnMDDetail->click();
  EXPECT_EQ(pos_.YLevel, 7);
  EXPECT_EQ(pos_.HueLevel, 3);
  EXPECT_EQ(pos_.SizeLevel, 8);
  EXPECT_EQ(pos_.DispTimeLevel, 15);
  EXPECT_EQ(pos_.RefreshMode, 2);
  // What the monitor sends for these levels reaches the simulated camera.
  ASSERT_TRUE(pos_.ApplyMDSettings(w->link->cam.get()));
  auto cam = sim_->State(1);
  EXPECT_EQ(cam.mdLevels[0x0B], 7);
  EXPECT_EQ(cam.mdLevels[0x0C], 3);
  EXPECT_EQ(cam.mdLevels[0x0D], 8);
  EXPECT_EQ(cam.mdLevels[0x0F], 15);
  EXPECT_EQ(cam.mdLevels[0x10], 2);
}

TEST_F(CameraWindows, DisplayToursThePositionsOnTimeAndWraps) {
  std::vector<TKorvCaminf> positions(3);
  // Each position has a pan of its own, so the packets tell which position was visited.
  const int16_t pans[] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    positions[i].Name = std::string(1, static_cast<char>('a' + i));
    positions[i].Pan = pans[i];
  }
  TfmMDMonDispPos d(nullptr, true, "1.0", "Korvane Stand-in", 1, &com_, &positions);
  ASSERT_TRUE(d.FormCreate());
  BoxAnswerer boxes;
  d.show();
  ASSERT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return d.btnNext->isEnabled();
  }, 20s));
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(sim_->State(1).pan, 10);
  // Back from index 0 wraps to the last position, index 2, and Next from there returns to 0.
  d.btnBack->click();
  EXPECT_EQ(d.Current, 2);
  EXPECT_EQ(sim_->State(1).pan, 30);
  d.btnNext->click();
  EXPECT_EQ(d.Current, 0);
  d.cbxPosNameChange(1);
  EXPECT_EQ(sim_->State(1).pan, 20);
  // A tour from the second: the third, the first, the second, one second apart.
  sim_->ClearPackets();
  d.udInterval->setValue(1);
  const auto start = std::chrono::steady_clock::now();
  d.btnAutoClick();
  EXPECT_FALSE(d.btnClose->isEnabled());
  EXPECT_FALSE(d.btnNext->isEnabled());
  ASSERT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return d.btnClose->isEnabled();
  }, 20s));
  const auto took = std::chrono::steady_clock::now() - start;
  // Three steps of one second take 3000 ms; the limit allows 200 ms less for timer tolerance.
  EXPECT_GE(took, 2800ms);
  std::vector<int16_t> visited;
  // Collects the move targets in order and drops a repeat that directly follows itself: moves to
  // 30, 30, 10, 20 become 30, 10, 20. The tour starts after index 1 and ends back on it.
  for (const auto& p : sim_->Packets())
    for (int16_t pan : pans)
      if (p == PanTiltHex(pan, 0) && (visited.empty() || visited.back() != pan)) visited.push_back(pan);
  EXPECT_EQ(visited, (std::vector<int16_t>{30, 10, 20}));
  EXPECT_TRUE(d.btnNext->isEnabled());
  EXPECT_EQ(d.cbxPosName->currentIndex(), 1);
  d.btnClose->click();
  EXPECT_FALSE(sim_->State(1).mdMode);
}

TEST_F(CameraWindows, DisplayWithOnePositionOrWithoutCameraKeepsNavigationOff) {
  std::vector<TKorvCaminf> one(1);
  {
    TfmMDMonDispPos d(nullptr, true, "1.0", "Korvane Stand-in", 1, &com_, &one);
    ASSERT_TRUE(d.FormCreate());
    d.show();
    // With a single position btnNext never becomes enabled, so the wait watches for detection mode
    // in the camera instead. The short pause after it gives a late enabling of the buttons time to
    // show.
    ASSERT_TRUE(WaitFor([&] {
      QApplication::processEvents();
      return sim_->State(1).mdMode;
    }, 20s));
    QTest::qWait(50);
    EXPECT_FALSE(d.btnNext->isEnabled());
    EXPECT_FALSE(d.btnAuto->isEnabled());
    d.close();  // the close box releases as 閉じる does
    EXPECT_FALSE(sim_->State(1).mdMode);
  }
  // Without a camera both the port and the position list are null; the live picture must still
  // run, with navigation off.
  TfmMDMonDispPos d(nullptr, false, "1.0", "Korvane Stand-in", 1, nullptr, nullptr);
  ASSERT_TRUE(d.FormCreate());
  d.show();
  EXPECT_TRUE(WaitFor([&] {
    QApplication::processEvents();
    return d.pnlVidCap->FramesDrawn() > 0;
  }, 10s));
  EXPECT_FALSE(d.btnNext->isEnabled());
  EXPECT_FALSE(d.EndRequested);
}

}  // namespace
