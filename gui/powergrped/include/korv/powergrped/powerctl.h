// The power-control controls that the default dialog and the host dialog
// both show (computer action, running programs, shutdown code, wait time,
// countdown message; device action), built once here.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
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
};

namespace korv::powergrped {
// Named controls of the power editor's forms.
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength);
QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items);
QRadioButton* Radio(QWidget* parent, const char* text, const char* name);
}  // namespace korv::powergrped
