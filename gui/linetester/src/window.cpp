#include "korv/linetester/window.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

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

void CommandRunner::Run(const CommandLine& c, bool showResult, Kind kind) {
  if (Busy() || c.argv.empty()) return;
  process_ = std::make_unique<QProcess>();
  QStringList args;
  for (size_t i = 1; i < c.argv.size(); ++i) args << U(c.argv[i]);
  process_->setProgram(U(c.argv[0]));
  process_->setArguments(args);
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  const std::string text = c.text;
  QObject::connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    const int code = process_->error();
    process_.release()->deleteLater();
    emit busyChanged(false);
    Box(U("CreateProcessでｴﾗｰになりました。\nCode = %1").arg(code));
    emit ended(-1);
  });
  QObject::connect(process_.get(), &QProcess::finished, this,
                   [this, text, showResult, kind](int exitCode, QProcess::ExitStatus st) {
                     // A child killed by a signal reports as the shell would.
                     const int code = st == QProcess::NormalExit ? exitCode : 128 + exitCode;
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
  auto* form = new QFormLayout(common);
  for (int i = 0; i < kDialOptionCount; ++i) {
    optionField[i] = new QLineEdit;
    optionField[i]->setObjectName(U(kDialOptions[i].opt));
    QWidget* row = optionField[i];
    if (*kLooks[i].button) {
      row = new QWidget;
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      h->addWidget(optionField[i]);
      auto* b = new QPushButton(U(kLooks[i].button));
      b->setObjectName(U(kDialOptions[i].opt) + "Button");
      h->addWidget(b);
      connect(b, &QPushButton::clicked, this, [this, i] { PickFile(optionField[i], kLooks[i].filter); });
    }
    form->addRow(U(kDialOptions[i].opt), row);
  }
  auto* flags = new QHBoxLayout;
  for (size_t i = 0; i < kDialFlags.size(); ++i) {
    flagBox[i] = new QCheckBox(U(kDialFlags[i]));
    flags->addWidget(flagBox[i]);
  }
  form->addRow(flags);
  top->addWidget(common);
  confirmBox = new QCheckBox(U("実行前にｺﾏﾝﾄﾞﾗｲﾝを表示する"));
  runButton = new QPushButton(U("実行"));
  top->addWidget(confirmBox);
  top->addWidget(runButton);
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

LineTesterWindow::LineTesterWindow(ProductPaths paths, QWidget* parent)
    : QTabWidget(parent), paths_(std::move(paths)) {
  setWindowTitle(U(WindowTitle()));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  dialPage = new DialCmdPage(paths_, runner_);
  addTab(dialPage, "dialcmd");
  connect(&runner_, &CommandRunner::busyChanged, this, [this](bool busy) {
    for (auto* b : findChildren<QPushButton*>(QString())) {
      if (b->text() == U("実行")) b->setEnabled(!busy);
    }
  });
}

}  // namespace korv::linetester
