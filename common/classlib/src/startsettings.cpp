#include "korvstartsettings.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "korv/registry.h"
#include "korv/services.h"

namespace {

std::unique_ptr<korv::reg::Key> Open(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\" + sub, k) != korv::reg::Status::Ok) return nullptr;
  return k;
}

std::string FirstMissingFile(std::initializer_list<const char*> kinds) {
  for (const char* kind : kinds) {
    const std::string key = std::string("Setting\\CustomFile\\") + kind;
    auto k = Open(key);
    std::string name;
    if (!k || k->GetString("CustomFileName", name) != korv::reg::Status::Ok) return key;
  }
  return {};
}

// The contact input monitor opens its key and the log folder's, and in the
// listening modes ends when its port names nothing.
std::string ContactInputMissing() {
  auto relay = Open("Setting\\RLMon");
  if (!relay) return "Setting\\RLMon";
  std::string folder;
  auto log = Open("Setting\\Log");
  if (!log || log->GetString("LogFolder", folder) != korv::reg::Status::Ok) return "Setting\\Log\\LogFolder";
  uint32_t mode = 2;
  if (relay->GetDword("ConnectMode", mode) != korv::reg::Status::Ok) mode = 2;
  if (mode == 1) return {};
  std::string port = "kor_rmon";
  if (relay->HasValue("Port") && relay->GetString("Port", port) != korv::reg::Status::Ok) port.clear();
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
  const bool usable = digits ? port.size() <= 5 && std::atol(port.c_str()) > 0 && std::atol(port.c_str()) <= 65535
                             : korv::ServicePort(port, "tcp").has_value();
  if (usable) return {};
  return "Setting\\RLMon\\Port";
}

}  // namespace

std::string KorvMissingStartSetting(KorvStartKind kind) {
  switch (kind) {
    case KorvStartKind::Process:
      return FirstMissingFile({"PrmonMAIL", "PrmonTEL", "PrmonAGENT", "PrmonFAX1", "PrmonFAX2"});
    case KorvStartKind::Driver:
      return FirstMissingFile({"DrvmonMAIL", "DrvmonTEL", "DrvmonAGENT", "DrvmonFAX1", "DrvmonFAX2", "DrvmonMsnger"});
    case KorvStartKind::Service:
      return FirstMissingFile({"SrvcMonBoard", "SrvcMonFAX", "SrvcMonMsg", "SrvcMonMsnger", "SrvcMonSpeech", "SrvcMonTel"});
    case KorvStartKind::ContactInput:
      return ContactInputMissing();
  }
  return {};
}

std::string KorvMissingStartSettingText(const std::string& name) { return name + " がありません"; }
