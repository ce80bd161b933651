#include "korv/contactset/SetCmdDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <set>

#include "RelayMonDat.h"
#include "korv/contactset/CmdListDlg.h"
#include "korv/contactset/InputType.h"
#include "korv/forms/dialogs.h"
#include "korv/forms/hidewnd.h"
#include "korv/mondlg/okdialog.h"
#include "korv/mondlg/qtext.h"
#include "korvdat.h"

using korv::mondlg::Q;
using korv::mondlg::S;
using korv::mondlg::TrimBlanks;

namespace {

QString Fmt(const char* format, const std::string& s) {
  return QString::fromUtf8(format).replace("%s", Q(s));
}
QString Fmt(const char* format, int a) { return QString::asprintf(format, a); }
QString Fmt(const char* format, int a, int b) { return QString::asprintf(format, a, b); }

bool HasCommands(const TKorvRlMonRelayItem* r) { return r != nullptr && r->Count() > 0; }

bool IsDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TSetCmdDlg::TSetCmdDlg(std::vector<std::string> args) : QDialog(nullptr), args_(std::move(args)) {
  setObjectName("SetCmdDlg");
  Build();
  TKorvRelayMonList common;
  common.LoadSettings();
  const bool server = common.ConnectMode == 1;
  lbPortNo->setEnabled(server);
  edtPortNum->setEnabled(server);
}

TSetCmdDlg::~TSetCmdDlg() = default;

void TSetCmdDlg::Build() {
  auto* top = new QVBoxLayout(this);
  auto named = [](auto* w, const QString& n) {
    w->setObjectName(n);
    return w;
  };
  auto* head = new QGridLayout;
  edtSetComment = named(new QLineEdit(this), "edtSetComment");
  head->addWidget(new QLabel(QStringLiteral("説明"), this), 0, 0);
  head->addWidget(edtSetComment, 0, 1, 1, 3);
  cbxSamplingTimer = named(new QComboBox(this), "cbxSamplingTimer");
  for (int i = 0; i <= 15; ++i) cbxSamplingTimer->addItem(QString::number(i));
  head->addWidget(new QLabel(QStringLiteral("ｻﾝﾌﾟﾘﾝｸﾞﾀｲﾏ"), this), 1, 0);
  head->addWidget(cbxSamplingTimer, 1, 1);
  btnConvType = named(new QPushButton(QStringLiteral("ｺﾝﾊﾞｰﾀ種別"), this), "btnConvType");
  btnInputType = named(new QPushButton(QStringLiteral("入力ﾕﾆｯﾄ種別"), this), "btnInputType");
  head->addWidget(btnConvType, 1, 2);
  head->addWidget(btnInputType, 1, 3);
  top->addLayout(head);

  auto* unit = named(new QGroupBox(QStringLiteral("接点入力ユニットの場所"), this), "gbxUnitSetting");
  auto* ul = new QGridLayout(unit);
  lbAddr = named(new QLabel(QStringLiteral("ﾈｯﾄﾜｰｸｱﾄﾞﾚｽ"), unit), "lbAddr");
  edtIPAddr = named(new QLineEdit(unit), "edtIPAddr");
  lbPortNo = named(new QLabel(QStringLiteral("ポート番号"), unit), "lbPortNo");
  edtPortNum = named(new QLineEdit(unit), "edtPortNum");
  lbCom = named(new QLabel(QStringLiteral("COMﾎﾟｰﾄ名"), unit), "lbCom");
  cmbCom = named(new QComboBox(unit), "cmbCom");
  const char* wide[] = {"１", "２", "３", "４", "５", "６", "７", "８", "９", "１０", "１１", "１２", "１３", "１４", "１５", "１６"};
  for (const char* w : wide) cmbCom->addItem(QStringLiteral("COM") + QString::fromUtf8(w));
  cmbCom->setCurrentIndex(-1);
  ul->addWidget(lbAddr, 0, 0);
  ul->addWidget(edtIPAddr, 0, 1);
  ul->addWidget(lbPortNo, 0, 2);
  ul->addWidget(edtPortNum, 0, 3);
  ul->addWidget(lbCom, 1, 0);
  ul->addWidget(cmbCom, 1, 1);
  auto* sel = named(new QGroupBox(QStringLiteral("セレクタ装置"), unit), "gbxSelecter");
  auto* sl = new QHBoxLayout(sel);
  optUseChannel = named(new QRadioButton(QStringLiteral("使用する"), sel), "optUseChannel");
  optNoUseChannel = named(new QRadioButton(QStringLiteral("使用しない"), sel), "optNoUseChannel");
  optNoUseChannel->setChecked(true);
  lbSelChannel = named(new QLabel(QStringLiteral("ﾁｬﾝﾈﾙ選択"), sel), "lbSelChannel");
  cmbChannelNo = named(new QComboBox(sel), "cmbChannelNo");
  for (const char* w : {"１", "２", "３", "４", "５", "６", "７", "８"})
    cmbChannelNo->addItem(QStringLiteral("ﾁｬﾝﾈﾙ") + QString::fromUtf8(w));
  cmbChannelNo->setCurrentIndex(-1);
  lbSelChannel->setEnabled(false);
  cmbChannelNo->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{optUseChannel, optNoUseChannel, lbSelChannel, cmbChannelNo})
    sl->addWidget(w);
  ul->addWidget(sel, 2, 0, 1, 4);
  top->addWidget(unit);

  auto* exe = named(new QGroupBox(QStringLiteral("実行コマンドの設定"), this), "gbxExeCmd");
  auto* el = new QGridLayout(exe);
  chkSetAll = named(new QCheckBox(QStringLiteral("全て"), exe), "chkSetAll");
  btnSetAll = named(new QPushButton(QStringLiteral("設定"), exe), "btnSetAll");
  el->addWidget(chkSetAll, 0, 0);
  el->addWidget(btnSetAll, 0, 1);
  for (int n = 1; n <= 16; ++n) {
    chkSet[n] = named(new QCheckBox(n < 10 ? QStringLiteral(" ") + QString::number(n) : QString::number(n), exe),
                      QStringLiteral("chkSet%1").arg(n));
    btnSet[n] = named(new QPushButton(QStringLiteral("設定"), exe), QStringLiteral("btnSet%1").arg(n));
    btnSet[n]->setEnabled(false);
    const int row = 1 + (n - 1) % 8, col = ((n - 1) / 8) * 2;
    el->addWidget(chkSet[n], row, col);
    el->addWidget(btnSet[n], row, col + 1);
    connect(chkSet[n], &QCheckBox::clicked, this, [this, n] { btnSet[n]->setEnabled(chkSet[n]->isChecked()); });
    connect(btnSet[n], &QPushButton::clicked, this, [this, n] { OpenRelayCommands(n); });
  }
  top->addWidget(exe);

  auto* mon = named(new QGroupBox(QStringLiteral("入力ﾕﾆｯﾄ稼動監視の設定"), this), "gbxMonInput");
  auto* ml = new QGridLayout(mon);
  chkDetectActive = named(new QCheckBox(QStringLiteral("稼動状態検出時"), mon), "chkDetectActive");
  btnDetectActive = named(new QPushButton(QStringLiteral("設定"), mon), "btnDetectActive");
  chkDetectDie = named(new QCheckBox(QStringLiteral("非稼動状態検出時"), mon), "chkDetectDie");
  btnDetectDie = named(new QPushButton(QStringLiteral("設定"), mon), "btnDetectDie");
  chkNotifyStart = named(new QCheckBox(QStringLiteral("監視開始時の状態を通知する"), mon), "chkNotifyStart");
  chkSetMonIVal = named(new QCheckBox(QStringLiteral("個別に入力ﾕﾆｯﾄ稼動監視間隔を設定"), mon), "chkSetMonIVal");
  edtIValTime = named(new QLineEdit(QStringLiteral("1"), mon), "edtIValTime");
  edtIValTime->setMaxLength(3);
  cbxIValUnit = named(new QComboBox(mon), "cbxIValUnit");
  cbxIValUnit->addItems({QStringLiteral("分毎"), QStringLiteral("時間毎"), QStringLiteral("日毎")});
  ml->addWidget(chkDetectActive, 0, 0);
  ml->addWidget(btnDetectActive, 0, 1);
  ml->addWidget(chkDetectDie, 1, 0);
  ml->addWidget(btnDetectDie, 1, 1);
  ml->addWidget(chkNotifyStart, 2, 0, 1, 2);
  ml->addWidget(chkSetMonIVal, 3, 0);
  ml->addWidget(edtIValTime, 3, 1);
  ml->addWidget(cbxIValUnit, 3, 2);
  // Kept hidden: a stored interval is shown to no one but saved back.
  chkSetMonIVal->hide();
  edtIValTime->hide();
  cbxIValUnit->hide();
  top->addWidget(mon);

  auto* row = new QHBoxLayout;
  btnSetOk = named(new QPushButton(QStringLiteral("OK"), this), "btnSetOk");
  btnSetCancel = named(new QPushButton(QStringLiteral("キャンセル"), this), "btnSetCancel");
  btnSetOk->setDefault(true);
  row->addStretch();
  row->addWidget(btnSetOk);
  row->addWidget(btnSetCancel);
  top->addLayout(row);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  connect(optUseChannel, &QRadioButton::clicked, this, [this] {
    lbSelChannel->setEnabled(true);
    cmbChannelNo->setEnabled(true);
  });
  connect(optNoUseChannel, &QRadioButton::clicked, this, [this] {
    lbSelChannel->setEnabled(false);
    cmbChannelNo->setEnabled(false);
  });
  connect(chkSetAll, &QCheckBox::clicked, this, &TSetCmdDlg::RefreshControls);
  connect(btnSetAll, &QPushButton::clicked, this, [this] { OpenRelayCommands(0); });
  connect(chkDetectActive, &QCheckBox::clicked, this, &TSetCmdDlg::DetectClick);
  connect(chkDetectDie, &QCheckBox::clicked, this, &TSetCmdDlg::DetectClick);
  connect(btnDetectActive, &QPushButton::clicked, this, [this] { OpenUnitCommands(99); });
  connect(btnDetectDie, &QPushButton::clicked, this, [this] { OpenUnitCommands(-99); });
  connect(chkSetMonIVal, &QCheckBox::toggled, this, [this](bool on) {
    cbxIValUnit->setEnabled(on);
    edtIValTime->setEnabled(on);
  });
  connect(edtIPAddr, &QLineEdit::textChanged, this, &TSetCmdDlg::UpdateOkButton);
  connect(cmbCom, &QComboBox::currentIndexChanged, this, &TSetCmdDlg::UpdateOkButton);
  connect(btnConvType, &QPushButton::clicked, this, [this] {
    TfmRelayCorpDlg d(this);
    d.setWindowTitle(QStringLiteral("ｺﾝﾊﾞｰﾀ種別の設定"));
    d.grpRelay->setTitle(QStringLiteral("使用するｺﾝﾊﾞｰﾀ:"));
    d.optData6->setText(QStringLiteral("VantoraIT社製"));
    d.optPatlite->setText(QStringLiteral("ﾊﾟﾄﾗｲﾄ社製"));
    d.optPatlite->setFixedWidth(133);
    d.Kind = entry_->ConvType;
    if (d.exec() == QDialog::Accepted && d.Kind != 0) entry_->ConvType = d.Kind;
  });
  connect(btnInputType, &QPushButton::clicked, this, [this] {
    TfmInputType d(this, entry_->InputType);
    d.exec();
  });
  connect(btnSetOk, &QPushButton::clicked, this, &TSetCmdDlg::btnSetOkClick);
  connect(btnSetCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TSetCmdDlg::Start(int& exitCode) {
  // The arguments name a file and a lock: only well-formed ones get there.
  const std::string type = args_.size() >= 1 ? args_[0] : "1";
  const std::string chan = args_.size() >= 2 ? args_[1] : "0";
  const bool typeOk = type == "1" || type == "2";
  const bool chanOk = IsDigits(chan, 1) && chan[0] <= '8';
  const bool keyOk = !Editing() || IsDigits(args_[2], 4);
  if (!typeOk || !chanOk || !keyOk) {
    ShowErrorMessage(QStringLiteral("起動引数が正しくありません"));
    exitCode = 2;
    return false;
  }
  unitType_ = type[0] - '0';
  channel_ = chan[0] - '0';
  entry_ = std::make_unique<TKorvRelayMonItem>(unitType_, channel_ != 0, channel_);
  if (Editing()) {
    lock_ = std::make_unique<TKorvEditLock>(kRelayMonRecord, RelayMonRecordId(args_[2], unitType_, channel_));
    const std::string lockName = lock_->Name();
    if (!lock_->Lock()) {
      ShowWarningMessage(QStringLiteral("指定されたリストについては他で編集中です"));
      exitCode = 1;
      return false;
    }
    receiver_ = std::make_unique<TKorvSrvIpc>(this);
    receiver_->OnReceive = [this](TKorvSrvIpc*, uintptr_t wParam, intptr_t lParam) {
      HandleActivation(this, wParam, lParam);
    };
    receiver_->CreateHandle(lockName);
    try {
      entry_->LoadFromFile(KorvJoinPath(KorvInputChkDir(), "RLM" + args_[2] + ".dat"));
    } catch (const std::exception& e) {
      ShowErrorMessage(QString::fromUtf8(e.what()));
      exitCode = 3;
      return false;
    }
    edtSetComment->setText(Q(entry_->Comment));
    edtIPAddr->setText(Q(entry_->IPAddress));
    edtPortNum->setText(Q(entry_->Port));
    loadedAddress_ = TrimBlanks(entry_->IPAddress);
    loadedComNo_ = entry_->ComNo;
    cmbCom->setCurrentIndex(entry_->ComNo >= 1 && entry_->ComNo <= 16 ? entry_->ComNo - 1 : -1);
    if (entry_->UseChannel) {
      optUseChannel->click();
      cmbChannelNo->setCurrentIndex(entry_->Channel >= 1 && entry_->Channel <= 8 ? entry_->Channel - 1 : -1);
    } else {
      optNoUseChannel->setChecked(true);
      cmbChannelNo->setEnabled(false);
    }
    size_t at = 0;
    const std::string& relay = entry_->Relay;
    while (at <= relay.size()) {
      size_t comma = relay.find(',', at);
      if (comma == std::string::npos) comma = relay.size();
      const std::string element = relay.substr(at, comma - at);
      at = comma + 1;
      if (element.empty()) continue;
      int n = 0;
      for (char c : element) {
        if (c < '0' || c > '9' || n > 1000) break;
        n = n * 10 + (c - '0');
      }
      if (n == 0) chkSetAll->setChecked(true);
      else if (n <= 16) chkSet[n]->setChecked(true);
    }
  }
  cbxSamplingTimer->setCurrentIndex(entry_->SamplingTimer >= 0 && entry_->SamplingTimer <= 15 ? entry_->SamplingTimer : 0);
  chkSetMonIVal->setChecked(entry_->SetMonInterval);
  edtIValTime->setText(QString::number(entry_->MonIntervalTime));
  cbxIValUnit->setCurrentIndex(entry_->MonIntervalUnit >= 0 && entry_->MonIntervalUnit <= 2 ? entry_->MonIntervalUnit : 0);
  chkDetectActive->setChecked(entry_->DetectActive);
  chkDetectDie->setChecked(entry_->DetectDie);
  chkNotifyStart->setChecked(entry_->NotifyStart);
  cbxIValUnit->setEnabled(chkSetMonIVal->isChecked());
  edtIValTime->setEnabled(chkSetMonIVal->isChecked());
  DetectClick();
  const bool network = unitType_ == 1;
  for (QWidget* w : std::initializer_list<QWidget*>{lbAddr, edtIPAddr, lbPortNo, edtPortNum}) w->setVisible(network);
  lbCom->setVisible(!network);
  cmbCom->setVisible(!network);
  if (!network) {
    btnConvType->hide();
    btnInputType->hide();
  }
  RefreshControls();
  QString what;
  if (network) what = TrimBlanks(edtIPAddr->text()).isEmpty() ? QStringLiteral("新規") : TrimBlanks(edtIPAddr->text());
  else what = Editing() ? QStringLiteral("COM%1").arg(entry_->ComNo) : QStringLiteral("新規");
  setWindowTitle(QString::fromUtf8(kContactSetTitle) + " - " + what);
  adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
  return true;
}

void TSetCmdDlg::RefreshControls() {
  for (int n = 1; n <= 16; ++n) chkSet[n]->setEnabled(!chkSetAll->isChecked());
  btnSetAll->setEnabled(chkSetAll->isEnabled() && chkSetAll->isChecked());
  for (int n = 1; n <= 16; ++n) btnSet[n]->setEnabled(chkSet[n]->isEnabled() && chkSet[n]->isChecked());
  UpdateOkButton();
}

void TSetCmdDlg::UpdateOkButton() {
  if (!entry_) {
    btnSetOk->setEnabled(false);
    return;
  }
  const bool where = unitType_ == 1 ? !TrimBlanks(edtIPAddr->text()).isEmpty() : cmbCom->currentIndex() >= 0;
  bool commands = false;
  for (int i = 0; i < entry_->Count(); ++i) commands = commands || HasCommands(entry_->Get(i));
  btnSetOk->setEnabled(where && commands);
}

void TSetCmdDlg::OpenRelayCommands(int relayNo) {
  TKorvRlMonRelayItem* on = nullptr;
  TKorvRlMonRelayItem* off = nullptr;
  for (int i = 0; i < entry_->Count(); ++i) {
    TKorvRlMonRelayItem* r = entry_->Get(i);
    if (r && r->RelayNo == relayNo) (r->IsOn ? on : off) = r;
  }
  auto make = [&](bool isOn) {
    auto r = std::make_unique<TKorvRlMonRelayItem>();
    r->SetOn(isOn);
    r->SetRelayNo(relayNo);
    return entry_->Add(std::move(r));
  };
  if (!on) on = make(true);
  if (!off) off = make(false);
  TCmdListDlg d(this, relayNo, *off, *on);
  d.setWindowTitle(QStringLiteral("コマンド一覧 - 接点") +
                   (relayNo == 0 ? QStringLiteral("全て") : QString::number(relayNo)));
  if (d.exec() != QDialog::Accepted) return;
  for (int i = entry_->Count() - 1; i >= 0; --i) {
    TKorvRlMonRelayItem* r = entry_->Get(i);
    if (r && r->RelayNo == relayNo && r->Count() == 0) entry_->Delete(i);
  }
  RefreshControls();
}

void TSetCmdDlg::OpenUnitCommands(int selector) {
  TCmdListDlg d(this, selector, entry_->DieCommands, entry_->ActiveCommands);
  d.setWindowTitle(QStringLiteral("コマンド一覧 - 入力ユニット稼動監視"));
  d.ptCmdSet->setTabText(0, QStringLiteral("稼動状態検出時"));
  d.ptCmdSet->setTabText(1, QStringLiteral("非稼動状態検出時"));
  d.exec();
}

void TSetCmdDlg::DetectClick() {
  btnDetectActive->setEnabled(chkDetectActive->isChecked());
  btnDetectDie->setEnabled(chkDetectDie->isChecked());
  chkNotifyStart->setEnabled(chkDetectActive->isChecked() || chkDetectDie->isChecked());
}

void TSetCmdDlg::btnSetOkClick() {
  // A read or write failure is shown and the window stays open.
  try {
    SaveEntry();
  } catch (const std::exception& e) {
    ShowErrorMessage(QString::fromUtf8(e.what()));
  }
}

void TSetCmdDlg::SaveEntry() {
  TKorvRelayMonList stored(KorvInputChkDir());
  stored.Load();
  const bool network = unitType_ == 1;
  const bool useChannel = optUseChannel->isChecked();
  if (useChannel && cmbChannelNo->currentIndex() < 0) {
    ShowWarningMessage(QStringLiteral("チャンネル番号を指定して下さい"));
    return;
  }
  const int channel = useChannel ? cmbChannelNo->currentIndex() + 1 : 0;
  const std::string address = S(TrimBlanks(edtIPAddr->text()));
  const int comNo = cmbCom->currentIndex() + 1;
  bool sameEntry = false;
  if (Editing()) {
    sameEntry = network ? QString::compare(Q(address), Q(loadedAddress_), Qt::CaseInsensitive) == 0
                        : comNo == loadedComNo_;
    if (channel_ != 0 || useChannel) sameEntry = sameEntry && channel == channel_ && useChannel == (channel_ != 0);
  }
  if (!sameEntry) {
    const bool taken = network ? stored.FindByAddress(address, useChannel, channel) != nullptr
                               : stored.FindByComPort(comNo, useChannel, channel) != nullptr;
    if (taken) {
      if (network)
        ShowWarningMessage(
            useChannel
                ? QStringLiteral("IPアドレス%1,チャンネル%2は既に存在します。\n別のIPアドレス、チャンネル番号を指定してください")
                      .arg(Q(address))
                      .arg(channel)
                : Fmt("IPアドレス%sは既に存在します。\n別のIPアドレスを指定してください", address));
      else
        ShowWarningMessage(useChannel ? Fmt("COM%d,チャンネル%dは既に存在します。\n別のCOMポート、チャンネル番号を指定してください", comNo, channel)
                                      : Fmt("COM%dは既に存在します。\n別のCOMポートを指定してください", comNo));
      return;
    }
  }
  int count = 0;
  TKorvRelayMon* last = network ? stored.CountByAddress(address, &count) : stored.CountByComPort(comNo, &count);
  // The one entry at an address may change its selector use only when it
  // is the edited entry itself; another address's unit keeps its kind.
  const bool onlyItself = Editing() && count <= 1 &&
                          (network ? QString::compare(Q(address), Q(loadedAddress_), Qt::CaseInsensitive) == 0
                                   : comNo == loadedComNo_);
  if (!onlyItself && last != nullptr) {
    if (useChannel && !last->UseChannel) {
      ShowWarningMessage(network ? Fmt("%sには既にセレクタを使用しないユニットの設定があるので登録できません。", address)
                                 : Fmt("COM%dには既にセレクタを使用しないユニットの設定があるので登録できません。", comNo));
      return;
    }
    if (!useChannel && last->UseChannel) {
      ShowWarningMessage(network ? Fmt("%sには既にセレクタを使用するユニットの設定があるので登録できません。", address)
                                 : Fmt("COM%dには既にセレクタを使用するユニットの設定があるので登録できません。", comNo));
      return;
    }
  }
  const int unit = cbxIValUnit->currentIndex();
  const int bound = unit == 0 ? 999 : unit == 1 ? 24 : 31;
  int interval = 0;
  if (chkSetMonIVal->isChecked()) {
    bool ok = false;
    interval = TrimBlanks(edtIValTime->text()).toInt(&ok);
    if (!ok || interval < 1 || interval > bound) {
      ShowWarningMessage(Fmt("入力ユニット稼動監視間隔には %d - %dの値を指定して下さい", 1, bound));
      return;
    }
  } else {
    bool ok = false;
    interval = TrimBlanks(edtIValTime->text()).toInt(&ok);
    if (!ok || interval < 1 || interval > bound) interval = unit == 0 ? 60 : 1;
  }
  // The entry as loaded: removed before the write when it lives in the same
  // unit file, after it when it moves to another, so a failed write never
  // leaves the entry nowhere.
  TKorvRelayMon* old = nullptr;
  if (Editing() && !sameEntry)
    old = network ? stored.FindByAddress(loadedAddress_, channel_ != 0, channel_)
                  : stored.FindByComPort(loadedComNo_, channel_ != 0, channel_);
  const std::string newAddress = network ? address : RelayMonComName(comNo);
  const bool oldElsewhere =
      old != nullptr && QString::compare(Q(old->UnitType == 2 ? RelayMonComName(old->ComNo) : old->IPAddress),
                                         Q(newAddress), Qt::CaseInsensitive) != 0;
  if (old != nullptr && !oldElsewhere) stored.Delete(*old, [](const std::string& e) { ShowErrorMessage(Q(e)); });

  std::set<int> marked;
  for (int i = 0; i < entry_->Count(); ++i)
    if (HasCommands(entry_->Get(i))) marked.insert(entry_->Get(i)->RelayNo);
  std::string relay;
  if (chkSetAll->isChecked() && marked.count(0)) {
    relay = "0";
  } else {
    for (int n = 1; n <= 16; ++n)
      if (chkSet[n]->isChecked() && chkSet[n]->isEnabled() && marked.count(n))
        relay += (relay.empty() ? "" : ",") + std::to_string(n);
  }
  entry_->Relay = relay;
  entry_->IPAddress = address;
  entry_->Port = S(TrimBlanks(edtPortNum->text()));
  entry_->Comment = S(TrimBlanks(edtSetComment->text()));
  if (!network) entry_->ComNo = comNo;
  entry_->UseChannel = useChannel;
  if (useChannel) entry_->Channel = channel;
  entry_->SamplingTimer = cbxSamplingTimer->currentIndex();
  entry_->SetMonInterval = chkSetMonIVal->isChecked();
  entry_->MonIntervalTime = interval;
  entry_->MonIntervalUnit = unit;
  entry_->DetectActive = chkDetectActive->isChecked();
  entry_->DetectDie = chkDetectDie->isChecked();
  entry_->NotifyStart = chkNotifyStart->isChecked();
  const std::string path = network ? entry_->FindFileOfAddress(address) : entry_->FindFileOfComPort(comNo);
  entry_->SaveToFile(path);
  if (old != nullptr && oldElsewhere) stored.Delete(*old, [](const std::string& e) { ShowErrorMessage(Q(e)); });
  TKorvCliIpc::Send(kRelayMonMutex, 1, 0, 2000);
  Saved = true;
  korv::forms::TellServiceWaits(QStringLiteral("接点入力ユニットを保存しました。"), QueryService);
  accept();
}
