// The note that a saved setting reaches the running service at its next start.
#include "korv/forms/servicenote.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "korv/forms/dialogs.h"
#include "korvdat.h"

namespace korv::forms {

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
  box.exec();
  return true;
}

}  // namespace korv::forms
