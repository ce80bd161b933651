// The service's part of the start check (korv/startcheck.h): the files it
// reads at its start, looked at before anything trusts them, at the start's
// very beginning (before its settings file is written and its copies made).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "alertcore/service.h"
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
    "MCONF/Mlcfmsgid.dat",
};

sc::Finding StoreFinding(const KorStatusStoreRepair& r) {
  sc::Finding f;
  f.err = r.error;
  switch (r.found) {
    case NSTK_STORE_NOT_A_FILE: f.damage = sc::Damage::NotAFile; f.err = EISDIR; break;
    case NSTK_STORE_UNREADABLE: f.damage = sc::Damage::Unreadable; break;
    case NSTK_STORE_EMPTY: f.damage = sc::Damage::Empty; break;
    case NSTK_STORE_CUT: f.damage = sc::Damage::Cut; break;
    default: f.damage = sc::Damage::Layout; break;
  }
  return f;
}

}  // namespace

void dmain_start_check(DmState& st) {
  const std::string install = korv::reg::InstallPath();
  if (install.empty()) return;  // the registry's own refusal comes first
  for (const char* rel : kOwnFiles) (void)sc::ClearPlace(st.dm_msglog, install, install + "/" + rel);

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
