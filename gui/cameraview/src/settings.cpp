/*
 * Reads the viewer's settings from the registry and turns them into plain values. CameraRoot
 * chooses between two roots, and both ReadHostList and ReadCameras start from it; they read afresh
 * on each call, so a change shows at the next reload. A key that cannot be opened gives an empty
 * result or defaults, not an error. The remaining functions ask about the motion detector, name
 * the camera list program and choose the grid.
 */
#include "korv/cameraview/settings.h"

#include <QString>
#include <filesystem>

#include "camsvcstate.h"
#include "korv/registry.h"

namespace korv::cameraview {

namespace {
constexpr const char* kProductCameras =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\ViewMonitor\\Camera";
constexpr const char* kMotionRoot = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Kinewatch";

uint32_t Dword(const korv::reg::Key& k, const char* name, uint32_t def) {
  uint32_t v = 0;
  return k.GetDword(name, v) == korv::reg::Status::Ok ? v : def;
}

// Leading decimal digits; none give 0.
uint32_t LeadingNumber(const std::string& s) {
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + uint64_t(c - '0');
    // Held at the limit after every digit, so v stays far below 64 bits however long the text is.
    // "12ab" gives 12.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}
}  // namespace

std::string CameraRoot() {
  if (korv::reg::Key::Exists(kProductCameras)) return kProductCameras;
  const std::string motion = std::string(kMotionRoot) + "\\ViewMonitor\\Camera";
  if (korv::reg::Key::Exists(motion)) return motion;
  return {};
}

std::vector<std::string> ReadHostList() {
  const std::string root = CameraRoot();
  std::unique_ptr<korv::reg::Key> k;
  if (root.empty() || korv::reg::Key::Open(root, k) != korv::reg::Status::Ok) return {};
  return k->SubKeys();
}

HostCameras ReadCameras(const std::string& host) {
  HostCameras out;
  out.host = host;
  const std::string root = CameraRoot();
  std::unique_ptr<korv::reg::Key> rk;
  if (root.empty() || korv::reg::Key::Open(root, rk) != korv::reg::Status::Ok) return out;
  // Beep belongs to the root, not to a host, so it is set even when host is empty.
  out.beep = Dword(*rk, "Beep", 0);
  if (host.empty()) return out;
  std::unique_ptr<korv::reg::Key> hk;
  if (korv::reg::Key::Open(root + "\\" + host, hk) != korv::reg::Status::Ok) return out;
  std::string port;
  if (hk->GetString("Port", port) == korv::reg::Status::Ok) out.port = static_cast<uint16_t>(LeadingNumber(port));
  for (const std::string& name : hk->SubKeys()) {
    // Which ten are kept follows the order of SubKeys, not DispIndex.
    if (out.cameras.size() == kMaxCameras) {
      out.leftOut.push_back(name);
      continue;
    }
    Camera c;
    c.number = LeadingNumber(name);
    std::unique_ptr<korv::reg::Key> ck;
    if (korv::reg::Key::Open(root + "\\" + host + "\\" + name, ck) == korv::reg::Status::Ok) {
      std::string title;
      // A title of 256 bytes or more does not fit the tile and counts as absent.
      if (ck->GetString("title", title) == korv::reg::Status::Ok && title.size() < 256) c.title = title;
      c.dispIndex = Dword(*ck, "DispIndex", 0);
      c.interval = Dword(*ck, "GetImageInterval", 100);
    }
    // A camera whose key could not be opened is kept as well, with the host as its title and
    // default values.
    if (c.title.empty()) c.title = host;
    out.cameras.push_back(c);
  }
  return out;
}

std::string MatchHost(const std::vector<std::string>& hosts, const std::string& name) {
  const QString want = QString::fromStdString(name);
  for (const std::string& h : hosts)
    if (QString::fromStdString(h).compare(want, Qt::CaseInsensitive) == 0) return h;
  return {};
}

bool MotionDetectorAllowsViewer() {
  std::unique_ptr<korv::reg::Key> k;
  std::string path;
  // Without a registered installation path the service is not asked at all.
  if (korv::reg::Key::Open(std::string(kMotionRoot) + "\\PathName", k) != korv::reg::Status::Ok ||
      k->GetString("InstallPath", path) != korv::reg::Status::Ok || path.empty())
    return true;
  KorvServiceStatus st{};
  uint32_t error = 0;
  return QMDGetMDSrvcStatus(&st, &error) != 0 && st.dwCurrentState != 4;
}

std::vector<std::string> CameraListArgv() {
  // Only the installation's own program is started, never one found on
  // the search path.
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) return {};
  return {(std::filesystem::path(install) / "program" / "camlistwin").string()};
}

// Up to three cameras share one row, four make a square, and more go in rows of three, rounded up:
// 5 gives 7 / 3 = 2 rows, 10 gives 12 / 3 = 4. No camera still gives one cell, so the view keeps a
// size.
Grid GridFor(int n) {
  if (n <= 3) return {n < 1 ? 1 : n, 1};
  if (n == 4) return {2, 2};
  return {3, (n + 2) / 3};
}

}  // namespace korv::cameraview
