/*
 * Provides what main and the camera threads share: numbered log messages, capture sources, the
 * watch over started programs and the cleaning of picture folders. A message number is looked up
 * in one table, and its text then serves as the format of the log line. CaptureInit opens a driver
 * once and hands the same entry to later definitions that name it. ChildReaper takes processes
 * through Adopt, and its thread polls them and reports their exit codes; Drain does the same on
 * the caller's thread. RefreshFolder picks pictures by name and by age or total size, then deletes
 * them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "korvmotionmon/monitor.h"

namespace korv::motion {

namespace {

struct Message {
  int number;
  const char* text;
};

// The texts are printf formats, so a caller of PutMessageNo must pass what the text asks for: a C
// string for 776, an int for 786. The entries from 1001 on are words put into 776 and 777.
const Message kMessages[] = {
    {770, "Krvnex770-I カメラ映像監視を開始します。"},
    {771, "Krvnex771-I カメラ映像監視を終了します。"},
    {772, "Krvnex772-I 監視位置[%s]でカメラ映像変化を監視します。"},
    {773, "Krvnex773-I 監視位置[%s]でカメラ映像をキャプチャーします。"},
    {774, "Krvnex774-I カメラ映像変化を検出しました。"},
    {775, "Krvnex775-I 現在、監視抑止時間帯です。"},
    {776, "Krvnex776-I %s に発信しました。"},
    {777, "Krvnex777-E %s への発信に失敗しました。"},
    {778, "Krvnex778-E システム設定情報の読み込みエラーが発生しました。"},
    {779, "Krvnex779-E 監視定義の読み込みエラーが発生しました。"},
    {780, "Krvnex780-E カメラ映像監視を終了させます。"},
    {782, "Krvnex782-E カメラ映像監視定義情報がありません。"},
    {783, "Krvnex783-E キャプチャードライバが見つかりません。"},
    {784, "Krvnex784-E キャプチャーウィンドウの生成に失敗しました。"},
    {785, "Krvnex785-E キャプチャードライバが使用できません。"},
    {786, "Krvnex786-E COM-%d が使用できません。"},
    {787, "Krvnex787-E EVIカメラが使用できません。"},
    {1001, "電話"},
    {1002, "ポケベル"},
    {1003, "メール"},
    {1004, "エージェント"},
    {1005, "連絡網"},
    {1006, "パトランプ"},
    {1007, "ＦＡＸ"},
    {1008, "コマンド"},
    {1009, "ブラウザ"},
};

}  // namespace

// An unknown number gives a text with the number already filled in, so it holds no format
// directive when PutMessageNo uses it as a format.
std::string LookupMessageText(int number) {
  if (number > 0)
    for (const auto& m : kMessages)
      if (m.number == number) return m.text;
  return KorvFormat("Krvnex999-E メッセージが見つかりません（メッセージＩＤ=Krvnex%03dE）", number);
}

// Text beyond 4095 bytes is cut off.
void PutMessageNo(TKorvBCBLog& log, int number, ...) {
  const std::string format = LookupMessageText(number);
  char buf[4096];
  va_list ap;
  va_start(ap, number);
  std::vsnprintf(buf, sizeof buf, format.c_str(), ap);
  va_end(ap);
  log.Put(buf);
}

// Gives an entry that list_ owns, or null after logging the reason. The pointer survives later
// additions, since the list holds unique_ptrs.
CaptureWindowEntry* CaptureWindows::CaptureInit(const TKorvMDMonSchList& def, TKorvBCBLog& debug,
                                                TKorvBCBLog& camera) {
  static const char tag[] = "CaptureInit";
  const std::string& n = def.CapDriverName;
  const std::string& v = def.CapDriverVersion;
  for (const auto& w : list_)
    if (w->driverName == n && w->driverVersion == v) return w.get();
  const CaptureDriverInfo* match = nullptr;
  const auto drivers = EnumerateCaptureDrivers();
  // Points into the local drivers list, so name and version are copied into the entry before
  // returning.
  for (const auto& d : drivers)
    if (d.name == n && d.version == v) match = &d;  // the last one found
  if (match == nullptr) {
    debug.PutFormat("[%s] キャプチャードライバーが見つからない。[%s - %s]", tag, n.c_str(), v.c_str());
    PutMessageNo(camera, 783);
    return nullptr;
  }
  std::string error;
  auto source = OpenCaptureSource(*match, error);
  if (!source) {
    debug.PutFormat("[%s] ドライバーの接続に失敗。Code[%d] Drv[%s - %s]", tag, errno, n.c_str(), v.c_str());
    debug.PutFormat("[%s] %s", tag, error.c_str());
    PutMessageNo(camera, 785);
    return nullptr;
  }
  auto w = std::make_unique<CaptureWindowEntry>();
  w->number = next_++;
  w->driverName = match->name;
  w->driverVersion = match->version;
  w->source = std::move(source);
  list_.push_back(std::move(w));
  return list_.back().get();
}

// A negative descriptor marks an end that was never opened.
CameraDefinitionEntry::~CameraDefinitionEntry() {
  if (pipeRead >= 0) ::close(pipeRead);
  if (pipeWrite >= 0) ::close(pipeWrite);
}

ChildReaper& ChildReaper::Instance() {
  static ChildReaper r;
  return r;
}

// Run starts at once and uses stop_, m_ and children_, so these must be declared before thread_.
ChildReaper::ChildReaper() : thread_([this] { Run(); }) {}

// Joining first leaves nobody else at the list; what still runs is detached, not waited for.
ChildReaper::~ChildReaper() {
  stop_ = true;
  thread_.join();
  std::lock_guard lk(m_);
  for (auto& c : children_) c.process->Detach();
}

void ChildReaper::Adopt(std::unique_ptr<korv::Process> p, std::function<void(int)> ended) {
  std::lock_guard lk(m_);
  children_.push_back({std::move(p), std::move(ended)});
}

// Moves ended children out under the lock. Run and Drain may both call this, yet a child goes to
// just one of them and is told once.
std::vector<ChildReaper::Child> ChildReaper::TakeEnded() {
  std::vector<Child> ended;
  std::lock_guard lk(m_);
  for (auto it = children_.begin(); it != children_.end();) {
    if (it->process->IsRunning()) {
      ++it;
      continue;
    }
    ended.push_back(std::move(*it));
    it = children_.erase(it);
  }
  return ended;
}

// Passes -1 when no exit status can be had.
void ChildReaper::Tell(Child& c) {
  if (!c.ended) return;
  const auto st = c.process->Status();
  c.ended(st ? st->ShellCode() : -1);
}

void ChildReaper::Run() {
  while (!stop_) {
    // Told outside the lock: a report may take its time.
    for (Child& c : TakeEnded()) Tell(c);
    ::usleep(100000);
  }
}

// Waits only for children with a report function, so commands adopted without one do not hold up
// the end. The bound is tested after a pass, so even zero gives one pass.
void ChildReaper::Drain(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (Child& c : TakeEnded()) Tell(c);
    {
      std::lock_guard lk(m_);
      if (std::none_of(children_.begin(), children_.end(), [](const Child& c) { return bool(c.ended); })) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    ::usleep(50000);
  }
}

namespace {

// Seven characters is the shortest fit, "MD_.jpg", and keeps prefix and extension from
// overlapping. Only the extension ignores case.
bool CountsAsPicture(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 7) return false;
  if (std::strncmp(name, "MD_", 3) != 0 && std::strncmp(name, "CP_", 3) != 0) return false;
  const char* ext = name + n - 4;
  return strcasecmp(ext, ".jpg") == 0 || strcasecmp(ext, ".avi") == 0;
}

// Gives a local midnight; files older than it go. On 10 March with refreshCycle 3, type 1 gives 7
// March, type 2 gives 21 days back, and type 3 gives 1 January, so the current month counts as
// one.
std::time_t CutOff(int cycleType, int refreshCycle, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  t.tm_isdst = -1;
  if (cycleType == 1) {
    t.tm_mday -= refreshCycle;
  } else if (cycleType == 2) {
    t.tm_mday -= refreshCycle * 7;
  } else {
    t.tm_mday = 1;
    t.tm_mon -= refreshCycle - 1;  // mktime carries into earlier years
  }
  return std::mktime(&t);
}

}  // namespace

// Type 0 or an unknown type deletes nothing and gives true. False means the folder was refused or
// could not be opened; a single file that cannot be deleted is only logged.
bool RefreshFolder(const std::string& folder, int cycleType, int refreshCycle, std::time_t now, TKorvBCBLog* log,
                   std::vector<std::string>* deleted) {
  static const char tag[] = "RefreshImgFolder";
  if (cycleType == 0) return true;
  if (folder.empty() || folder[0] != '/' || folder.find_first_not_of('/') == std::string::npos) {
    if (log) log->PutFormat("[%s] 整理しないフォルダ：[%s]", tag, folder.c_str());
    return false;
  }
  if (cycleType < 1 || cycleType > 4) return true;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dfd < 0) return false;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return false;
  }
  struct Entry {
    std::string name;
    off_t size;
    std::time_t mtime;
  };
  // Names are gathered first and deleted afterwards, so the folder does not change while it is
  // being read.
  std::vector<Entry> files;
  while (dirent* e = ::readdir(dir)) {
    if (!CountsAsPicture(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({e->d_name, st.st_size, st.st_mtime});
  }
  auto remove = [&](const Entry& f) {
    // Works relative to the opened folder, so a path renamed meanwhile cannot redirect the
    // deletion.
    if (::unlinkat(dfd, f.name.c_str(), 0) != 0) {
      if (log)
        log->PutFormat("[%s] ファイルの削除に失敗：Code[%d], File[%s/%s]", tag, errno, folder.c_str(),
                       f.name.c_str());
    } else if (deleted) {
      deleted->push_back(f.name);
    }
  };
  if (cycleType == 4) {
    // The limit is refreshCycle in units of 1024 bytes, widened before multiplying. With 100 it is
    // 102400: two files of 60000 bytes exceed it and all pictures go, while exactly 102400 keeps
    // them.
    const long long limit = static_cast<long long>(refreshCycle) * 1024;
    long long sum = 0;
    bool over = false;
    for (const auto& f : files) {
      sum += f.size;
      if (sum > limit) {
        over = true;
        break;
      }
    }
    if (over)
      for (const auto& f : files) remove(f);
  } else {
    const std::time_t cut = CutOff(cycleType, refreshCycle, now);
    for (const auto& f : files)
      if (f.mtime < cut) remove(f);
  }
  ::closedir(dir);
  return true;
}

}  // namespace korv::motion
