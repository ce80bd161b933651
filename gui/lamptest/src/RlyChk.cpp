// The patrol-lamp test window. lampmancmd runs from an argument vector (no
// shell); its end is awaited off the GUI thread within a bound, so a
// silent device cannot hang the window.
#include "korv/lamptest/RlyChk.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "korv/forms/dialogs.h"
#include "korv/gui/frame.h"
#include "korv/process.h"
#include "korvdat.h"

namespace {

// The relay and converter kinds are kept here; the lamp port has a key of its own, kLampKeeperKey.
const std::string kSettingKey = std::string(kKorvRootKey) + "\\Setting";

// Gives def for a missing key, a missing value and a read that throws alike. A caller that has to
// notice these cases must pass a def that is not a usable value, as ReadStandardConverter does
// with -1.
int ReadSettingInt(const std::string& key, const char* name, int def) {
  try {
    TRegistryEx r;
    if (!r.OpenKeyReadOnly(key) || !r.ValueExists(name)) return def;
    return r.ReadInteger(name);
  } catch (const std::exception&) {
    return def;
  }
}

// Raises what the registry raises.
void WriteSettingInt(const std::string& key, const char* name, int value) {
  TKorvRegistry r;
  r.OpenKey(key, true);
  r.Registry->WriteInteger(name, value);
}

// The literals of this file are UTF-8 bytes, so texts for the window go through here.
QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// A number other than 1 or 2 is returned as it is; the callers compare with 1 and 2 themselves.
int ReadStandardRelay() { return ReadSettingInt(kSettingKey, "RelayCorp", 1); }

// Reading can write: -1 stands for "no usable value", and then 1 is stored so that later readers
// find it. The result is 1 even if that write fails. Other numbers, such as 3 or 7, are returned
// unchanged.
int ReadStandardConverter() {
  const int v = ReadSettingInt(kSettingKey, "ConverterCorp", -1);
  if (v != -1) return v;
  try {
    WriteSettingInt(kSettingKey, "ConverterCorp", 1);
  } catch (const std::exception&) {
  }
  return 1;
}

int ReadLampKeeperPort() { return ReadSettingInt(kLampKeeperKey, "port", 1); }

void WriteLampKeeperPort(int port) {
  try {
    WriteSettingInt(kLampKeeperKey, "port", port);
  } catch (const std::exception&) {
    // a failed write is ignored
  }
}

// Builds the window with its fixed defaults; the stored standards are loaded later, by FormShow.
// The widgets are children of the dialog or of its group boxes, so Qt deletes them with it and the
// raw member pointers need no cleanup.
TfmRlyChk::TfmRlyChk(QWidget* parent) : QDialog(parent) {
  setObjectName("fmRlyChk");
  setWindowTitle(Q(kLampTestTitle));
  auto* top = new QVBoxLayout(this);

  auto* grpRelay = new QGroupBox(Q("ﾘﾚｰ番号"), this);
  auto* relayBox = new QVBoxLayout(grpRelay);
  chksw_all = new QCheckBox(Q("全て"), grpRelay);
  chksw_all->setObjectName("chksw_all");
  relayBox->addWidget(chksw_all);
  grpswitch = new QGroupBox(grpRelay);
  grpswitch->setObjectName("grpswitch");
  auto* grid = new QGridLayout(grpswitch);
  for (int i = 0; i < 16; ++i) {
    chksw[i] = new QCheckBox(QString::number(i + 1), grpswitch);
    chksw[i]->setObjectName(QString("chksw%1").arg(i + 1));
    // Four rows of four: index 5 lands in row 1, column 1 and carries the label 6.
    grid->addWidget(chksw[i], i / 4, i % 4);
  }
  // With relay 1 ticked, the window as it opens already passes ValidateSelection.
  chksw[0]->setChecked(true);
  relayBox->addWidget(grpswitch);
  top->addWidget(grpRelay);

  grpComPort = new QGroupBox(Q("COMﾎﾟｰﾄ名"), this);
  grpComPort->setObjectName("grpComPort");
  auto* portBox = new QHBoxLayout(grpComPort);
  cmbPort = new QComboBox(grpComPort);
  cmbPort->setObjectName("cmbPort");
  // The standard port must stay item 0: the COM ports after it then have their number as index,
  // which BuildLampArguments and btnSetStandardComClick rely on.
  cmbPort->addItem(Q("標準のポート"));
  for (int i = 1; i <= 16; ++i) cmbPort->addItem(QString("COM%1").arg(i));
  btnSetStandardCom = new QPushButton(Q("標準で使用する"), grpComPort);
  btnSetStandardCom->setObjectName("btnSetStandardCom");
  portBox->addWidget(cmbPort);
  portBox->addWidget(btnSetStandardCom);
  top->addWidget(grpComPort);

  grpSelector = new QGroupBox(Q("ｾﾚｸﾀ装置"), this);
  grpSelector->setObjectName("grpSelector");
  auto* selBox = new QGridLayout(grpSelector);
  optUse = new QRadioButton(Q("使用する"), grpSelector);
  optUse->setObjectName("optUse");
  grpNoUse = new QRadioButton(Q("使用しない"), grpSelector);
  grpNoUse->setObjectName("grpNoUse");
  grpNoUse->setChecked(true);
  lbChannel = new QLabel(Q("ﾁｬﾝﾈﾙ番号"), grpSelector);
  cmbChannel = new QComboBox(grpSelector);
  cmbChannel->setObjectName("cmbChannel");
  static const char* const channels[] = {"チャンネル１", "チャンネル２", "チャンネル３", "チャンネル４",
                                         "チャンネル５", "チャンネル６", "チャンネル７", "チャンネル８"};
  for (const char* c : channels) cmbChannel->addItem(Q(c));
  // A combo box selects its first item when it is filled, so the selection is cleared after the
  // loop. The operator has to pick a channel, and ValidateSelection recognises -1 as not picked.
  cmbChannel->setCurrentIndex(-1);
  lbChannel->setEnabled(false);
  cmbChannel->setEnabled(false);
  selBox->addWidget(optUse, 0, 0);
  selBox->addWidget(grpNoUse, 1, 0);
  selBox->addWidget(lbChannel, 0, 1);
  selBox->addWidget(cmbChannel, 0, 2);
  top->addWidget(grpSelector);

  grpKind = new QGroupBox(Q("ﾘﾚｰ種別"), this);
  grpKind->setObjectName("grpKind");
  auto* kindBox = new QHBoxLayout(grpKind);
  optData6 = new QRadioButton(Q("ﾃﾞｰﾀｼｯｸｽ社製"), grpKind);
  optData6->setObjectName("optData6");
  optData6->setChecked(true);
  optPatlite = new QRadioButton(Q("ﾊﾟﾄﾗｲﾄ社製"), grpKind);
  optPatlite->setObjectName("optPatlite");
  btnSetStandard = new QPushButton(Q("標準で使用する"), grpKind);
  btnSetStandard->setObjectName("btnSetStandard");
  kindBox->addWidget(optData6);
  kindBox->addWidget(optPatlite);
  kindBox->addWidget(btnSetStandard);
  top->addWidget(grpKind);

  grpConvKind = new QGroupBox(Q("コンバータ種別"), this);
  grpConvKind->setObjectName("grpConvKind");
  auto* convBox = new QGridLayout(grpConvKind);
  convBox->addWidget(new QLabel(Q("ｺﾝﾊﾞｰﾀ経由ﾊﾟﾄﾗﾝﾌﾟの動作確認はできません"), grpConvKind), 0, 0, 1, 3);
  optConvVantoraIT = new QRadioButton(Q("VantoraIT社製"), grpConvKind);
  optConvVantoraIT->setObjectName("optConvVantoraIT");
  optConvVantoraIT->setChecked(true);
  optConvPatlite = new QRadioButton(Q("ﾊﾟﾄﾗｲﾄ社製"), grpConvKind);
  optConvPatlite->setObjectName("optConvPatlite");
  btnSetConvStandard = new QPushButton(Q("標準で使用する"), grpConvKind);
  btnSetConvStandard->setObjectName("btnSetConvStandard");
  convBox->addWidget(optConvVantoraIT, 1, 0);
  convBox->addWidget(optConvPatlite, 1, 1);
  convBox->addWidget(btnSetConvStandard, 1, 2);
  top->addWidget(grpConvKind);

  auto* act = new QHBoxLayout;
  btnOn = new QPushButton(Q("点灯させる"), this);
  btnOn->setObjectName("btnOn");
  btnOff = new QPushButton(Q("消灯させる"), this);
  btnOff->setObjectName("btnOff");
  act->addWidget(btnOn);
  act->addWidget(btnOff);
  top->addLayout(act);
  btnClose = new QPushButton(Q("閉じる"), this);
  btnClose->setObjectName("btnClose");
  top->addWidget(btnClose, 0, Qt::AlignRight);
  // The window keeps to the size its content asks for, so it shrinks when FormShow hides the two
  // kind groups.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  cmbPort->setCurrentIndex(0);
  connect(btnOn, &QPushButton::clicked, this, [this] { ActPLamp(true); });
  connect(btnOff, &QPushButton::clicked, this, [this] { ActPLamp(false); });
  // The single boxes are switched off but keep their ticks, which count again once the "all" box
  // is cleared.
  connect(chksw_all, &QCheckBox::toggled, this, [this](bool on) { SetControlsEnabled(grpswitch, !on); });
  // Shared by both radio buttons. A chosen channel is kept while the selector is off;
  // BuildLampArguments then simply leaves it out.
  auto channelClick = [this] {
    const bool use = optUse->isChecked();
    lbChannel->setEnabled(use);
    cmbChannel->setEnabled(use);
  };
  connect(optUse, &QRadioButton::clicked, this, channelClick);
  connect(grpNoUse, &QRadioButton::clicked, this, channelClick);
  // clicked, unlike toggled, is not sent for setChecked(), so these run for the operator's choices
  // alone. Code that sets a button has to call the update itself, as FormShow does.
  connect(optData6, &QRadioButton::clicked, this, [this] { UpdateRelayStandardButton(); });
  connect(optPatlite, &QRadioButton::clicked, this, [this] { UpdateRelayStandardButton(); });
  connect(optConvVantoraIT, &QRadioButton::clicked, this, [this] { UpdateConverterStandardButton(); });
  connect(optConvPatlite, &QRadioButton::clicked, this, [this] { UpdateConverterStandardButton(); });
  connect(btnSetStandard, &QPushButton::clicked, this, [this] { btnSetStandardClick(); });
  connect(btnSetConvStandard, &QPushButton::clicked, this, [this] { btnSetConvStandardClick(); });
  connect(btnSetStandardCom, &QPushButton::clicked, this, [this] { btnSetStandardComClick(); });
  connect(cmbPort, &QComboBox::currentIndexChanged, this,
          [this](int i) { btnSetStandardCom->setEnabled(i > 0); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// A window can be shown more than once, but the standards are loaded the first time only, or the
// operator's choices would be overwritten. The flag is set before the call so that a show event
// during FormShow does not start it again.
void TfmRlyChk::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  FormShow();
}

void TfmRlyChk::FormShow() {
  if (!korv::gui::HasAdminRights()) {
    std::string product;
    ReadProductName(product);
    KorvSetApplicationTitle(QString::fromStdString(product));
    ShowErrorMessage(Q(korv::gui::kNeedAdminText));
    // The dialog is still inside its show event here, so closing it with result 1 waits until the
    // event loop has control again.
    QTimer::singleShot(0, this, [this] { done(1); });
    return;
  }
  (ReadStandardRelay() == 2 ? optPatlite : optData6)->setChecked(true);
  UpdateRelayStandardButton();
  const int conv = ReadStandardConverter();
  // 2 selects the second maker and 3 hides both kind groups. Any other number selects the first
  // maker and is stored as 1, so 7 becomes 1.
  if (conv == 2) {
    optConvPatlite->setChecked(true);
  } else if (conv == 3) {
    // Hiding leaves the radio buttons as they are, so the command still gets -x for the relay
    // standard loaded above.
    grpKind->hide();
    grpConvKind->hide();
  } else {
    optConvVantoraIT->setChecked(true);
    try {
      WriteSettingInt(kSettingKey, "ConverterCorp", 1);
    } catch (const std::exception&) {
    }
  }
  UpdateConverterStandardButton();
  ShowStandardPort(ReadLampKeeperPort());
  cmbPort->setCurrentIndex(0);
  // The index is normally 0 already, so no change signal arrives and the button has to be disabled
  // by hand.
  btnSetStandardCom->setEnabled(false);
}

// asprintf takes its format as UTF-8, hence the way back through toUtf8(). Item 0 gets a new text
// but keeps its place.
void TfmRlyChk::ShowStandardPort(int port) { cmbPort->setItemText(0, QString::asprintf(Q("標準のポート (COM%d)").toUtf8().constData(), port)); }

// The button is live only when pressing it would change something: with 2 stored it is off while
// optPatlite is checked and on for optData6. A stored number that is neither 1 nor 2 leaves it on
// for both.
void TfmRlyChk::UpdateRelayStandardButton() {
  const int s = ReadStandardRelay();
  btnSetStandard->setEnabled(!((optData6->isChecked() && s == 1) || (optPatlite->isChecked() && s == 2)));
}

// The same rule for the converter. Reading the standard may store 1 first, when no usable value is
// there.
void TfmRlyChk::UpdateConverterStandardButton() {
  const int s = ReadStandardConverter();
  btnSetConvStandard->setEnabled(
      !((optConvVantoraIT->isChecked() && s == 1) || (optConvPatlite->isChecked() && s == 2)));
}

void TfmRlyChk::btnSetStandardClick() {
  const bool d6 = optData6->isChecked();
  if (d6 || optPatlite->isChecked()) {
    const QString q = d6 ? Q("データシックス社製リレーを標準にします。\nよろしいですか？")
                         : Q("パトライト社製リレーを標準にします。\nよろしいですか？");
    if (ShowConfirmMessage(q, false)) {
      try {
        WriteSettingInt(kSettingKey, "RelayCorp", d6 ? 1 : 2);
      } catch (const std::exception& e) {
        ShowErrorMessage(Q("システム標準リレーの設定に失敗しました。\n詳細：") + QString::fromUtf8(e.what()));
      }
    }
  }
  // Runs after a refusal, a failure and a success alike and reads the registry again, so the
  // button follows what is stored and not what was asked for.
  UpdateRelayStandardButton();
}

void TfmRlyChk::btnSetConvStandardClick() {
  const bool vit = optConvVantoraIT->isChecked();
  if (vit || optConvPatlite->isChecked()) {
    const QString q = vit ? Q("VantoraIT社製コンバータを標準にします。\nよろしいですか？")
                          : Q("パトライト社製コンバータを標準にします。\nよろしいですか？");
    if (ShowConfirmMessage(q, false)) {
      try {
        WriteSettingInt(kSettingKey, "ConverterCorp", vit ? 1 : 2);
      } catch (const std::exception& e) {
        ShowErrorMessage(Q("システム標準コンバータの設定に失敗しました。\n詳細：") + QString::fromUtf8(e.what()));
      }
    }
  }
  UpdateConverterStandardButton();
}

void TfmRlyChk::btnSetStandardComClick() {
  const int port = cmbPort->currentIndex();
  // Index 0 is the standard port itself and -1 is no selection; neither gives a COM number to
  // store.
  if (port < 1) return;
  if (!ShowConfirmMessage(QString::asprintf(Q("COM%d を標準にします。\nよろしいですか？").toUtf8().constData(), port),
                          false))
    return;
  WriteLampKeeperPort(port);
  ShowStandardPort(port);
}

// Turns the choices into options in the order -a, -l, -s, -c, -x. COM3, relays 1 and 4, the eighth
// channel and the first relay maker give: -a on -l COM3 -s 1:4 -c 7 -x 1. It checks nothing, so
// ValidateSelection has to come first; with no relay ticked, -s would get an empty text.
std::vector<std::string> TfmRlyChk::BuildLampArguments(bool on) const {
  std::vector<std::string> a{"-a", on ? "on" : "off"};
  // For the standard port no -l is passed at all.
  if (cmbPort->currentIndex() > 0) a.insert(a.end(), {"-l", "COM" + std::to_string(cmbPort->currentIndex())});
  std::string relays;
  if (chksw_all->isChecked()) {
    relays = "all";
  } else {
    for (int i = 0; i < 16; ++i)
      if (chksw[i]->isChecked()) relays += (relays.empty() ? "" : ":") + std::to_string(i + 1);
  }
  a.insert(a.end(), {"-s", relays});
  // The list index goes out as it is, so the channels count from 0.
  if (optUse->isChecked()) a.insert(a.end(), {"-c", std::to_string(cmbChannel->currentIndex())});
  if (optData6->isChecked()) a.insert(a.end(), {"-x", "1"});
  else if (optPatlite->isChecked()) a.insert(a.end(), {"-x", "2"});
  return a;
}

bool TfmRlyChk::ValidateSelection() {
  // The "all" box is enough by itself, even with no single relay ticked.
  bool any = chksw_all->isChecked();
  for (QCheckBox* c : chksw) any = any || c->isChecked();
  if (!any) {
    ShowWarningMessage(Q("リレー番号を指定してください。"));
    return false;
  }
  // Without this check an unpicked channel would go out as -c -1.
  if (optUse->isChecked() && cmbChannel->currentIndex() < 0) {
    ShowWarningMessage(Q("チャンネル番号を指定してください。"));
    cmbChannel->setFocus();
    return false;
  }
  return true;
}

void TfmRlyChk::ActPLamp(bool on) {
  if (ValidateSelection()) RunLampCommand(on);
}

// An empty result means that the installation data could not be read and that the operator has
// already been told why.
std::string TfmRlyChk::GetLampCommandPath() {
  try {
    TKorvRegDat reg;
    reg.Load();
    return KorvJoinPath(TKorvRegDat::GetProgramDir(), "lampmancmd");
  } catch (const std::exception& e) {
    ShowErrorMessage(Q("レジストリ情報の読み込みに失敗しました。\n詳細:") + QString::fromUtf8(e.what()));
    return {};
  }
}

// Starts the command without a shell, waits for its end and turns the exit into one message. An
// empty path is not started but still reaches the outcome text, so the operator hears that the
// lamp was not switched.
QString TfmRlyChk::RunLampCommand(bool on) {
  const std::string path = GetLampCommandPath();
  std::vector<std::string> argv{path};
  for (std::string& a : BuildLampArguments(on)) argv.push_back(std::move(a));
  // Read before the run and written back at the end, so a port the command stores under that key
  // does not outlast the test. If none was stored, 1 is written.
  const int keeperPort = ReadLampKeeperPort();
  QString outcome;
  {
    TKorvWaitCursor wait;
    std::unique_ptr<korv::Process> p;
    if (!path.empty()) {
      korv::SpawnOptions o;
      // The exit status is all that is used, so the command's output is discarded.
      o.stdoutSpec = korv::StdioSpec::Null();
      o.stderrSpec = korv::StdioSpec::Null();
      p = korv::Process::Spawn(argv, o);
    }
    if (!p) {
      // This text is for a command that did not start; one that ran without success gets a
      // different one below.
      outcome = on ? Q("点灯動作実行に失敗しました") : Q("消灯動作実行に失敗しました");
    } else {
      // The window stays painted while the command runs; a command still
      // running at the bound is killed and counts as failed.
      setEnabled(false);
      // Filled by the waiting thread and read here after join(), so it needs no lock. It stays
      // empty when the time runs out.
      std::optional<korv::ExitStatus> st;
      std::atomic<bool> done{false};
      QEventLoop loop;
      std::thread waiter([&] {
        st = p->Wait(static_cast<uint32_t>(WaitBoundMs));
        // After the kill a second, shorter wait collects the ended process. Its result is not put
        // in st, so a killed command cannot pass for a finished one.
        if (!st) {
          p->Kill(SIGKILL);
          p->Wait(5000);
        }
        // Set before quit is posted, so the loop below finds it true when it wakes. If the command
        // ends before the loop starts, either exec() is never entered or the waiting quit ends it;
        // if the loop ends for another reason, it is entered again.
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
      });
      while (!done) loop.exec();
      // Has to come before loop and st go out of use, as the thread refers to both.
      waiter.join();
      setEnabled(true);
      // Success takes three things: an end within the bound, a normal exit rather than a signal,
      // and exit code 0.
      const bool ok = st && st->Exited() && st->code == 0;
      outcome = ok ? (on ? Q("正しく点灯動作を行いました。") : Q("正しく消灯動作を行いました。"))
                   : (on ? Q("点灯動作できませんでした。") : Q("消灯動作できませんでした。"));
    }
  }
  // Shown after the block, so the wait cursor is already gone when the message appears.
  ShowInfoMessage(outcome);
  WriteLampKeeperPort(keeperPort);
  return outcome;
}
