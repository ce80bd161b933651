// The net copy dialog.
#include <fnmatch.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "cascdat.h"
#include "korv/filemode.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/servicenote.h"
#include "korv/mainwin/dialogs.h"
#include "korv/sync.h"
#include "mainwin_util.h"
#include "monhelper.h"
#include "netdat.h"

namespace fs = std::filesystem;
using namespace korv::mainwin;

TfmCopyNet::TfmCopyNet(QWidget* owner, const std::string& netId, const std::string& groupId)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      SourceNet(netId),
      SourceGroup(groupId) {
  setObjectName("fmCopyNet");
  setWindowTitle(QString::fromUtf8("連絡網のコピー"));
  setModal(true);
  auto* top = new QVBoxLayout(this);
  auto* src = new QGroupBox(QString::fromUtf8("コピー元"), this);
  {
    auto* g = new QGridLayout(src);
    lbSourceNet = new QLabel(src);
    lbSourceNet->setObjectName("lbSourceNet");
    lbSourceGroup = new QLabel(src);
    lbSourceGroup->setObjectName("lbSourceGroup");
    g->addWidget(new QLabel(QString::fromUtf8("連絡網ID:"), src), 0, 0);
    g->addWidget(lbSourceNet, 0, 1);
    g->addWidget(new QLabel(QString::fromUtf8("ｸﾞﾙｰﾌﾟ:"), src), 1, 0);
    g->addWidget(lbSourceGroup, 1, 1);
  }
  top->addWidget(src);
  auto* dst = new QGroupBox(QString::fromUtf8("コピー先(&D)"), this);
  {
    auto* g = new QGridLayout(dst);
    edtID = new QLineEdit(dst);
    edtID->setObjectName("edtID");
    edtID->setMaxLength(4);
    cbxGroup = new QComboBox(dst);
    cbxGroup->setObjectName("cbxGroup");
    auto* lbId = new QLabel(QString::fromUtf8("連絡網ID(&I):"), dst);
    SetBuddy(lbId, edtID);
    auto* lbGroup = new QLabel(QString::fromUtf8("ｸﾞﾙｰﾌﾟ(&G):"), dst);
    SetBuddy(lbGroup, cbxGroup);
    g->addWidget(lbId, 0, 0);
    g->addWidget(edtID, 0, 1);
    g->addWidget(lbGroup, 1, 0);
    g->addWidget(cbxGroup, 1, 1);
  }
  top->addWidget(dst);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  btnOk = OkButton(this);
  btnCancel = CancelButton(this);
  row->addWidget(btnOk);
  row->addWidget(btnCancel);
  top->addLayout(row);
  CenterOnScreen(this);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  groups_ = std::make_unique<TKorvGroupList>();
  FormCreate();
}

TfmCopyNet::~TfmCopyNet() = default;

void TfmCopyNet::FormCreate() {
  try {
    groups_->LoadFromDir(TKorvRegDat::GetGroupDir());
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
  }
  lbSourceNet->setText(Q(SourceNet));
  lbSourceGroup->setText(Q(SourceGroup));
  cbxGroup->clear();
  for (const auto& g : *groups_) cbxGroup->addItem(Q(g->GroupId));
  cbxGroup->setCurrentIndex(cbxGroup->findText(Q(SourceGroup)));
}

void TfmCopyNet::CollectItemFiles(const std::string& pattern, std::vector<std::string>& list) const {
  const std::string dir = TKorvRegDat::GetGroupDir();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    if (::fnmatch(pattern.c_str(), e.path().filename().c_str(), 0) == 0) list.push_back(e.path().string());
  }
}

void TfmCopyNet::DeleteItemFiles(const std::vector<std::string>& list) {
  for (const std::string& f : list) (void)korv::files::Remove(f);
}

void TfmCopyNet::btnOkClick() {
  if (korv::gui::RefuseStoreWhileRestorePending()) return;
  const std::string target = S(edtID->text());
  if (!IsValidNetId(target)) {
    edtID->setFocus(Qt::OtherFocusReason);
    ShowWarningMessage(QString::fromUtf8("連絡網IDには0001 - 9998の数値を指定して下さい"));
    return;
  }
  const std::string targetGroup = S(cbxGroup->currentText());
  if (target == SourceNet && targetGroup == SourceGroup) {
    ShowWarningMessage(QString::fromUtf8("コピー元とコピー先が同じです"));
    return;
  }
  TKorvGroup* group = groups_->FindById(targetGroup);
  if (group == nullptr) {
    ShowWarningMessage(QString::fromUtf8("グループが見つかりません"));
    return;
  }
  const std::string groupDir = TKorvRegDat::GetGroupDir();
  try {
    group->Load(groupDir);
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  bool overwrite = false;
  for (const auto& n : *group) {
    if (n->NetId != target) continue;
    if (!ShowConfirmMessage(Format("連絡網%sはすでに存在します。\n上書きしてよろしいですか?", target.c_str()), false))
      return;
    // The net editor holds this lock while the net is open.
    if (korv::NamedMutex::Exists("KorvanechaineditMutex_" + targetGroup + "_" + target)) {
      ShowWarningMessage(Format("連絡網%sは編集中のため，上書きすることができません", target.c_str()));
      return;
    }
    overwrite = true;
    break;
  }
  TKorvMax limits;
  limits.Load();
  if (!overwrite && limits.NetIDMax >= 1 && group->Count() >= limits.NetIDMax) {
    ShowWarningMessage(QString::fromUtf8("これ以上連絡網を作成することは出来ません"));
    return;
  }
  try {
    // The copy is one turn: the target net is claimed (refused while the net
    // editor has it open), the source read in the same turn.
    TKorvStoreTurn turn(kNetRecord);
    turn.Claim(NetRecordId(targetGroup, target));
    TKorvNet net(SourceGroup);
    net.Load(KorvJoinPath(groupDir, "group." + SourceGroup), SourceNet);
    net.IsNew = true;
    std::vector<std::vector<std::string>> old(4);
    if (overwrite) {
      const char* patterns[] = {"MAILGRP_%s_*.%s", "DESKTOP_%s_*.%s", "SIPIMGRP_%s_*.%s", "CMD_%s_*.%s"};
      for (size_t i = 0; i < 4; ++i) {
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, patterns[i], target.c_str(), targetGroup.c_str());
        CollectItemFiles(pattern, old[i]);
      }
    }
    // Saving draws names that do not exist yet: the collected files can
    // only be those of the overwritten net.
    net.AssignNewId(KorvJoinPath(groupDir, "group." + targetGroup), target, targetGroup);
    if (overwrite)
      for (const auto& files : old) DeleteItemFiles(files);
  } catch (const std::exception& e) {
    ShowWarningMessage(QString::fromUtf8(e.what()));
    return;
  }
  const std::string from = SourceNet + "." + SourceGroup, to = target + "." + targetGroup;
  const std::string calDir = TKorvRegDat::GetCalenderDir();
  if (KorvFileExists(KorvJoinPath(calDir, from)) &&
      !CopyCalenderFile(from, to, calDir, TKorvRegDat::GetServiceCalenderDir())) {
    ShowWarningMessage(QString::fromUtf8("カレンダーのコピーに失敗しました"));
    return;
  }
  const std::string schDir = TKorvRegDat::GetScheduleDir();
  if (KorvFileExists(KorvJoinPath(schDir, from)) &&
      !CopyScheduleFile(from, to, schDir, TKorvRegDat::GetServiceScheduleDir())) {
    ShowWarningMessage(QString::fromUtf8("スケジュールのコピーに失敗しました"));
    return;
  }
  korv::forms::TellServiceWaits(QString::fromUtf8("連絡網をコピーしました。"));
  accept();
}
