// The cameras of one host as the camera list program stores them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korv::cameraview {

constexpr int kMaxCameras = 10;
inline constexpr const char* kCaption = "監視ｶﾒﾗﾓﾆﾀ";
inline constexpr const char* kMotionRefusal =
    "Korvane Motion Dectorが起動しているため監視カメラモニタは、使用できません";

struct Camera {
  uint32_t number = 0;
  std::string title;
  uint32_t dispIndex = 0;
  uint32_t interval = 100;
};

struct HostCameras {
  std::string host;
  uint16_t port = 0;
  uint32_t beep = 0;
  std::vector<Camera> cameras;  // at most kMaxCameras
  std::vector<std::string> leftOut;  // camera keys past the tenth
};

// The camera root: the product's, else the motion detector's; empty when
// neither exists.
std::string CameraRoot();
// Host names in listing order.
std::vector<std::string> ReadHostList();
// Cameras of the host (an empty host: none).
HostCameras ReadCameras(const std::string& host);
// The host registered under name, compared without regard to case; empty
// when none matches.
std::string MatchHost(const std::vector<std::string>& hosts, const std::string& name);
// False when the motion detector service runs or its state cannot be read.
bool MotionDetectorAllowsViewer();
// The camera list program's argument vector: the program folder's; empty
// when the installation folder is not set.
std::vector<std::string> CameraListArgv();

struct Grid {
  int columns = 1;
  int rows = 1;
};
Grid GridFor(int cameras);

}  // namespace korv::cameraview
