// 発信依頼先 of a net page (a request carried out by another installation):
// offered only on a product model that takes one, as dialcmd's own check
// says. Every net page of the settings programs goes through these.
#pragma once

class QLineEdit;
class QWidget;

// True when the installation's product model takes a request target.
bool RequestTargetOffered();
// Enables label and edit as the page's switch on says; on a model that takes
// none they stay greyed, with why in the hint, unless a value is stored: that
// one stays editable so it can be emptied. With hint, the field's hint says
// how to write one, or why it cannot be used.
void OfferRequestTarget(QWidget* label, QLineEdit* edit, bool on, bool hint = true);
// The check at OK: false (warned, the field focused) when the field holds a
// value the model cannot use.
bool CheckRequestTargetOffered(QLineEdit* edit);
