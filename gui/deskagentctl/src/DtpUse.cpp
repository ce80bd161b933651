#include "korv/deskagentctl/DtpUse.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desktop/dtopregdat.h"
#include "desktop/inboxwatch.h"
#include "kobjlib.h"
#include "korv/forms/dialogs.h"
#include "korv/process.h"
#include "korv/registry.h"

using korv::desktop::TKorvDtopRegDat;

namespace {
std::string InfoKey() { return std::string(korv::reg::kProductRoot) + "\\ProductsInfo"; }
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

DtpProductsInfo ReadDtpProductsInfo() {
  DtpProductsInfo info;
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Open(InfoKey(), key) != korv::reg::Status::Ok) return info;
  uint32_t v = 0;
  if (key->GetDword(kAgentUsedValue, v) != korv::reg::Status::Ok) return info;
  info.used = v != 0;
  if (key->HasValue(kAgentUsedBakValue)) {
    if (key->GetDword(kAgentUsedBakValue, v) != korv::reg::Status::Ok) return info;
    info.usedBak = v != 0;
  }
  if (key->GetString("VersionHist", info.versionHist) != korv::reg::Status::Ok) return info;
  if (key->GetString("VersionNumber", info.versionNumber) != korv::reg::Status::Ok) return info;
  key->GetString("ProductName", info.productName);
  return info;
}

bool MayOfferSwitch(const DtpProductsInfo& info) {
  return (info.used || info.usedBak) && info.versionHist.substr(0, 7) != "07.00.0";
}

TfmDtpUse::TfmDtpUse(QWidget* parent) : QDialog(parent) {
  setObjectName("TfmDtpUse");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  grpUse = new QGroupBox(U("ﾒｯｾｰｼﾞ受信ｺﾝｿｰﾙ を"), this);
  grpUse->setObjectName("grpUse");
  optUse = new QRadioButton(U("使用するようにする"), grpUse);
  optUse->setObjectName("optUse");
  optNoUse = new QRadioButton(U("使用しないようにする"), grpUse);
  optNoUse->setObjectName("optNoUse");
  auto* use = new QVBoxLayout(grpUse);
  use->addWidget(optUse);
  use->addWidget(optNoUse);
  auto* label1 = new QLabel(U("現在の設定："), this);
  label1->setObjectName("Label1");
  lbCurrent = new QLabel(U("使用しない"), this);
  lbCurrent->setObjectName("lbCurrent");
  auto* label2 = new QLabel(U("現在のｲﾝｽﾄｰﾙ製品："), this);
  label2->setObjectName("Label2");
  lbProductName = new QLabel(this);
  lbProductName->setObjectName("lbProductName");
  lbProductName->setMinimumWidth(134);
  btnOk = new QPushButton(U("OK"), this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton(U("ｷｬﾝｾﾙ"), this);
  btnCancel->setObjectName("btnCancel");
  auto* now = new QGridLayout;
  now->addWidget(label1, 0, 0, 1, 2);
  now->addWidget(lbCurrent, 1, 1);
  now->addWidget(label2, 2, 0, 1, 2);
  now->addWidget(lbProductName, 3, 1);
  now->setColumnMinimumWidth(0, 16);
  now->setRowStretch(4, 1);
  auto* columns = new QHBoxLayout;
  columns->addWidget(grpUse);
  columns->addLayout(now);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* top = new QVBoxLayout(this);
  top->addLayout(columns);
  top->addLayout(buttons);
  // Its own size, as its layout needs it.
  top->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOk, &QPushButton::clicked, this, &TfmDtpUse::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmDtpUse::btnCancelClick);
  CenterInWorkArea(this);
}

bool TfmDtpUse::FormCreate() {
  info_ = ReadDtpProductsInfo();
  const QString alias = QString::fromStdString(TKorvDtopRegDat::GetAliasProductName());
  KorvSetApplicationTitle(alias);
  setWindowTitle(alias);
  const QString product =
      QString::fromStdString(info_.productName) + " " + QString::fromStdString(info_.versionNumber);
  if (!MayOfferSwitch(info_)) {
    ShowWarningMessage(U("現在使用中の製品ではこのﾌﾟﾛｸﾞﾗﾑを実行できません。\n現在のｲﾝｽﾄｰﾙ製品:") + product);
    return false;
  }
  grpUse->setTitle(alias + U("を"));
  lbProductName->setText(product);
  // The dialog proposes the change from the current state.
  optUse->setChecked(info_.usedBak);
  optNoUse->setChecked(!info_.usedBak);
  lbCurrent->setText(optUse->isChecked() ? U("使用しない") : U("使用する"));
  return true;
}

void TfmDtpUse::btnOkClick() {
  const bool use = optUse->isChecked();
  std::unique_ptr<korv::reg::Key> key;
  if (korv::reg::Key::Create(InfoKey(), key) == korv::reg::Status::Ok) {
    if (use) {
      key->SetDword(kAgentUsedValue, 1);
      key->DeleteValue(kAgentUsedBakValue);
    } else {
      key->SetDword(kAgentUsedValue, 0);
      key->SetDword(kAgentUsedBakValue, 1);
    }
  }
  if (use) {
    // The console keeps one copy itself, so a running one is no matter.
    korv::SpawnOptions o;
    o.group = korv::SpawnOptions::Group::NewSession;
    if (auto p = korv::Process::Spawn({TKorvDtopRegDat::GetProgramDir() + "/deskconsole"}, o)) p->Detach();
  } else if (KorvHandle ev = KorvXPCreateEvent(nullptr, 1, 0, korv::desktop::kFromKorvaneEvent)) {
    KorvSetEvent(ev);
    KorvCloseHandle(ev);
  }
  accept();
}

void TfmDtpUse::btnCancelClick() { reject(); }
