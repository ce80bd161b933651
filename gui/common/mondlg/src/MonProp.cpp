// The kind-wide calendar and schedule dialog and the group editor start.
#include "korv/mondlg/MonProp.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "cascdat.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/launch.h"
#include "korv/forms/updown.h"
#include "korv/mondlg/filedlg.h"
#include "korv/mondlg/qtext.h"
#include "monhelper.h"
#include "korvdat.h"
#include "korvstore.h"

using korv::mondlg::Q;

std::function<bool(const std::vector<std::string>&)> KorvGroupEditorLauncher;

bool RunGroupEditor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  try {
    argv.push_back(KorvJoinPath(TKorvRegDat::GetProgramDir(), program));
  } catch (const std::exception&) {
    return false;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  if (KorvGroupEditorLauncher) return KorvGroupEditorLauncher(argv);
  return KorvLaunchDetached(argv);
}

void StartGroupEditor(const std::string& program, const std::string& section) {
  std::vector<std::string> args;
  if (!section.empty()) args.push_back(section);
  if (!RunGroupEditor(program, args)) ShowWarningMessage(QString::fromUtf8("プログラムの起動に失敗しました"));
}

TfmMonProp::TfmMonProp(QWidget* owner, TKorvMonKindSettings settings)
    : QDialog(owner), settings_(std::move(settings)) {
  setObjectName("fmMonProp");
  setWindowTitle(settings_.Caption.isEmpty() ? QString::fromUtf8("カレンダー・スケジュールの設定") : settings_.Caption);
  auto* root = new QVBoxLayout(this);
  if (settings_.Trap.NoAutoStart) BuildTrap(root);
  if (settings_.Watch.MonitorInterval) BuildWatch(root);
  if (IsWeb()) BuildWeb(root);
  auto pair = [&](const char* title, QRadioButton*& none, QRadioButton*& set, QPushButton*& button,
                  const char* names[3], const char* buttonText) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    auto* row = new QHBoxLayout(box);
    none = new QRadioButton(QString::fromUtf8("指定しない"), box);
    none->setObjectName(names[0]);
    set = new QRadioButton(QString::fromUtf8("個別に指定"), box);
    set->setObjectName(names[1]);
    button = new QPushButton(QString::fromUtf8(buttonText), box);
    button->setObjectName(names[2]);
    row->addWidget(none);
    row->addWidget(set);
    row->addWidget(button);
    root->addWidget(box);
  };
  const char* cal[3] = {"optCalNone", "optCalSet", "btnSetCal"};
  const char* sch[3] = {"optSchNone", "optSchSet", "btnSetSch"};
  const bool trap = settings_.Trap.NoAutoStart != nullptr || IsService() || IsWeb() || IsPower();
  pair(trap ? "ｶﾚﾝﾀﾞｰ(&C):" : "カレンダー", optCalNone, optCalSet, btnSetCal, cal, "設定(&P)");
  pair(trap ? "ｽｹｼﾞｭｰﾙ(&S):" : "スケジュール", optSchNone, optSchSet, btnSetSch, sch, "設定(&F)");
  if (IsPower()) BuildPower(root);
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
  connect(optCalNone, &QRadioButton::toggled, this, [this] { OnCalOption(); });
  connect(optCalSet, &QRadioButton::toggled, this, [this] { OnCalOption(); });
  connect(optSchNone, &QRadioButton::toggled, this, [this] { OnSchOption(); });
  connect(optSchSet, &QRadioButton::toggled, this, [this] { OnSchOption(); });
  connect(btnSetCal, &QPushButton::clicked, this, [this] { btnSetCalClick(); });
  connect(btnSetSch, &QPushButton::clicked, this, [this] { btnSetSchClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A type other than 0 and 1 checks neither, and OK keeps it.
  if (*settings_.CalendarType == 0 || *settings_.CalendarType == 1)
    (*settings_.CalendarType == 1 ? optCalSet : optCalNone)->setChecked(true);
  if (*settings_.ScheduleType == 0 || *settings_.ScheduleType == 1)
    (*settings_.ScheduleType == 1 ? optSchSet : optSchNone)->setChecked(true);
  OnCalOption();
  OnSchOption();
}

TfmMonProp::~TfmMonProp() = default;

namespace {
constexpr int kIntervalMin = 1, kIntervalMax = 600;
constexpr int kSrvIntervalMin = 1, kSrvIntervalMax = 32767;
constexpr int kSrvWaitMin = 0, kSrvWaitMax = 3600;
}

void TfmMonProp::BuildWatch(QVBoxLayout* root) {
  // An edit with its up-down: the edit keeps what is typed for the checks,
  // the up-down's position is what OK stores.
  auto row = [&](const char* label, const char* editName, const char* udName, QLineEdit*& edit,
                 TKorvEditUpDown*& ud, int lo, int hi, int value) {
    auto* line = new QHBoxLayout;
    auto* l = new QLabel(QString::fromUtf8(label), this);
    edit = new QLineEdit(this);
    edit->setObjectName(editName);
    edit->setToolTip(QString::fromUtf8("設定可能な値：%1 ～%2").arg(lo).arg(hi));
    ud = new TKorvEditUpDown(edit, udName, lo, hi);
    ud->setParent(this);
    ud->SetPosition(value);
    SetBuddy(l, edit);
    line->addWidget(l);
    line->addWidget(edit);
    line->addWidget(ud);
    line->addWidget(new QLabel(QString::fromUtf8("秒"), this));
    line->addStretch();
    root->addLayout(line);
  };
  const auto& w = settings_.Watch;
  row("監視間隔(&I):", "edtMonInterval", "udMonInterval", edtMonInterval, udMonInterval, kSrvIntervalMin,
      kSrvIntervalMax, *w.MonitorInterval);
  if (w.MonWaitTime)
    row(w.Service ? "Windows開始時、監視開始までの待機時間(&W):" : "監視開始待ち時間(&W):", "edtWaitTime", "udWaitTime",
        edtWaitTime, udWaitTime, kSrvWaitMin, kSrvWaitMax, *w.MonWaitTime);
}

void TfmMonProp::BuildWeb(QVBoxLayout* root) {
  auto* line = new QHBoxLayout;
  auto* l = new QLabel(QString::fromUtf8("監視ﾌﾟﾛｾｽ優先度："), this);
  cbxPrcPri = new QComboBox(this);
  cbxPrcPri->setObjectName("cbxPrcPri");
  for (const char* t : {"最も高く設定", "高く設定", "やや高く設定", "通常に設定"}) cbxPrcPri->addItem(QString::fromUtf8(t));
  const int p = *settings_.Web.ProcPriority;
  cbxPrcPri->setCurrentIndex(p >= 0 && p < 4 ? p : -1);
  SetBuddy(l, cbxPrcPri);
  line->addWidget(l);
  line->addWidget(cbxPrcPri);
  line->addStretch();
  root->addLayout(line);
}

void TfmMonProp::BuildPower(QVBoxLayout* root) {
  const auto& p = settings_.Power;
  auto edit = [this](const char* name, int maxLength, int value) {
    auto* e = new QLineEdit(QString::number(value), this);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
  };
  auto* cpu = new QGroupBox(QString::fromUtf8("CPU使用率取得方法を設定(&U)"), this);
  auto* cpuRow = new QHBoxLayout(cpu);
  edtCPUGetCnt = edit("edtCPUGetCnt", 3, *p.CpuGetCount);
  edtCPUGetInterval = edit("edtCPUGetInterval", 2, *p.CpuGetInterval);
  for (auto [label, field, unit] : {std::tuple{"取得回数:", edtCPUGetCnt, "回"}, std::tuple{"取得間隔:", edtCPUGetInterval, "秒"}}) {
    field->setParent(cpu);
    cpuRow->addWidget(new QLabel(QString::fromUtf8(label), cpu));
    cpuRow->addWidget(field);
    cpuRow->addWidget(new QLabel(QString::fromUtf8(unit), cpu));
  }
  cpuRow->addStretch();
  root->addWidget(cpu);
  auto* port = new QHBoxLayout;
  auto* lbPort = new QLabel(QString::fromUtf8("電源ﾕﾆｯﾄのtelnet接続用ﾎﾟｰﾄ番号(&L):"), this);
  edtAcNetPort = edit("edtAcNetPort", 5, *p.AcNetPort);
  SetBuddy(lbPort, edtAcNetPort);
  port->addWidget(lbPort);
  port->addWidget(edtAcNetPort);
  port->addStretch();
  root->addLayout(port);
  auto* way = new QGroupBox(QString::fromUtf8("ｺﾝﾋﾟｭｰﾀ情報取得方法を設定"), this);
  auto* wayCol = new QVBoxLayout(way);
  optGetComInfoWaySnmp = new QRadioButton(QString::fromUtf8("SNMP(Simple Network Management Protocol) を使用する"), way);
  optGetComInfoWaySnmp->setObjectName("optGetComInfoWaySnmp");
  optGetComInfoWayWmi = new QRadioButton(QString::fromUtf8("WMI(Windows Management Instrumentation) を使用する"), way);
  optGetComInfoWayWmi->setObjectName("optGetComInfoWayWmi");
  wayCol->addWidget(optGetComInfoWaySnmp);
  wayCol->addWidget(optGetComInfoWayWmi);
  root->addWidget(way);
  (*p.GetComInfoWay == 1 ? optGetComInfoWayWmi : optGetComInfoWaySnmp)->setChecked(true);
}

void TfmMonProp::BuildTrap(QVBoxLayout* root) {
  auto check = [this](const char* name, const char* text, QWidget* parent) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    return c;
  };
  chkNoLimitation = check("chkNoLimitation", "Trap検出後の通知において、発信制限は行わない(&L)", this);
  root->addWidget(chkNoLimitation);
  auto* box = new QGroupBox(QString::fromUtf8("SNMP Trap ｻｰﾋﾞｽの停止監視(&T):"), this);
  auto* col = new QVBoxLayout(box);
  chkNoAutoStart = check("chkNoAutoStart", "停止検出時、自動開始する(&A)", box);
  chkNoNotify = check("chkNoNotify", "停止検出時、管理者に通知する(&N):", box);
  chkNoNotify->setToolTip(QString::fromUtf8("管理者に通知を行うには、ここをチェックし\n"
                                            "・環境設定－「Eﾒｰﾙ」ﾀﾌﾞでﾒｰﾙｻｰﾊﾞの設定\n"
                                            "・Korvane管理者にﾒｰﾙｱﾄﾞﾚｽ設定\nを行ってください"));
  grpMessage = new QGroupBox(box);
  grpMessage->setObjectName("grpMessage");
  auto* msg = new QHBoxLayout(grpMessage);
  auto* lbMessage = new QLabel(QString::fromUtf8("ﾒｯｾｰｼﾞ(&M):"), grpMessage);
  edtMessage = new QLineEdit(grpMessage);
  edtMessage->setObjectName("edtMessage");
  SetBuddy(lbMessage, edtMessage);
  btnMessage = new QPushButton("_", grpMessage);
  btnMessage->setObjectName("btnMessage");
  msg->addWidget(lbMessage);
  msg->addWidget(edtMessage, 1);
  msg->addWidget(btnMessage);
  pnlMonInterval = new QWidget(box);
  pnlMonInterval->setObjectName("pnlMonInterval");
  auto* iv = new QHBoxLayout(pnlMonInterval);
  iv->setContentsMargins(0, 0, 0, 0);
  auto* lbMonInterval = new QLabel(QString::fromUtf8("監視間隔(&I):"), pnlMonInterval);
  edtMonInterval = new QLineEdit(pnlMonInterval);
  edtMonInterval->setObjectName("edtMonInterval");
  edtMonInterval->setToolTip(QString::fromUtf8("設定可能な値：%1 ～%2").arg(kIntervalMin).arg(kIntervalMax));
  SetBuddy(lbMonInterval, edtMonInterval);
  iv->addWidget(lbMonInterval);
  iv->addWidget(edtMonInterval);
  iv->addWidget(new QLabel(QString::fromUtf8("秒"), pnlMonInterval));
  iv->addStretch();
  col->addWidget(chkNoAutoStart);
  col->addWidget(chkNoNotify);
  col->addWidget(grpMessage);
  col->addWidget(pnlMonInterval);
  root->addWidget(box);
  connect(chkNoNotify, &QCheckBox::toggled, this, [this] { chkNoNotifyClick(); });
  connect(chkNoAutoStart, &QCheckBox::toggled, this, [this] { UpdateIntervalEnabled(); });
  connect(btnMessage, &QPushButton::clicked, this, [this] { btnMessageClick(); });
}

void TfmMonProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterOnOwner(this);
  if (cbxPrcPri) cbxPrcPri->setFocus();
  if (!chkNoAutoStart || shownTrap_) return;
  shownTrap_ = true;
  const auto& t = settings_.Trap;
  chkNoLimitation->setChecked(*t.NoLimitation);
  chkNoAutoStart->setChecked(!*t.NoAutoStart);
  chkNoNotify->setChecked(!*t.NoNotify);
  edtMessage->setText(Q(*t.MessageForStop));
  edtMonInterval->setText(QString::number(std::clamp(*t.MonitorInterval, kIntervalMin, kIntervalMax)));
  UpdateNotifyEnabled();
  chkNoNotifyClick();
  UpdateIntervalEnabled();
  chkNoAutoStart->setFocus();
}

int TfmMonProp::MonIntervalPosition() const {
  bool ok = false;
  const int v = edtMonInterval->text().trimmed().toInt(&ok);
  if (!ok) return std::clamp(*settings_.Trap.MonitorInterval, kIntervalMin, kIntervalMax);
  return std::clamp(v, kIntervalMin, kIntervalMax);
}

void TfmMonProp::UpdateNotifyEnabled() {
  const auto mails = GetAdminMailAddresses();
  const bool on = IsMailServerUsed() && (!mails[0].empty() || !mails[1].empty() || !mails[2].empty());
  chkNoNotify->setEnabled(on);
  SetControlsEnabled(grpMessage, on);
}

void TfmMonProp::chkNoNotifyClick() {
  SetControlsEnabled(grpMessage, chkNoNotify->isEnabled() && chkNoNotify->isChecked());
  UpdateIntervalEnabled();
}

void TfmMonProp::UpdateIntervalEnabled() {
  SetControlsEnabled(pnlMonInterval,
                     chkNoAutoStart->isChecked() || (chkNoNotify->isEnabled() && chkNoNotify->isChecked()));
}

void TfmMonProp::btnMessageClick() {
  TKorvMailFileDlg dlg(this);
  if (dlg.Execute()) edtMessage->setText(Q(JoinWithPlus(dlg.Files())));
}

bool TfmMonProp::CheckInput() {
  if (IsPower())
    return CheckIntegerRange(edtCPUGetCnt, 1, 100, "CPU使用率取得回数は %d - %d の値を指定してください") &&
           CheckIntegerRange(edtCPUGetInterval, 1, 60, "CPU使用率取得間隔は %d - %d の値を指定してください") &&
           CheckIntegerRange(edtAcNetPort, 1, 65535, "電源ユニットのtelnet接続用ポート番号は %d - %d の値を指定してください");
  if (IsService())
    return CheckIntegerRange(edtMonInterval, kSrvIntervalMin, kSrvIntervalMax,
                             "監視間隔は%d - %d の値を指定してください") &&
           CheckIntegerRange(edtWaitTime, kSrvWaitMin, kSrvWaitMax,
                             "監視開始までの待機時間は%d - %d の値を指定してください");
  if (!chkNoAutoStart || !chkNoAutoStart->isChecked()) return true;
  return CheckIntegerRange(edtMonInterval, kIntervalMin, kIntervalMax, "監視間隔は%d - %d の値を指定してください");
}

void TfmMonProp::done(int result) {
  if (settings_.CloseCheck && !settings_.CloseCheck(this)) return;
  QDialog::done(result);
}

void TfmMonProp::OnCalOption() { btnSetCal->setEnabled(optCalSet->isChecked()); }
void TfmMonProp::OnSchOption() { btnSetSch->setEnabled(optSchSet->isChecked()); }

void TfmMonProp::btnSetCalClick() {
  if (!calender_) {
    auto cal = std::make_unique<TKorvCalender>();
    try {
      const std::string& own = settings_.CalendarFile;
      cal->LoadFromFile(KorvFileExists(own) ? own : KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000"));
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      return;
    }
    calender_ = std::move(cal);
  }
  TfmCalMain editor(this, calender_.get());
  editor.setWindowTitle(Q(TKorvRegDat::GetProductName()) + QString::fromUtf8(" - カレンダー"));
  if (editor.exec() == 1) calEdited_ = true;
}

void TfmMonProp::btnSetSchClick() {
  if (!schedule_) {
    auto sch = std::make_unique<TKorvMonSchedule>();
    if (KorvFileExists(settings_.ScheduleFile)) {
      try {
        sch->LoadFromFile(settings_.ScheduleFile);
      } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
      }
    }
    schedule_ = std::move(sch);
  }
  TfmMonSchDlg editor(this, settings_.ScheduleTitle, schedule_.get());
  if (editor.exec() == 1) schEdited_ = true;
}

void TfmMonProp::btnOKClick() {
  if (!CheckInput()) return;
  if (chkNoAutoStart) {
    const auto& t = settings_.Trap;
    *t.NoAutoStart = !chkNoAutoStart->isChecked();
    *t.MonitorInterval = MonIntervalPosition();
    *t.NoNotify = !chkNoNotify->isChecked();
    *t.MessageForStop = edtMessage->text().toStdString();
    *t.NoLimitation = chkNoLimitation->isChecked();
  }
  if (udMonInterval) *settings_.Watch.MonitorInterval = udMonInterval->Position();
  if (udWaitTime) *settings_.Watch.MonWaitTime = udWaitTime->Position();
  if (IsWeb()) *settings_.Web.ProcPriority = cbxPrcPri->currentIndex();
  try {
    std::optional<TKorvStoreTurn> turn;
    if (settings_.CommonRecord) turn.emplace(*settings_.CommonRecord);
    if (calEdited_) calender_->SaveToFile(settings_.CalendarFile);
    if (schEdited_) schedule_->SaveToFile(settings_.ScheduleFile);
    if (IsPower()) {
      const auto& p = settings_.Power;
      *p.CpuGetCount = edtCPUGetCnt->text().trimmed().toInt();
      *p.CpuGetInterval = edtCPUGetInterval->text().trimmed().toInt();
      *p.AcNetPort = edtAcNetPort->text().trimmed().toInt();
      *p.GetComInfoWay = optGetComInfoWayWmi->isChecked() ? 1 : 0;
    }
    if (optCalSet->isChecked() || optCalNone->isChecked()) *settings_.CalendarType = optCalSet->isChecked() ? 1 : 0;
    if (optSchSet->isChecked() || optSchNone->isChecked()) *settings_.ScheduleType = optSchSet->isChecked() ? 1 : 0;
    if (settings_.SaveCommonSettings) settings_.SaveCommonSettings();
  } catch (const std::exception& e) {
    // Nothing is reported stored that was not.
    ShowErrorMessage(QString::fromUtf8(e.what()));
    return;
  }
  accept();
}
