// The small dialogs of the IP telephone page: the SIP user agent's timing
// and ports, one VoIP gateway, the contracted lines of one CT box, and the
// number of simultaneous CT box calls. Each edits the record it is given
// on OK after all its checks passed; none touches the registry.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

#include "ctboxlib.h"
#include "envdata/ipphone.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// The nine SIP user-agent values in their registry order.
struct TKorvSipUaValues {
  enum Index {
    SendInterval,
    SipOwnPortMin,
    SipOwnPortMax,
    MaxIPtelNotify,
    WaitTimeBeforePlay,
    IntervalBeforeInvite,
    RecvWaitTime,
    NetworkRecvWaitTime,
    IntervalBeforeServerSwitch,
    Count
  };
  static constexpr const char* kNames[Count] = {"SendInterval",       "SipOwnPortMin",        "SipOwnPortMax",
                                                "MaxIPtelNotify",     "WaitTimeBeforePlay",   "IntervalBeforeInvite",
                                                "RecvWaitTime",       "NetworkRecvWaitTime",  "IntervalBeforeServerSwitch"};
  static constexpr int32_t kDefaults[Count] = {20, 5004, 8060, 10, 0, 0, 60, 10, 5000};
  std::array<int32_t, Count> v = {20, 5004, 8060, 10, 0, 0, 60, 10, 5000};
  // The load rule: out-of-range time-outs and switch wait take their defaults.
  void ApplyRangeRules();
};

class TfmIPPhoneProp : public QDialog {
  Q_OBJECT
 public:
  TfmIPPhoneProp(QWidget* owner, TKorvSipUaValues* values);
  void btnOKClick();

  QLineEdit* edtInterval = nullptr;
  QLineEdit* edtPortMin = nullptr;
  QLineEdit* edtPortMax = nullptr;
  QLineEdit* edtMaxIPtelNotify = nullptr;
  QLineEdit* edtWaitTime = nullptr;
  QLineEdit* edtIvlBfrInvTime = nullptr;
  QLineEdit* edtCallWaitTime = nullptr;
  QLineEdit* edtRecvWaitTime = nullptr;
  QLineEdit* edtIntervalServerSw = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvSipUaValues* values_;
};

class TfmVgwProp : public QDialog {
  Q_OBJECT
 public:
  TfmVgwProp(QWidget* owner, TKorvVgw* gateway);
  void btnOkClick();
  void chkUseBindAddrClick();

  QLineEdit* edtLocation = nullptr;
  QLineEdit* edtPortNum = nullptr;
  QLineEdit* edtPrefixNum = nullptr;
  QCheckBox* chkUseBindAddr = nullptr;
  QLineEdit* edtBindAddr = nullptr;
  QLineEdit* edtDisplayName = nullptr;
  QLineEdit* edtUserName = nullptr;
  QLineEdit* edtPassword = nullptr;
  QCheckBox* cbxRegisterRequired = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvVgw* gateway_;
};

class TfmCtbProp : public QDialog {
  Q_OBJECT
 public:
  TfmCtbProp(QWidget* owner, TKorvCtb* box, CTBOX_INFORMATION info);
  void btnOkClick();

  QLineEdit* edtId = nullptr;
  QLineEdit* edtType = nullptr;
  QLineEdit* edtStatus = nullptr;
  QLineEdit* edtChannel = nullptr;
  QLineEdit* edtLineNum = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TKorvCtb* box_;
  CTBOX_INFORMATION info_;
};

class TfmCTBOXNotifyProp : public QDialog {
  Q_OBJECT
 public:
  TfmCTBOXNotifyProp(QWidget* owner, int32_t* count);
  void btnOkClick();

  QLineEdit* edtNotify = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  int32_t* count_;
};

// The product name of a CT box model (at most 31 bytes), empty when the
// library has none.
std::string CtBoxProductName(int modelCode);
