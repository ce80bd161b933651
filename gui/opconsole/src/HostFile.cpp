#include "korvrecords/monstatus.h"
#include "korv/opconsole/HostFile.h"

#include <cstdlib>
#include <filesystem>

#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korvdat.h"

namespace korv::opconsole {
namespace {

constexpr const char* kNoHost = "No Host";

std::unique_ptr<reg::Key> OpenProductKey(const std::string& sub) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\" + sub, k) != reg::Status::Ok) return nullptr;
  return k;
}

// A key's value however long: the buffer doubles until it fits.
std::string ReadWhole(const std::string& file, const std::string& section, const std::string& key) {
  for (uint32_t size = 1024;; size *= 2) {
    auto r = profile::GetString(file, section, key, kNoHost, size);
    if (r.length < size - 1 || size >= (1u << 24)) return r.text;
  }
}

std::vector<std::string> SectionList(const std::string& file) {
  for (uint32_t size = 1024;; size *= 2) {
    auto r = profile::GetNames(file, std::nullopt, size);
    if (!r.cut || size >= (1u << 24)) return r.names;
  }
}

bool ParseInt(const std::string& text, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

std::vector<HostNode> LoadHostFile(const std::string& path) {
  std::vector<HostNode> nodes;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nodes;
  for (const std::string& section : SectionList(path)) {
    for (int n = 0;; ++n) {
      const std::string value = ReadWhole(path, section, "Host" + std::to_string(n));
      if (value == kNoHost) break;
      const auto items = KorvSplitCommaText(value);
      HostNode h;
      if (items.size() > 0) h.name = items[0];
      if (items.size() > 1) h.address = items[1];
      if (items.size() > 2) h.segment = items[2];
      nodes.push_back(std::move(h));
    }
  }
  // Newest read first, as the lists show them until sorted.
  return {nodes.rbegin(), nodes.rend()};
}

std::string ZoneText(int zone) {
  switch (zone) {
    case 0: return "危険域";
    case 1: return "重要警戒域";
    case 2: return "警戒域";
    case 3: return "注意域";
    case 4: return "正常域";
    case KORV_NETWATCH_UNRESOLVED: return KORV_UNRESOLVED_TEXT;
    default: return "";
  }
}

void ReadHostDetection(const std::string& statusFile, std::vector<HostNode>& nodes) {
  TKorvMemIniFile ini(statusFile);
  for (HostNode& h : nodes) {
    const auto items = KorvSplitCommaText(ini.ReadString("netwatch", h.address, ""));
    if (items.size() < 2) continue;
    int zone = 0;
    if (!ParseInt(items[1], zone)) return;
    h.state = ZoneText(zone);
    const bool timed = (zone >= 0 && zone <= 4) || zone == KORV_NETWATCH_UNRESOLVED;
    if (timed && items.size() >= 4) h.time = items[2] + " " + items[3];
  }
}

std::optional<std::string> HostFilePath(const std::string& install, bool serviceCopy) {
  if (install.empty()) return std::nullopt;
  auto k = OpenProductKey("Setting\\NetMon");
  uint32_t type = 0;
  if (!k || k->GetDword("NetMonType", type) != reg::Status::Ok) return std::nullopt;
  const char* name = type == 0 ? "netmon_o.dat" : type == 1 ? "netmon_p.dat" : nullptr;
  if (!name) return std::nullopt;
  return path::Join(path::Join(install, serviceCopy ? "service/lib/NetMon" : "lib/NetMon"), name);
}

bool NetMonitorStopped(const std::string& install, bool serviceRunning) {
  if (serviceRunning)
    return profile::ReadInt(path::Join(install, "service/Korvsreg.ini"), "ROOT\\Setting\\NetMon", "NetMonAction", 1) != 0;
  auto k = OpenProductKey("Setting\\NetMon");
  uint32_t v = 1;
  if (!k || k->GetDword("NetMonAction", v) != reg::Status::Ok) return true;
  return v != 0;
}

std::string NetWatchPath() {
  auto k = OpenProductKey("Setting\\Log");
  std::string folder;
  if (!k || k->GetString("LogFolder", folder) != reg::Status::Ok || folder.empty()) return "";
  return path::Join(folder, "netwatch.dat");
}

}  // namespace korv::opconsole
