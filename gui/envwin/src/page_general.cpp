// The General page: the dialcmd switches, the periodic notification to the
// administrator, the text editor, sound playback, and the editors of the
// system calendar, the system schedule and the proxy.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <unistd.h>

#include "envdata/custom.h"
#include "envdata/mailsrv.h"
#include "korv/forms/updown.h"
#include "korv/envwin/envdlg.h"
#include "korv/forms/calmain.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "korvuserops.h"

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// The cycle units the service knows, as the list shows them, with the value
// each stores.
struct CycleUnit {
  const char* caption;
  int type;
};
constexpr CycleUnit kCycleUnits[] = {{"時間", 0}, {"日", 1}, {"週", 2}, {"月", 3}, {"分", 8}, {"秒", 9}};

const char kProgramFilter[] = "実行ﾌｧｲﾙ(*.exe *.bat *.cmd) (*.exe *.bat *.cmd);;すべてのﾌｧｲﾙ(*.*) (*)";

}  // namespace

void TfmEnvDlg::BuildGeneralPage() {
  QWidget* sheet = Page(EnvPage::General);
  auto* layout = new QVBoxLayout(sheet);

  grpDialcmd = new QGroupBox(U("Korvaneｻｰﾋﾞｽ"), sheet);
  grpDialcmd->setObjectName("grpDialcmd");
  auto* dl = new QVBoxLayout(grpDialcmd);
  chkErrDialcmd = new QCheckBox(U("ｻｰﾋﾞｽ未起動のときdialcmdｺﾏﾝﾄﾞを無効にする"), grpDialcmd);
  chkErrDialcmd->setObjectName("chkErrDialcmd");
  chkErrDialcmdRun = new QCheckBox(U("ｻｰﾋﾞｽ未起動のときdialcmdｺﾏﾝﾄﾞでｻｰﾋﾞｽを自動起動する"), grpDialcmd);
  chkErrDialcmdRun->setObjectName("chkErrDialcmdRun");
  dl->addWidget(chkErrDialcmd);
  dl->addWidget(chkErrDialcmdRun);
  layout->addWidget(grpDialcmd);

  grpScreen = new QGroupBox(U("通知:"), sheet);
  grpScreen->setObjectName("grpScreen");
  auto* sl = new QVBoxLayout(grpScreen);
  auto* cycle = new QHBoxLayout;
  chkNotifyAdmin = new QCheckBox(U("定期的に通知を行う(&R)"), grpScreen);
  chkNotifyAdmin->setObjectName("chkNotifyAdmin");
  edtNotifyAdmin = new QLineEdit(grpScreen);
  edtNotifyAdmin->setObjectName("edtNotifyAdmin");
  edtNotifyAdmin->setMaxLength(4);
  edtNotifyAdmin->setFixedWidth(60);
  udRefresh = new TKorvUpDownArrows(grpScreen);  // the edit holds the text
  udRefresh->setObjectName("udRefresh");
  udRefresh->setRange(1, 9999);
  udRefresh->setValue(1);
  lblEvery = new QLabel(U("毎"), grpScreen);
  cbxNotiryAdmin = new QComboBox(grpScreen);
  cbxNotiryAdmin->setObjectName("cbxNotiryAdmin");
  for (const CycleUnit& u : kCycleUnits) cbxNotiryAdmin->addItem(U(u.caption), u.type);
  cycle->addWidget(chkNotifyAdmin);
  cycle->addWidget(edtNotifyAdmin);
  cycle->addWidget(udRefresh);
  cycle->addWidget(lblEvery);
  cycle->addWidget(cbxNotiryAdmin);
  cycle->addStretch();
  sl->addLayout(cycle);

  grpRegNotify = new QGroupBox(U("通知方法"), grpScreen);
  grpRegNotify->setObjectName("grpRegNotify");
  auto* rl = new QGridLayout(grpRegNotify);
  chkByMail = new QCheckBox(U("管理者にﾒｰﾙ通知をする"), grpRegNotify);
  chkByMail->setObjectName("chkByMail");
  chkByCmd = new QCheckBox(U("ｺﾏﾝﾄﾞを実行する"), grpRegNotify);
  chkByCmd->setObjectName("chkByCmd");
  lblExeCmd = new QLabel(U("実行ｺﾏﾝﾄﾞﾗｲﾝ"), grpRegNotify);
  edtExeCmd = new QLineEdit(grpRegNotify);
  edtExeCmd->setObjectName("edtExeCmd");
  btnExeCmd = new QPushButton(U("..."), grpRegNotify);
  btnExeCmd->setObjectName("btnExeCmd");
  rl->addWidget(chkByMail, 0, 0, 1, 3);
  rl->addWidget(chkByCmd, 1, 0, 1, 3);
  rl->addWidget(lblExeCmd, 2, 0);
  rl->addWidget(edtExeCmd, 2, 1);
  rl->addWidget(btnExeCmd, 2, 2);
  sl->addWidget(grpRegNotify);
  layout->addWidget(grpScreen);

  auto* editor = new QHBoxLayout;
  auto* lblTextEdit = new QLabel(U("使用するﾃｷｽﾄｴﾃﾞｨﾀ(&T):"), sheet);
  edtTextEdit = new QLineEdit(sheet);
  edtTextEdit->setObjectName("edtTextEdit");
  SetBuddy(lblTextEdit, edtTextEdit);
  btnBrwTextEdit = new QPushButton(U("..."), sheet);
  btnBrwTextEdit->setObjectName("btnBrwTextEdit");
  editor->addWidget(lblTextEdit);
  editor->addWidget(edtTextEdit);
  editor->addWidget(btnBrwTextEdit);
  layout->addLayout(editor);

  chkPlayWavByMci = new QCheckBox(U("読み上げやｻｳﾝﾄﾞ再生にMCIを使用する"), sheet);
  chkPlayWavByMci->setObjectName("chkPlayWavByMci");
  layout->addWidget(chkPlayWavByMci);
  // No program here plays through a chosen device layer: not offered; the
  // stored value is loaded and saved back unchanged.
  chkPlayWavByMci->setVisible(false);

  grpSchedule = new QGroupBox(U("ｽｹｼﾞｭｰﾙ"), sheet);
  grpSchedule->setObjectName("grpSchedule");
  auto* gl = new QHBoxLayout(grpSchedule);
  btnSysCarender = new QPushButton(U("ｼｽﾃﾑｶﾚﾝﾀﾞの設定(&C)..."), grpSchedule);
  btnSysCarender->setObjectName("btnSysCarender");
  btnSysSchdule = new QPushButton(U("ｼｽﾃﾑｽｹｼﾞｭｰﾙの設定(&S)..."), grpSchedule);
  btnSysSchdule->setObjectName("btnSysSchdule");
  gl->addWidget(btnSysCarender);
  gl->addWidget(btnSysSchdule);
  layout->addWidget(grpSchedule);
  btnProxy = new QPushButton(U("Proxyの設定"), sheet);
  btnProxy->setObjectName("btnProxy");
  btnProxy->setVisible(false);
  layout->addWidget(btnProxy, 0, Qt::AlignLeft);
  layout->addStretch();

  // The edit and its up-down follow each other; a text that is no cycle
  // leaves the up-down where it was.
  connect(udRefresh, &QSpinBox::valueChanged, this,
          [this](int v) { edtNotifyAdmin->setText(QString::number(v)); });
  connect(edtNotifyAdmin, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok && v >= udRefresh->minimum() && v <= udRefresh->maximum()) {
      const bool blocked = udRefresh->blockSignals(true);
      udRefresh->setValue(v);
      udRefresh->blockSignals(blocked);
    }
  });
  connect(chkNotifyAdmin, &QCheckBox::clicked, this, [this] { ApplyNotifyAdminRule(); });
  connect(chkByCmd, &QCheckBox::clicked, this, [this] { ApplyExeCmdRule(); });

  ChooseProgramFile = [this](const QString& title, const QString& start) {
    QFileDialog dlg(this, title, start, U(kProgramFilter));
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::ReadOnly, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().front();
  };
  connect(btnBrwTextEdit, &QPushButton::clicked, this, [this] {
    const QString path = ChooseProgramFile(U("テキストエディタの指定"), edtTextEdit->text());
    if (!path.isEmpty()) edtTextEdit->setText(path);
  });
  connect(btnExeCmd, &QPushButton::clicked, this, [this] {
    const QString path = ChooseProgramFile(U("コマンドの指定"), edtExeCmd->text());
    if (!path.isEmpty()) edtExeCmd->setText(path);
  });
  connect(btnSysCarender, &QPushButton::clicked, this, [this] {
    TfmCalMain dlg(this, &calender_);
    dlg.setWindowTitle(QString::fromStdString(TKorvRegDat::GetProductName()) + U(" - カレンダー"));
    dlg.exec();
  });
  connect(btnSysSchdule, &QPushButton::clicked, this, [this] {
    TfmSchDlg dlg(this, &schedule_);
    dlg.setWindowTitle(QString::fromStdString(TKorvRegDat::GetProductName()) + U(" - スケジュール"));
    dlg.exec();
  });
  connect(btnProxy, &QPushButton::clicked, this, [this] {
    if (OpenProxyDialog) OpenProxyDialog();
  });

  SetPageRoutines(EnvPage::General, {.load = [this] { LoadGeneralPage(); },
                                     .validate = [this] { return ValidateGeneralPage(); },
                                     .store = [this] { StoreGeneralPage(); }});
}

void TfmEnvDlg::ApplyNotifyAdminRule() {
  const bool on = chkNotifyAdmin->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{edtNotifyAdmin, udRefresh, cbxNotiryAdmin, lblEvery})
    w->setEnabled(on);
  SetControlsEnabled(grpRegNotify, on);
  ApplyExeCmdRule();
}

void TfmEnvDlg::ApplyExeCmdRule() {
  const bool on = chkByCmd->isEnabled() && chkByCmd->isChecked();
  lblExeCmd->setEnabled(on);
  edtExeCmd->setEnabled(on);
  btnExeCmd->setEnabled(on);
}

void TfmEnvDlg::LoadGeneralPage() {
  const TKorvOption& o = *option_;
  chkNotifyAdmin->setChecked(o.NotifyAdmin);
  udRefresh->setValue(std::clamp(o.NotifyAdminCycle, 1, 9999));
  edtNotifyAdmin->setText(QString::number(udRefresh->value()));
  // A unit the list does not hold shows no item and is kept as stored.
  cbxNotiryAdmin->setCurrentIndex(cbxNotiryAdmin->findData(o.NotifyAdminType));
  ApplyNotifyAdminRule();
  chkByMail->setChecked(o.NotifyAdminMail);
  noticeMailAtOpen_ = o.NotifyAdmin && o.NotifyAdminMail;
  chkByCmd->setChecked(o.NotifyAdminCmd);
  edtExeCmd->setText(QString::fromStdString(o.NotifyAdminCmdLine));
  QString editor = QString::fromStdString(o.ShowProgramName);
  if (editor.isEmpty()) editor = QStandardPaths::findExecutable(U("Notepad.exe"));
  edtTextEdit->setText(editor);
  chkErrDialcmd->setChecked(o.ErrDialcmdNoSrvc);
  lastErrDialcmd_ = o.ErrDialcmdNoSrvc;
  chkErrDialcmdRun->setChecked(o.ErrDialcmdRunSrvc);
  chkPlayWavByMci->setChecked(o.PlayWavByMci);
  ApplyExeCmdRule();
}

bool TfmEnvDlg::ValidateGeneralPage() {
  if (!chkNotifyAdmin->isChecked()) return true;
  const std::string cycle = edtNotifyAdmin->text().trimmed().toStdString();
  if (!IsAllDigits(cycle) || edtNotifyAdmin->text().trimmed().toInt() <= 0) {
    edtNotifyAdmin->setFocus();
    ShowWarningMessage(U("通知周期が不正です"));
    return false;
  }
  if (!chkByMail->isChecked() && !chkByCmd->isChecked()) {
    chkByMail->setFocus();
    ShowWarningMessage(U("通知方法を指定してください"));
    return false;
  }
  if (!chkByCmd->isEnabled() || !chkByCmd->isChecked()) return true;
  if (edtExeCmd->text().trimmed().isEmpty()) {
    edtExeCmd->setFocus();
    ShowWarningMessage(U("コマンドライン文字列を指定してください"));
    return false;
  }
  return true;
}

void TfmEnvDlg::StoreGeneralPage() {
  TKorvOption& o = *option_;
  o.NotifyAdmin = chkNotifyAdmin->isChecked();
  o.NotifyAdminCycle = udRefresh->value();
  if (cbxNotiryAdmin->currentIndex() >= 0) o.NotifyAdminType = cbxNotiryAdmin->currentData().toInt();
  o.NotifyAdminMail = chkByMail->isChecked();
  o.NotifyAdminCmd = chkByCmd->isChecked();
  o.NotifyAdminCmdLine = edtExeCmd->text().toStdString();
  o.ShowProgramName = edtTextEdit->text().toStdString();
  o.ErrDialcmdNoSrvc = chkErrDialcmd->isChecked();
  o.ErrDialcmdRunSrvc = chkErrDialcmdRun->isChecked();
  o.PlayWavByMci = chkPlayWavByMci->isChecked();
}

// Told when this window turned the mail on; the service's public log says
// it at each start whatever turned it on.
std::string TfmEnvDlg::PeriodicMailMissing() const {
  const TKorvOption& o = *option_;
  if (!o.NotifyAdmin || !o.NotifyAdminMail || noticeMailAtOpen_) return {};
  const std::string admin = TKorvMailSrvDat::AdministratorName();
  if (admin.empty()) return "管理者ユーザーが選ばれていません。";
  bool address = o.MailSrvDat && !o.MailSrvDat->AdminMailAddress.empty();
  const std::string file = AdminUserFilePath(admin);
  if (!address && !file.empty()) {
    TKorvMemIniFile lib(file);
    for (const char* key : {"MailAddress1", "MailAddress2", "MailAddress3"})
      address = address || !lib.ReadString(admin, key, "").empty();
  }
  if (!address) return "管理者ユーザー[" + admin + "]にメールアドレスが登録されていません。";
  const TKorvOptionCustomize* letter = nullptr;
  if (o.CusList)
    for (int i = 0; i < o.CusList->Count(); ++i)
      if (const auto* e = o.CusList->Get(i); e && e->Key == "LetterKeepAlive") letter = e;
  if (!letter || letter->CustomFileName.empty()) return "定期通知のメール文(LetterKeepAlive)が設定されていません。";
  std::string name = letter->CustomFileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  const std::string path = TKorvRegDat::GetInstallDir() + "/" + name;
  if (::access(path.c_str(), R_OK) != 0) return "定期通知のメール文[" + path + "]を読めません。";
  if (!o.MailSrvDat || !o.MailSrvDat->Use || o.MailSrvDat->Count() == 0) return "メールサーバーが設定されていません。";
  return {};
}
