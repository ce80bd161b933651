#include "desklog.h"

#include <memory>

#include "korv/registry.h"
#include "logcore.h"

namespace korv::desklog {

std::string LogFolder() {
  std::unique_ptr<reg::Key> key;
  std::string v;
  if (reg::Key::Open(std::string("HKEY_LOCAL_MACHINE\\") + DESKLOG_AGENT_KEY + "\\PathName", key) == reg::Status::Ok &&
      key)
    key->GetString("LogPath", v);
  return v;
}

}  // namespace korv::desklog

extern "C" DtpLogHandle DTP_LogOpen(const char* kind, const char* file) {
  if (kind == nullptr || *kind == '\0') return nullptr;
  const std::string folder = korv::desklog::LogFolder();
  return LogOpenIn(LOGCORE_HKEY_LOCAL_MACHINE, DESKLOG_AGENT_KEY, kind, folder.c_str(), file);
}

extern "C" int DTP_LogPut(DtpLogHandle log, const char* line) {
  if (log == nullptr || line == nullptr) return 0;
  return LogPut(log, line) == LOGCORE_OK ? 1 : 0;
}

extern "C" int DTP_LogClose(DtpLogHandle log) { return log != nullptr && LogClose(log) == LOGCORE_OK ? 1 : 0; }
