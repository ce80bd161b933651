// The notice mail that tells the web console host how many notifications
// are waiting.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "korv/filemode.h"
#include "alertcore/service.h"
#include "korv/registry.h"
#include "logcore.h"
#include "mailnamelib.h"

namespace korv::notify {

namespace fs = std::filesystem;

// Both buffers are emptied before the registry is read, so a missing key or value shows up as an
// empty string and no error is returned.
void GetWebSvrPosition(char* host, size_t hostSize, char* own, size_t ownSize) {
  if (host && hostSize) host[0] = '\0';
  if (own && ownSize) own[0] = '\0';
  std::unique_ptr<korv::reg::Key> key;
  const std::string path = std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition";
  if (korv::reg::Key::Open(path, key) != korv::reg::Status::Ok || !key) return;
  auto fill = [&](const char* name, char* out, size_t size) {
    std::string v;
    // A failed read leaves the buffer empty as set above, and the two values are filled
    // independently.
    if (!out || size == 0 || key->GetString(name, v) != korv::reg::Status::Ok) return;
    while (!v.empty() && v.back() == '\0') v.pop_back();
    // Longer text is cut to fit: a 305-byte buffer keeps at most 304 characters.
    std::snprintf(out, size, "%s", v.c_str());
  };
  fill("WebSvrPosition", host, hostSize);
  fill("OwnWebPosition", own, ownSize);
}

// Writes the notice as a mail file in the out box. With no host set it does nothing; a count of 0
// is still sent. Failures never reach the caller.
void NoticeWebServer(DmState& st, int count) {
  static const char* const kMe = "NoticeWebServer";
  char host[305], own[305];
  GetWebSvrPosition(host, sizeof host, own, sizeof own);
  if (host[0] == '\0') return;
  // Header texts end at the line: a value may not add header lines.
  for (char* p : {host, own})
    for (char* c = p; *c; ++c)
      if (*c == '\r' || *c == '\n') *c = ' ';

  // The box is a folder name under the mail box root, as the mail programs
  // find it; the box root itself is under the installation when relative.
  std::string outbox;
  const std::string folder = RegIniString(st, "ROOT\\Mail\\Path\\MsgBoxFile\\OutBox", "FolderName", "", 520);
  if (!folder.empty()) {
    const std::string boxRoot = RegIniString(st, "ROOT\\Mail\\Path", "MsgBoxPath", "", 520);
    // With no root set, the folder sits directly under the installation.
    fs::path root = boxRoot.empty() ? fs::path(st.dm_instpath) : fs::path(boxRoot);
    if (root.is_relative()) root = fs::path(st.dm_instpath) / root;
    outbox = (root / folder).string();
  } else {
    // Without a folder name this path is used as it stands, so a relative one is not put under the
    // installation.
    outbox = RegIniString(st, "ROOT\\Mail", "OutBox", "", 520);
    if (outbox.empty()) outbox = (fs::path(st.dm_instpath) / "mail" / "OutBox").string();
  }
  char name[521] = {};
  int rc = LF_CreateMailFileName(name, sizeof name, "IW", outbox.c_str());
  if (rc != 0) {
    LogPrintf(st.dm_log, "%s:LF_CreateMailFileName(OutBox-IW) error.code=%d", kMe, rc);
    return;
  }
  std::error_code ec;
  FILE* f = korv::files::OpenStream(name, korv::files::Kind::File, "w");
  if (!f) {
    // Logged before the remove, which could change errno.
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", kMe, name, errno);
    fs::remove(name, ec);
    return;
  }
  std::fprintf(f, "Subject: %s\n", "_%Korvane_WEBCONSOLE_NoticeMonMessage");
  std::fprintf(f, "To: %s\n", host);
  std::fprintf(f, "From: %s\n", own);
  // The blank line ends the headers; the count is the body.
  std::fprintf(f, "\n");
  std::fprintf(f, "NoticeCount=%d\n", count);
  std::fclose(f);

  std::string final(name);
  const size_t dot = final.rfind('.');
  const size_t slash = final.rfind('/');
  // A dot before the last slash belongs to a directory: in "/a.b/IW1" the dot is at 2 and the
  // slash at 4, so there is no extension to replace.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    fs::remove(name, ec);
    return;
  }
  final = final.substr(0, dot) + ".txt";
  // The .txt name appears only once the text is written and the file closed.
  fs::rename(name, final, ec);
  if (ec) {
    // Logged first, because the remove below overwrites ec.
    LogPrintf(st.dm_log, "%s:MoveFileEx(%s,%s) error. code=%d", kMe, name, final.c_str(), ec.value());
    fs::remove(name, ec);
  }
}

}  // namespace korv::notify
