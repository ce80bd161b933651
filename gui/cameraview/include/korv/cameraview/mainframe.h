// The camera viewer's main window: one tile per camera of the chosen host,
// each fed by a watch client whose thread hands pictures over by queued
// calls.
#pragma once
#include <QImage>
#include <QMainWindow>
#include <QWidget>
#include <array>
#include <atomic>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korv/camgx/watch.h"
#include "korv/cameraview/settings.h"
#include "korv/forms/hidewnd.h"

namespace korv::cameraview {

// The messages other programs send the viewer's windows.
inline constexpr uint32_t kMsgReload = 1024 + 101;         // to the view
inline constexpr uint32_t kMsgHostCheck = 1024 + 102;      // to the view
inline constexpr uint32_t kMsgStartCameraList = 1024 + 105;  // to the main window
inline constexpr uint32_t kWmCommand = 0x0111;             // wParam: the command id
inline constexpr uint16_t kCmdConnect = 32771;
inline constexpr uint16_t kCmdDisconnect = 32772;
inline constexpr uint16_t kCmdCameraList = 32774;
inline constexpr const char* kFrameClass = "CMainFrame";
inline constexpr const char* kViewClass = "CCameraView";
inline constexpr const char* kViewName = "QMD_camlistwinWindow_Mutex";

// A window another process finds by class and caption and sends messages
// to: the platform's activation socket, read on the GUI thread. The handler
// answers at once; what takes long or opens a box runs after the answer.
class MessageWindow : public TKorvHideWnd {
  Q_OBJECT
 public:
  using Handler = std::function<bool(uint32_t msg, uintptr_t wParam, intptr_t lParam)>;
  MessageWindow(QObject* owner, const char* className, const QString& caption, Handler handler);
  long WndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool& defaultProcessing) override;

 private:
  Handler handler_;
};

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
  // With no host registered: says so and ends the viewer.
  void HostCheck();

 private:
  // One alert tone (400 Hz, 100 ms) off the GUI thread; alerts that come
  // while it sounds add nothing.
  void PlayBeep();
  std::thread beepThread_;
  std::atomic<bool> sounding_{false};
  bool ViewMessage(uint32_t msg, uintptr_t wParam);
  bool FrameMessage(uint32_t msg, uintptr_t wParam);
  MessageWindow* frameWindow_ = nullptr;
  MessageWindow* viewWindow_ = nullptr;
  std::string hostArg_;
  std::array<std::unique_ptr<korv::camgx::WatchClient>, kMaxCameras> clients_{};
  int cameraCount_ = 0;
};

}  // namespace korv::cameraview
