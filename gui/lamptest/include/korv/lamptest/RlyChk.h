// The patrol-lamp test window: relays, port, selector channel and relay
// maker chosen by hand, lampmancmd run with them, and the three standards
// (relay maker, converter kind, lamp port) written on request.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

inline constexpr char kLampTestTitle[] = "パトランプの点灯/消灯の確認";
inline constexpr char kLampKeeperKey[] = "SOFTWARE\\Vantora soft\\Korvane\\LampKeeper";

int ReadStandardRelay();
int ReadStandardConverter();  // a value that cannot be read is written as 1
int ReadLampKeeperPort();
void WriteLampKeeperPort(int port);

class TfmRlyChk : public QDialog {
  Q_OBJECT
 public:
  explicit TfmRlyChk(QWidget* parent = nullptr);

  // The options after the program, in their fixed order.
  std::vector<std::string> BuildLampArguments(bool on) const;
  // False (the warning shown) when the choice is incomplete.
  bool ValidateSelection();
  // Runs lampmancmd, waits at most WaitBoundMs off the GUI thread and shows
  // the outcome; the text shown is returned.
  QString RunLampCommand(bool on);
  static std::string GetLampCommandPath();
  // The longest wait for the lamp command before it is killed.
  static inline int WaitBoundMs = 60000;

  QCheckBox* chksw_all;
  QGroupBox* grpswitch;
  QCheckBox* chksw[16];
  QGroupBox* grpComPort;
  QComboBox* cmbPort;
  QPushButton* btnSetStandardCom;
  QGroupBox* grpSelector;
  QRadioButton* optUse;
  QRadioButton* grpNoUse;
  QLabel* lbChannel;
  QComboBox* cmbChannel;
  QGroupBox* grpKind;
  QRadioButton* optData6;
  QRadioButton* optPatlite;
  QPushButton* btnSetStandard;
  QGroupBox* grpConvKind;
  QRadioButton* optConvVantoraIT;
  QRadioButton* optConvPatlite;
  QPushButton* btnSetConvStandard;
  QPushButton* btnOn;
  QPushButton* btnOff;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  void ActPLamp(bool on);
  void UpdateRelayStandardButton();
  void UpdateConverterStandardButton();
  void ShowStandardPort(int port);
  void btnSetStandardClick();
  void btnSetConvStandardClick();
  void btnSetStandardComClick();
  bool shown_ = false;
};
