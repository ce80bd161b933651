// The input unit kind dialog and the telephone message file dialog,
// offscreen: the kind as shown and as stored by OK and Cancel (followed
// into the unit file), and the file filter with and without the read-aloud
// engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "RelayMonDat.h"
#include "korv/contactset/InputType.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"

namespace {

class InputTypeDlg : public korv::test::KorvTest {};

// Opens the dialog on value, lets act click, returns the value after it.
int32_t RunKind(int32_t value, const std::function<void(TfmInputType&)>& act, bool* shownData6 = nullptr,
            bool* shownSysmex = nullptr) {
  TfmInputType d(nullptr, value);
  QTimer::singleShot(30, &d, [&] {
    if (shownData6) *shownData6 = d.optInputTypeData6->isChecked();
    if (shownSysmex) *shownSysmex = d.optInputTypeSysmex->isChecked();
    act(d);
  });
  d.exec();
  return value;
}

TEST_F(InputTypeDlg, KindShownAndStored) {
  struct Case {
    int32_t value;
    bool data6, sysmex;
    const char* click;  // radio to click before the button, or empty
    const char* button;
    int32_t after;
  } cases[] = {
      {-1, false, false, "", "btnOK", -1},
      {-1, false, false, "optInputTypeSysmex", "btnOK", 1},
      {0, true, false, "optInputTypeSysmex", "btnCancel", 0},
      {1, false, true, "optInputTypeData6", "btnOK", 0},
      {7, false, false, "", "btnOK", 7},
  };
  for (const Case& c : cases) {
    bool d6 = false, sx = false;
    const int32_t v = RunKind(
        c.value,
        [&](TfmInputType& d) {
          if (*c.click) d.findChild<QRadioButton*>(c.click)->click();
          (std::string(c.button) == "btnOK" ? d.btnOK : d.btnCancel)->click();
        },
        &d6, &sx);
    EXPECT_EQ(d6, c.data6) << c.value;
    EXPECT_EQ(sx, c.sysmex) << c.value;
    EXPECT_EQ(v, c.after) << c.value << " " << c.click << " " << c.button;
  }
  // A kind left unchosen writes no InputType key into the unit file.
  const std::string folder = (Install() / "lib" / "inputchk").string();
  TKorvRelayMonItem unit(1, false, 0, folder);
  unit.IPAddress = "192.0.2.9";
  unit.InputType = RunKind(unit.InputType, [](TfmInputType& d) { d.btnOK->click(); });
  unit.SaveToFile("");
  const std::string file = KorvJoinPath(folder, "RLM" + unit.FileKey + ".dat");
  EXPECT_EQ(korv::profile::ReadString(file, "Common", "InputType", "<none>"), "<none>");
  unit.InputType = RunKind(unit.InputType, [](TfmInputType& d) {
    d.optInputTypeSysmex->click();
    d.btnOK->click();
  });
  unit.SaveToFile(file);
  EXPECT_EQ(korv::profile::ReadString(file, "Common", "InputType", "<none>"), "1");
}

TEST_F(InputTypeDlg, TelephoneMessageFilterFollowsTheSpeechEngine) {
  ResetSpeechEngineAnswer();
  {
    TKorvTelFileAllDlg d(nullptr);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("電話ﾒｯｾｰｼﾞの指定"));
    EXPECT_EQ(d.Filter(), "TPﾌｧｲﾙ(*.tp)|*.tp|すべてのﾌｧｲﾙ(*.*)|*.*");
    EXPECT_EQ(d.MaxFiles, 3);
  }
  std::unique_ptr<korv::reg::Key> k;
  ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Other", k), korv::reg::Status::Ok);
  k->SetString("SpeechMaxPath", "8");
  ResetSpeechEngineAnswer();
  TKorvTelFileAllDlg d(nullptr);
  EXPECT_EQ(d.Filter(), "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|WAVﾌｧｲﾙ(*.wav)|*.wav|TPﾌｧｲﾙ(*.tp)|*.tp|すべてのﾌｧｲﾙ(*.*)|*.*");
  ResetSpeechEngineAnswer();
}

}  // namespace
