// Starting or stopping a service with a timed wait (TfmSrvRunStop, driven by
// a TKorvSrvcRunStop request), the texts of service states, and the checks
// of the SNMP Trap service that a trap monitor list makes before it closes.
// Traps are received inside the product service here (trapmonsvc runs under
// it), so the SNMP Trap service is the product service: its state and start
// through svcctllib, its start type from the unit file of korvane.service.
#pragma once

#include <QDialog>

class QKeyEvent;
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "svcctllib.h"

class QLabel;
class QTimer;

struct TKorvSrvcRunStop {
  int32_t Mode = 1;  // 0 stop, 1 start
  std::string Message;
  int32_t TimeOut = 0;  // seconds; 0 or less: no limit
  std::string ServiceName;
  std::string FailMessage;  // shown instead of the mode's own text
};

// The service control calls (svcctllib's on the product service by default).
struct TKorvSrvcControl {
  std::function<int(KorvServiceStatus*, uint32_t*)> GetStatus = KorvGetSrvcStatus;
  std::function<int(uint32_t*)> Start = [](uint32_t* error) { return KorvSrvcStart(nullptr, error, 0, nullptr); };
  std::function<int(KorvServiceStatus*, uint32_t*)> Stop = KorvSrvcStop;
};

// "停止", "開始処理中", ... for states 1 to 7; any other state leaves text.
QString ServiceStateText(uint32_t state, const QString& text = {});

class TfmSrvRunStop : public QDialog {
 public:
  TfmSrvRunStop(TKorvSrvcRunStop& request, QWidget* owner);
  // Sends the request and waits, the dialog shown, for the target state.
  void Execute();
  // One tick of the wait.
  void ActionTimerTimer();

  QLabel* lbMsg = nullptr;
  QTimer* ActionTimer = nullptr;
  TKorvSrvcControl Control;
  // What each tick counts as waited (the timer's nominal interval); tests
  // run the timer faster and keep the count.
  int TickMs = 1000;
  int Target;  // 0 stopped, 1 running
  int Waited = 0;
  bool TimedOut = false;
  int Ticks = 0;

 protected:
  // Escape would close the dialog mid-wait: only the wait ends it.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Fail();
  TKorvSrvcRunStop& request_;
};

struct TKorvSnmpTrapService {
  bool Enabled = false;
  KorvServiceStatus Status{};
  uint32_t StartType = 2;  // 2 automatic, 3 manual, 4 disabled
  uint32_t Error = 0;      // of the failed query (1060: not installed)
};
// The query; false (Error set) when the service is not there.
bool QuerySnmpTrapService(TKorvSnmpTrapService& out, const TKorvSrvcControl& control = {});
// The start type of the product service: its unit file's state when a
// system bus answers (enabled 2, masked 4, others 3), else automatic.
uint32_t ProductServiceStartType();
void StartSnmpTrapService(QWidget* owner, const TKorvSrvcControl& control = {}, int tickMs = 0);
// The close check of the trap monitor list: true when it may close.
bool CheckSnmpTrapSettings(QWidget* owner, int groupCount, bool noNotify, bool noAutoStart,
                           const TKorvSrvcControl& control = {});
