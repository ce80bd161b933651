// A request into the message box: cabinet files into AttFiles, then the
// request into InBox, each synced before the next step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "base64lib.h"
#include "cablib.h"
#include "cablib/gcab.h"
#include "deskwatch.h"
#include "desktop/deskitem.h"
#include "korv/filemode.h"

namespace korv::deskwatch {

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool SyncPath(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool NameUsable(const std::string& name) {
  if (!korv::desktop::IsPlainAttachedName(name)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The private staging folder inside AttFiles, removed with what it holds.
struct Stage {
  fs::path dir;
  explicit Stage(const fs::path& att) {
    std::string t = (att / ".deskwatch-XXXXXX").string();
    if (::mkdtemp(t.data())) dir = t;
  }
  ~Stage() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

std::string UniqueBase() {
  static std::atomic<unsigned> seq{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char b[64];
  std::snprintf(b, sizeof b, "DW%lld_%d_%u", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                static_cast<int>(::getpid()), ++seq);
  return b;
}

}  // namespace

bool StoreRequest(const Folders& f, const Request& r, const std::string& msg, std::string* why,
                  std::string* requestPath) {
  std::vector<std::string> moved;  // names placed in AttFiles
  const int att = ::open(f.attFiles.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int inbox = ::open(f.inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto done = [&](bool ok) {
    if (!ok && att >= 0)
      for (const auto& n : moved) ::unlinkat(att, n.c_str(), 0);
    if (att >= 0) ::close(att);
    if (inbox >= 0) ::close(inbox);
    return ok;
  };
  if (att < 0 || inbox < 0) return done(Fail(why, "message box folders missing (" + std::to_string(errno) + ")"));
  if (r.hasAttachment) {
    Stage stage(f.attFiles);
    if (stage.dir.empty()) return done(Fail(why, "staging folder not made (" + std::to_string(errno) + ")"));
    const fs::path b64 = stage.dir / "req.b64", cab = stage.dir / "req.cab";
    {
      std::ofstream o(b64, std::ios::binary);
      o << r.base64;
      if (!o) return done(Fail(why, "staging write failed"));
    }
    if (!FileDecodeBase64(b64.c_str(), cab.c_str())) return done(Fail(why, "the attachment is not Base64"));
    korv::cab::Reader reader;
    std::string err;
    if (!reader.Load(cab.string(), &err)) return done(Fail(why, "the attachment is not a cabinet: " + err));
    const auto& entries = reader.Entries();
    if (entries.empty() || entries.size() > kMaxCabinetFiles) return done(Fail(why, "cabinet file count out of bounds"));
    std::set<std::string> names;
    uint64_t total = 0;
    for (const auto& e : entries) {
      if (!NameUsable(e.name)) return done(Fail(why, "cabinet name refused [" + e.name + "]"));
      if (!names.insert(e.name).second) return done(Fail(why, "cabinet name repeated [" + e.name + "]"));
      total += e.size;
    }
    if (total > kMaxUnpackedBytes) return done(Fail(why, "cabinet too large when unpacked"));
    if (!names.count(r.requestFile)) return done(Fail(why, "the data file is not in the cabinet"));
    if (!CAB_Expand(cab.c_str(), stage.dir.c_str())) return done(Fail(why, "cabinet unpack failed (" + std::to_string(errno) + ")"));
    // The unpacked files by name, from the list file.
    std::map<std::string, fs::path> files;
    std::ifstream list(stage.dir / "req_LIST.lst", std::ios::binary);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const fs::path p(line);
      if (p.parent_path().parent_path() != stage.dir) return done(Fail(why, "unpacked outside the stage"));
      files[p.filename().string()] = p;
    }
    if (files.size() != names.size()) return done(Fail(why, "unpacked names differ from the cabinet"));
    std::vector<std::string> order;
    for (const auto& n : names)
      if (n != r.requestFile) order.push_back(n);
    order.push_back(r.requestFile);  // the data file last: it names the others
    for (const auto& n : order) {
      auto it = files.find(n);
      if (it == files.end()) return done(Fail(why, "unpacked names differ from the cabinet"));
      struct stat st {};
      if (::lstat(it->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return done(Fail(why, "unpacked file missing"));
      // The data file holds the notification's cancel key: this account's alone.
      const auto kind = n == r.requestFile ? korv::files::Kind::Secret : korv::files::Kind::File;
      if (korv::files::Settle(it->second, kind) != 0) return done(Fail(why, "mode not set [" + n + "]"));
      if (!SyncPath(it->second, O_RDONLY)) return done(Fail(why, "sync failed"));
      if (::renameat2(AT_FDCWD, it->second.c_str(), att, n.c_str(), RENAME_NOREPLACE) != 0)
        return done(Fail(why, (errno == EEXIST ? "already in AttFiles [" : "move failed [") + n + "]"));
      moved.push_back(n);
    }
    if (::fsync(att) != 0) return done(Fail(why, "sync of AttFiles failed"));
  }
  // The request: a temporary name, synced, then renamed to *.txt.
  const std::string base = UniqueBase();
  const std::string tmp = base + ".tmp", txt = base + ".txt";
  const int fd = korv::files::CreateAt(inbox, tmp.c_str(), korv::files::Kind::File);
  if (fd < 0) return done(Fail(why, "request not written (" + std::to_string(errno) + ")"));
  const bool ok = WriteAll(fd, msg) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::renameat2(inbox, tmp.c_str(), inbox, txt.c_str(), RENAME_NOREPLACE) != 0) {
    ::unlinkat(inbox, tmp.c_str(), 0);
    return done(Fail(why, "request not written (" + std::to_string(errno) + ")"));
  }
  ::fsync(inbox);
  if (requestPath) *requestPath = (f.inbox / txt).string();
  return done(true);
}

}  // namespace korv::deskwatch
