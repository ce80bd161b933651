#include "korv/chainedit/PLPropEx.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korv/chainedit/PLPropExIsa.h"
#include "korv/chainedit/PLPropExNH.h"
#include "korv/chainedit/PLPropExRelay.h"
#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/devrun.h"
#include "korv/envdlg/opendlg.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"
#include "monhelper.h"
#include "netdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

constexpr int kLampScheduleColumn = 9;

void Box(QWidget* owner, QMessageBox::Icon icon, const char* text) {
  QMessageBox box(icon, KorvApplicationTitle(), U(text), QMessageBox::Ok, owner);
  box.setObjectName("KorvMessageBox");
  box.button(QMessageBox::Ok)->setObjectName("btnOK");
  box.exec();
}

}  // namespace

TKorvLampCommand BuildLampTestCommand(const TKorvNetItemPLanp& item, bool allOff) {
  // Of a list of lamps joined by "+" only the first is tested, its port
  // with it.
  std::string host = item.Location.substr(0, item.Location.find('+'));
  std::string port;
  if (item.PLampType != 4) {
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = std::to_string(KorvStrToInt(host.substr(colon + 1)));
      host.erase(colon);
    }
  }
  auto program = [](const char* name) { return KorvJoinPath(TKorvRegDat::GetProgramDir(), name); };
  TKorvLampCommand cmd;
  std::vector<std::string>& a = cmd.Argv;
  auto address = [&] {
    a.insert(a.end(), {"-l", host});
    if (!port.empty()) a.insert(a.end(), {"-p", port});
  };
  static const char* const kColours[] = {"-red", "-yellow", "-green", "-blue", "-white"};
  if (item.PLampType == 3) {
    a.push_back(program("nhlampdrv"));
    address();
    if (allOff) {
      for (const char* c : kColours) a.insert(a.end(), {c, "off"});
      a.insert(a.end(), {"-buzzer", "off"});
      return cmd;
    }
    static const char* const kStates[] = {"off", "on", "blink1", "blink2"};
    for (size_t i = 0; i < 5 && i < item.NHLamp.size(); ++i) {
      const char d = item.NHLamp[i];
      if (d >= '1' && d <= '4') a.insert(a.end(), {kColours[i], kStates[d - '1']});
    }
    static const char* const kBuzzer[] = {"off", "1", "2", "3", "4"};
    if (!item.NHBuzzer.empty() && item.NHBuzzer[0] >= '1' && item.NHBuzzer[0] <= '5')
      a.insert(a.end(), {"-buzzer", kBuzzer[item.NHBuzzer[0] - '1']});
    return cmd;
  }
  if (item.PLampType == 4) {
    a.push_back(program("isarelaylib"));
    address();
    if (!item.UserName.empty()) a.insert(a.end(), {"-u", item.UserName});
    if (!item.Password.empty()) {
      // The command reads the password from its standard input.
      a.insert(a.end(), {"-pw", "-"});
      cmd.Input = TKorvCrypt().Decode(item.Password);
    }
    if (allOff) {
      a.insert(a.end(), {"-lamp", "11111", "-buzzer", "1", "-sound", "1"});
      return cmd;
    }
    if (!item.NHLamp.empty()) a.insert(a.end(), {"-lamp", item.NHLamp});
    if (!item.NHBuzzer.empty()) a.insert(a.end(), {"-buzzer", item.NHBuzzer.substr(0, 1)});
    if (item.SoundAction == 1 || item.SoundAction == 2)
      a.insert(a.end(), {"-sound", std::to_string(item.SoundAction) + ":" + std::to_string(item.SoundFileNo) + ":" +
                                       std::to_string(item.SoundCount)});
    return cmd;
  }
  a.push_back(program(item.IsRemote ? "netlampcmd" : "lampmancmd"));
  if (item.IsRemote) address();
  else if (item.SerialPort > 0) a.insert(a.end(), {"-l", "COM" + std::to_string(item.SerialPort)});
  if (allOff || item.RelayNo == "0") {
    a.insert(a.end(), {"-w", allOff || item.Action == 0 ? "0000000000000000" : "1111111111111111"});
  } else if (item.Action == 2) {
    std::string mask(16, '0');
    size_t pos = 0;
    while (pos <= item.RelayNo.size()) {
      size_t comma = item.RelayNo.find(',', pos);
      if (comma == std::string::npos) comma = item.RelayNo.size();
      int n = 0;
      if (KorvTryStrToInt(item.RelayNo.substr(pos, comma - pos), n) && n >= 1 && n <= 16) mask[16 - n] = '1';
      pos = comma + 1;
    }
    a.insert(a.end(), {"-w", mask});
  } else {
    std::string relays = item.RelayNo;
    for (char& c : relays)
      if (c == ',') c = ':';
    a.insert(a.end(), {"-a", item.Action == 1 ? "on" : "off", "-s", relays});
  }
  if (item.PLampType == 1 || item.PLampType == 2) a.insert(a.end(), {"-x", std::to_string(item.PLampType)});
  if (item.ChannelNo > 0) a.insert(a.end(), {"-c", std::to_string(item.ChannelNo - 1)});
  return cmd;
}

bool AutoOffApplies(const TKorvNetItemPLanp& item) {
  if (!item.EnableAutoOff) return false;
  if (item.PLampType == 3 || item.PLampType == 4) {
    for (char d : item.NHLamp)
      if (d > '1' && d <= '9') return true;
    if (!item.NHBuzzer.empty() && item.NHBuzzer[0] > '1' && item.NHBuzzer[0] <= '9') return true;
    return item.PLampType == 4 && item.SoundAction == 2;
  }
  return item.Action == 1;
}

std::string ControlMethodText(const TKorvNetItemPLanp& item) {
  std::string text = item.GetSummary() + "。";
  if (item.NoWaitOfAction) text += "動作の完了を待たない。";
  if (AutoOffApplies(item)) text += "自動的に" + std::to_string(item.AutoOffTime) + "秒で消灯する。";
  return text;
}

TfmPLPropEx::TfmPLPropEx(QWidget* owner, TKorvNetItemPLanp* item)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      WorkItem(std::make_unique<TKorvNetItemPLanp>()),
      item_(item) {
  WorkItem->Assign(*item);
  WorkItem->CalenderFile = item->CalenderFile;
  WorkItem->ScheduleFile = item->ScheduleFile;
  RelayKind = item->PLampType >= 0 && item->PLampType <= 2 ? item->PLampType : 0;
  setObjectName("fmPLPropEx");
  setModal(true);
  setWindowTitle(U("パトランプのプロパティ"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  int row = 0;
  auto add = [&](const char* caption, QWidget* control, QLayout* layout = nullptr) {
    auto* l = new QLabel(U(caption), this);
    SetBuddy(l, control);
    Label(control, l);
    grid->addWidget(l, row, 0);
    if (layout) grid->addLayout(layout, row++, 1);
    else grid->addWidget(control, row++, 1);
  };
  edtTitle = Named(new QLineEdit(this), "edtTitle");
  add("タイトル(&T)", edtTitle);
  cbxType = Named(new QComboBox(this), "cbxType");
  cbxType->addItems({U("NHシリーズ"), U("ISA社製信号灯"), U("その他（リレー番号で制御する機種）")});
  add("機種(&Y)", cbxType);
  auto* conn = new QVBoxLayout;
  optConnTypeLocal = Named(new QRadioButton(U("ローカル（シリアル接続）"), this), "optConnTypeLocal");
  optConnTypeNetwork = Named(new QRadioButton(U("ネットワーク（他のKorvane経由）"), this), "optConnTypeNetwork");
  optConnTypeLine = Named(new QRadioButton(U("電話回線（他のKorvane経由）"), this), "optConnTypeLine");
  optConnTypeConverter = Named(new QRadioButton(U("コンバータ（LAN接続）"), this), "optConnTypeConverter");
  auto* connGroup = new QButtonGroup(this);
  for (QRadioButton* r : {optConnTypeLocal, optConnTypeNetwork, optConnTypeLine, optConnTypeConverter}) {
    connGroup->addButton(r);
    conn->addWidget(r);
  }
  add("接続方法(&C)", optConnTypeLocal, conn);
  cbxComPort = Named(new QComboBox(this), "cbxComPort");
  cbxComPort->addItem(U("標準のポート"));
  for (int i = 1; i <= 16; ++i) cbxComPort->addItem(QString("COM%1").arg(i));
  add("COMポート名(&O)", cbxComPort);
  cbxChannel = Named(new QComboBox(this), "cbxChannel");
  cbxChannel->addItem(U("設定しない"));
  for (int i = 1; i <= 8; ++i) cbxChannel->addItem(U("チャンネル%1").arg(i));
  add("チャンネル番号(&H)", cbxChannel);
  edtLocation = Named(new QLineEdit(this), "edtLocation");
  edtLocation->setMaxLength(256);
  btnLocationBrowse = Named(new QPushButton("...", this), "btnLocationBrowse");
  auto* loc = new QHBoxLayout;
  loc->addWidget(edtLocation);
  loc->addWidget(btnLocationBrowse);
  add("場所(&L)", edtLocation, loc);
  cbxUsesLocationFile = Named(new QCheckBox(U("場所をファイルで一括指定する(&F)"), this), "cbxUsesLocationFile");
  grid->addWidget(cbxUsesLocationFile, row++, 1);
  edtUserName = Named(new QLineEdit(this), "edtUserName");
  edtUserName->setMaxLength(16);
  add("ユーザ名(&N)", edtUserName);
  edtPassword = Named(new QLineEdit(this), "edtPassword");
  edtPassword->setMaxLength(256);
  edtPassword->setEchoMode(QLineEdit::Password);
  add("接続用パスワード(&W)", edtPassword);
  top->addLayout(grid);

  auto* grpMethod = Named(new QGroupBox(U("制御方法"), this), "grpMethod");
  auto* method = new QVBoxLayout(grpMethod);
  memoCurrentMethod = Named(new QPlainTextEdit(grpMethod), "memoCurrentMethod");
  memoCurrentMethod->setReadOnly(true);
  memoCurrentMethod->setMaximumHeight(memoCurrentMethod->minimumSizeHint().height());
  auto* lbMethod = new QLabel(U("現在の設定内容(&U)"), grpMethod);
  SetBuddy(lbMethod, memoCurrentMethod);
  btnSetMethod = Named(new QPushButton(U("制御方法を設定(&M)..."), grpMethod), "btnSetMethod");
  method->addWidget(lbMethod);
  method->addWidget(memoCurrentMethod);
  method->addWidget(btnSetMethod, 0, Qt::AlignRight);
  top->addWidget(grpMethod);

  auto option = [&](const char* caption, const char* button, const char* noneName, const char* setName,
                    const char* buttonName, QRadioButton*& none, QRadioButton*& set, QPushButton*& b) {
    auto* box = new QGroupBox(U(caption), this);
    auto* r = new QHBoxLayout(box);
    none = Named(new QRadioButton(U("指定しない"), box), noneName);
    set = Named(new QRadioButton(U("個別に設定"), box), setName);
    auto* group = new QButtonGroup(box);
    group->addButton(none);
    group->addButton(set);
    none->setChecked(true);
    b = Named(new QPushButton(U(button), box), buttonName);
    r->addWidget(none);
    r->addWidget(set);
    r->addWidget(b);
    return box;
  };
  auto* calsch = new QHBoxLayout;
  calsch->addWidget(option("カレンダー(&D)", "設定(&A)...", "optNoCal", "optDefCal", "btnCalSet", optNoCal, optDefCal, btnCalSet));
  calsch->addWidget(option("スケジュール(&P)", "設定(&F)...", "optNoSch", "optDefSch", "btnSchSet", optNoSch, optDefSch, btnSchSet));
  top->addLayout(calsch);

  auto* buttons = new QHBoxLayout;
  btnTest = Named(new QPushButton(U("テスト(&S)"), this), "btnTest");
  buttons->addWidget(btnTest);
  buttons->addStretch(1);
  btnOk = Named(new QPushButton("OK", this), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(U("キャンセル"), this), "btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  connect(cbxType, &QComboBox::activated, this, [this] { Guarded([this] { cbxTypeChange(); }); });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           optConnTypeLocal, optConnTypeNetwork, optConnTypeLine, optConnTypeConverter, cbxUsesLocationFile, optNoCal,
           optDefCal, optNoSch, optDefSch})
    connect(b, &QAbstractButton::clicked, this, [this] { UpdateControls(); });
  connect(btnLocationBrowse, &QPushButton::clicked, this, [this] { btnLocationBrowseClick(); });
  connect(btnSetMethod, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetMethodClick(); }); });
  connect(btnCalSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnCalSetClick(); }); });
  connect(btnSchSet, &QPushButton::clicked, this, [this] { Guarded([this] { btnSchSetClick(); }); });
  connect(btnTest, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestClick(); }); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  FormCreate();
}

TfmPLPropEx::~TfmPLPropEx() = default;

void TfmPLPropEx::Label(QWidget* control, QLabel* label) { labels_.emplace_back(control, label); }

bool TfmPLPropEx::IsRelayModel() const { return cbxType->currentIndex() == 2; }

void TfmPLPropEx::FormCreate() {
  const TKorvNetItemPLanp& w = *WorkItem;
  edtTitle->setText(Q(w.Title));
  cbxType->setCurrentIndex(w.PLampType == 3 ? 0 : w.PLampType == 4 ? 1 : 2);
  if (w.PLampType == 3 || w.PLampType == 4 || (w.IsRemote && w.RemoteType == 2)) optConnTypeConverter->setChecked(true);
  else if (w.IsRemote && w.RemoteType == 1) optConnTypeLine->setChecked(true);
  else if (w.IsRemote && w.RemoteType == 0) optConnTypeNetwork->setChecked(true);
  else if (w.IsRemote) optConnTypeConverter->setChecked(true);
  else optConnTypeLocal->setChecked(true);
  edtLocation->setText(Q(w.Location));
  edtPassword->setText(Q(TKorvCrypt().Decode(w.Password)));
  edtUserName->setText(Q(w.UserName));
  cbxComPort->setCurrentIndex(w.SerialPort);
  cbxChannel->setCurrentIndex(w.ChannelNo);
  cbxUsesLocationFile->setChecked(w.LocationFileSpecify == 1);
  if (w.UseCalender) optDefCal->setChecked(true);
  if (w.UseSchedule) optDefSch->setChecked(true);
  UpdateControls();
}

void TfmPLPropEx::StoreInput() {
  TKorvNetItemPLanp& w = *WorkItem;
  w.Title = S(edtTitle->text());
  const int model = cbxType->currentIndex();
  if (model == 0 || model == 1) {
    w.PLampType = model == 0 ? 3 : 4;
    w.IsRemote = true;
    w.RemoteType = 2;
  } else {
    w.PLampType = RelayKind;
    w.IsRemote = !optConnTypeLocal->isChecked();
    w.RemoteType = optConnTypeNetwork->isChecked() ? 0 : optConnTypeLine->isChecked() ? 1 : 2;
  }
  w.Location = S(edtLocation->text());
  w.Password = TKorvCrypt().Encode(S(edtPassword->text()));
  w.UserName = S(edtUserName->text());
  w.SerialPort = std::max(0, cbxComPort->currentIndex());
  w.ChannelNo = std::max(0, cbxChannel->currentIndex());
  w.LocationFileSpecify = cbxUsesLocationFile->isChecked() ? 1 : 0;
  w.UseCalender = optDefCal->isChecked();
  w.UseSchedule = optDefSch->isChecked();
}

void TfmPLPropEx::UpdateControls() {
  const int corp = ReadConverterCorp();
  const int model = cbxType->currentIndex();
  const bool relay = model == 2;
  if (!relay) optConnTypeConverter->setChecked(true);
  for (QRadioButton* r : {optConnTypeLocal, optConnTypeNetwork, optConnTypeLine, optConnTypeConverter})
    r->setEnabled(relay);
  const bool local = optConnTypeLocal->isChecked();
  const bool converter = optConnTypeConverter->isChecked();
  cbxChannel->setEnabled(relay && !(converter && corp != 1));
  edtUserName->setEnabled(model == 1);
  cbxComPort->setEnabled(!converter);
  edtLocation->setEnabled(!local);
  cbxUsesLocationFile->setEnabled(converter);
  bool password = !local, test = local;
  if (converter) {
    const bool isa = model == 1;
    password = isa || corp == 3;
    test = (isa || corp != 3) && !cbxUsesLocationFile->isChecked();
  }
  edtPassword->setEnabled(password);
  btnTest->setEnabled(test);
  btnLocationBrowse->setEnabled(cbxUsesLocationFile->isEnabled() && cbxUsesLocationFile->isChecked());
  for (QLineEdit* e : {edtTitle, edtLocation, edtUserName, edtPassword}) {
    QPalette p = e->palette();
    p.setColor(QPalette::Base, palette().color(e->isEnabled() ? QPalette::Base : QPalette::Button));
    e->setPalette(p);
  }
  for (auto& [control, label] : labels_) label->setEnabled(control->isEnabled());
  // The label of the connection takes the focus to the chosen way.
  for (QRadioButton* r : {optConnTypeLocal, optConnTypeNetwork, optConnTypeLine, optConnTypeConverter})
    if (r->isChecked())
      for (auto& [control, label] : labels_)
        if (control == optConnTypeLocal) SetBuddy(label, r);
  memoCurrentMethod->setPlainText(Q(ControlMethodText(*WorkItem)));
  btnCalSet->setEnabled(optDefCal->isChecked());
  btnSchSet->setEnabled(optDefSch->isChecked());
}

void TfmPLPropEx::cbxTypeChange() {
  StoreInput();
  UpdateControls();
}

void TfmPLPropEx::btnLocationBrowseClick() {
  TKorvSingleOpenDlg dlg(this, "dlgSelectAddrFile", U("場所ファイルの指定"),
                         "ﾃｷｽﾄﾌｧｲﾙ(*.txt)|*.txt|ｶﾝﾏﾃｷｽﾄﾌｧｲﾙ(*.csv)|*.csv|すべてのﾌｧｲﾙ(*.*)|*.*");
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.Execute(edtLocation->text())) edtLocation->setText(dlg.FileName);
}

void TfmPLPropEx::btnSetMethodClick() {
  bool ok = false;
  if (cbxType->currentIndex() == 0) {
    TfmPLPropExNH dlg(this, WorkItem.get());
    ok = dlg.exec() == QDialog::Accepted;
  } else if (cbxType->currentIndex() == 1) {
    TfmPLPropExIsa dlg(this, WorkItem.get());
    ok = dlg.exec() == QDialog::Accepted;
  } else {
    StoreInput();
    TfmPLPropExRelay dlg(this, WorkItem.get());
    ok = dlg.exec() == QDialog::Accepted;
  }
  if (!ok) return;
  if (IsRelayModel()) RelayKind = WorkItem->PLampType;
  UpdateControls();
}

void TfmPLPropEx::btnCalSetClick() {
  EditOwnCalender(this, WorkItem->Calender, WorkItem->CalenderFile, NetId, GroupId);
}

void TfmPLPropEx::btnSchSetClick() {
  EditOwnSchedule(this, WorkItem->Schedule, WorkItem->ScheduleFile, NetId, GroupId, U("パトランプ"),
                  kLampScheduleColumn);
}

void TfmPLPropEx::btnTestClick() {
  StoreInput();
  const TKorvLampCommand action = BuildLampTestCommand(*WorkItem, false);
  const TKorvDeviceRun run = RunDeviceCommand(action.Argv, action.Input);
  if (run.Result == 1) {
    Box(this, QMessageBox::Critical, "パトランプの動作に失敗しました。");
    return;
  }
  if (run.Result != 0 || run.ExitCode != 0) {
    Box(this, QMessageBox::Critical, "パトランプの動作ができませんでした。");
    return;
  }
  ShowInformation(U("パトランプは使用できます。"));
  const TKorvLampCommand off = BuildLampTestCommand(*WorkItem, true);
  RunDeviceCommand(off.Argv, off.Input);
}

bool TfmPLPropEx::CheckInput() {
  const std::string location = TrimBlanks(S(edtLocation->text()));
  auto fail = [&](const char* text) {
    edtLocation->setFocus(Qt::OtherFocusReason);
    Box(this, QMessageBox::Warning, text);
    return false;
  };
  if (edtLocation->isEnabled() && S(edtLocation->text()).empty()) return fail("場所を指定して下さい");
  if (!location.empty() && PathContainsReservedName(location)) return fail("このファイル名は指定できません");
  return true;
}

void TfmPLPropEx::btnOkClick() {
  if (!CheckInput()) return;
  StoreInput();
  item_->Assign(*WorkItem);
  item_->CalenderFile = WorkItem->CalenderFile;
  item_->ScheduleFile = WorkItem->ScheduleFile;
  accept();
}
