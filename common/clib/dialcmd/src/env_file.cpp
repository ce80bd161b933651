#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korv/filemode.h"
#include "korv/path.h"
#include "request_command.h"

extern char** environ;

namespace dialcmd {

// A new empty file "<dir>/<prefix>XXXXXX.tmp", mode 0600; "" on failure.
std::string CreateTempFile(const std::string& dir, const char* prefix) {
  std::string tmpl = korv::path::Join(dir, std::string(prefix) + "XXXXXX.tmp");
  int fd = mkstemps(tmpl.data(), 4);
  if (fd < 0) return {};
  ::close(fd);
  return tmpl;
}

bool RequestCommand::WriteEnvironmentFile(const RequestOptions&, std::string& path) {
  if (!environ) {
    SysLog("GetEnvironmentStrings() Error -- Code[%d]", errno);
    result = 4;
    return false;
  }
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    result = 4;
    return false;
  }
  std::string dir = ResolveFolder(ResolveFolder(inst, "service"), "temp");
  std::string file = CreateTempFile(dir, "tev");
  if (file.empty()) {
    SysLog("GetTempFileName() Error -- Code[%d]", errno);
    result = 4;
    return false;
  }
  FILE* f = korv::files::OpenStream(file.c_str(), korv::files::Kind::File, "w");
  if (!f) {
    SysLog("tempfile fopen(%s) Error -- errno[%d]", file.c_str(), errno);
    ::unlink(file.c_str());
    result = 4;
    return false;
  }
  bool ok = std::fputs("[DialcmdEnv]\r\n", f) >= 0;
  for (char** e = environ; ok && *e && **e; ++e) ok = std::fprintf(f, "%s\r\n", *e) >= 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    SysLog("tempfile fopen(%s) Error -- errno[%d]", file.c_str(), errno);
    ::unlink(file.c_str());
    result = 4;
    return false;
  }
  path = file;
  return true;
}

}  // namespace dialcmd
