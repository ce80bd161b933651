// The service stop dialog: asks, requests the stop of the product service
// and polls its state once a second until it has stopped.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "svcctllib.h"

class QLabel;
class QTimer;

// The service-control entries the dialog calls; svcctllib's by default.
struct TKorvServiceControl {
  std::function<int(KorvServiceStatus*, uint32_t*)> GetStatus = KorvGetSrvcStatus;
  std::function<int(KorvServiceStatus*, uint32_t*)> Stop = KorvSrvcStop;
};

class TfmSStop : public QDialog {
  Q_OBJECT
 public:
  explicit TfmSStop(QWidget* owner);
  ~TfmSStop() override;

  // The text of a service-control error number.
  static QString ServiceErrorText(uint32_t code);

  // Status, confirmation, stop request, then the modal wait. True when the
  // service was seen stopped.
  bool Execute();
  // One poll of the service state (the timer's event).
  void TimerTimer();

  QLabel* Label1 = nullptr;
  QTimer* Timer = nullptr;

  KorvServiceStatus ss{};
  int ProductModel = 1;
  std::string ProductName;
  bool NotStopped = true;
  TKorvServiceControl Control;

 protected:
  void reject() override;
};

// The stop tool's trace: one line to the log "System", file "SStop.log",
// under the named mutex "Mutex_For_KvnStop_DbgLog" (waited for at most 10 s).
void WriteStopDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
