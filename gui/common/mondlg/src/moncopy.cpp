// The group copy dialog of the monitor group lists.
#include "korv/mondlg/moncopy.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

using korv::mondlg::Q;

// kind has been moved from by the time the body runs, so the body must read kind_.
TfmMonCopy::TfmMonCopy(QWidget* owner, const QString& sourceName, TKorvMonCopyKind kind)
    : QDialog(owner), kind_(std::move(kind)) {
  setObjectName("fmMonCopy");
  setWindowTitle(kind_.caption);
  auto* root = new QVBoxLayout(this);
  edtCopyFrom = new QLineEdit(sourceName, this);
  edtCopyFrom->setObjectName("edtCopyFrom");
  SetEditWritable(edtCopyFrom, false);
  edtCopyTo = new QLineEdit(this);
  edtCopyTo->setObjectName("edtCopyTo");
  edtCopyTo->setMaxLength(20);
  // colonCaptions decides the layout as well as the texts. With it, each field sits in a group box
  // titled with the caption; without it, a label above the field is tied to it as its buddy.
  const QString from = QString::fromUtf8(kind_.colonCaptions ? "コピー元(&S):" : "コピー元(&S)");
  const QString to = QString::fromUtf8(kind_.colonCaptions ? "コピー先(&N):" : "コピー先(&N)");
  for (auto [caption, edit] : {std::pair{from, edtCopyFrom}, std::pair{to, edtCopyTo}}) {
    if (kind_.colonCaptions) {
      auto* box = new QGroupBox(caption, this);
      auto* l = new QVBoxLayout(box);
      l->addWidget(edit);
      root->addWidget(box);
    } else {
      auto* label = new QLabel(caption, this);
      SetBuddy(label, edit);
      root->addWidget(label);
      root->addWidget(edit);
    }
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmMonCopy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  edtCopyTo->setFocus();
}

// Checks the name, looks for an existing group, asks about overwriting, probes its lock, then
// copies. A return before the copy leaves the dialog open, so the user can enter another name.
void TfmMonCopy::btnOKClick() {
  // The trimmed name is used from here on, for the lookup, the messages and the copy.
  const std::string name = korv::mondlg::TrimBlanks(edtCopyTo->text().toStdString());
  if (name.empty() || !HasNoReservedChars(name)) {
    edtCopyTo->setFocus();
    ShowWarningMessage(QString::fromUtf8("名称が不正です"));
    return;
  }
  std::string section;
  // If the lookup fails, it is not known whether the name is taken, so the copy must not go ahead.
  try {
    section = kind_.findSection(name);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  // An empty section means that the name is free, so there is neither a question nor a lock to
  // test.
  if (!section.empty()) {
    if (!ShowConfirmMessage(Q(name) + QString::fromUtf8(" はすでに存在します。\n上書きしてよろしいですか?"), true))
      return;
    // Only a probe: an editor that holds the lock keeps the group.
    TKorvLocker lock(kind_.lockPrefix + section);
    if (!lock.Lock()) {
      // A lockedText given by the caller replaces the standard message and needs a %1 for the
      // name.
      ShowWarningMessage(kind_.lockedText.isEmpty()
                             ? Q(name) + QString::fromUtf8("の情報は編集中のため，上書きできません")
                             : kind_.lockedText.arg(Q(name)));
      return;
    }
    lock.Unlock();
  }
  try {
    // copy gets the two names and not the section found above, so it has to find the target
    // itself.
    kind_.copy(edtCopyFrom->text().toStdString(), name);
  } catch (const std::exception& e) {
    // Closed as confirmed all the same: the list reloads what is there.
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  accept();
}
