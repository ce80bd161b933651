#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "korv/codec.h"
#include "korv/filemode.h"
#include "korv/path.h"
#include "request_command.h"

extern char** environ;

namespace dialcmd {

// A new empty file "<dir>/<prefix>XXXXXX.tmp"; "" on failure (errno). It is
// handed to the service, which runs under its own account: the
// installation's file mode and group (0660, korvane), whoever runs the
// command.
std::string CreateTempFile(const std::string& dir, const char* prefix) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    const std::string path = korv::path::Join(dir, name + ".tmp");
    const int fd = korv::files::Create(path, korv::files::Kind::File);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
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
  // Each string as the environment holds it; the file CP932 while CP932
  // holds every one exactly (as it always was), else UTF-8 after the
  // byte-order mark, which the service reads as such.
  std::string text = "[DialcmdEnv]\r\n";
  for (char** e = environ; *e && **e; ++e) text.append(*e).append("\r\n");
  const std::string stored = korv::codec::StoredText(text);
  FILE* f = korv::files::OpenStream(file.c_str(), korv::files::Kind::File, "wb");
  if (!f) {
    SysLog("tempfile fopen(%s) Error -- errno[%d]", file.c_str(), errno);
    ::unlink(file.c_str());
    result = 4;
    return false;
  }
  bool ok = std::fwrite(stored.data(), 1, stored.size(), f) == stored.size();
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
