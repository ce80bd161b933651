// The service's part of the start check (korv/startcheck.h): the files it
// reads at its start, looked at before anything trusts them, at the start's
// very beginning (before its settings file is written and its copies made).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <filesystem>
#include <string>
#include <system_error>

#include "alertcore/service.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korv/startcheck.h"
#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {

namespace fs = std::filesystem;
namespace sc = korv::startcheck;

namespace {

// The service's own files that it makes anew when they are missing: what
// stands in a file's place goes aside first.
constexpr const char* kOwnFiles[] = {
    "service/Korvsreg.ini",       "service/NoticeStack/records.dat", "service/NoticeStack/records.copy",
    "service/NoticeStack/slots.lock",
    "service/korvnstk.res",       "service/nrbjournal.dat",          "service/nrbjournal.mrk",
    "service/nrbnumbers.dat",     "service/nrb.dat",                 "service/korvinflight.dat",
    "MCONF/Mlcffile.dat",         "MCONF/Mlcfidx.bmp",               "MCONF/Mlcfkey.dat",
    "MCONF/Mlcfmsgid.dat",        "service/NoticeStatus/nsstore.dat", "service/lib/Network/network.dat",
};

sc::Finding StoreFinding(const KorStatusStoreRepair& r) {
  sc::Finding f;
  f.err = r.error;
  switch (r.found) {
    case NSTK_STORE_NOT_A_FILE: f.damage = sc::Damage::NotAFile; f.err = EISDIR; break;
    case NSTK_STORE_UNREADABLE: f.damage = sc::Damage::Unreadable; break;
    case NSTK_STORE_EMPTY: f.damage = sc::Damage::Empty; break;
    case NSTK_STORE_CUT: f.damage = sc::Damage::Truncated; break;
    default: f.damage = sc::Damage::Layout; break;
  }
  return f;
}

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return bytes;
  (void)korv::path::ReadWholeFd(fd, bytes);
  ::close(fd);
  return bytes;
}

sc::Finding FindingOf(StateLook look) {
  sc::Finding f;
  switch (look) {
    case StateLook::Whole: break;
    case StateLook::Empty: f.damage = sc::Damage::Empty; break;
    case StateLook::Cut: f.damage = sc::Damage::Truncated; break;
    case StateLook::Layout: f.damage = sc::Damage::Layout; break;
  }
  return f;
}

// The size of a regular file at path (not through a link); -1 when none.
off_t SizeOf(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) ? sb.st_size : -1;
}

// How the stack store's repair's finding reads (NSTK_STORE_*).
sc::Finding StackFinding(int found, int err) {
  sc::Finding f;
  f.err = err;
  switch (found) {
    case NSTK_STORE_MISSING: f.damage = sc::Damage::Missing; break;
    case NSTK_STORE_NOT_A_FILE: f.damage = sc::Damage::NotAFile; f.err = EISDIR; break;
    case NSTK_STORE_UNREADABLE: f.damage = sc::Damage::Unreadable; break;
    case NSTK_STORE_EMPTY: f.damage = sc::Damage::Empty; break;
    case NSTK_STORE_CUT: f.damage = sc::Damage::Truncated; break;
    case NSTK_STORE_SHORT: f.damage = sc::Damage::Shorter; break;
    case NSTK_STORE_LAYOUT: f.damage = sc::Damage::Layout; break;
    default: break;
  }
  return f;
}

// The stack store and its copy, mended by their layer: what was found and
// done is said for each (a copy missing beside a store without records
// says nothing: a first start, or a store cleared; nor does a store missing
// or empty with nothing to take back before the service ever ran).
void RepairStack(DmState& st, const std::string& install, bool ranBefore) {
  KorvLogHandle msg = st.dm_msglog;
  const std::string records = install + "/service/NoticeStack/records.dat";
  const std::string copy = install + "/service/NoticeStack/records.copy";
  KorStackStoreRepair r{};
  const bool ok = KORRepairNotifyStackStore(&r);
  const int err = errno;
  LogPrintf(st.dm_log, "dmain_start_check:KORRepairNotifyStackStore() %d found=%d copy=%d restored=%d lost=%d records=%d made=%d aside=[%s] errno=%d",
            ok ? 1 : 0, r.found, r.copyFound, r.restored, r.lost, r.records, r.copyMade, r.aside, ok ? 0 : err);
  if (!ok) {
    // The stack goes on from what the store holds; the journal makes its
    // requests again all the same.
    sc::Finding f = StackFinding(r.found != NSTK_STORE_OK ? r.found : r.copyFound, err);
    if (!f) f.damage = sc::Damage::Unreadable, f.err = err;
    sc::SayFound(msg, r.found != NSTK_STORE_OK ? records : copy, f,
                 "通知スタックの記録を直せませんでした(" + std::string(std::strerror(err)) +
                     ")。読める記録で続け、要求のジャーナルにある要求は作り直します。");
    return;
  }
  const bool firstStart = !ranBefore && r.restored == 0 && (r.found == NSTK_STORE_MISSING || r.found == NSTK_STORE_EMPTY);
  if (const sc::Finding f = StackFinding(r.found, r.error); f && !firstStart) {
    std::string done;
    if (r.restored > 0)
      done = "写し[" + copy + "]から通知" + std::to_string(r.restored) + "件の記録を戻しました。";
    else
      done = "写しにも戻す記録はありませんでした。";
    if (r.lost > 0)
      done += "写しも壊れていた" + std::to_string(r.lost) + "件の場所の記録は戻せません(要求のジャーナルにある要求は作り直します)。";
    done += "通知スタックの" + std::to_string(r.records) + "件の通知を続けます。";
    sc::SayFound(msg, records, f, done, r.aside);
  }
  const bool copySaid = r.copyFound != NSTK_STORE_OK && (r.copyFound != NSTK_STORE_MISSING || r.records > 0);
  if (r.copyMade && copySaid) sc::SayFound(msg, copy, StackFinding(r.copyFound, r.error), "[" + records + "]から作り直しました。");
}

// The service's own state files, each looked at as its layer reads it: what
// is found is said on the terminal and in Message.log with what the start
// does with it. A missing one says nothing: its reader makes it (a first
// start, or a list that only an orderly stop leaves).
void LookAtState(DmState& st, const std::string& install) {
  KorvLogHandle msg = st.dm_msglog;
  const std::string journal = install + "/service/nrbjournal.dat";
  // Whether the service ran before: its journal or book stands.
  const bool ranBefore = SizeOf(journal) > 0 || SizeOf(install + "/service/nrbnumbers.dat") > 0;
  auto missing = [](const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) != 0 && errno == ENOENT;
  };
  sc::Finding gone;
  gone.damage = sc::Damage::Missing;
  if (ranBefore && missing(journal))
    sc::SayFound(msg, journal, gone,
                 "受け付けた通知要求の記録はないものとして新しく作ります。通知スタックにある通知はそこから続けます。");
  if (ranBefore && missing(install + "/service/nrbnumbers.dat"))
    sc::SayFound(msg, install + "/service/nrbnumbers.dat", gone,
                 "要求のジャーナルと通知スタックにある番号から作り直します。");
  switch (const StateLook look = JournalLook(journal)) {
    case StateLook::Whole: break;
    case StateLook::Empty:
      if (ranBefore)
        sc::SayFound(msg, journal, FindingOf(look),
                     "受け付けた通知要求の記録はないものとして扱います。通知スタックにある通知はそこから続けます。");
      break;
    case StateLook::Cut:
      sc::SayFound(msg, journal, FindingOf(look),
                   "最後まで書かれた部分だけを読みました(切れた部分は受付を答える前の書き込みです)。");
      break;
    case StateLook::Layout:
      // Kept aside; the journal is made anew, the stack's notifications go on.
      (void)sc::MoveAside(msg, install, journal, FindingOf(look));
      break;
  }
  const std::string marks = install + "/service/nrbjournal.mrk";
  if (const StateLook look = JournalMarksLook(marks); look != StateLook::Whole)
    sc::SayFound(msg, marks, FindingOf(look), "最後の不完全な印を除いて読みました(印は名前の合う要求にだけ使います)。");
  const std::string book = install + "/service/nrbnumbers.dat";
  switch (const StateLook look = NumberBookLook(book)) {
    case StateLook::Whole: break;
    case StateLook::Empty:
      sc::SayFound(msg, book, FindingOf(look), "要求のジャーナルと通知スタックにある番号から作り直します。");
      break;
    case StateLook::Cut:
      sc::SayFound(msg, book, FindingOf(look), "最後の不完全な記録を除いて読みました。");
      break;
    case StateLook::Layout:
      (void)sc::MoveAside(msg, install, book, FindingOf(look));
      break;
  }
  RepairStack(st, install, ranBefore);
  const std::string inflight = install + "/service/korvinflight.dat";
  if (const off_t size = SizeOf(inflight); size >= 0) {
    const std::string text = ReadWhole(inflight);
    sc::Finding f;
    if (size == 0) f.damage = sc::Damage::Empty;
    else if (text.back() != '\n') f.damage = sc::Damage::Cut;
    else if (text.rfind("inflight 1\n", 0) != 0) f.damage = sc::Damage::Layout;
    if (f)
      sc::SayFound(msg, inflight, f,
                   "強制終了の後として扱い、残っている通知は送信中だったかもしれないものとして続けます。");
  }
  // Made anew by every start: what stood there is said.
  for (const auto& [rel, done] : {std::pair<const char*, const char*>{"service/Korvsreg.ini", "レジストリから作り直します。"},
                                  {"service/lib/Network/network.dat", "lib からコピーし直します。"}}) {
    const std::string path = install + "/" + rel;
    if (SizeOf(path) < 0) continue;
    const sc::Finding f = sc::Examine(path, sc::Form::Ini);
    if (f) sc::SayFound(msg, path, f, done);
  }
}

}  // namespace

void dmain_start_check(DmState& st) {
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) return;  // the registry's own refusal comes first
  for (const char* rel : kOwnFiles) (void)sc::ClearPlace(st.dm_msglog, install, install + "/" + rel);
  LookAtState(st, install);

  // The net-status store: made anew when its layer cannot read it.
  KorStatusStoreRepair r{};
  const std::string store = install + "/service/NoticeStatus/nsstore.dat";
  if (!KORRepairNotifyStatusStore(&r)) {
    LogPrintf(st.dm_log, "dmain_start_check:KORRepairNotifyStatusStore() error.%d found=%d", errno, r.found);
    if (r.found != NSTK_STORE_OK) {
      // Not moved: the store cannot be written, and no notification could
      // say how far it came.
      const sc::Finding f = StoreFinding(r);
      sc::SayRefused(st.dm_msglog, st.dm_progname, store, f, "通知の進み具合を記録できない");
      dmain_fatal(st, "startcheck", 208);
    }
  } else if (r.found != NSTK_STORE_OK) {
    LogPrintf(st.dm_log, "dmain_start_check:%s found=%d aside=[%s]", store.c_str(), r.found, r.aside);
    sc::SayRebuilt(st.dm_msglog, store, StoreFinding(r), r.aside);
  }

  // The settings the service cannot run without: the first one damaged ends
  // the start, named.
  std::error_code ec;
  const fs::path lib = fs::path(install) / "lib";
  for (fs::recursive_directory_iterator it(lib, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string rel = "lib/" + it->path().lexically_relative(lib).generic_string();
    const sc::Row* row = sc::RowOf(sc::Base::Install, rel);
    if (!row || row->meaning != sc::Meaning::Needed) continue;
    const sc::Finding f = sc::Examine(it->path().string(), row->form);
    if (!f || f.damage == sc::Damage::Missing) continue;
    LogPrintf(st.dm_log, "dmain_start_check:%s damage=%d err=%d", it->path().c_str(), static_cast<int>(f.damage),
              f.err);
    sc::SayRefused(st.dm_msglog, st.dm_progname, it->path().string(), f, row->means);
    dmain_fatal(st, "startcheck", 208);
  }
}

}  // namespace korv::notify
