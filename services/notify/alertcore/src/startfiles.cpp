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
    "service/Korvsreg.ini",       "service/NoticeStack/records.dat", "service/NoticeStack/slots.lock",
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

// The stack store's slots (128 bytes, a record's size word 80 first, zeros
// when free): whether the file is cut inside a slot, and how many slots
// hold no record (the store's reader passes over them).
struct Slots {
  bool cut = false;
  size_t foreign = 0;
};
Slots StackSlots(const std::string& path) {
  Slots out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  struct stat sb {};
  if (::fstat(fd, &sb) == 0) out.cut = sb.st_size % 128 != 0;
  unsigned char slot[128];
  for (off_t at = 0; ::pread(fd, slot, sizeof slot, at) == static_cast<ssize_t>(sizeof slot); at += 128) {
    uint32_t size = 0;
    std::memcpy(&size, slot, 4);
    if (size == 80) continue;
    bool zero = true;
    for (unsigned char c : slot) zero = zero && c == 0;
    if (!zero) ++out.foreign;
  }
  ::close(fd);
  return out;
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
  const std::string records = install + "/service/NoticeStack/records.dat";
  const off_t recordsSize = SizeOf(records);
  if (recordsSize < 0 && ranBefore && missing(records)) {
    sc::SayFound(msg, records, gone, "通知スタックに残っている通知はないものとして扱います。要求のジャーナルにある要求は作り直します。");
  } else if (recordsSize == 0 && ranBefore) {
    sc::Finding f;
    f.damage = sc::Damage::Empty;
    sc::SayFound(msg, records, f, "通知スタックに残っている通知はないものとして扱います。要求のジャーナルにある要求は作り直します。");
  } else if (recordsSize > 0) {
    const Slots slots = StackSlots(records);
    if (slots.cut || slots.foreign > 0) {
      sc::Finding f;
      f.damage = slots.cut ? sc::Damage::Truncated : sc::Damage::Layout;
      sc::SayFound(msg, records, f,
                   "通知の記録でない" + std::to_string(slots.foreign + (slots.cut ? 1 : 0)) +
                       "個の場所を飛ばして読みました。要求のジャーナルにある要求は作り直します。");
    }
  }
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
