// Mail files and address lists.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "kobjlib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/sync.h"
#include "korv/text.h"

// Opens stored mail files as handles, reads them by line or by header, and splits address fields
// into linked lists, all behind C entry points. MF_OpenMailFile locks a mutex named after the path
// before it opens the file, and MF_CloseMailFile releases it, so the lock spans the handle's whole
// life. Line readers and header searches share the handle's one stream position; both searches
// rewind first and leave it where they stopped, so reading from the top afterwards needs
// MF_InitFilePointer. The address half keeps no state: AA_AnalyzeAddress builds a list that the
// caller returns through AA_FreeMemory.
#define ML_EXPORT extern "C" __attribute__((visibility("default")))

namespace korv::maillib {

const mail::DbgLog& FileLog() {
  static const mail::DbgLog log("", "MailFile");
  return log;
}
const mail::DbgLog& ProtoLog() {
  static const mail::DbgLog log("", "SMTP_POP3");
  return log;
}

namespace {

// What an HMAILFILE points to. The mutex is held, not merely open, for as long as the handle
// exists.
struct MailFile {
  std::unique_ptr<NamedMutex> mutex;
  FILE* fp = nullptr;
  std::string path;
  // Half a character cut off by Read1LineEx, put in front of its next piece. Only a lone lead byte
  // is held back, so carryLen is 0 or 1.
  char carry[2] = {0, 0};
  int carryLen = 0;
};

// Rejects just null and MF_INVALID_HANDLE; any other value is taken as a live MailFile, so a
// handle must not be used after MF_CloseMailFile.
MailFile* FromHandle(HMAILFILE h) {
  if (!h || h == MF_INVALID_HANDLE) return nullptr;
  return static_cast<MailFile*>(h);
}

// Copies text into a caller buffer, cut at a character boundary.
void CopyOut(const std::string& s, char* out, size_t size) {
  // size counts the terminating NUL: a size of 10 leaves room for 9 bytes of text.
  if (!out || size == 0) return;
  size_t n = codec::CutCp932(s, size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

// One line of the stream with its line end removed (CR LF or LF). False at
// the end of the file before any byte.
// Puts the stream at the first line: after the byte-order mark of a file
// stored in UTF-8, so that every line reader and header search finds the
// first header where it stands.
bool ToFirstLine(FILE* fp) {
  if (std::fseek(fp, 0, SEEK_SET) != 0) return false;
  char head[3];
  const size_t n = std::fread(head, 1, sizeof head, fp);
  if (codec::IsUtf8Stored(std::string_view(head, n))) return true;
  // The seek also clears the end-of-file state that a file shorter than three bytes has just set.
  return std::fseek(fp, 0, SEEK_SET) == 0;
}

// A blank line returns true with line empty, which is how callers tell it from the end of the
// file. With a limit, a longer line comes back in pieces over several calls; limit 0 means no
// bound.
bool ReadLine(FILE* fp, std::string& line, size_t limit = 0) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
    if (limit && line.size() >= limit) break;
  }
  // The CR goes only when an LF ended the line; one before a limit cut or the end of the file
  // stays as data.
  if (!line.empty() && line.back() == '\r' && c == '\n') line.pop_back();
  return any;
}

}  // namespace

// Returns 1 at the end of the file too, with *eof set and buf empty; 0 means bad arguments. While
// *complete is 0 the caller holds a piece of a line and the next call continues it.
int Read1LineEx(HMAILFILE h, char* buf, int limit, int* eof, int* complete) {
  static const char* fn = "MF_Read1LineEx";
  MailFile* f = FromHandle(h);
  if (!f || !buf || limit == 0 || !eof || !complete) {
    FileLog().Printf("%s: Invalid argument detected.", fn);
    return 0;
  }
  // buf must fit the limit after this clamping plus a NUL: a limit of 100 becomes 512 and can fill
  // 513 bytes.
  if (limit < 512) limit = 512;
  if (limit > 4095) limit = 4095;
  std::string line(f->carry, static_cast<size_t>(f->carryLen));
  f->carryLen = 0;
  *eof = 0;
  *complete = 0;
  int c = 0;
  // A carried byte counts as data, so if the file ends right after it, it is still delivered as a
  // last line before *eof is reported.
  bool any = !line.empty();
  while (static_cast<int>(line.size()) < limit && (c = std::fgetc(f->fp)) != EOF) {
    any = true;
    if (c == '\n') {
      *complete = 1;
      break;
    }
    line += static_cast<char>(c);
  }
  if (!any) {
    buf[0] = '\0';
    *eof = 1;
    return 1;
  }
  if (*complete) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  } else if (c == EOF) {
    *complete = 1;  // the last line of a file without a line end
  } else {
    // Peek: a line that ends exactly at the limit is still complete.
    int next = std::fgetc(f->fp);
    if (next == '\n') {
      *complete = 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
    } else if (next == '\r') {
      int after = std::fgetc(f->fp);
      if (after == '\n') *complete = 1;
      else {
        if (after != EOF) std::ungetc(after, f->fp);
        std::ungetc(next, f->fp);
      }
    } else if (next != EOF) {
      std::ungetc(next, f->fp);
    } else {
      *complete = 1;
    }
    if (!*complete) {
      // Cut at the last whole Shift_JIS character; a lone lead byte waits for the next call.
      size_t i = 0, lastWhole = 0;
      while (i < line.size()) {
        unsigned char b = static_cast<unsigned char>(line[i]);
        size_t w = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) ? 2 : 1;
        if (i + w > line.size()) break;
        i += w;
        lastWhole = i;
      }
      if (lastWhole < line.size()) {
        f->carryLen = static_cast<int>(line.size() - lastWhole);
        std::memcpy(f->carry, line.data() + lastWhole, static_cast<size_t>(f->carryLen));
        FileLog().Printf("%s: truncated a long line at %d bytes. Remaining bytes:[%02x %02x]", fn,
                         static_cast<int>(lastWhole), static_cast<unsigned char>(f->carry[0]),
                         f->carryLen > 1 ? static_cast<unsigned char>(f->carry[1]) : 0);
        line.resize(lastWhole);
      }
    }
  }
  std::memcpy(buf, line.data(), line.size());
  buf[line.size()] = '\0';
  return 1;
}

}  // namespace korv::maillib

using namespace korv::maillib;

ML_EXPORT HMAILFILE MF_OpenMailFile(const char* path) {
  static const char* fn = "MF_OpenMailFile";
  if (!path) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return MF_INVALID_HANDLE;
  }
  FileLog().Printf("%s: Start. File[%s]", fn, path);
  auto f = std::make_unique<MailFile>();
  const std::string mutexName = korv::path::ObjectNameFromPath(path);
  f->mutex = korv::NamedMutex::Create(mutexName, false);
  uint32_t err = 0;
  if (!f->mutex) {
    err = errno ? static_cast<uint32_t>(errno) : EIO;
    FileLog().Printf("%s: KorvXPCreateMutex() failed. (LE:%u, Mutex:%s)", fn, err, mutexName.c_str());
  } else {
    // Waits without a time limit while another holder has the same path open. An abandoned mutex
    // counts as acquired, so a holder that died does not block the file.
    korv::WaitResult r = f->mutex->Lock(korv::kInfinite);
    if (r != korv::WaitResult::Signaled && r != korv::WaitResult::Abandoned) {
      err = errno ? static_cast<uint32_t>(errno) : EIO;
      FileLog().Printf("%s: WaitForSingleObject() failed. (LE:%u, Mutex:%s)", fn, err, mutexName.c_str());
      // Dropped without Unlock because the lock was not obtained; the fopen failure below does
      // hold it and unlocks first.
      f->mutex.reset();
    } else {
      // The "e" opens the file close-on-exec, so programs started by this process do not inherit
      // it.
      f->fp = std::fopen(path, "rbe");
      if (!f->fp) {
        err = static_cast<uint32_t>(errno);
        FileLog().Printf("%s: fopen() failed. (errno:%d, LE:%u, file:%s)", fn, errno, err, path);
        f->mutex->Unlock();
        f->mutex.reset();
      }
    }
  }
  if (!f->fp) {
    FileLog().Printf("%s: Abnormal End. File[%s]", fn, path);
    KorvSetLastError(err);
    return MF_INVALID_HANDLE;
  }
  f->path = path;
  (void)ToFirstLine(f->fp);
  FileLog().Printf("%s: Normal End. File[%s]", fn, path);
  KorvSetLastError(0);
  // Ownership passes to the caller, and the mutex stays locked until MF_CloseMailFile.
  return f.release();
}

ML_EXPORT int MF_CloseMailFile(HMAILFILE h) {
  MailFile* f = FromHandle(h);
  if (!f) {
    FileLog().Printf("%s: Invalid Handle.", "MF_CloseMailFile");
    return 0;
  }
  // The stream is closed before the unlock, so the next holder of the mutex does not meet it still
  // open here.
  if (f->fp) std::fclose(f->fp);
  if (f->mutex) f->mutex->Unlock();
  delete f;
  return 1;
}

ML_EXPORT int MF_InitFilePointer(HMAILFILE h) {
  MailFile* f = FromHandle(h);
  if (!f) return 0;
  if (!ToFirstLine(f->fp)) {
    FileLog().Printf("%s: fseek(SEEK_SET) Error. Code[%d] File[%s]", "MF_InitFilePointer", errno, f->path.c_str());
    return 0;
  }
  // A half character held from the old position would otherwise be put before the first line.
  f->carryLen = 0;
  return 1;
}

// buf must hold MF_LINE_SIZE bytes; a longer line continues in the next call, with no sign that it
// was cut.
ML_EXPORT int MF_Read1Line(HMAILFILE h, char* buf, int* eof) {
  MailFile* f = FromHandle(h);
  if (!f || !buf || !eof) return 0;
  std::string line;
  if (!ReadLine(f->fp, line, MF_LINE_SIZE - 1)) {
    buf[0] = '\0';
    *eof = 1;
    return 1;
  }
  *eof = 0;
  std::memcpy(buf, line.data(), line.size());
  buf[line.size()] = '\0';
  return 1;
}

// name is compared as a prefix without regard to case, so it should include the colon. The result
// keeps the name and is cut to outSize; the return is 1 even then.
ML_EXPORT int MF_SearchHeader(HMAILFILE h, const char* name, char* out, size_t outSize) {
  MailFile* f = FromHandle(h);
  if (!f || !name || !out || outSize == 0) return 0;
  out[0] = '\0';
  if (!MF_InitFilePointer(h)) return 0;
  const size_t nameLen = std::strlen(name);
  std::string result;
  bool hit = false, inHit = false;
  std::string line;
  while (ReadLine(f->fp, line, MF_LINE_SIZE - 1)) {
    if (line.empty()) break;
    if (inHit && (line[0] == '\t' || line[0] == ' ')) {
      // Strips the leading run of one blank kind and joins with nothing between: "a@x," followed
      // by a tab and "b@x" gives "a@x,b@x".
      size_t skip = line.find_first_not_of(line[0]);
      if (skip != std::string::npos) result += line.substr(skip);
      continue;
    }
    inHit = false;
    if (line.size() >= nameLen && korv::text::EqualNoCase(std::string_view(line).substr(0, nameLen), name)) {
      if (!hit) {
        result = line;
      } else {
        // Repeated fields become one list under the first name: "To: a@x" and "To: b@x" searched
        // with "To:" give "To: a@x, b@x".
        if (result.empty() || result.back() != ',') result += ',';
        result += line.substr(nameLen);
      }
      hit = inHit = true;
    }
  }
  if (hit) CopyOut(result, out, outSize);
  return hit ? 1 : 0;
}

// Unlike MF_SearchHeader, this matches case exactly, returns the first matching line without its
// continuations, and goes on past the blank line into the body.
ML_EXPORT int MF_SearchHeaderEx(HMAILFILE h, const char* prefix, char* out, size_t outSize) {
  MailFile* f = FromHandle(h);
  if (!f || !prefix || !out || outSize == 0) return 0;
  out[0] = '\0';
  if (!MF_InitFilePointer(h)) return 0;
  const size_t len = std::strlen(prefix);
  std::string line;
  while (ReadLine(f->fp, line)) {
    if (line.compare(0, len, prefix) == 0 && line.size() >= len) {
      CopyOut(line, out, outSize);
      return 1;
    }
  }
  return 0;
}

ML_EXPORT long MF_GetFileSize(HMAILFILE h) {
  MailFile* f = FromHandle(h);
  if (!f) return -1;
  struct stat st {};
  // Asks by path, so the stream position is untouched; the size includes any byte-order mark and
  // the line ends.
  if (::stat(f->path.c_str(), &st) != 0) {
    FileLog().Printf("%s: Fail in Open File.(%d) File[%s]", "MF_GetFileSize", errno, f->path.c_str());
    return -1;
  }
  return static_cast<long>(st.st_size);
}

// ---- address lists --------------------------------------------------------------

namespace {

bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// One entry: the address, or empty when the entry is rejected.
std::string OneAddress(std::string_view e) {
  size_t i = 0;  // blanks after the comma stay part of the entry
  if (i < e.size() && e[i] == '"') {
    size_t q = e.find('"', i + 1);
    if (q == std::string_view::npos) return {};
    i = q + 1;
  }
  std::string_view rest = e.substr(i);
  size_t pos = 0;
  size_t found = std::string_view::npos;
  while (pos < rest.size()) {
    unsigned char c = static_cast<unsigned char>(rest[pos]);
    if (Lead(c) && pos + 1 < rest.size()) {
      pos += 2;
      continue;
    }
    if (c == '<' || c == '(') {
      found = pos;
      break;
    }
    ++pos;
  }
  std::string addr;
  if (found != std::string_view::npos && rest[found] == '<') {
    // For "Sato, K" in quotes followed by <k@x>, the quoted part is already skipped, and the text
    // between the first < and the last > gives k@x.
    size_t close = rest.rfind('>');
    if (close == std::string_view::npos || close < found) return {};
    addr = std::string(rest.substr(found + 1, close - found - 1));
  } else if (found != std::string_view::npos && found == 0) {
    // A comment directly before the address.
    size_t close = rest.find(')');
    if (close == std::string_view::npos) return {};
    addr = std::string(rest.substr(close + 1));
  } else if (found != std::string_view::npos) {
    addr = std::string(rest.substr(0, found));
  } else {
    addr = std::string(rest);
  }
  if (addr.find('@') == std::string::npos || addr.size() > 256) return {};
  return addr;
}

}  // namespace

// Everything up to the first colon is dropped as the field name. Null comes back for null text,
// for failed allocation and when no entry was accepted, since the list is made only with its first
// address.
ML_EXPORT AA_ADDRESS_LIST* AA_AnalyzeAddress(const char* text) {
  if (!text) return nullptr;
  std::string_view t(text);
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) t.remove_prefix(colon + 1);
  while (!t.empty() && (t[0] == ' ' || t[0] == '\t')) t.remove_prefix(1);
  AA_ADDRESS_LIST* list = nullptr;
  auto append = [&](std::string_view entry) -> bool {
    if (entry.size() > 519) entry = entry.substr(0, 519);  // the entry buffer's bound
    std::string a = OneAddress(entry);
    // A rejected entry is skipped and parsing goes on; false is kept for failed allocation.
    if (a.empty()) return true;
    if (!list) {
      list = static_cast<AA_ADDRESS_LIST*>(std::calloc(1, sizeof *list));
      if (!list) return false;
    }
    auto* e = static_cast<AA_ADDRESS*>(std::calloc(1, sizeof(AA_ADDRESS)));
    char* copy = static_cast<char*>(std::calloc(a.size() + 1, 1));
    if (!e || !copy) {
      std::free(e);
      std::free(copy);
      return false;
    }
    std::memcpy(copy, a.data(), a.size());
    e->address = copy;
    // The tail before this entry was added, null for the first one.
    e->prevLast = list->last;
    if (list->last) list->last->next = e;
    else list->first = e;
    list->last = e;
    return true;
  };
  size_t start = 0, i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (Lead(c) && i + 1 < t.size()) {
      i += 2;
      continue;
    }
    if (c == '"' || c == '(') {
      // Commas inside quotes or a comment do not split entries; a comment ends at the first
      // closing parenthesis, even when nested.
      size_t close = t.find(c == '"' ? '"' : ')', i + 1);
      if (close == std::string_view::npos) return list;  // what was built so far
      i = close + 1;
      continue;
    }
    if (c == ',') {
      if (!append(t.substr(start, i - start))) {
        AA_FreeMemory(list);
        return nullptr;
      }
      start = i + 1;
    }
    ++i;
  }
  // The last entry has no comma after it; a text ending in a comma leaves nothing here.
  if (start < t.size() && !append(t.substr(start))) {
    AA_FreeMemory(list);
    return nullptr;
  }
  return list;
}

ML_EXPORT void AA_FreeMemory(AA_ADDRESS_LIST* list) {
  if (!list) return;
  AA_ADDRESS* e = list->first;
  while (e) {
    // Read before the entry is freed, as its link goes with it.
    AA_ADDRESS* next = e->next;
    std::free(e->address);
    std::free(e);
    e = next;
  }
  std::free(list);
}
