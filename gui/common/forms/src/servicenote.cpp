// The note that a saved setting reaches the running service at its next start.
#include "korv/forms/servicenote.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "korv/forms/dialogs.h"
#include "korv/storeguard.h"
#include "korvdat.h"

namespace korv::forms {

namespace {
// A note shown since the event loop last turned: the note a store asked
// for meanwhile is the same one.
bool g_shown = false;
bool g_queued = false;

void ShowQueued() {
  if (!g_queued) return;
  g_queued = false;
  // What the save renewed in the service's copies as well reaches it now.
  if (korv::startread::TakeWaiting().empty()) return;
  if (!g_shown) TellServiceWaits();
}
}  // namespace

bool TellServiceWaits(const QString& saved, const ServiceQuery& query) {
  KorvServiceStatus status{};
  uint32_t error = 0;
  if (!query || query(&status, &error) == 0) return false;
  if (status.dwCurrentState == KORV_SERVICE_STOPPED) return false;  // the next start reads it anyway
  const QString note = QString::fromUtf8(kServiceRestartNote.data(), static_cast<int>(kServiceRestartNote.size()));
  QMessageBox box(QMessageBox::Information, KorvApplicationTitle(), saved.isEmpty() ? note : saved + "\n" + note,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setObjectName("KorvMessageBox");
  box.button(QMessageBox::Ok)->setObjectName("btnOK");
  g_shown = true;
  box.exec();
  if (QCoreApplication::instance()) QTimer::singleShot(0, QCoreApplication::instance(), [] { g_shown = false; });
  return true;
}

void TellStoreWaits() {
  if (g_queued || !QCoreApplication::instance()) return;
  g_queued = true;
  QTimer::singleShot(0, QCoreApplication::instance(), ShowQueued);
}

void FlushStoreWaits() { ShowQueued(); }

}  // namespace korv::forms
