// What the notification dialogs share: OK runs the dialog's input check and,
// only when it passes, writes the controls into the edited object and closes
// with OK; "キャンセル" closes and writes nothing. The converter and relay kind
// dialogs, and the activation handler of the settings programs' main windows.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QRadioButton;

class TKorvOkDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TKorvOkDialog(QWidget* owner);

  // The check of the input, in the dialog's fixed order. The first failure
  // has warned and focused its control. The default accepts.
  virtual bool CheckInput() { return true; }
  // Writes the controls into the edited object.
  virtual void StoreInput() {}
  // The OK button's handler.
  void btnOKClick();

  // Made by the derived dialog (AddOkCancel); OK runs btnOKClick.
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  // Creates btnOK ("OK", default) and btnCancel ("キャンセル") and wires them.
  void AddOkCancel(QWidget* parent);
};

// The OK and "キャンセル" row of an editor, right-aligned: ok is the default
// button, cancel never takes the default when focused.
QHBoxLayout* MakeOkCancelRow(QWidget* parent, QPushButton*& ok, QPushButton*& cancel,
                             const QString& okText = QStringLiteral("OK"));

// The converter kind: 0 none, 1 Tessel, 2 PATLITE (3, the ISA relay, shows
// neither radio checked).
class TfmConvCorp : public TKorvOkDialog {
  Q_OBJECT
 public:
  explicit TfmConvCorp(QWidget* owner);
  void StoreInput() override;

  int Kind = 0;
  QGroupBox* grpConv = nullptr;
  QRadioButton* optTessel = nullptr;
  QRadioButton* optPatlite = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

// The relay kind: 1 Data Six, 2 PATLITE, else none.
class TfmRelayCorpDlg : public TKorvOkDialog {
  Q_OBJECT
 public:
  explicit TfmRelayCorpDlg(QWidget* owner);
  void StoreInput() override;

  int Kind = 0;
  QGroupBox* grpRelay = nullptr;
  QRadioButton* optData6 = nullptr;
  QRadioButton* optPatlite = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

// The activation handler of a settings program's main window: the first
// parameter 0 restores the window from the minimised state and brings it to
// the front; any other value does nothing.
void HandleActivation(QWidget* mainWindow, uintptr_t wParam, intptr_t lParam);
