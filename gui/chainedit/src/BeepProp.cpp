#include "korv/chainedit/BeepProp.h"

#include <QAudioFormat>
#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "korv/chainedit/ceutil.h"
#include "korv/chainedit/updown.h"
#include "korv/forms/dialogs.h"
#include "korvdat.h"

using namespace korv::chainedit;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

constexpr int kSampleRate = 22050;

std::vector<int> PatternNumbers(const std::string& pattern) {
  std::vector<int> out;
  size_t pos = 0;
  while (pos <= pattern.size() && !pattern.empty()) {
    size_t comma = pattern.find(',', pos);
    if (comma == std::string::npos) comma = pattern.size();
    int v = 0;
    if (!KorvTryStrToInt(pattern.substr(pos, comma - pos), v)) break;
    out.push_back(v);
    pos = comma + 1;
  }
  return out;
}

// Waits with the window painting.
void WaitMs(int ms) {
  if (ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

QByteArray RenderBeepPattern(const std::string& pattern, int sampleRate) {
  const std::vector<int> n = PatternNumbers(pattern);
  QByteArray pcm;
  for (size_t i = 0; i + 1 < n.size(); i += 2) {
    const int frequency = n[i];
    const int ms = std::max(0, n[i + 1]);
    const long samples = static_cast<long>(sampleRate) * ms / 1000;
    for (long s = 0; s < samples; ++s) {
      int16_t v = 0;
      if (frequency >= 37)
        v = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * s / sampleRate));
      pcm.append(static_cast<char>(v & 0xFF));
      pcm.append(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  return pcm;
}

void PlayBeepPattern(const std::string& pattern) {
  QByteArray pcm = RenderBeepPattern(pattern, kSampleRate);
  const int ms = static_cast<int>(static_cast<long long>(pcm.size() / 2) * 1000 / kSampleRate);
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull() || pcm.isEmpty()) {
    WaitMs(ms);
    return;
  }
  QAudioFormat format;
  format.setSampleRate(kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  QAudioSink sink(device, format);
  QBuffer buffer(&pcm);
  buffer.open(QIODevice::ReadOnly);
  QElapsedTimer clock;
  clock.start();
  sink.start(&buffer);
  // Played out, or the device stopped; never longer than the pattern and a margin.
  while (clock.elapsed() < ms + 2000 && sink.state() == QAudio::ActiveState) WaitMs(20);
  if (clock.elapsed() < ms) WaitMs(static_cast<int>(ms - clock.elapsed()));
  sink.stop();
}

TfmBeepProp::TfmBeepProp(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("fmBeepProp");
  setModal(true);
  setWindowTitle(U("ﾋﾞｰﾌﾟ音の設定"));
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(U("周波数"), this), 0, 1);
  grid->addWidget(new QLabel(U("継続時間"), this), 0, 3);
  for (int r = 0; r < 10; ++r) {
    const QString n = QString::number(r + 1);
    grid->addWidget(new QLabel(U("鳴動ﾊﾟﾀｰﾝ%1:").arg(r + 1), this), r + 1, 0);
    trkFrequency[r] = new QSlider(Qt::Horizontal, this);
    trkFrequency[r]->setObjectName("trkFrequency" + n);
    trkFrequency[r]->setRange(0, 9999);
    trkFrequency[r]->setTickInterval(1000);
    trkFrequency[r]->setTickPosition(QSlider::TicksBelow);
    edtFrequency[r] = new QLineEdit(this);
    edtFrequency[r]->setObjectName("edtFrequency" + n);
    edtFrequency[r]->setReadOnly(true);
    edtFrequency[r]->setEnabled(false);
    edtFrequency[r]->setMaximumWidth(60);
    edtContinue[r] = new QLineEdit(this);
    edtContinue[r]->setObjectName("edtContinue" + n);
    edtContinue[r]->setMaximumWidth(60);
    udContinue[r] = new TKorvUpDown(edtContinue[r], 0, 9999, this);
    udContinue[r]->setObjectName("udContinue" + n);
    udContinue[r]->SetPosition(0);
    grid->addWidget(trkFrequency[r], r + 1, 1);
    grid->addWidget(edtFrequency[r], r + 1, 2);
    grid->addWidget(edtContinue[r], r + 1, 3);
    grid->addWidget(udContinue[r], r + 1, 4);
    connect(trkFrequency[r], &QSlider::valueChanged, this, [this, r] { OnFrequencyChange(r); });
    OnFrequencyChange(r);
  }
  top->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  btnTest = new QPushButton(U("テスト(&T)"), this);
  btnTest->setObjectName("btnTest");
  buttons->addWidget(btnTest);
  buttons->addStretch(1);
  btnOK = new QPushButton("OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton(U("キャンセル"), this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
}

void TfmBeepProp::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfmBeepProp::FormShow() {
  CenterOnOwner(this);
  const std::vector<int> n = PatternNumbers(Pattern);
  for (int r = 0; r < 10 && static_cast<size_t>(2 * r) < n.size(); ++r) {
    trkFrequency[r]->setValue(n[2 * r]);
    if (static_cast<size_t>(2 * r + 1) < n.size()) udContinue[r]->SetPosition(n[2 * r + 1]);
    OnFrequencyChange(r);
  }
}

void TfmBeepProp::OnFrequencyChange(int row) { edtFrequency[row]->setText(QString::number(trkFrequency[row]->value())); }

std::string TfmBeepProp::PatternText() const {
  std::string out;
  for (int r = 0; r < 10; ++r) {
    if (r) out += ",";
    out += std::to_string(trkFrequency[r]->value()) + "," + std::to_string(udContinue[r]->Position());
  }
  return out;
}

void TfmBeepProp::btnOKClick() {
  for (QLineEdit* edit : edtContinue)
    if (!CheckIntegerRange(edit, 0, 9999, "継続時間は %d - %dミリ秒で指定してください")) return;
  Pattern = PatternText();
  accept();
}

void TfmBeepProp::btnTestClick() {
  {
    TKorvWaitCursor wait;
    PlayBeepPattern(PatternText());
  }
  ShowInformation(U("鳴動テストに成功しました"));
}
