// The camera viewer's main window: one tile per camera of the chosen host,
// each fed by a watch client whose thread hands pictures over by queued
// calls.
#pragma once
#include <QImage>
#include <QMainWindow>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/camgx/watch.h"
#include "korv/cameraview/settings.h"

namespace korv::cameraview {

class CameraImageWnd : public QWidget {
  Q_OBJECT
 public:
  explicit CameraImageWnd(QWidget* parent);
  void SetPicture(const QImage& image, uint32_t alert);
  bool HasPicture() const { return !image_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  uint32_t alert_ = 0;
};

class CameraView : public QWidget {
  Q_OBJECT
 public:
  explicit CameraView(QWidget* parent);
  int tileCount = 0;
  std::array<QRect, kMaxCameras> tiles{};
  std::array<QString, kMaxCameras> titles{};
  std::function<void()> onDoubleClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
};

class MainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainFrame(std::string hostArg);
  ~MainFrame() override;
  bool canRun = false;
  bool reloading = false;
  uint32_t beep = 0;
  CameraView* view;
  std::array<CameraImageWnd*, kMaxCameras> images{};
  bool LoadCameras();
  void DeleteClients();
  bool StartCameraList();
  std::string SelectHost();
  // Messages are shown through this (tests record them).
  std::function<void(const QString&)> showMessage;
  int beeps = 0;

 public slots:
  void OnPicture(int slot, const QImage& image, uint32_t alert);
  void OnAlert(int slot, uint32_t value);
  void OnConnectFailed(int slot, const QString& text);
  void Reload();

 private:
  std::string hostArg_;
  std::array<std::unique_ptr<korv::camgx::WatchClient>, kMaxCameras> clients_{};
  int cameraCount_ = 0;
};

}  // namespace korv::cameraview
