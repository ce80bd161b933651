// Deletes the files listed in the desktop agent's trash lists: takes over
// "Trash.dat" under a dated name, then works through every dated list.
//   desktrash [-r]   (-r: only files whose name carries a date before today)
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "korv/front.h"
#include "desktop/deskdelete.h"
#include "desktop/desktrashlist.h"
#include "desktop/dtopregdat.h"
#include "korv/profile.h"
#include "korv/storeguard.h"
#include "korv/sync.h"
#include "korvdat.h"
#include "desklog.h"

namespace fs = std::filesystem;
using namespace korv::desktop;

namespace {

// One instance is filled in main and then passed by const reference to the steps that take over,
// check and work through the lists, so one run works with one folder, one mode and one idea of
// today.
struct TrashContext {
  std::string installFolder;
  std::string trashFolder;
  // 0 deletes every listed file of the agent; 1, set by -r, also asks ThisFileDeleteOk before each
  // one.
  int deleteMode = 0;
  std::tm today{};
};

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Opens and closes the log for each message, under a named mutex so that lines from several
// processes don't mix. When the mutex can't be had within 10 seconds the line is still written,
// just without the lock.
void Log(const char* format, ...) {
  char text[4096];
  va_list a;
  va_start(a, format);
  std::vsnprintf(text, sizeof text, format, a);
  va_end(a);
  auto m = korv::NamedMutex::Create("Mutex_For_Desktrash_Debug_Log");
  const bool locked = m && (m->Lock(10000) == korv::WaitResult::Signaled);
  if (DtpLogHandle log = DTP_LogOpen("System", "desktrash.log")) {
    // Leaves room for a full 4095-character text plus the process and thread numbers put in front
    // of it.
    char line[4200];
    std::snprintf(line, sizeof line, "[%d][%ld] %s", static_cast<int>(::getpid()),
                  static_cast<long>(::syscall(SYS_gettid)), text);
    DTP_LogPut(log, line);
    DTP_LogClose(log);
  }
  if (locked) m->Unlock();
}

bool AllDigits(const std::string& s) {
  // The empty string counts as not all digits, which FindTrashAndDel relies on for a bare "Trash."
  // name. The unsigned char parameter keeps bytes above 127 from reaching isdigit as negative
  // values.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// For "Ex_20260101_a.txt" this gives "20260101". With fewer than two underscores the result is
// empty, which the callers' length check then turns down.
std::string Between1st2nd(const std::string& name) {
  const size_t a = name.find('_');
  if (a == std::string::npos) return {};
  const size_t b = name.find('_', a + 1);
  if (b == std::string::npos) return {};
  return name.substr(a + 1, b - a - 1);
}

// Dated mode: the file may go when the date in its name lies before today.
bool ThisFileDeleteOk(const TrashContext& ctx, const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  std::string candidate;
  if (name.rfind("DEskTop", 0) == 0 || name.rfind("Ex", 0) == 0) {
    candidate = Between1st2nd(name);
  } else {
    int counter = 6;
    size_t end = name.size();
    // Walks the underscore-separated parts from the right, and the part met at counter 1 is the
    // date. For "pc_20260101_101500_1_2_3.wav", "3.wav" takes 6 to 5, "2" is all digits and takes
    // 5 to 3, "1" gives 2, "101500" gives 1, and "20260101" becomes the candidate.
    for (size_t i = name.size(); i-- > 0 && counter > 0;) {
      if (name[i] != '_') continue;
      const std::string part = name.substr(i + 1, end - i - 1);
      if (counter == 1) candidate = part;
      // A purely numeric part among the last two costs an extra step, so the date is then looked
      // for one part nearer the end. The last part normally carries the extension, as in "3.wav",
      // and so doesn't count as numeric.
      if ((counter == 6 || counter == 5) && AllDigits(part)) --counter;
      --counter;
      end = i;
    }
  }
  // Falls back to the text between the first two underscores when the counted position held no
  // eight digits. A name with no date there either is never due, so in dated mode it stays on the
  // list.
  if (candidate.size() != 8 || !AllDigits(candidate)) {
    candidate = Between1st2nd(name);
    if (candidate.size() != 8 || !AllDigits(candidate)) return false;
    Log("%s: Valid format(%s)(%s)", "ThisFileDeleteOk", candidate.c_str(), name.c_str());
  }
  const int y = std::stoi(candidate.substr(0, 4)), m = std::stoi(candidate.substr(4, 2)),
            d = std::stoi(candidate.substr(6, 2));
  const int ty = ctx.today.tm_year + 1900, tm = ctx.today.tm_mon + 1, td = ctx.today.tm_mday;
  // Compares year, month and day in that order, so a file dated today is kept until tomorrow.
  return std::tie(y, m, d) < std::tie(ty, tm, td);
}

bool RenameTrashDat(const TrashContext& ctx) {
  const std::string dat = ctx.trashFolder + "/Trash.dat";
  std::error_code ec;
  if (!fs::exists(dat, ec)) {
    Log("%s: trash.dat not found", "RenameTrashDat");
    // Having nothing to take over is no failure: dated lists from earlier runs may still be
    // waiting.
    return true;
  }
  auto m = korv::NamedMutex::Create(DESKSHELL_TRASH_MUTEX);
  if (!m) return false;
  const auto w = m->Lock(korv::kInfinite);
  // An abandoned mutex, whose last holder ended without unlocking, is treated as acquired and is
  // unlocked at the end like a signaled one.
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) return false;
  std::string target;
  // The name is only as fine as a second, so when a list of this second exists, the loop waits and
  // reads the clock again. The suffix must stay purely numeric, or FindTrashAndDel would pass the
  // list over.
  for (;;) {
    const std::tm now = DeskNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "/Trash.%04u%02u%02u%02u%02u%02u", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    target = ctx.trashFolder + buf;
    if (!fs::exists(target, ec)) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // No replacing: link to the new name, then drop the old one.
  bool ok = ::link(dat.c_str(), target.c_str()) == 0 && ::unlink(dat.c_str()) == 0;
  if (ok) {
    // Syncing the folder makes the new name and the removal of the old one last through a system
    // crash. A folder that can't be opened doesn't change the result.
    FILE* dir = std::fopen(ctx.trashFolder.c_str(), "r");
    if (dir) {
      ::fsync(fileno(dir));
      std::fclose(dir);
    }
  } else {
    Log("%s: RenameError(%s->%s)", "RenameTrashDat", dat.c_str(), target.c_str());
  }
  m->Unlock();
  return ok;
}

void DelFileInTrashList(const TrashContext& ctx, const std::string& list) {
  const auto t0 = std::chrono::steady_clock::now();
  // The extension is all that follows the last dot, so "Trash.20260101000000" is copied to
  // "Trash.tmp". Every list shares that name, which works because lists are handled one after
  // another and main admits one run at a time.
  const std::string copy = fs::path(list).replace_extension("tmp").string();
  std::error_code ec;
  fs::copy_file(list, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Log("%s: Copy Error(%s->%s)(ErrorCode = %u)", "DelFileInTrash", list.c_str(), copy.c_str(),
        static_cast<unsigned>(ec.value()));
    // The list keeps its entries, so a later run tries it again.
    return;
  }
  int fileCount = 0, delCount = 0;
  {
    const korv::profile::FileLines lines = korv::profile::ReadLines(copy);
    if (lines.status != korv::profile::LoadStatus::Ok) {
      Log("%s: Failure in opening %s", "DelFileInTrash", copy.c_str());
      fs::remove(copy, ec);
      return;
    }
    // The lines come from the copy while the key changes below go to the list itself, so removing
    // entries doesn't disturb the loop.
    for (std::string line : lines.lines) {
      if (line.size() > 1023) line.resize(1023);
      if (line.empty() || line[0] == ';' || line[0] == '[') continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // Counts each entry read, including those left out or not yet due, so it can be well above
      // delCount.
      ++fileCount;
      const std::string path = line.substr(0, eq);
      // Only the agent's own files; anything else leaves the list.
      if (!KorDtpIsAgentFile(path.c_str())) {
        Log("%s: not a file of the desktop agent, left out(%s)", "DelFileInTrash", path.c_str());
        korv::profile::DeleteKey(list, "TrashList", path);
        continue;
      }
      // A file that isn't due keeps its attempt count, because waiting for its day is not a failed
      // attempt.
      if (ctx.deleteMode == 1 && !ThisFileDeleteOk(ctx, path)) continue;
      // unlink removes a symbolic link itself, not the file it points to, and fails on a folder.
      const int rc = ::unlink(path.c_str());
      // A file that is already gone has reached the wanted state, so its entry goes too, but
      // delCount only counts files removed here.
      if (rc == 0 || errno == ENOENT) {
        if (rc == 0) ++delCount;
        korv::profile::DeleteKey(list, "TrashList", path);
        continue;
      }
      // The value of an entry is the number of attempts left. Starting at 3, two failed runs write
      // 2 and then 1, and the third failure drops the entry while the file stays on disk.
      const int left = korv::profile::ReadInt(list, "TrashList", path, 0);
      if (left == 1) {
        Log("%s: we give up deleting %s", "DelFileInTrash", path.c_str());
        korv::profile::DeleteKey(list, "TrashList", path);
      } else {
        korv::profile::WriteString(list, "TrashList", path, std::to_string(left - 1));
      }
    }
  }
  fs::remove(copy, ec);
  Log("%s: End(expended time = %ld)(FileCount = %d)(DelCount = %d)", "DelFileInTrash",
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count()),
      fileCount, delCount);
}

// Looks at the keys, not the file size, so a list with only its section header left counts as
// empty.
bool IsTrashListEmpty(const std::string& list) { return korv::profile::KeyNames(list, "TrashList").empty(); }

void FindTrashAndDel(const TrashContext& ctx) {
  Log("%s: Start.format=%s", "FindTrashAndDel", (ctx.trashFolder + "/Trash.*").c_str());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ctx.trashFolder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Trash.", 0) != 0) continue;
    Log("%s: File name is %s", "FindTrashAndDel", e.path().c_str());
    std::error_code e2;
    // is_regular_file follows links, so the second test is what keeps a link to a regular file
    // from being worked as a list.
    if (!e.is_regular_file(e2) || e.is_symlink(e2)) continue;
    // Only digits may follow "Trash.", which passes over "Trash.dat", the working copy "Trash.tmp"
    // and names such as "Trash.20260101000000.bak".
    if (!AllDigits(name.substr(6))) continue;
    DelFileInTrashList(ctx, e.path().string());
    // A list with entries left stays under its dated name and is picked up again by the next run.
    if (IsTrashListEmpty(e.path().string())) fs::remove(e.path(), e2);
  }
  Log("%s: Delete Completed(%u).", "FindTrashAndDel", static_cast<unsigned>(ec.value()));
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr char kUsage[] =
      "usage: desktrash [-r]\n"
      "Deletes the files listed in the desktop agent's trash lists (-r: only those\n"
      "whose name carries a date before today).\n";
  if (auto end = korv::front::Begin(argc, argv, {.name = "desktrash", .usage = kUsage, .noInstallation = 1,
                                                 .strayArgument = 2, .options = "-r"}))
    return *end;
  TrashContext ctx;
  TKorvDtopRegDat regDat;
  try {
    regDat.Load();
  } catch (const std::exception&) {
  }
  ctx.installFolder = TKorvDtopRegDat::GetInstallDir();
  ctx.trashFolder = TKorvDtopRegDat::GetMsgBoxDir() + "/AttFiles";
  // Read once, so a run that passes midnight judges all files by the same day.
  ctx.today = DeskNow();

  std::string cmdLine;
  for (int i = 0; i < argc; ++i) cmdLine += (i ? " " : "") + std::string(argv[i]);
  Log("*********** Desktrash Start ***********");
  Log("CmdLine=%s", cmdLine.c_str());
  // Held until main returns. Two runs at once would overwrite each other's "Trash.tmp" and count
  // down the same entries twice.
  TKorvLocker lock("Mutex_For_Desktrash_Single_Boot");
  if (!lock.Lock()) {
    Log("%s: desktrash.exe has already been executed.", "WinMain");
    Log("*********** Desktrash End ***********");
    return 1;
  }
  // Every step below changes the agent's trash lists: none while a restore
  // is pending (the store layer says why on standard error as well).
  if (const std::string why = korv::pending::RefuseFileStore(ctx.trashFolder + "/Trash.dat"); !why.empty()) {
    Log("%s: %s", "WinMain", why.c_str());
    Log("*********** Desktrash End ***********");
    return 1;
  }
  Log("%s: Analyze_CmdLine", "WinMain");
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "-r") == 0) ctx.deleteMode = 1;
  Log("%s: Delete Mode is %d", "Analyze_CmdLine", ctx.deleteMode);
  Log("%s: RenameTrashDat", "WinMain");
  // The result isn't used: even if the takeover fails, the lists dated earlier are still worked
  // through.
  RenameTrashDat(ctx);
  Log("%s: FindTrashAndDel", "WinMain");
  FindTrashAndDel(ctx);
  Log("*********** Desktrash End ***********");
  return 0;
}
