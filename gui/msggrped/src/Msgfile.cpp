#include "korv/msggrped/Msgfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "korv/forms/dialogs.h"
#include "korv/mondlg/qtext.h"
#include "korvstrings.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

bool TfmMonMsgFile::FileDialogUsed = false;

// ---- one message string

TfmEditMsg::TfmEditMsg(QWidget* owner, TKorvMsgMonTerm* term) : TKorvOkDialog(owner), term_(term) {
  setObjectName("fmEditMsg");
  setWindowTitle(U("監視する文字列の編集"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtMonMsg = new QLineEdit(this);
  edtMonMsg->setObjectName("edtMonMsg");
  edtMonMsg->setMinimumWidth(320);
  cmbCondition = new QComboBox(this);
  cmbCondition->setObjectName("cmbCondition");
  cmbCondition->addItems({U("AND条件"), U("OR条件")});
  chkNegate = new QCheckBox(U("条件判定の結果を反転"), this);
  chkNegate->setObjectName("chkNegate");
  grid->addWidget(new QLabel(U("文字列:"), this), 0, 0);
  grid->addWidget(edtMonMsg, 0, 1);
  grid->addWidget(new QLabel(U("条件:"), this), 1, 0);
  grid->addWidget(cmbCondition, 1, 1);
  grid->addWidget(chkNegate, 2, 1);
  top->addLayout(grid);
  AddOkCancel(this);
}

void TfmEditMsg::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  edtMonMsg->setText(Q(term_->Text));
  cmbCondition->setCurrentIndex(term_->AndFlag ? 0 : 1);
  chkNegate->setChecked(term_->Negate);
}

bool TfmEditMsg::CheckInput() {
  if (TrimBlanks(edtMonMsg->text()).isEmpty()) {
    edtMonMsg->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(U("監視するメッセージ文字列を指定してください"));
    return false;
  }
  return true;
}

void TfmEditMsg::StoreInput() {
  term_->Text = S(edtMonMsg->text());
  term_->AndFlag = cmbCondition->currentIndex() == 0;
  term_->Negate = chkNegate->isChecked();
}

// ---- the message string list

TfmMsgList::TfmMsgList(QWidget* owner, TKorvMsgMonTermList* terms)
    : TKorvRowListDlg(owner, {U("条件"), U("内容")}), terms_(terms) {
  setObjectName("fmMsgList");
  setWindowTitle(U("監視するﾒｯｾｰｼﾞの編集"));
  lvMsgList = lvList;
  lvMsgList->setObjectName("lvMsgList");
  connect(btnOK, &QPushButton::clicked, this, [this] {
    StoreList();
    accept();
  });
}

void TfmMsgList::showEvent(QShowEvent* event) {
  TKorvRowListDlg::showEvent(event);
  if (shown_) return;
  shown_ = true;
  ClearRows();
  for (const auto& t : *terms_) {
    auto copy = std::make_shared<TKorvMsgMonTerm>();
    copy->Assign(*t);
    AppendRow(copy);
  }
  UpdateCaptions();
  UpdateButtons();
}

void TfmMsgList::StoreList() {
  terms_->FreeAll();
  for (int i = 0; i < RowCount(); ++i) {
    auto t = std::make_unique<TKorvMsgMonTerm>();
    t->Assign(*static_cast<const TKorvMsgMonTerm*>(RowObject(lvList->topLevelItem(i))));
    terms_->Add(std::move(t));
  }
}

bool TfmMsgList::RowAnd(const void* object) const { return static_cast<const TKorvMsgMonTerm*>(object)->AndFlag; }

QStringList TfmMsgList::RowTexts(const void* object) const {
  return {Q(static_cast<const TKorvMsgMonTerm*>(object)->GetDescription())};
}

std::shared_ptr<void> TfmMsgList::NewObject() {
  auto t = std::make_shared<TKorvMsgMonTerm>();
  TfmEditMsg dlg(this, t.get());
  if (dlg.exec() != QDialog::Accepted) return nullptr;
  return t;
}

bool TfmMsgList::EditObject(void* object) {
  TfmEditMsg dlg(this, static_cast<TKorvMsgMonTerm*>(object));
  return dlg.exec() == QDialog::Accepted;
}

// ---- the watched file

TfmMonMsgFile::TfmMonMsgFile(QWidget* owner, TKorvMsgMonGrp* group, Mode mode, TKorvMsgMonFile* entry)
    : TKorvOkDialog(owner), group_(group), mode_(mode), entry_(entry) {
  setObjectName("fmMonMsgFile");
  setWindowTitle(U("監視するﾌｧｲﾙとﾒｯｾｰｼﾞの編集"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  edtFileName = new QLineEdit(this);
  edtFileName->setObjectName("edtFileName");
  edtFileName->setMinimumWidth(360);
  btnFileOpen = new QPushButton("...", this);
  btnFileOpen->setObjectName("btnFileOpen");
  btnFileOpen->setAutoDefault(false);
  btnFileOpen->setFixedWidth(28);
  edtComment = new QLineEdit(this);
  edtComment->setObjectName("edtComment");
  grid->addWidget(new QLabel(U("ﾌｧｲﾙ名："), this), 0, 0);
  grid->addWidget(edtFileName, 0, 1);
  grid->addWidget(btnFileOpen, 0, 2);
  grid->addWidget(new QLabel(U("説明："), this), 1, 0);
  grid->addWidget(edtComment, 1, 1, 1, 2);
  top->addLayout(grid);

  auto* grpFile = new QGroupBox(U("監視する行の範囲"), this);
  auto* gf = new QGridLayout(grpFile);
  optFileAll = new QRadioButton(U("全ての行を監視"), grpFile);
  optFileAll->setObjectName("optFileAll");
  optFileSkip = new QRadioButton(grpFile);
  optFileSkip->setObjectName("optFileSkip");
  pnlFileScope = new QWidget(grpFile);
  pnlFileScope->setObjectName("pnlFileScope");
  auto* pf = new QHBoxLayout(pnlFileScope);
  pf->setContentsMargins(0, 0, 0, 0);
  edtStartLine = new QLineEdit(pnlFileScope);
  edtStartLine->setObjectName("edtStartLine");
  edtStartLine->setMaximumWidth(80);
  pf->addWidget(new QLabel(U("最初の"), pnlFileScope));
  pf->addWidget(edtStartLine);
  pf->addWidget(new QLabel(U("行は監視しない"), pnlFileScope));
  pf->addStretch(1);
  gf->addWidget(optFileAll, 0, 0, 1, 2);
  gf->addWidget(optFileSkip, 1, 0);
  gf->addWidget(pnlFileScope, 1, 1);
  top->addWidget(grpFile);

  auto* grpLine = new QGroupBox(U("監視するカラムの範囲"), this);
  auto* gl = new QGridLayout(grpLine);
  optLineAll = new QRadioButton(U("行全体を監視"), grpLine);
  optLineAll->setObjectName("optLineAll");
  optLineSkip = new QRadioButton(grpLine);
  optLineSkip->setObjectName("optLineSkip");
  pnlLineScope = new QWidget(grpLine);
  pnlLineScope->setObjectName("pnlLineScope");
  auto* pl = new QHBoxLayout(pnlLineScope);
  pl->setContentsMargins(0, 0, 0, 0);
  edtLineScope = new QLineEdit(pnlLineScope);
  edtLineScope->setObjectName("edtLineScope");
  edtLineScope->setMaximumWidth(80);
  cmbLineScope = new QComboBox(pnlLineScope);
  cmbLineScope->setObjectName("cmbLineScope");
  cmbLineScope->addItems({U("文字までを監視"), U("文字目以降を監視")});
  pl->addWidget(new QLabel(U("先頭から"), pnlLineScope));
  pl->addWidget(edtLineScope);
  pl->addWidget(cmbLineScope);
  pl->addStretch(1);
  gl->addWidget(optLineAll, 0, 0, 1, 2);
  gl->addWidget(optLineSkip, 1, 0);
  gl->addWidget(pnlLineScope, 1, 1);
  top->addWidget(grpLine);

  grpOutput = new QGroupBox(U("ﾌｧｲﾙへのﾒｯｾｰｼﾞ出力方法:"), this);
  grpOutput->setObjectName("grpOutput");
  auto* go = new QVBoxLayout(grpOutput);
  optAdd = new QRadioButton(U("無限に出力される"), grpOutput);
  optAdd->setObjectName("optAdd");
  optDelete = new QRadioButton(U("一定期間後、削除されてから出力される"), grpOutput);
  optDelete->setObjectName("optDelete");
  go->addWidget(optAdd);
  go->addWidget(optDelete);
  grpOutput->setVisible(false);
  top->addWidget(grpOutput);

  btnMsgEdit = new QPushButton(U("監視するﾒｯｾｰｼﾞの編集"), this);
  btnMsgEdit->setObjectName("btnMsgEdit");
  btnMsgEdit->setAutoDefault(false);
  top->addWidget(btnMsgEdit, 0, Qt::AlignLeft);
  AddOkCancel(this);

  connect(btnFileOpen, &QPushButton::clicked, this, [this] { btnFileOpenClick(); });
  connect(optFileAll, &QRadioButton::clicked, this, [this] { optFileScopeClick(); });
  connect(optFileSkip, &QRadioButton::clicked, this, [this] { optFileScopeClick(); });
  connect(optLineAll, &QRadioButton::clicked, this, [this] { optLineScopeClick(); });
  connect(optLineSkip, &QRadioButton::clicked, this, [this] { optLineScopeClick(); });
  connect(btnMsgEdit, &QPushButton::clicked, this, [this] { btnMsgEditClick(); });
}

void TfmMonMsgFile::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (!FileDialogUsed) StartFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  edtFileName->setText(Q(entry_->FileName));
  edtComment->setText(Q(entry_->Comment));
  (entry_->FileScopeType == 1 ? optFileSkip : optFileAll)->setChecked(true);
  edtStartLine->setText(QString::number(entry_->FileScope));
  (entry_->LineScopeType == 0 ? optLineAll : optLineSkip)->setChecked(true);
  edtLineScope->setText(QString::number(entry_->LineScope));
  cmbLineScope->setCurrentIndex(entry_->LineScopeType == 1 ? 0 : 1);
  (entry_->FileType == 2 ? optDelete : optAdd)->setChecked(true);
  optFileScopeClick();
  optLineScopeClick();
}

void TfmMonMsgFile::optFileScopeClick() { pnlFileScope->setEnabled(optFileSkip->isChecked()); }
void TfmMonMsgFile::optLineScopeClick() { pnlLineScope->setEnabled(optLineSkip->isChecked()); }

void TfmMonMsgFile::btnFileOpenClick() {
  QFileDialog dlg(this);
  dlg.setObjectName("dlgOpen");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setOption(QFileDialog::ReadOnly, false);
  dlg.setFileMode(mode_ == AddMode ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  if (!StartFolder.isEmpty()) dlg.setDirectory(StartFolder);
  std::vector<std::string> names;
  SplitString(S(edtFileName->text()), names, ",");
  if (!names.empty()) {
    const QString first = Q(names.front());
    if (QFileInfo(first).isFile())
      dlg.selectFile(first);
    else
      dlg.selectFile(QFileInfo(first).fileName());
  }
  const bool ok = dlg.exec() == QDialog::Accepted;
  FileDialogUsed = true;
  StartFolder.clear();
  if (!ok) return;
  std::vector<std::string> chosen;
  for (const QString& f : dlg.selectedFiles()) chosen.push_back(S(f));
  edtFileName->setText(Q(JoinStrings(chosen, ",")));
}

void TfmMonMsgFile::btnMsgEditClick() {
  TfmMsgList dlg(this, &entry_->Terms);
  dlg.exec();
}

bool TfmMonMsgFile::CheckInput() {
  auto refuse = [](QWidget* w, const QString& text) {
    w->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(text);
    return false;
  };
  if (TrimBlanks(edtFileName->text()).isEmpty()) return refuse(edtFileName, U("ファイル名を指定してください。"));
  std::vector<std::string> names;
  SplitString(S(edtFileName->text()), names, ",");
  for (const std::string& n : names) {
    if (QFileInfo(Q(n)).isFile()) continue;
    if (!ShowConfirmMessage(U("存在しないファイルが指定されています。よろしいですか？"), false)) {
      edtFileName->setFocus(Qt::OtherFocusReason);
      return false;
    }
    break;
  }
  auto positive = [](const QString& t) { return IsAllDigits(S(t)) && t.toLongLong() >= 1; };
  if (optFileSkip->isChecked() && !positive(edtStartLine->text()))
    return refuse(edtStartLine, U("行範囲の指定が不正です。"));
  if (optLineSkip->isChecked() && !positive(edtLineScope->text()))
    return refuse(edtLineScope, U("カラム範囲の指定が不正です。"));
  return true;
}

void TfmMonMsgFile::StoreInput() {
  auto apply = [this](TKorvMsgMonFile& f) {
    f.Comment = S(edtComment->text());
    f.FileScopeType = optFileSkip->isChecked() ? 1 : 0;
    int v = 0;
    if (IsAllDigits(S(edtStartLine->text())) && KorvTryStrToInt(S(edtStartLine->text()), v)) f.FileScope = v;
    f.LineScopeType = !optLineSkip->isChecked() ? 0 : cmbLineScope->currentIndex() == 0 ? 1 : 2;
    if (IsAllDigits(S(edtLineScope->text())) && KorvTryStrToInt(S(edtLineScope->text()), v)) f.LineScope = v;
    f.FileType = optDelete->isChecked() ? 2 : 0;
  };
  if (mode_ == EditMode) {
    apply(*entry_);
    entry_->FileName = S(edtFileName->text());
    return;
  }
  apply(*entry_);
  std::vector<std::string> names;
  SplitString(S(edtFileName->text()), names, ",");
  for (const std::string& n : names) {
    auto f = std::make_unique<TKorvMsgMonFile>();
    f->Assign(*entry_);
    f->FileName = n;
    group_->Files.Add(std::move(f));
  }
}
