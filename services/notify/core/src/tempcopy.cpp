/*
 * Makes private copies of the content files named in a notification record. CopyTempAddInfo passes
 * the file fields to CopyField, which has CopyTempFile split the "+"-joined list and call
 * CreateTempCopyFile for each name. That function first reserves a unique name in the temp folder
 * and only then copies the data over the reserved file. A failed copy removes its own file, while
 * copies already in a list stay there for the caller. IsExceptionExitCode stands apart and only
 * sorts exit codes.
 */
#include "korvnotify/tempcopy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "korv/sysroot.h"
#include "korv/path.h"
#include "korv/registry.h"

namespace korv::notify {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTempSuffix = ".tmp";

// Extension of a file name with its dot ("" when none).
std::string ExtensionOf(const std::string& file) {
  // The folder part is dropped first, so a dot in a folder name is not taken for an extension.
  // "a.tar.gz" gives ".gz", and ".profile" gives none because its only dot comes first.
  std::string name = fs::path(file).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

// A new empty file "mcnXXXXXX.tmp" in the folder; "" on failure (errno set).
std::string NewTempName(const std::string& folder) {
  std::string templ = path::Join(folder, std::string("mcnXXXXXX") + kTempSuffix);
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Needs a writable buffer, as the six X are replaced in place, and the suffix length, as they do
  // not stand at the end. The file stays after the close to hold the name.
  int fd = ::mkostemps(buf.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
  if (fd < 0) return {};
  ::fchmod(fd, 0660);
  ::close(fd);
  return std::string(buf.data());
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies a regular file (not through a link) onto an existing target.
bool CopyFileOver(const std::string& source, const std::string& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, so the test and the copy concern the same file. Folders and
  // devices are refused, with errno set for the caller's log line.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EINVAL;
    return false;
  }
  // Without O_CREAT the target must exist already; CreateTempCopyFile has reserved it by then.
  int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  // Kept because the closes below may change errno, which CreateTempCopyFile logs.
  int e = errno;
  ::close(in);
  // close can report a write error that came late, so its failure makes the copy fail too.
  if (::close(out) != 0) ok = false;
  errno = e;
  return ok;
}

// Empty parts are kept: "a++b" gives "a", "" and "b". CreateTempCopyFile refuses the empty name,
// so CopyTempFile ends with 0 there.
std::vector<std::string> SplitPlus(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = list.find('+', start);
    parts.push_back(list.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

template <size_t N, size_t L>
void CopyField(records::TextField<N, L>& field, KorvLogHandle log) {
  if (field.empty()) return;
  const std::string list = records::FieldText(field);
  std::string copies;
  // The result is not used, the list is: when the second of three files fails, the field gets the
  // copy of the first alone.
  CopyTempFile(list.c_str(), copies, log);
  if (copies.empty()) return;  // the first copy failed: the former text stays
  (void)records::SetFieldName(field, copies);  // names too long for it: the former text stays
}

}  // namespace

std::string TempCopyFolder() {
  std::string install = reg::InstallPath();
  if (install.empty()) return {};
  std::string folder = path::Join(install, "temp");
  korv::EnsureDir(folder);  // 0770, group korvane
  return folder;
}

int CreateTempCopyFile(const char* source, std::string& newFile, KorvLogHandle log) {
  static const char* kName = "CreateTempCopyFile";
  newFile.clear();
  if (!source || !*source) return 0;
  std::string src(source);
  std::string ext = ExtensionOf(src);
  std::string folder = TempCopyFolder();
  if (folder.empty()) {
    LogPrintf(log, "%s:GetTempFileName() Error -- Code[%d]", kName, ENOENT);
    return 0;
  }
  std::vector<std::string> taken;  // temporary files made for names already in use
  std::string target;
  // Turns a reserved "mcnXXXXXX.tmp" into the same name with the source's extension. For
  // "hello.wav" the candidate is "mcnXXXXXX.wav"; without an extension the ".tmp" is just dropped.
  // If the candidate exists, another name is tried, up to 1000 times.
  for (int attempt = 0; attempt < 1000 && target.empty(); ++attempt) {
    std::string temp = NewTempName(folder);
    if (temp.empty()) {
      LogPrintf(log, "%s:GetTempFileName() Error -- Code[%d]", kName, errno);
      break;
    }
    std::string candidate = temp.substr(0, temp.size() - std::strlen(kTempSuffix)) + ext;
    // The source itself ends in ".tmp", so the reserved file already has the right name.
    if (candidate == temp) {
      target = temp;
    } else if (::link(temp.c_str(), candidate.c_str()) == 0) {
      // link() never replaces a file: the name is ours alone.
      ::unlink(temp.c_str());
      target = candidate;
    } else {
      // The file is kept until the loop ends, so that mkostemps cannot hand out the same name
      // again.
      taken.push_back(temp);
    }
  }
  for (const auto& t : taken) ::unlink(t.c_str());
  if (target.empty()) return 0;
  if (!CopyFileOver(src, target)) {
    LogPrintf(log, "%s:CopyFile(%s, %s) Error -- Code[%d]", kName, src.c_str(), target.c_str(),
              errno);
    ::unlink(target.c_str());
    return 0;
  }
  newFile = target;
  return 1;
}

int CopyTempFile(const char* fileList, std::string& newList, KorvLogHandle log) {
  static const char* kName = "CopyTempFile";
  newList.clear();
  if (!fileList || !*fileList) return 1;
  for (const std::string& name : SplitPlus(fileList)) {
    std::string copy;
    if (!CreateTempCopyFile(name.c_str(), copy, log)) return 0;
    // Counts the joining "+" as well: 300 bytes and a new name of 219 make 520 and fit, while 220
    // would make 521 and be refused.
    size_t size = newList.empty() ? copy.size() : newList.size() + 1 + copy.size();
    if (size > kFileListMax) {
      LogPrintf(log, "%s:Can't Create Temp File. Because Length of FileName Over.", kName);
      LogPrintf(log, "%s:FileName=[%s] NewFile=[%s]", kName, newList.c_str(), copy.c_str());
      ::unlink(copy.c_str());  // not in any list: nobody would delete it
      return 0;
    }
    if (!newList.empty()) newList += '+';
    newList += copy;
  }
  return 1;
}

// All work is done on a local copy and out is written last, so in and out may be the same record.
int CopyTempAddInfo(const KorNotifyContents& in, KorNotifyContents& out, KorvLogHandle log) {
  KorNotifyContents c;
  std::memcpy(&c, &in, sizeof c);
  // Some fields hold a file list only for certain values of their type field. The tests here and
  // below keep other content from being taken for file names.
  if (c.BellMessageType == 0) CopyField(c.BellMessage, log);
  CopyField(c.Voice, log);
  CopyField(c.MailFile, log);
  CopyField(c.MailAtach, log);
  CopyField(c.FaxFile, log);
  if (c.UserInfoType == 1) CopyField(c.UserInfo, log);
  if (c.WebImageType != 0) CopyField(c.WebImageInfo, log);
  CopyField(c.WebFile, log);
  CopyField(c.AffixFile, log);
  if (c.BoardMsgType1 != 0) CopyField(c.BoardMsg1, log);
  if (c.BoardMsgType2 != 0) CopyField(c.BoardMsg2, log);
  CopyField(c.DesktopMessengerFile, log);
  CopyField(c.DesktopWavFile, log);
  CopyField(c.DesktopTalkFile, log);
  CopyField(c.DesktopCaptureFile, log);
  CopyField(c.DesktopPlampMsgFile, log);
  for (auto& frame : c.DesktopFrameFile) CopyField(frame, log);
  CopyField(c.DialcmdEnvFile, log);
  if (c.ImMsgType != 1) CopyField(c.ImMessage, log);
  CopyField(c.ArbitraryVarFile, log);
  std::memcpy(&out, &c, sizeof c);
  return 1;
}

// out is left as it was when the stored contents cannot be read.
int CopyTempAddInfoOfEntry(int n, KorNotifyContents& out, KorvLogHandle log) {
  KorNotifyContents c;
  if (!KORGetNotifyAddInfo(n, &c)) return 0;
  return CopyTempAddInfo(c, out, log);
}

int IsExceptionExitCode(uint32_t code) {
  switch (code) {
    case 0x80u:
    case 0x40000005u:
    case 0x80000001u:
    case 0x80000002u:
    case 0x80000003u:
    case 0x80000004u:
    case 0xC0000005u:
    case 0xC0000006u:
    case 0xC0000008u:
    case 0xC0000017u:
    case 0xC000001Du:
    case 0xC0000025u:
    case 0xC0000026u:
    case 0xC00000FDu:
    case 0xC000013Au:
    case 0xC00002B4u:
    case 0xC00002B5u:
      return 1;
    default:
      // Both ends belong to the range, which adds eleven codes to those listed above; ordinary
      // small codes such as 0 or 1 give 0.
      return code >= 0xC000008Cu && code <= 0xC0000096u ? 1 : 0;
  }
}

}  // namespace korv::notify
