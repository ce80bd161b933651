#include "korv/mondlg/netnotify.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "KvNotify.h"
#include "korv/forms/dialogs.h"
#include "korv/mondlg/dtopnotify.h"
#include "korv/mondlg/filedlg.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "monhelper.h"
#include "mondlg_util.h"
#include "netdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QPushButton* FileButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton("...", parent);
  b->setObjectName(name);
  b->setFixedWidth(28);
  return b;
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 0) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  e->setMinimumWidth(260);
  return e;
}

QLabel* Label(QWidget* parent, const char* caption, QWidget* buddy) {
  auto* l = new QLabel(QString::fromUtf8(caption), parent);
  if (buddy) SetBuddy(l, buddy);
  return l;
}

QRadioButton* Radio(QWidget* parent, const char* name, const char* caption) {
  auto* r = new QRadioButton(QString::fromUtf8(caption), parent);
  r->setObjectName(name);
  return r;
}

// The trimmed "+"-separated parts of a field that are not empty.
std::vector<std::string> FieldParts(QLineEdit* edit) {
  std::vector<std::string> parts, out;
  SplitPlusSeparatedList(S(TrimBlanks(edit->text())), parts);
  for (const std::string& p : parts) {
    std::string t = korv::mondlg::TrimBlanks(std::string_view(p));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Replaces the field's text with the files chosen in the dialog.
void ChooseInto(TKorvOpenDlg& dlg, QLineEdit* edit) {
  if (dlg.Execute()) edit->setText(Q(JoinWithPlus(dlg.Files())));
}

}  // namespace

// ---------------------------------------------------------------------------
// Net message dialog

TfmNetNotify::TfmNetNotify(QWidget* owner, TKorvNotifyCmn* block) : TKorvOkDialog(owner), block_(block) {
  setObjectName("fmNetNotify");
  setWindowTitle(QString::fromUtf8("連絡網ﾒｯｾｰｼﾞの指定"));
  auto* top = new QVBoxLayout(this);
  chkUseNet = new QCheckBox(QString::fromUtf8("通知ﾒｯｾｰｼﾞは、連絡網指定を使用する(&U)"), this);
  chkUseNet->setObjectName("chkUseNet");
  chkConfirm = new QCheckBox(QString::fromUtf8("問合せ確認を行わない(&C)"), this);
  chkConfirm->setObjectName("chkConfirm");
  top->addWidget(chkUseNet);
  top->addWidget(chkConfirm);

  grpMessage = new QGroupBox(QString::fromUtf8("発信内容(&M):"), this);
  grpMessage->setObjectName("grpMessage");
  auto* grid = new QGridLayout(grpMessage);
  int row = 0;
  edtNetTelMsg = Edit(grpMessage, "edtNetTelMsg", 520);
  btnNetTelMsg = FileButton(grpMessage, "btnNetTelMsg");
  grid->addWidget(Label(grpMessage, "電話ﾒｯｾｰｼﾞ(&V):", edtNetTelMsg), row, 0);
  grid->addWidget(edtNetTelMsg, row, 1);
  grid->addWidget(btnNetTelMsg, row++, 2);

  edtNetBellMsg = Edit(grpMessage, "edtNetBellMsg");
  btnNetBellMsg = FileButton(grpMessage, "btnNetBellMsg");
  grid->addWidget(Label(grpMessage, "SMSﾒｯｾｰｼﾞ(&B):", edtNetBellMsg), row, 0);
  grid->addWidget(edtNetBellMsg, row, 1);
  grid->addWidget(btnNetBellMsg, row++, 2);
  pnlNetBelMsgType = new QWidget(grpMessage);
  pnlNetBelMsgType->setObjectName("pnlNetBelMsgType");
  {
    auto* h = new QHBoxLayout(pnlNetBelMsgType);
    h->setContentsMargins(0, 0, 0, 0);
    optNetBellMsg_File = Radio(pnlNetBelMsgType, "optNetBellMsg_File", "ﾌｧｲﾙ(&P)");
    optNetBellMsg_Code = Radio(pnlNetBelMsgType, "optNetBellMsg_Code", "SMSｺｰﾄﾞ(&R)");
    optNetBellMsg_String = Radio(pnlNetBelMsgType, "optNetBellMsg_String", "文字(&Q)");
    h->addWidget(optNetBellMsg_File);
    h->addWidget(optNetBellMsg_Code);
    h->addWidget(optNetBellMsg_String);
    h->addStretch(1);
  }
  grid->addWidget(pnlNetBelMsgType, row++, 1);

  grpNetMessage = new QGroupBox(QString::fromUtf8("ﾒｯｾｰｼﾞ(&G):"), grpMessage);
  grpNetMessage->setObjectName("grpNetMessage");
  {
    auto* g = new QGridLayout(grpNetMessage);
    edtNetMsgFile = Edit(grpNetMessage, "edtNetMsgFile", 520);
    btnNetMsgFile = FileButton(grpNetMessage, "btnNetMsgFile");
    g->addWidget(Label(grpNetMessage, "ﾌｧｲﾙ(&E):", edtNetMsgFile), 0, 0);
    g->addWidget(edtNetMsgFile, 0, 1);
    g->addWidget(btnNetMsgFile, 0, 2);
    // The attachment box's caption is covered by its check box.
    chkAttFiles = new QCheckBox(QString::fromUtf8("ﾒｰﾙにﾌｧｲﾙを添付する(&A):"), grpNetMessage);
    chkAttFiles->setObjectName("chkAttFiles");
    g->addWidget(chkAttFiles, 1, 0, 1, 3);
    grpAttFiles = new QGroupBox(grpNetMessage);
    grpAttFiles->setObjectName("grpAttFiles");
    auto* a = new QGridLayout(grpAttFiles);
    edtAttFile = Edit(grpAttFiles, "edtAttFile");
    btnAttFile = FileButton(grpAttFiles, "btnAttFile");
    chkCompress = new QCheckBox(QString::fromUtf8("圧縮して添付する(&O)"), grpAttFiles);
    chkCompress->setObjectName("chkCompress");
    a->addWidget(Label(grpAttFiles, "添付ﾌｧｲﾙ(&F):", edtAttFile), 0, 0);
    a->addWidget(edtAttFile, 0, 1);
    a->addWidget(btnAttFile, 0, 2);
    a->addWidget(chkCompress, 1, 1);
    g->addWidget(grpAttFiles, 2, 0, 1, 3);
  }
  grid->addWidget(grpNetMessage, row++, 0, 1, 3);

  edtBoardMsg = Edit(grpMessage, "edtBoardMsg");
  btnNetBoardFile = FileButton(grpMessage, "btnNetBoardFile");
  grid->addWidget(Label(grpMessage, "表示ﾎﾞｰﾄﾞ ﾒｯｾｰｼﾞ(&J):", edtBoardMsg), row, 0);
  grid->addWidget(edtBoardMsg, row, 1);
  grid->addWidget(btnNetBoardFile, row++, 2);
  pnlNetBoardMsgType = new QWidget(grpMessage);
  pnlNetBoardMsgType->setObjectName("pnlNetBoardMsgType");
  {
    auto* h = new QHBoxLayout(pnlNetBoardMsgType);
    h->setContentsMargins(0, 0, 0, 0);
    optNetBoardFile = Radio(pnlNetBoardMsgType, "optNetBoardFile", "ﾌｧｲﾙ(&Y)");
    optNetBoardChar = Radio(pnlNetBoardMsgType, "optNetBoardChar", "文字(&Z)");
    h->addWidget(optNetBoardFile);
    h->addWidget(optNetBoardChar);
    h->addStretch(1);
  }
  grid->addWidget(pnlNetBoardMsgType, row++, 1);

  edtNetFaxMsg = Edit(grpMessage, "edtNetFaxMsg", 520);
  btnNetFaxFile = FileButton(grpMessage, "btnNetFaxFile");
  grid->addWidget(Label(grpMessage, "FAXﾒｯｾｰｼﾞ(&X):", edtNetFaxMsg), row, 0);
  grid->addWidget(edtNetFaxMsg, row, 1);
  grid->addWidget(btnNetFaxFile, row++, 2);

  lbDeskTop = Label(grpMessage, "ﾃﾞｽｸﾄｯﾌﾟ通知:", nullptr);
  lbDeskTop->setObjectName("lbDeskTop");
  btnDeskTop = new QPushButton(QString::fromUtf8("ﾌﾚｰﾑ指定(&L)"), grpMessage);
  btnDeskTop->setObjectName("btnDeskTop");
  grid->addWidget(lbDeskTop, row, 0);
  grid->addWidget(btnDeskTop, row++, 1, Qt::AlignLeft);
  edtWavFile = Edit(grpMessage, "edtWavFile");
  btnWavFile = FileButton(grpMessage, "btnWavFile");
  lbWavFile = Label(grpMessage, "Wavﾌｧｲﾙ(&W):", edtWavFile);
  lbWavFile->setObjectName("lbWavFile");
  grid->addWidget(lbWavFile, row, 0);
  grid->addWidget(edtWavFile, row, 1);
  grid->addWidget(btnWavFile, row++, 2);
  edtTextFile = Edit(grpMessage, "edtTextFile");
  btnTextFile = FileButton(grpMessage, "btnTextFile");
  lbTextFile = Label(grpMessage, "読み上げﾒｯｾｰｼﾞ(&T):", edtTextFile);
  lbTextFile->setObjectName("lbTextFile");
  grid->addWidget(lbTextFile, row, 0);
  grid->addWidget(edtTextFile, row, 1);
  grid->addWidget(btnTextFile, row++, 2);
  top->addWidget(grpMessage);
  AddOkCancel(this);

  dlgSound = new QFileDialog(this);
  dlgSound->setObjectName("dlgSound");
  dlgSound->setOption(QFileDialog::DontUseNativeDialog, true);
  dlgSound->setOption(QFileDialog::HideNameFilterDetails, true);
  dlgSound->setFileMode(QFileDialog::ExistingFile);
  dlgSound->setWindowTitle(QString::fromUtf8("再生ﾌｧｲﾙの指定"));
  dlgSound->setNameFilters(QtNameFilters(ParseFileFilter(
      "WAVﾌｧｲﾙ(*.wav)|*.wav|ｵｰﾃﾞｨｵﾌｧｲﾙ(*.wav,*.rmi,*.mid,*.midi,*.snd,*.su,*.sif,*.sifc,*.aiff,*.wma,*.mp3)|"
      "*.wav;*.rmi;*.mid;*.midi;*.snd;*.su;*.sif;*.sifc;*.aiff;*.wma;*.mp3|"
      "ﾋﾞﾃﾞｵﾌｧｲﾙ(*.avi,*.wmv,*.mpeg,*.mpg,*.mp2,*.mpa,*.mpe)|*.avi;*.wmv;*.mpeg;*.mpg;*.mp2;*.mpa;*.mpe|"
      "すべてのﾌｧｲﾙ(*.*)|*.*")));

  connect(chkUseNet, &QCheckBox::clicked, this, [this] { chkUseNetClick(); });
  for (QRadioButton* r : {optNetBellMsg_File, optNetBellMsg_Code, optNetBellMsg_String})
    connect(r, &QRadioButton::clicked, this, [this] { OnNetBellMsgType(); });
  for (QRadioButton* r : {optNetBoardFile, optNetBoardChar})
    connect(r, &QRadioButton::clicked, this, [this] { optNetBoardMsg(); });
  connect(chkAttFiles, &QCheckBox::clicked, this, [this] { chkAttFilesClick(); });
  connect(btnDeskTop, &QPushButton::clicked, this, [this] { btnDeskTopClick(); });
  connect(btnNetTelMsg, &QPushButton::clicked, this, [this] { btnNetTelMsgClick(); });
  connect(btnNetBellMsg, &QPushButton::clicked, this, [this] { btnNetBellMsgClick(); });
  connect(btnNetMsgFile, &QPushButton::clicked, this, [this] { btnNetMsgFileClick(); });
  connect(btnAttFile, &QPushButton::clicked, this, [this] { btnAttFileClick(); });
  connect(btnNetBoardFile, &QPushButton::clicked, this, [this] { btnNetBoardFileClick(); });
  connect(btnNetFaxFile, &QPushButton::clicked, this, [this] { btnNetFaxFileClick(); });
  connect(btnWavFile, &QPushButton::clicked, this, [this] { btnWavFileClick(); });
  connect(btnTextFile, &QPushButton::clicked, this, [this] { btnTextFileClick(); });
}

void TfmNetNotify::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  LoadInput();
  chkUseNetClick();
}

void TfmNetNotify::LoadInput() {
  chkUseNet->setChecked(block_->UseNetSetting);
  chkConfirm->setChecked(!block_->NetConfirm);
  edtNetTelMsg->setText(Q(block_->NetTelMsg));
  edtNetBellMsg->setText(Q(block_->NetBellMsg));
  switch (block_->NetBellMsgType) {
    case 0: optNetBellMsg_File->setChecked(true); break;
    case 1: optNetBellMsg_Code->setChecked(true); break;
    default: optNetBellMsg_String->setChecked(true); break;
  }
  edtNetMsgFile->setText(Q(block_->NetMessage));
  chkAttFiles->setChecked(block_->NetMailAttach);
  edtAttFile->setText(Q(block_->NetMailAttachFile));
  chkCompress->setChecked(block_->NetMailCompressAttachFile);
  edtBoardMsg->setText(Q(block_->NetBoardMsg));
  if (block_->NetBoardMsgType == 1)
    optNetBoardFile->setChecked(true);
  else
    optNetBoardChar->setChecked(true);
  edtNetFaxMsg->setText(Q(block_->NetFaxMsg));
  edtWavFile->setText(Q(block_->Desktop.WavFile));
  edtTextFile->setText(Q(block_->Desktop.ReadMessage));
}

void TfmNetNotify::chkUseNetClick() {
  const bool own = !chkUseNet->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(grpMessage), pnlNetBelMsgType, static_cast<QWidget*>(grpNetMessage),
                     pnlNetBoardMsgType})
    SetControlsEnabled(w, own);
  OnNetBellMsgType();
  optNetBoardMsg();
  chkAttFilesClick();
  int agent = 0;
  try {
    if (!TKorvRegDat::IsLoaded()) TKorvRegDat load;
    agent = TKorvRegDat::GetConsolierUsed();
  } catch (const std::exception&) {
  }
  const bool desktop = agent == 1 && own;
  for (QWidget* w : {static_cast<QWidget*>(lbWavFile), static_cast<QWidget*>(edtWavFile),
                     static_cast<QWidget*>(btnWavFile), static_cast<QWidget*>(lbTextFile),
                     static_cast<QWidget*>(edtTextFile), static_cast<QWidget*>(btnTextFile),
                     static_cast<QWidget*>(btnDeskTop)})
    w->setEnabled(desktop);
}

void TfmNetNotify::OnNetBellMsgType() {
  btnNetBellMsg->setEnabled(!chkUseNet->isChecked() && optNetBellMsg_File->isChecked());
}

void TfmNetNotify::optNetBoardMsg() {
  btnNetBoardFile->setEnabled(!chkUseNet->isChecked() && optNetBoardFile->isChecked());
}

void TfmNetNotify::chkAttFilesClick() {
  SetControlsEnabled(grpAttFiles, chkAttFiles->isEnabled() && chkAttFiles->isChecked());
}

void TfmNetNotify::btnDeskTopClick() {
  TfmDtopNotify dlg(this, &block_->Desktop);
  dlg.exec();
}

void TfmNetNotify::btnNetTelMsgClick() {
  TKorvTelFileDlg dlg(this);
  ChooseInto(dlg, edtNetTelMsg);
}
void TfmNetNotify::btnNetBellMsgClick() {
  TKorvBellFileDlg dlg(this);
  ChooseInto(dlg, edtNetBellMsg);
}
void TfmNetNotify::btnNetMsgFileClick() {
  TKorvMailFileDlg dlg(this);
  ChooseInto(dlg, edtNetMsgFile);
}
void TfmNetNotify::btnAttFileClick() {
  TKorvAttachFileDlg dlg(this);
  ChooseInto(dlg, edtAttFile);
}
void TfmNetNotify::btnNetBoardFileClick() {
  TKorvBoardMsgFileDlg dlg(this, "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt");
  ChooseInto(dlg, edtBoardMsg);
}
void TfmNetNotify::btnNetFaxFileClick() {
  TKorvFaxFileDlg dlg(this);
  ChooseInto(dlg, edtNetFaxMsg);
}
void TfmNetNotify::btnWavFileClick() {
  dlgSound->selectFile(QString());
  if (dlgSound->exec() != QDialog::Accepted) return;
  std::vector<std::string> files;
  for (const QString& f : dlgSound->selectedFiles()) files.push_back(S(f));
  edtWavFile->setText(Q(JoinWithPlus(files)));
}
void TfmNetNotify::btnTextFileClick() {
  TKorvReadFileDlg dlg(this);
  ChooseInto(dlg, edtTextFile);
}

std::vector<QLineEdit*> TfmNetNotify::CheckedFields(bool) const {
  std::vector<QLineEdit*> fields{edtNetTelMsg};
  if (optNetBellMsg_File->isChecked()) fields.push_back(edtNetBellMsg);
  fields.push_back(edtNetMsgFile);
  if (chkAttFiles->isChecked()) fields.push_back(edtAttFile);
  if (optNetBoardFile->isChecked()) fields.push_back(edtBoardMsg);
  fields.push_back(edtNetFaxMsg);
  fields.push_back(edtWavFile);
  fields.push_back(edtTextFile);
  return fields;
}

bool TfmNetNotify::CheckReservedNames() {
  for (QLineEdit* field : CheckedFields(false)) {
    for (const std::string& part : FieldParts(field)) {
      if (!PathContainsReservedName(part)) continue;
      ShowWarningMessage(QString::fromUtf8("このファイル名は指定できません"));
      field->setFocus(Qt::OtherFocusReason);
      return false;
    }
  }
  return true;
}

bool TfmNetNotify::CheckFilesExist() {
  // A field may name several files joined with "+": each is checked.
  for (QLineEdit* field : CheckedFields(true))
    for (const std::string& part : FieldParts(field))
      if (!CheckFileControl(field, Q(part))) return false;
  return true;
}

bool TfmNetNotify::CheckInput() {
  if (chkUseNet->isChecked()) return true;
  if (!CheckReservedNames()) return false;
  if (chkAttFiles->isEnabled() && chkAttFiles->isChecked() && TrimBlanks(edtAttFile->text()).isEmpty()) {
    ShowWarningMessage(QString::fromUtf8("添付ファイルを指定してください"));
    edtAttFile->setFocus(Qt::OtherFocusReason);
    return false;
  }
  return CheckFilesExist();
}

void TfmNetNotify::StoreInput() {
  block_->UseNetSetting = chkUseNet->isChecked();
  block_->NetConfirm = !chkConfirm->isChecked();
  block_->NetTelMsg = S(edtNetTelMsg->text());
  block_->NetBellMsg = S(edtNetBellMsg->text());
  block_->NetBellMsgType = optNetBellMsg_File->isChecked() ? 0 : optNetBellMsg_Code->isChecked() ? 1 : 2;
  block_->NetMessage = S(edtNetMsgFile->text());
  block_->NetMailAttach = chkAttFiles->isChecked();
  block_->NetMailAttachFile = S(edtAttFile->text());
  block_->NetMailCompressAttachFile = chkCompress->isChecked();
  block_->NetBoardMsg = S(edtBoardMsg->text());
  block_->NetBoardMsgType = optNetBoardFile->isChecked() ? 1 : 0;
  block_->NetFaxMsg = S(edtNetFaxMsg->text());
  block_->Desktop.WavFile = S(edtWavFile->text());
  block_->Desktop.ReadMessage = S(edtTextFile->text());
}

// ---------------------------------------------------------------------------
// Net ID selection

namespace {

QTreeWidget* ReportView(QWidget* parent, const char* name, std::initializer_list<std::pair<const char*, int>> columns) {
  auto* v = new QTreeWidget(parent);
  v->setObjectName(name);
  v->setRootIsDecorated(false);
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setUniformRowHeights(true);
  QStringList captions;
  for (auto& c : columns) captions << QString::fromUtf8(c.first);
  v->setHeaderLabels(captions);
  int i = 0;
  int width = 0;
  for (auto& c : columns) {
    v->setColumnWidth(i++, c.second);
    width += c.second;
  }
  v->setMinimumWidth(width + 24);
  return v;
}

// Refills a list view with rows of texts between one begin and end of updates.
void FillRows(QTreeWidget* v, const std::vector<QStringList>& rows) {
  v->setUpdatesEnabled(false);
  v->clear();
  QList<QTreeWidgetItem*> items;
  for (const QStringList& r : rows) items << new QTreeWidgetItem(r);
  v->addTopLevelItems(items);
  v->setUpdatesEnabled(true);
}

}  // namespace

TfmNetIDList::TfmNetIDList(QWidget* owner, const std::string& selection, int maximum)
    : TKorvOkDialog(owner), Selection(selection), Maximum(maximum) {
  setObjectName("fmNetIDList");
  setWindowTitle(QString::fromUtf8("連絡網IDの選択"));
  auto* top = new QVBoxLayout(this);
  lvNetIDList = ReportView(this, "lvNetIDList", {{"連絡網ID", 70}, {"説明", 250}});
  top->addWidget(Label(this, "登録されている連絡網ID一覧(&L)", lvNetIDList));
  top->addWidget(lvNetIDList);
  auto* mid = new QHBoxLayout;
  cmbGrpID = new QComboBox(this);
  cmbGrpID->setObjectName("cmbGrpID");
  cmbGrpID->setMinimumWidth(160);
  mid->addWidget(Label(this, "ｸﾞﾙｰﾌﾟID(&G):", cmbGrpID));
  mid->addWidget(cmbGrpID);
  mid->addStretch(1);
  btnGrpId = new QPushButton(QString::fromUtf8("↓"), this);
  btnGrpId->setObjectName("btnGrpId");
  btnDelId = new QPushButton(QString::fromUtf8("↑"), this);
  btnDelId->setObjectName("btnDelId");
  mid->addWidget(btnGrpId);
  mid->addWidget(btnDelId);
  top->addLayout(mid);
  lvSelNetIDList = ReportView(this, "lvSelNetIDList", {{"連絡網ID", 75}, {"ｸﾞﾙｰﾌﾟID", 75}, {"説明", 200}});
  top->addWidget(Label(this, "通知先連絡網ID(&T)", lvSelNetIDList));
  top->addWidget(lvSelNetIDList);
  AddOkCancel(this);

  connect(cmbGrpID, qOverload<int>(&QComboBox::activated), this, [this](int) { cmbGrpIDChange(); });
  connect(btnGrpId, &QPushButton::clicked, this, [this] { AddNetId(); });
  connect(lvNetIDList, &QTreeWidget::itemDoubleClicked, this, [this] { AddNetId(); });
  connect(btnDelId, &QPushButton::clicked, this, [this] { btnDelIdClick(); });
  connect(lvSelNetIDList, &QTreeWidget::itemDoubleClicked, this, [this] { btnDelIdClick(); });
  connect(lvNetIDList->header(), &QHeaderView::sectionClicked, this, [this](int) { lvNetIDListColumnClick(); });
  lvNetIDList->header()->setSectionsClickable(true);
}

TfmNetIDList::~TfmNetIDList() = default;

void TfmNetIDList::showEvent(QShowEvent* event) {
  TKorvOkDialog::showEvent(event);
  if (shown_) return;
  try {
    FormShow();
  } catch (const std::exception& e) {
    // The caller that wants the error runs FormShow before showing.
    ShowErrorMessage(QString::fromUtf8(e.what()));
    QTimer::singleShot(0, this, [this] { reject(); });
  }
}

void TfmNetIDList::FormShow() {
  shown_ = true;
  ReadInstallPath();
  groups_ = std::make_unique<TKorvGroupList>();
  groups_->LoadFromDir(InstallPath + "/lib/group");
  DefaultGroup = TKorvGroupList::GetDefaultGroup();
  FillGroupCombo();
  LoadSelectedList();
  cmbGrpIDChange();
  UpdateAddButton();
}

void TfmNetIDList::ReadInstallPath() {
  InstallPath = korv::mondlg::InstallPathOrEmpty();
}

void TfmNetIDList::FillGroupCombo() {
  cmbGrpID->clear();
  cmbGrpID->addItem(QString::fromUtf8("標準のｸﾞﾙｰﾌﾟ(%1)").arg(Q(DefaultGroup)));
  for (const auto& g : *groups_) cmbGrpID->addItem(Q(g->GroupId));
  cmbGrpID->setCurrentIndex(0);
}

std::string TfmNetIDList::GetNetComment(const std::string& groupId, const std::string& netId) const {
  const std::string gid = groupId.empty() ? DefaultGroup : groupId;
  const std::string file = InstallPath + "/lib/group/group." + gid;
  return korv::profile::GetString(file, netId, std::string_view("Comment"), "", 1024).text;
}

void TfmNetIDList::LoadSelectedList() {
  std::vector<QStringList> rows;
  for (const std::string& entry : KorvSplitCommaText(Selection)) {
    std::string group, net;
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) {
      net = entry;
    } else {
      group = entry.substr(0, slash);
      net = entry.substr(slash + 1);
    }
    rows.push_back({Q(net), Q(group), Q(GetNetComment(group, net))});
  }
  FillRows(lvSelNetIDList, rows);
}

void TfmNetIDList::cmbGrpIDChange() {
  TKorvWaitCursor wait;
  const std::string gid = cmbGrpID->currentIndex() <= 0 ? DefaultGroup : S(cmbGrpID->currentText());
  TKorvGroup* group = groups_ ? groups_->FindById(gid) : nullptr;
  if (group == nullptr) return;
  try {
    group->Load(InstallPath + "/lib/group");
  } catch (const std::exception&) {
    return;
  }
  std::vector<QStringList> rows;
  for (const auto& n : *group) rows.push_back({Q(n->NetId), Q(n->Comment)});
  FillRows(lvNetIDList, rows);
  SortDirection = 1;
  lvNetIDListColumnClick();
}

void TfmNetIDList::lvNetIDListColumnClick() {
  TKorvWaitCursor wait;
  SortDirection = SortDirection == 0 ? 1 : 0;
  SortNetList();
}

void TfmNetIDList::SortNetList() {
  FillRows(lvNetIDList, korv::mondlg::SortedRows(lvNetIDList, SortDirection == 1));
}

void TfmNetIDList::AddNetId() {
  const QString group = cmbGrpID->currentIndex() <= 0 ? QString() : cmbGrpID->currentText();
  korv::mondlg::PickRows(
      lvNetIDList, lvSelNetIDList, Maximum, "指定できる連絡網IDの個数は %d 個までです",
      [&](const QTreeWidgetItem& it, const QTreeWidgetItem& s) { return s.text(0) == it.text(0) && s.text(1) == group; },
      [&](const QTreeWidgetItem& it) { return QStringList{it.text(0), group, it.text(1)}; });
  UpdateAddButton();
}

void TfmNetIDList::btnDelIdClick() {
  korv::mondlg::DropPickedRows(lvSelNetIDList);
  UpdateAddButton();
}

void TfmNetIDList::UpdateAddButton() { btnGrpId->setEnabled(korv::mondlg::MayPickMore(lvSelNetIDList, Maximum)); }

bool TfmNetIDList::CheckInput() {
  return korv::mondlg::SomethingPicked(lvSelNetIDList, lvNetIDList, "連絡網IDを選択してください");
}

void TfmNetIDList::StoreInput() {
  std::string out;
  for (int i = 0; i < lvSelNetIDList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvSelNetIDList->topLevelItem(i);
    if (i) out += ',';
    const std::string net = S(it->text(0)), group = S(it->text(1));
    out += group.empty() ? net : group + "/" + net;
  }
  Selection = out;
}
