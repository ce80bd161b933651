// The rule copy dialog.
#include "korv/msgmonwin/Msgidcopy.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <limits>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvuserops.h"

using korv::mondlg::Q;

namespace {

// Copies a message-ID rule to a new ID, a number range or all messages, and puts the copy first in
// the list. Source and List have to be set before use; showEvent displays Source, and
// cmbMsgKindChange fits the target fields to the chosen kind. On OK the input is checked, a new
// rule is filled from Source and saved, and then the other rules are renumbered.
// ParseMessageNumber is also the number check of the exclusion and rule dialogs.
QString U(const char* s) { return QString::fromUtf8(s); }

// Returns the panel and hands out its two fields by reference. With a common parent, the pair can
// be shown, hidden or disabled in one call.
QWidget* RangePanel(QWidget* parent, const char* name, QLineEdit*& from, QLineEdit*& to, const char* fromName,
                    const char* toName) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  from = new QLineEdit(panel);
  from->setObjectName(fromName);
  to = new QLineEdit(panel);
  to->setObjectName(toName);
  row->addWidget(from);
  row->addWidget(new QLabel(U("から"), panel));
  row->addWidget(to);
  return panel;
}

}  // namespace

// Accepts decimal digits up to the 32-bit maximum; leading zeros are allowed, so "007" gives 7. On
// failure number keeps its old value.
bool ParseMessageNumber(const std::string& text, uint32_t& number) {
  if (text.empty() || !IsAllDigits(text)) return false;
  uint64_t n = 0;
  for (char c : text) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next step and n * 10 + 9
    // fits easily in 64 bits. "4294967296" is refused at its last digit.
    if (n > std::numeric_limits<uint32_t>::max()) return false;
  }
  number = static_cast<uint32_t>(n);
  return true;
}

TfmMsgIdCopy::TfmMsgIdCopy(QWidget* owner) : QDialog(owner) {
  setObjectName("fmMsgIdCopy");
  setWindowTitle(U("ﾒｯｾｰｼﾞIDのコピー"));
  auto* root = new QVBoxLayout(this);
  auto* src = new QGroupBox(U("コピー元(&S):"), this);
  auto* srcGrid = new QGridLayout(src);
  srcGrid->addWidget(new QLabel(U("指定種別:"), src), 0, 0);
  lbMsgKind = new QLabel(src);
  lbMsgKind->setObjectName("lbMsgKind");
  srcGrid->addWidget(lbMsgKind, 0, 1);
  lbMsgId_Src = new QLabel(src);
  lbMsgId_Src->setObjectName("lbMsgId_Src");
  srcGrid->addWidget(lbMsgId_Src, 1, 0);
  edtCopyFrom = new QLineEdit(src);
  edtCopyFrom->setObjectName("edtCopyFrom");
  edtCopyFrom->setMaxLength(20);
  SetEditWritable(edtCopyFrom, false);
  pnlIdRange_Src = RangePanel(src, "pnlIdRange_Src", edtFrom_Src, edtTo_Src, "edtFrom_Src", "edtTo_Src");
  SetEditWritable(edtFrom_Src, false);
  SetEditWritable(edtTo_Src, false);
  auto* srcId = new QHBoxLayout;
  srcId->addWidget(edtCopyFrom);
  srcId->addWidget(pnlIdRange_Src);
  srcGrid->addLayout(srcId, 1, 1);
  root->addWidget(src);
  auto* dest = new QGroupBox(U("コピー先(&N):"), this);
  auto* destGrid = new QGridLayout(dest);
  destGrid->addWidget(new QLabel(U("指定種別"), dest), 0, 0);
  cmbMsgKind = new QComboBox(dest);
  cmbMsgKind->setObjectName("cmbMsgKind");
  // The index doubles as the rule kind: 0 for a single ID, 1 for all messages, 2 for a range.
  cmbMsgKind->addItems({U("個別指定"), U("全てのﾒｯｾｰｼﾞ"), U("範囲指定")});
  destGrid->addWidget(cmbMsgKind, 0, 1);
  lbMsgId_Dest = new QLabel(U("ﾒｯｾｰｼﾞID"), dest);
  lbMsgId_Dest->setObjectName("lbMsgId_Dest");
  destGrid->addWidget(lbMsgId_Dest, 1, 0);
  edtCopyTo = new QLineEdit(dest);
  edtCopyTo->setObjectName("edtCopyTo");
  edtCopyTo->setMaxLength(20);
  pnlIdRange_Dest = RangePanel(dest, "pnlIdRange_Dest", edtFrom_Dest, edtTo_Dest, "edtFrom_Dest", "edtTo_Dest");
  auto* destId = new QHBoxLayout;
  destId->addWidget(edtCopyTo);
  destId->addWidget(pnlIdRange_Dest);
  destGrid->addLayout(destId, 1, 1);
  root->addWidget(dest);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  // The size is taken before cmbMsgKindChange hides a field, so it has room for both the ID field
  // and the range panel.
  setFixedSize(sizeHint());
  connect(cmbMsgKind, &QComboBox::currentIndexChanged, this, [this] { cmbMsgKindChange(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The items were added before the signal was connected, so the first state has to be applied by
  // hand.
  cmbMsgKindChange();
}

void TfmMsgIdCopy::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Without a source the fields stay empty, and btnOKClick does nothing either.
  if (!Source) return;
  if (Source->RuleKind == 2) {
    lbMsgKind->setText(U("範囲指定"));
    lbMsgId_Src->setText(U("ﾒｯｾｰｼﾞ番号"));
    edtFrom_Src->setText(Q(Source->RangeFrom));
    edtTo_Src->setText(Q(Source->RangeTo));
    pnlIdRange_Src->show();
    edtCopyFrom->hide();
  } else if (Source->RuleKind == 1) {
    lbMsgKind->setText(U("全てのﾒｯｾｰｼﾞ"));
    edtCopyFrom->setText(Q(Source->SectionName));
    // Only the kind line: an all-messages rule has no identity to show.
    lbMsgId_Src->hide();
    edtCopyFrom->hide();
    pnlIdRange_Src->hide();
  } else {
    lbMsgKind->setText(U("個別指定"));
    lbMsgId_Src->setText(U("ﾒｯｾｰｼﾞID"));
    edtCopyFrom->setText(Q(Source->SectionName));
    pnlIdRange_Src->hide();
  }
}

// For all messages the target field stays visible but closed, whichever one was showing. The other
// two kinds swap the ID field and the range panel in the same place.
void TfmMsgIdCopy::cmbMsgKindChange() {
  switch (cmbMsgKind->currentIndex()) {
    case 1:
      lbMsgId_Dest->setEnabled(false);
      edtCopyTo->setEnabled(false);
      SetControlsEnabled(pnlIdRange_Dest, false);
      pnlIdRange_Dest->setEnabled(false);
      break;
    case 2:
      lbMsgId_Dest->setText(U("ﾒｯｾｰｼﾞ番号"));
      lbMsgId_Dest->setEnabled(true);
      edtCopyTo->hide();
      edtCopyTo->setEnabled(false);
      pnlIdRange_Dest->show();
      pnlIdRange_Dest->setEnabled(true);
      SetControlsEnabled(pnlIdRange_Dest, true);
      break;
    default:
      lbMsgId_Dest->setText(U("ﾒｯｾｰｼﾞID"));
      lbMsgId_Dest->setEnabled(true);
      edtCopyTo->show();
      edtCopyTo->setEnabled(true);
      pnlIdRange_Dest->hide();
      pnlIdRange_Dest->setEnabled(false);
      break;
  }
}

// Both bounds must be numbers and also valid ini names, because btnOKClick stores the text as
// typed. The lower one must be smaller: 5 to 5 is refused.
bool TfmMsgIdCopy::CheckRange() {
  uint32_t numbers[2] = {0, 0};
  QLineEdit* edits[2] = {edtFrom_Dest, edtTo_Dest};
  for (int i = 0; i < 2; ++i) {
    const std::string text = edits[i]->text().toStdString();
    if (korv::mondlg::TrimBlanks(text).empty()) {
      edits[i]->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定がありません"));
      return false;
    }
    if (!ParseMessageNumber(text, numbers[i]) || !IsValidIniName(text)) {
      edits[i]->setFocus();
      ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の指定が不正です"));
      return false;
    }
  }
  if (numbers[0] >= numbers[1]) {
    edtFrom_Dest->setFocus();
    ShowWarningMessage(U("ﾒｯｾｰｼﾞ番号の範囲が不正です"));
    return false;
  }
  return true;
}

bool TfmMsgIdCopy::CheckInput() {
  const int kind = cmbMsgKind->currentIndex();
  // A range has its own check, and all messages (kind 1) needs no input, so the steps below
  // concern a single ID.
  if (kind == 2) return CheckRange();
  if (kind == 0) {
    const std::string id = korv::mondlg::TrimBlanks(edtCopyTo->text().toStdString());
    if (!IsValidIniName(id)) {
      edtCopyTo->setFocus();
      ShowWarningMessage(U("メッセージIDが不正です"));
      return false;
    }
    if (MessageIdLacksClass(id)) {
      edtCopyTo->setFocus();
      ShowWarningMessage(Q(MessageIdClassText(id)));
      return false;
    }
    // Comes last, so the user is not asked to overwrite with an ID that would be refused anyway.
    if (List && List->FindBySection(id) &&
        !ShowConfirmMessage(Q(id) + U(" はすでに存在します。\n上書きしてよろしいですか?"), false))
      return false;
  }
  return true;
}

void TfmMsgIdCopy::btnOKClick() {
  if (!Source || !List || !CheckInput()) return;
  const int kind = cmbMsgKind->currentIndex();
  // The new rule is created in the folder that holds the list's CalmeFile.
  const std::string folder = std::filesystem::path(List->CalmeFile()).parent_path().string();
  auto copy = std::make_unique<TKorvMsgId>(folder);
  copy->CalmeFile = List->CalmeFile();
  copy->MsgIdFile = List->MsgIdFile();
  try {
    if (kind == 0) {
      copy->RuleKind = 0;
      copy->SectionName = korv::mondlg::TrimBlanks(edtCopyTo->text().toStdString());
    } else {
      copy->RuleKind = kind;
      if (kind == 2) {
        copy->RangeFrom = edtFrom_Dest->text().toStdString();
        copy->RangeTo = edtTo_Dest->text().toStdString();
      }
    }
    copy->Assign(*Source);
    // If saving fails, the dialog stays open and no other rule has been renumbered yet.
    copy->Save();
  } catch (const TKorvException& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(U("コピー中エラーが発生しました。\n詳細：") + QString::fromUtf8(e.what()));
    return;
  }
  try {
    // The copy comes first; every other rule moves one place down.
    for (int i = 0; i < List->Count(); ++i) {
      TKorvMsgId* rule = List->Get(i);
      // This is the rule that the copy replaces, so it is not moved. With A at 0 and B at 1, a
      // copy under a new ID gets 0, A gets 1 and B gets 2.
      if (rule->RuleKind == copy->RuleKind && rule->SectionName == copy->SectionName) continue;
      rule->SetListIndex(rule->ListIndex + 1);
    }
    copy->SetListIndex(0);
  } catch (const std::exception& e) {
    // The copy is already saved at this point, so a failed renumbering only warns and the dialog
    // still accepts. The new object is dropped on return; List does not receive it.
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  accept();
}
