/*
 * Copies a notify information file to a temp file, logging its lines on the way, and can delete
 * the source. PrintNotifyInfoFile drops blank lines and lines starting with ";", and with O_nik
 * writes only lines that match the keys. DeleteNotifyInfoFile removes the file named by O_nif, not
 * the copy, so it has to come after the printing.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "korv/filemode.h"
#include "pathcheck.h"
#include "korvrecords/nifline.h"
#include "request_command.h"

namespace dialcmd {

std::string CreateTempFile(const std::string& dir, const char* prefix);

// Without O_nif it returns true and leaves copyPath alone. On failure result is 4 and copyPath is
// not set.
bool RequestCommand::PrintNotifyInfoFile(const RequestOptions& o, std::string& copyPath) {
  if (!o.Has(O_nif)) return true;
  std::vector<std::string> keys;
  const bool withKeys = o.Has(O_nik);
  if (withKeys) keys = SplitKeys(o.Val(O_nik));
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    result = 4;
    return false;
  }
  std::string copy = CreateTempFile(ResolveFolder(inst, "temp"), "nif");
  if (copy.empty()) {
    SysLog("GetTempFileName() Error -- Code[%d]", errno);
    result = 4;
    return false;
  }
  // Shared exit once the temp file exists, so that no failure leaves it behind.
  auto fail = [&]() {
    ::unlink(copy.c_str());
    result = 4;
    return false;
  };
  std::string name = ExpandInstPath(o.Val(O_nif), inst);
  FILE* in = std::fopen(name.c_str(), "r");
  if (!in) {
    SysLog("nif file fopen(%s) Error -- errno[%d]", name.c_str(), errno);
    return fail();
  }
  FILE* out = korv::files::OpenStream(copy.c_str(), korv::files::Kind::File, "w");
  if (!out) {
    SysLog("tempfile fopen(%s) Error -- errno[%d]", copy.c_str(), errno);
    std::fclose(in);
    return fail();
  }
  SysLog("-nif %s file print...", name.c_str());
  char piece[1025];
  bool writeOk = true;
  while (std::fgets(piece, sizeof piece, in)) {
    size_t len = std::strlen(piece);
    size_t first = std::strspn(piece, "\r\n");
    if (first == len) continue;
    // The line ends at the first CR or LF, so "a=1\r\n" is handled as "a=1" and written back with
    // a uniform CR LF.
    size_t cut = first + std::strcspn(piece + first, "\r\n");
    piece[cut] = '\0';
    const char* line = piece + first;
    if (line[0] == ';') continue;
    // Logged with a lamp password masked; the copy keeps it.
    SysLog("%s", korv::records::MaskNifLinePassword(line).c_str());
    // The key filter affects the copy only; lines it drops have already been logged.
    if (!withKeys || MatchNotifyInfoKey(line, keys))
      writeOk = writeOk && std::fprintf(out, "%s\r\n", line) >= 0;
  }
  bool readOk = !std::ferror(in);
  std::fclose(in);
  // Buffered output may first fail to reach the disk on closing, so this result counts as a write
  // error too.
  if (std::fclose(out) != 0) writeOk = false;
  if (!readOk || !writeOk) {
    SysLog("nif file(%s) read Error -- errno[%d]", name.c_str(), errno);
    return fail();
  }
  SysLog("-nif %s file print complete.", name.c_str());
  SysLog("  outputfile = [%s]", copy.c_str());
  copyPath = copy;
  return true;
}

void RequestCommand::DeleteNotifyInfoFile(const RequestOptions& o) {
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    return;
  }
  std::string name = ExpandInstPath(o.Val(O_nif), inst);
  // Only a plain file is deleted; a failed deletion is not reported.
  if (KorvPathCheck(name.c_str()) == 0) ::unlink(name.c_str());
}

}  // namespace dialcmd
