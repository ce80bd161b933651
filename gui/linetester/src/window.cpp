#include "korv/linetester/window.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QComboBox>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <string_view>

#include "korv/codec.h"
#include "korv/forms/updown.h"
#include "clibutil/prodtemp.h"
#include "dialcmdline.h"
#include "envdata/network.h"
#include "sendnotify.h"

namespace korv::linetester {

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
QString U(const char* s) { return QString::fromUtf8(s); }

// Filters in the form "description|pattern|...".
QString QtFilter(const char* filter) {
  const QStringList parts = QString::fromUtf8(filter).split('|', Qt::SkipEmptyParts);
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i].trimmed() + " (" + parts[i + 1] + ")";
  return out.join(";;");
}

void Box(const QString& text, const QString& caption = {}) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
  box.button(QMessageBox::Ok)->setObjectName("btnOK");
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

constexpr const char* kFilterA = "BellFiles (*.bel) |*.bel|TextFiles (*.txt)|*.txt|AllFiles (*.*)|*.*||";
constexpr const char* kFilterB = "TextFiles (*.txt) |*.txt|AllFiles (*.*)|*.*||";
constexpr const char* kFilterC = "TextFiles (*.txt)|*.txt|AllFiles (*.*)|*.*||";
constexpr const char* kFilterD =
    "VoiceFiles (*.voi)|*.voi|WaveFiles (*.wav)|*.wav|TextFiles (*.txt)|*.txt|TriggerPhoneFiles "
    "(*.tp)|*.tp|AllFiles (*.*)|*.*||";
constexpr const char* kFilterE = "AllFiles (*.*)|*.*|";

struct OptionLook {
  const char* button;  // empty: no file button
  const char* filter;
};
// By option index (same order as kDialOptions).
constexpr OptionLook kLooks[kDialOptionCount] = {
    {"...", kFilterA}, {"...", kFilterB}, {"...", kFilterC}, {"...", kFilterC}, {"...", kFilterD},
    {"", nullptr},     {"", nullptr},     {"", nullptr},     {"", nullptr},     {"", nullptr},
    {"", nullptr},     {"-", kFilterC},   {"", nullptr},     {"...", kFilterE}, {"...", kFilterC},
    {"_", kFilterC},   {"", nullptr},     {"", nullptr},     {"", nullptr},     {"_", kFilterC},
    {"", nullptr},
};

}  // namespace

void PickFile(QLineEdit* field, const char* filter) {
  QFileDialog dlg(field->window(), QString(), QString(), QtFilter(filter));
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setObjectName("fileDialog");
  field->setText(dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first()
                                                                                   : QString());
}

void CommandRunner::RunStep(const CommandLine& c, bool confirm, Kind kind, QWidget* owner) {
  if (Busy()) return;
  if (confirm) {
    QMessageBox box(QMessageBox::NoIcon, U("実行前ｺﾏﾝﾄﾞ"), U(c.text) + U("\nを実行します。"),
                    QMessageBox::Ok | QMessageBox::Cancel, owner);
    box.button(QMessageBox::Ok)->setObjectName("btnOK");
    box.button(QMessageBox::Cancel)->setObjectName("btnCancel");
    if (box.exec() != QMessageBox::Ok) return;
  }
  Run(c, confirm, kind);
}

void CommandRunner::Run(const CommandLine& given, bool showResult, Kind kind) {
  if (Busy() || given.argv.empty()) return;
  CommandLine c = given;
  // dialcmd takes files from the temp folder only, and -d deletes what a
  // request names: the chosen files go as copies of the request's own.
  auto copies = std::make_shared<dialcmdline::Copies>();
  if (kind == kDial && std::any_of(c.argv.begin() + 1, c.argv.end(),
                                   [](const std::string& w) { return dialcmdline::NamesFiles(w); })) {
    std::string why;
    if (!dialcmdline::MakeCopies(c.argv, dialcmdline::InstallTempFolder(), *copies, why)) {
      Box(U(c.text) + U("\nの実行でｴﾗｰになりました。\n") + U(why), U("ｴﾗｰ"));
      emit ended(-1);
      return;
    }
  }
  process_ = std::make_unique<QProcess>();
  QStringList args;
  for (size_t i = 1; i < c.argv.size(); ++i) args << U(c.argv[i]);
  process_->setProgram(U(c.argv[0]));
  process_->setArguments(args);
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  const std::string text = c.text;
  QObject::connect(process_.get(), &QProcess::errorOccurred, this, [this, copies](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    dialcmdline::RemoveCopies(*copies);
    const int code = process_->error();
    process_.release()->deleteLater();
    emit busyChanged(false);
    Box(U("CreateProcessでｴﾗｰになりました。\nCode = %1").arg(code));
    emit ended(-1);
  });
  QObject::connect(process_.get(), &QProcess::finished, this,
                   [this, text, showResult, kind, copies](int exitCode, QProcess::ExitStatus st) {
                     // A child killed by a signal reports as the shell would.
                     const int code = st == QProcess::NormalExit ? exitCode : 128 + exitCode;
                     // A request dialcmd did not take leaves its copies.
                     if (code != 0) dialcmdline::RemoveCopies(*copies);
                     process_.release()->deleteLater();
                     emit busyChanged(false);
                     if (code != 0 && kind != kRelay)
                       Box(U(text) + U("\nの実行でｴﾗｰになりました。\nCode = %1").arg(code), U("ｴﾗｰ"));
                     else if (code == 0 && showResult)
                       Box(U("ﾃｽﾄは成功しました。"), U("成功"));
                     emit ended(code);
                   });
  emit busyChanged(true);
  process_->start();
}

DialCmdPage::DialCmdPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent)
    : QWidget(parent), paths_(paths), runner_(runner) {
  setWindowTitle("dialcmd");
  auto* top = new QVBoxLayout(this);
  auto* dest = new QGroupBox(U("発信先"));
  auto* grid = new QGridLayout(dest);
  // Three rows: net, pager, telephone; catcher, mail, fax; network monitor.
  const std::pair<int, const char*> radios[] = {{1, "連絡網発信"}, {2, "ﾎﾟｹﾍﾞﾙ発信"}, {3, "電話発信"},
                                                {7, "ｷｬｯﾁｬｰ発信"}, {4, "ﾒｰﾙ発信"},   {5, "FAX発信"},
                                                {6, "ﾈｯﾄﾜｰｸ監視"}};
  int n = 0;
  for (auto [kind, text] : radios) {
    auto* b = new QRadioButton(U(text));
    kindButton[kind] = b;
    grid->addWidget(b, n / 3, n % 3);
    ++n;
    connect(b, &QRadioButton::clicked, this, [this, kind = kind] { SwitchKind(kind); });
  }
  firstLabel = new QLabel;
  secondLabel = new QLabel;
  firstField = new QLineEdit;
  secondField = new QLineEdit;
  grid->addWidget(firstLabel, 3, 0);
  grid->addWidget(firstField, 3, 1, 1, 2);
  grid->addWidget(secondLabel, 4, 0);
  grid->addWidget(secondField, 4, 1, 1, 2);
  top->addWidget(dest);

  auto* common = new QGroupBox(U("共通ｵﾌﾟｼｮﾝ"));
  auto* options = new QGridLayout(common);
  options->setVerticalSpacing(4);
  // The long fields two to a row, then the short ones in their pairs, so the
  // page fits a small screen; each half a label, a field and its file button.
  constexpr const char* kShown[] = {"-fb", "-fc", "-ff", "-fm", "-fv", "-fi", "-fw", "-m", "-to", "-u", "-uf",
                                    "-fa", "-fs1", "-s1", "-i", "-v", "-nf", "-np", "-mc", "-id", "-h"};
  constexpr int kLongFields = 13;
  for (int n = 0; n < kDialOptionCount; ++n) {
    int i = 0;
    while (std::string_view(kDialOptions[i].opt) != kShown[n]) ++i;
    optionField[i] = new QLineEdit;
    optionField[i]->setObjectName(U(kDialOptions[i].opt));
    // A pair starts a row of its own after the long fields.
    const int at = n < kLongFields ? n : kLongFields + 1 + (n - kLongFields);
    const int row = at / 2;
    const int col = (at % 2) * 4;
    auto* label = new QLabel(U(kDialOptions[i].opt));
    label->setBuddy(optionField[i]);
    options->addWidget(label, row, col);
    options->addWidget(optionField[i], row, col + 1);
    if (*kLooks[i].button) {
      auto* b = new QPushButton(U(kLooks[i].button));
      b->setObjectName(U(kDialOptions[i].opt) + "Button");
      options->addWidget(b, row, col + 2);
      connect(b, &QPushButton::clicked, this, [this, i] { PickFile(optionField[i], kLooks[i].filter); });
    }
  }
  options->setColumnMinimumWidth(3, 12);
  options->setColumnStretch(1, 1);
  options->setColumnStretch(5, 1);
  auto* flags = new QHBoxLayout;
  for (size_t i = 0; i < kDialFlags.size(); ++i) {
    flagBox[i] = new QCheckBox(U(kDialFlags[i]));
    flags->addWidget(flagBox[i]);
  }
  flags->addStretch(1);
  options->addLayout(flags, (kLongFields + 1 + (kDialOptionCount - kLongFields)) / 2, 0, 1, 7);
  top->addWidget(common);
  confirmBox = new QCheckBox(U("実行前にｺﾏﾝﾄﾞﾗｲﾝを表示する"));
  runButton = new QPushButton(U("実行"));
  auto* run = new QHBoxLayout;
  run->addWidget(confirmBox);
  run->addStretch(1);
  run->addWidget(runButton);
  top->addLayout(run);
  connect(runButton, &QPushButton::clicked, this, &DialCmdPage::RunClicked);
  FillFromSettings();
}

void DialCmdPage::FillFromSettings() {
  kindButton[settings_.kind]->setChecked(true);
  const auto labels = LabelsOf(settings_.kind);
  const auto [first, second] = settings_.Destination(settings_.kind);
  firstLabel->setText(U(labels.first));
  secondLabel->setText(U(labels.second));
  firstField->setText(U(first));
  secondField->setText(U(second));
  firstField->setEnabled(true);
  secondField->setEnabled(*labels.second != '\0');
  for (int i = 0; i < kDialOptionCount; ++i) optionField[i]->setText(U(settings_.options[i]));
  for (size_t i = 0; i < flagBox.size(); ++i) flagBox[i]->setChecked(settings_.flags[i]);
  confirmBox->setChecked(settings_.confirm);
}

void DialCmdPage::SwitchKind(int kind) {
  settings_.StoreDestination(firstField->text().toStdString(), secondField->text().toStdString());
  settings_.kind = kind;
  FillFromSettings();
}

CommandLine DialCmdPage::Build() {
  for (int i = 0; i < kDialOptionCount; ++i) settings_.options[i] = optionField[i]->text().toStdString();
  for (size_t i = 0; i < flagBox.size(); ++i) settings_.flags[i] = flagBox[i]->isChecked();
  settings_.confirm = confirmBox->isChecked();
  settings_.StoreDestination(firstField->text().toStdString(), secondField->text().toStdString());
  return BuildDialCmd(settings_, paths_.install);
}

void DialCmdPage::RunClicked() {
  const CommandLine c = Build();
  runner_.RunStep(c, settings_.confirm, CommandRunner::kDial, this);
}

MsgBoxCmdPage::MsgBoxCmdPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent)
    : QWidget(parent), paths_(paths), runner_(runner) {
  setWindowTitle("msgboxcmd");
  auto* top = new QVBoxLayout(this);
  auto field = [&](const char* label, const char* name, QPushButton** button = nullptr, const char* caption = "",
                   const char* filter = nullptr) {
    top->addWidget(new QLabel(U(label)));
    auto* f = new QLineEdit;
    f->setObjectName(name);
    if (!button) {
      top->addWidget(f);
      return f;
    }
    auto* row = new QHBoxLayout;
    row->addWidget(f);
    *button = new QPushButton(U(caption));
    (*button)->setObjectName(QString(name) + "Button");
    row->addWidget(*button);
    top->addLayout(row);
    connect(*button, &QPushButton::clicked, this, [f, filter] { PickFile(f, filter); });
    return f;
  };
  toField = field("-t (To:宛先)", "-t");
  replyToField = field("-r(From:返信先)", "-r");
  subjectField = field("-s(Subject:件名)", "-s");
  fileField = field("-f(送信ﾌｧｲﾙ名)", "-f", &fileButton, "...", kFilterC);
  commandField = field("-c(Command:コマンド)", "-c");
  auto* group = new QGroupBox(U("-b(ﾒｯｾｰｼﾞﾎﾞｯｸｽ)"));
  auto* grid = new QGridLayout(group);
  const char* boxes[] = {"", "送信箱", "送信待機箱", "その他"};
  for (int b = 1; b <= 3; ++b) {
    boxButton[b] = new QRadioButton(U(boxes[b]));
    grid->addWidget(boxButton[b], b - 1, 0);
    connect(boxButton[b], &QRadioButton::clicked, this, [this, b] { SetBox(b); });
  }
  otherBoxField = new QLineEdit;
  otherBoxField->setObjectName("otherBox");
  grid->addWidget(otherBoxField, 2, 1);
  top->addWidget(group);
  textField = field("-h(文字列)", "-h");
  attachmentField = field("-a(添付ﾌｧｲﾙ名)", "-a", &attachmentButton, "_", kFilterE);
  removeBox = new QCheckBox(U("-d(削除)"));
  confirmBox = new QCheckBox(U("実行前にｺﾏﾝﾄﾞﾗｲﾝを表示する"));
  runButton = new QPushButton(U("実行"));
  top->addWidget(removeBox);
  top->addWidget(confirmBox);
  top->addWidget(runButton);
  // The page is shorter than the dialcmd one: keep its rows together.
  top->addStretch(1);
  connect(runButton, &QPushButton::clicked, this, &MsgBoxCmdPage::RunClicked);

  const MsgBoxCmdSettings& s = settings_;
  toField->setText(U(s.to));
  replyToField->setText(U(s.replyTo));
  subjectField->setText(U(s.subject));
  fileField->setText(U(s.file));
  textField->setText(U(s.text));
  otherBoxField->setText(U(s.otherBox));
  removeBox->setChecked(s.remove);
  confirmBox->setChecked(s.confirm);
  boxButton[s.box]->setChecked(true);
  SetBox(s.box);
}

void MsgBoxCmdPage::SetBox(int box) {
  settings_.box = box;
  otherBoxField->setEnabled(box == 3);
}

CommandLine MsgBoxCmdPage::Build() {
  MsgBoxCmdSettings& s = settings_;
  s.to = toField->text().toStdString();
  s.replyTo = replyToField->text().toStdString();
  s.subject = subjectField->text().toStdString();
  s.file = fileField->text().toStdString();
  s.command = commandField->text().toStdString();
  s.text = textField->text().toStdString();
  s.otherBox = otherBoxField->text().toStdString();
  s.attachment = attachmentField->text().toStdString();
  s.remove = removeBox->isChecked();
  s.confirm = confirmBox->isChecked();
  return BuildMsgBoxCmd(s, paths_.install);
}

void MsgBoxCmdPage::RunClicked() {
  const CommandLine c = Build();
  runner_.RunStep(c, settings_.confirm, CommandRunner::kMailBox, this);
}

NumberSetDialog::NumberSetDialog(std::array<bool, 16>& points, QWidget* parent) : QDialog(parent) {
  setObjectName("numberSetDialog");
  setWindowTitle(U("番号設定"));
  auto* grid = new QGridLayout(this);
  for (int n = 0; n < 16; ++n) {
    box[n] = new QCheckBox(QString::number(n + 1));
    box[n]->setChecked(points[n]);
    grid->addWidget(box[n], n / 4, n % 4);
  }
  okButton = new QPushButton("OK");
  cancelButton = new QPushButton(U("ｷｬﾝｾﾙ"));
  okButton->setObjectName("btnOK");
  cancelButton->setObjectName("btnCancel");
  grid->addWidget(okButton, 4, 2);
  grid->addWidget(cancelButton, 4, 3);
  connect(okButton, &QPushButton::clicked, this, [this, &points] {
    for (int n = 0; n < 16; ++n) points[n] = box[n]->isChecked();
    accept();
  });
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

RelayTestPage::RelayTestPage(const ProductPaths& paths, CommandRunner& runner, QWidget* parent)
    : QWidget(parent), paths_(paths), runner_(runner) {
  setWindowTitle(U("リレーテスト"));
  auto* top = new QVBoxLayout(this);
  auto* cond = new QGroupBox(U("実行条件"));
  auto* grid = new QGridLayout(cond);
  const char* modes[] = {"", "ﾛｰｶﾙ", "ｺﾝﾊﾞｰﾀ", "ｴｰｼﾞｪﾝﾄ"};
  serialField = new QLineEdit;
  hostField = new QLineEdit;
  portField = new QLineEdit;
  for (int m = 1; m <= 3; ++m) {
    modeButton[m] = new QRadioButton(U(modes[m]));
    grid->addWidget(modeButton[m], m - 1, 0);
    connect(modeButton[m], &QRadioButton::clicked, this, [this, m] { SetMode(m); });
  }
  grid->addWidget(new QLabel(U("ｼﾘｱﾙﾎﾟｰﾄ")), 0, 1);
  grid->addWidget(serialField, 0, 2);
  grid->addWidget(new QLabel(U("ﾎｽﾄ名/IPｱﾄﾞﾚｽ")), 1, 1);
  grid->addWidget(hostField, 1, 2);
  grid->addWidget(new QLabel(U("ﾎﾟｰﾄ番号")), 2, 1);
  grid->addWidget(portField, 2, 2);
  grid->addWidget(new TKorvEditUpDown(portField, "portUpDown", 0, 32767), 2, 3);
  channelBox = new QComboBox;
  channelBox->setEditable(true);
  channelBox->setInsertPolicy(QComboBox::NoInsert);
  QStringList items;
  for (int n = 1; n <= 8; ++n) items << U("%1   (-cの値は %2)").arg(n).arg(n - 1);
  items << U("保存ﾃﾞｰﾀ (-cの値はnone)") << U("セレクタ初期化") << U("指定しない") << QString();
  items.sort();
  channelBox->addItems(items);
  channelBox->setCurrentIndex(-1);
  channelBox->setEditText(QString());
  relayKindBox = new QComboBox;
  relayKindBox->addItems({U("指定なし       ( -x なし )"), U("保存ﾃﾞｰﾀ      ( -x は0 )"),
                          U("ﾃﾞｰﾀｼｯｸｽ製  ( -x は1 )"), U("ﾊﾟﾄﾗｲﾄ製      ( -x は2 )")});
  relayKindBox->setCurrentIndex(-1);
  grid->addWidget(new QLabel(U("ﾁｬﾝﾈﾙ番号")), 3, 0);
  grid->addWidget(channelBox, 3, 1, 1, 3);
  grid->addWidget(new QLabel(U("ﾘﾚｰ種別")), 4, 0);
  grid->addWidget(relayKindBox, 4, 1, 1, 3);
  top->addWidget(cond);

  noActionBox = new QCheckBox(U("-aを無効にする"));
  top->addWidget(noActionBox);
  auto* act = new QGroupBox("-a");
  auto* actRow = new QHBoxLayout(act);
  const char* actions[] = {"", "on", "off", "onoff", "blink", "keepalive"};
  for (int a = 1; a <= 5; ++a) {
    actionButton[a] = new QRadioButton(actions[a]);
    actRow->addWidget(actionButton[a]);
  }
  top->addWidget(act);
  noSelectionBox = new QCheckBox(U("-sを無効にする"));
  top->addWidget(noSelectionBox);
  auto* sel = new QGroupBox("-s");
  auto* selGrid = new QGridLayout(sel);
  chosenButton = new QRadioButton(U("番号選択"));
  allButton = new QRadioButton(U("全て選択"));
  numbersButton = new QPushButton(U("番号設定"));
  blinkField = new QLineEdit;
  oField = new QLineEdit;
  selGrid->addWidget(chosenButton, 0, 0);
  selGrid->addWidget(numbersButton, 0, 1);
  selGrid->addWidget(allButton, 1, 0);
  selGrid->addWidget(new QLabel("-b"), 0, 2);
  selGrid->addWidget(blinkField, 0, 3);
  selGrid->addWidget(new TKorvEditUpDown(blinkField, "blinkUpDown", 0, 32767), 0, 4);
  selGrid->addWidget(new QLabel("-o"), 1, 2);
  selGrid->addWidget(oField, 1, 3);
  selGrid->addWidget(new TKorvEditUpDown(oField, "oUpDown", 0, 32767), 1, 4);
  top->addWidget(sel);
  infoField = new QLineEdit;
  auto* w = new QFormLayout;
  w->addRow("-w", infoField);
  top->addLayout(w);
  confirmBox = new QCheckBox(U("実行前にｺﾏﾝﾄﾞﾗｲﾝを表示する"));
  confirmBox->setVisible(false);
  runButton = new QPushButton(U("実行"));
  top->addWidget(confirmBox);
  top->addWidget(runButton);

  connect(noActionBox, &QCheckBox::clicked, this, [this] { Follow(); });
  connect(noSelectionBox, &QCheckBox::clicked, this, [this] { Follow(); });
  connect(chosenButton, &QRadioButton::clicked, this, [this] { numbersButton->setEnabled(true); });
  connect(allButton, &QRadioButton::clicked, this, [this] { numbersButton->setEnabled(false); });
  connect(numbersButton, &QPushButton::clicked, this, [this] { NumberSetDialog(settings_.points, this).exec(); });
  connect(runButton, &QPushButton::clicked, this, &RelayTestPage::RunClicked);

  modeButton[settings_.mode]->setChecked(true);
  SetMode(settings_.mode);
  noActionBox->setChecked(settings_.action == -1);
  noSelectionBox->setChecked(settings_.selection == -1);
  Follow();
}

void RelayTestPage::SetMode(int mode) {
  settings_.mode = mode;
  serialField->setEnabled(mode != 2);
  hostField->setEnabled(mode != 1);
  portField->setEnabled(mode != 1);
}

void RelayTestPage::Follow() {
  for (int a = 1; a <= 5; ++a) actionButton[a]->setEnabled(!noActionBox->isChecked());
  const bool sel = !noSelectionBox->isChecked();
  chosenButton->setEnabled(sel);
  allButton->setEnabled(sel);
  numbersButton->setEnabled(sel && chosenButton->isChecked());
}

void RelayTestPage::Read() {
  RelayTestSettings& s = settings_;
  s.host = hostField->text().toStdString();
  s.port = NumberRule(portField->text().toStdString());
  s.serial = serialField->text().toStdString();
  s.action = -1;
  if (!noActionBox->isChecked())
    for (int a = 1; a <= 5 && s.action == -1; ++a)
      if (actionButton[a]->isChecked()) s.action = a;
  s.selection = noSelectionBox->isChecked() ? -1 : chosenButton->isChecked() ? 1 : allButton->isChecked() ? 2 : -1;
  s.blink = NumberRule(blinkField->text().toStdString());
  s.o = NumberRule(oField->text().toStdString());
  s.info = infoField->text().toStdString();
  const int sel = channelBox->currentIndex();
  const std::string selected = sel >= 0 ? channelBox->itemText(sel).toStdString() : std::string();
  s.channel = ChannelOf(channelBox->currentText().toStdString(), sel >= 0 ? selected.c_str() : nullptr);
  static const char* kKinds[] = {"", "0", "1", "2"};
  const int kind = relayKindBox->currentIndex();
  s.relayKind = kind >= 0 && kind < 4 ? kKinds[kind] : "";
  s.confirm = confirmBox->isChecked();
}

void RelayTestPage::RunClicked() {
  Read();
  if (settings_.mode == 3) {
    SendToCatcher();
    return;
  }
  runner_.RunStep(BuildRelayCmd(settings_, paths_), settings_.confirm, CommandRunner::kRelay, this);
}

void RelayTestPage::SendToCatcher() {
  const auto fail = [](const QString& text) { Box(text, U("ｴﾗｰ")); };
  if (const std::string bad = CheckForCatcher(settings_); !bad.empty()) {
    fail(U("catcher:") + U(bad) + U("の値が正しくありません"));
    return;
  }
  const MachineInfo machine = ReadMachineInfo();
  ProductPaths p;
  if (!ReadProductPaths(p, false, nullptr)) {
    fail(U("catcher:ホームパスの取得に失敗"));
    return;
  }
  // The installation's temp folder, which korvinit makes and the catcher's
  // sender takes files from.
  std::string name = ProgramPath(clibutil::ProductTempPath(), "CATXXXXXX.tmp");
  // mkstemps makes the file 0600 and never opens an existing one.
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) {
    fail(U("catcher:一時ファイルの作成に失敗 code[%1]").arg(errno));
    return;
  }
  lastFile_ = name;
  // The catcher takes a message only behind the agent password line; the
  // stored form of the password is CP932, as the messages carry it.
  std::string password;
  const std::string dat = KorvServiceNetworkDatPath();
  if (!dat.empty() && KorvAgentPassword(dat, password) && !password.empty())
    password += "\r\n";
  else
    password.clear();
  // A message file: CP932 while it holds the whole text as itself.
  const std::string bytes = korv::codec::MessageFileText(password + CatcherText(BuildCatcherCmd(settings_), machine));
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const int werr = errno;
  ::close(fd);
  // A file that holds the password never stays behind.
  const auto drop = [&] {
    if (!password.empty()) ::unlink(name.c_str());
  };
  if (!written) {
    drop();
    fail(U("catcher:一時ファイルの書き込みに失敗 code[%1]").arg(werr));
    return;
  }
  const std::string port = settings_.port == -1 ? "NULL" : std::to_string(settings_.port);
  const int rc = KormSendn_To_MessCatch(settings_.host.c_str(), name.c_str(), 0, 1, port.c_str());
  if (rc == 0) {
    Box(U("catcherは成功しました"), U("成功"));
  } else {
    drop();
    fail(U("catcher:KormSendn_To_MsgHarbor失敗 code[%1]").arg(rc));
  }
}

LineTesterWindow::LineTesterWindow(ProductPaths paths, QWidget* parent)
    : QTabWidget(parent), paths_(std::move(paths)) {
  setWindowTitle(U(WindowTitle()));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  dialPage = new DialCmdPage(paths_, runner_);
  addTab(dialPage, "dialcmd");
  mailPage = new MsgBoxCmdPage(paths_, runner_);
  addTab(mailPage, "msgboxcmd");
  relayPage = new RelayTestPage(paths_, runner_);
  addTab(relayPage, U("リレーテスト"));
  // A tab widget sets no minimum of its own: the window never opens smaller
  // than its pages' layouts.
  setMinimumSize(minimumSizeHint());
  connect(&runner_, &CommandRunner::busyChanged, this, [this](bool busy) {
    for (auto* b : findChildren<QPushButton*>(QString())) {
      if (b->text() == U("実行")) b->setEnabled(!busy);
    }
  });
}

}  // namespace korv::linetester
