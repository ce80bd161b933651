/*
 * Controls whether a request target can be entered, depending on the product model.
 */
#include "korv/mondlg/requesttarget.h"

#include <QLineEdit>
#include <QString>

#include "dialcmdline.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"

namespace {

QString Refusal() {
  return QString::fromUtf8(korv::dialcmdline::kTargetRefused) + QString::fromUtf8("。発信依頼先を空にして下さい");
}

}  // namespace

bool RequestTargetOffered() { return korv::dialcmdline::TargetOffered(TKorvRegDat::GetProductModel()); }

void OfferRequestTarget(QWidget* label, QLineEdit* edit, bool on, bool hint) {
  const bool offered = RequestTargetOffered();
  // Text already in the field keeps it enabled on a model that refuses targets, so that the user
  // can empty it as the refusal text asks.
  const bool enabled = on && (offered || !edit->text().trimmed().isEmpty());
  if (label) label->setEnabled(enabled);
  edit->setEnabled(enabled);
  if (hint) edit->setToolTip(offered ? QString::fromStdString(GetRemoteRequestHelpText()) : Refusal());
}

bool CheckRequestTargetOffered(QLineEdit* edit) {
  if (RequestTargetOffered() || edit->text().trimmed().isEmpty()) return true;
  ShowWarningMessage(Refusal());
  // Enabling comes first because Qt gives no keyboard focus to a disabled widget.
  edit->setEnabled(true);
  edit->setFocus(Qt::OtherFocusReason);
  return false;
}
