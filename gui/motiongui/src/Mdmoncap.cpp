// The live picture of the camera windows, the still picture of a capture
// test, and the camera line that each camera window opens for camera 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "korv/motiongui/motiongui.h"
#include "korvimage/codec.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}

TKorvCapturePreview::TKorvCapturePreview(QWidget* parent) : QLabel(parent) {
  setFixedSize(320, 240);
  setAlignment(Qt::AlignCenter);
  setStyleSheet("background: black;");
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { GrabFrame(); });
}

TKorvCapturePreview::~TKorvCapturePreview() = default;

bool TKorvCapturePreview::Connect(const CaptureDriverInfo& driver, std::string& error) {
  Disconnect();
  source_ = OpenCaptureSource(driver, error);
  return source_ != nullptr;
}

void TKorvCapturePreview::Disconnect() {
  timer_->stop();
  rate_ = 0;
  source_.reset();
}

void TKorvCapturePreview::SetPreviewRate(int ms) {
  rate_ = ms;
  if (ms > 0 && source_) timer_->start(ms);
  else timer_->stop();
}

bool TKorvCapturePreview::GrabFrame() {
  if (!source_) return false;
  korv::image::Picture pic;
  std::string error;
  if (!source_->Grab(pic, error) || pic.Empty()) return false;
  lastFrame_ = korv::image::EncodeBmp(pic);
  QImage img(pic.rgb.data(), pic.width, pic.height, pic.width * 3, QImage::Format_RGB888);
  setPixmap(QPixmap::fromImage(img.scaled(320, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  ++frames_;
  return true;
}

bool TKorvCapturePreview::SaveFrameDib(const std::string& path, std::string& error) {
  if (!GrabFrame() && lastFrame_.empty()) {
    error = "no frame";
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  const bool ok = ::write(fd, lastFrame_.data(), lastFrame_.size()) == static_cast<ssize_t>(lastFrame_.size());
  ::close(fd);
  if (!ok) error = "write failed";
  return ok;
}

TfmDispVidCap::TfmDispVidCap(QWidget* owner, std::string fileName) : QDialog(owner), FileName(std::move(fileName)) {
  setObjectName("fmDispVidCap");
  setWindowTitle(U("ｷｬﾌﾟﾁｬｰ画面"));
  auto* l = new QVBoxLayout(this);
  imgVidCap = new QLabel(this);
  imgVidCap->setFixedSize(320, 240);
  l->addWidget(imgVidCap);
  btnClose = new QPushButton(U("閉じる"), this);
  l->addWidget(btnClose, 0, Qt::AlignHCenter);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfmDispVidCap::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  QPixmap pm(QString::fromStdString(FileName));
  imgVidCap->setPixmap(pm.scaled(320, 240, Qt::KeepAspectRatio));
  setWindowTitle(U("ｷｬﾌﾟﾁｬｰ画面 - ") + QString::fromStdString(FileName));
}

// ---------------------------------------------------------------------------

TKorvCameraLink::TKorvCameraLink(CKorvCOM* port, int camera, bool& ok, std::string& error) {
  ok = false;
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "01(" + std::to_string(errno) + ")";
    return;
  }
  dataEvent = korv::NamedEvent::Create("", true, false);
  if (!dataEvent) {
    error = "02(" + std::to_string(errno) + ")";
    return;
  }
  endEvent = korv::NamedEvent::Create("", false, false);
  EVIRoute route;
  route.pipeWrite = pipeFds[1];
  route.dataEvent = dataEvent.get();
  route.cameraNo = camera;
  route.counter = &counter;
  reader = std::make_unique<TKorvEVIReadCmd>(port, false, true, endEvent.get(), std::vector<EVIRoute>{route});
  cam = std::make_unique<TKorvEVICtrl>(port, &counter, true, nullptr, dataEvent.get(), pipeFds[0], camera);
  ok = true;
}

TKorvCameraLink::~TKorvCameraLink() { Release(); }

void TKorvCameraLink::Release() {
  cam.reset();
  if (reader) reader->Stop();
  reader.reset();
  for (int& fd : pipeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  dataEvent.reset();
  endEvent.reset();
}
