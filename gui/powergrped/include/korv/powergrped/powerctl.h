// The power-control controls that the default dialog and the host dialog
// both show (computer action, running programs, shutdown code, wait time,
// countdown message; device action), built once here; and the memory and
// disk use conditions of both.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;
class TKorvEditUpDown;

struct TKorvPowerControls {
  QComboBox* cbxPCPwrAction = nullptr;
  QComboBox* cbxPCPwrApp = nullptr;
  QComboBox* cbxPCPwrShdCode = nullptr;
  QLineEdit* edtPCPwrWaitTime = nullptr;
  TKorvEditUpDown* udPCPwrWaitTime = nullptr;
  QComboBox* cbxPCPwrWaitTime = nullptr;
  QLineEdit* edtPCPwrCdMsg = nullptr;
  QPushButton* btnPCPwrCdMsg = nullptr;
  QRadioButton* optPCPwrCdMsg_String = nullptr;
  QRadioButton* optPCPwrCdMsg_File = nullptr;
  QComboBox* cbxACPwrAction = nullptr;

  // The computer's group box (its controls set above) and the device's.
  QGroupBox* BuildPcPowerGroup(QWidget* parent, const QString& title);
  QGroupBox* BuildAcPowerGroup(QWidget* parent, const QString& title);
  // The countdown message's kind calls changed; its button picks a text
  // file (the picker titled pickTitle) into the message.
  void WireCountdownMessage(QWidget* owner, const QString& pickTitle, const std::function<void()>& changed);
};

// The memory and disk use conditions that the default dialog and the host
// dialog both show, built, loaded, stored and switched once here.
struct TKorvUsageControls {
  QRadioButton* optPCMonTypeMem = nullptr;
  QLineEdit* edtPCMonTypeMemVal = nullptr;
  QComboBox* cbxPCMonTypeMemValRange = nullptr;
  QRadioButton* optMemTypeVir = nullptr;
  QRadioButton* optMemTypePhy = nullptr;
  QRadioButton* optPCMonTypeDisk = nullptr;
  QComboBox* cbxPCMonTypeDiskDrive = nullptr;
  QLineEdit* edtPCMonTypeDiskVal = nullptr;
  QComboBox* cbxPCMonTypeDiskValRange = nullptr;

  // The memory row, the disk choice and the disk row on page, down column;
  // kindLabel heads the memory kinds with "ﾒﾓﾘ種別:".
  void BuildUsageRows(QWidget* page, QVBoxLayout* column, bool kindLabel);
  // The values into the controls; the virtual memory kind when no kind is
  // checked.
  void LoadUsage(int memVal, int memRange, int diskVal, int diskRange, const std::string& drive);
  // The controls into the values: a use out of 0 to 100 is stored as 20,
  // the drive in lower case.
  void StoreUsage(int& memVal, int& memRange, int& diskVal, int& diskRange, std::string& drive) const;
  // The memory controls usable with mem, the disk controls with disk.
  void EnableUsage(bool mem, bool disk);
};

namespace korv::powergrped {
// Named controls of the power editor's forms.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength);
QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items);
QRadioButton* Radio(QWidget* parent, const char* text, const char* name);
}  // namespace korv::powergrped
