// The text-to-speech settings window: page "音声合成ｿﾌﾄｳｪｱ" edits the IP
// telephones' speech software configuration, page "TPでの読み上げ" the TP
// lines' reading settings.
#pragma once

#include <QMainWindow>

#include <memory>

#include "korvstore.h"
#include "speechdata/talk.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;
class TKorvRegDat;

class TfmSpeechSet : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfmSpeechSet(QWidget* parent = nullptr);
  ~TfmSpeechSet() override;

  static int ComboIndexToEngineType(int index) { return index; }
  static int EngineTypeToComboIndex(int type) { return type == 4 ? 0 : type; }

  // Loads and fills the pages (the frame has checked the rights). A load
  // failure is shown and leaves the defaults.
  void FormShow();
  void btnOKClick();
  void btnCancelClick();
  bool btnRenewClick();  // validates and saves; false when refused
  void btnInitClick();
  void btnTestClick();
  void SetIPPhoneVic();
  void btnOpenDirClick();
  void btnSetRuleClick();
  void btnIpSetRuleClick();
  void btnIpLoadRuleClick();
  void btnIpSetVoiceClick();
  void btnIpLoadVoiceClick();

  // A remote file system under the path (nearest existing folder).
  static bool IsRemotePath(const std::string& path);

  TKorvTalk& Talk() { return *talk_; }
  TKorvIPphoneVoiceConfig* Config() { return config_.get(); }

  QTabWidget* stSetting;
  QWidget* tsIpPhone;
  QWidget* tsTp;
  QComboBox* cmbEngineType;
  QLabel* lblEnginePath;
  QLineEdit* edtEnginePath;
  QPushButton* btnOpenDir;
  QCheckBox* chkUseLightVer;
  QCheckBox* chkUseOption;
  QPushButton* btnIpSetVoice;
  QPushButton* btnIpLoadVoice;
  QCheckBox* chkUseTPVoiceSet;
  QPushButton* btnIpSetRule;
  QPushButton* btnIpLoadRule;
  QCheckBox* chkDictionaryUse;
  QLabel* lblDict[3];
  QLineEdit* edtDict[3];  // Japanese, English, Chinese
  QPushButton* btnDict[3];
  QLineEdit* edtRepeat;
  QSpinBox* udRepeat;

  QButtonGroup* rgVoice;
  QSlider *tbTone, *tbVolume, *tbSpeed, *tbAccent;
  QButtonGroup* rgNumeral;
  QButtonGroup* rgUnvoiced;
  QPushButton* btnSetRule;

  QPushButton *btnOK, *btnCancel, *btnInit, *btnRenew, *btnTest;

 private:
  void stSettingChange();
  void IpPageRules();
  bool Validate();
  bool CheckFile(QLineEdit* control, const char* question);
  void Save();
  void EditWords(std::vector<std::string>& notRead, TKorvTalkChgWordList& entries);
  static bool AskLoadTp();

  // The reading settings' edit lock while the window is open.
  TKorvEditLock editLock_{kSpeechRecord, ""};
  std::unique_ptr<TKorvTalk> talk_;
  std::unique_ptr<TKorvIPphoneVoiceConfig> config_;
  std::unique_ptr<TKorvRegDat> regDat_;
};
