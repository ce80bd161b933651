// Recovery of the stack store at start: pending notifications go on where
// they stopped, except those that no longer fit this service (another
// group, a net that is gone), which are dropped with a line in the
// operation log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chainlib.h"
#include "commiolib.h"
#include "internal.h"
#include "korv/profile.h"
#include "korvfilewrite.h"
#include "korvnotify/drecb.h"
#include "logcore.h"
#include "notifystacklib.h"

namespace korv::notify {

using direct_detail::Bounded;
using direct_detail::InstallFile;

namespace {

constexpr const char* kMe = "dmain_stack_recovery";
constexpr const char* kInflightFile = "service/korvinflight.dat";
constexpr const char* kInflightHead = "inflight 1";

// The entries an orderly stop left with their block out; nullopt when the
// last run did not end in order (then any entry may have one).
std::optional<std::set<int>> InflightAtStop() {
  const std::string path = InstallFile(kInflightFile);
  std::ifstream f(path, std::ios::binary);
  if (path.empty() || !f) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A list cut short is no list: any entry's attempt may be out.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kInflightHead) return std::nullopt;
  std::set<int> ids;
  while (std::getline(lines, line))
    if (!line.empty()) ids.insert(std::atoi(line.c_str()));
  return ids;
}

// Gone before the first block of this run: a run that dies does not leave
// the list of an earlier one.
void ForgetInflight(DmState& st) {
  const std::string path = InstallFile(kInflightFile);
  if (path.empty() || ::unlink(path.c_str()) != 0) return;
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) LogPrintf(st.dm_log, "%s:fsync(%s) error.%d", kMe, dir.c_str(), errno);
  if (fd >= 0) ::close(fd);
}

// Whether this run's recovery walked every stored entry: a run stopped in
// its middle knows nothing of the ones it left in the store.
bool g_recovered = false;

// The stop event is set (looked at without waiting).
bool StopSignalled(DmState& st) {
  if (st.dm_ev_stop < 0) return false;
  KorSimFdSet set;
  KOR_SIM_FD_ZERO(&set);
  KOR_SIM_FD_SET(st.dm_ev_stop, &set);
  timeval tv{0, 0};
  return KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv) > 0 && KOR_SIM_FD_ISSET(st.dm_ev_stop, &set);
}

void DeleteStored(DmState& st, const NSTK* e) {
  if (!KORDeleteNotifyInfo(e->NSTKID, e->ns_seq))
    LogPrintf(st.dm_log, "%s:KORDeleteNotifyInfo(%d) error. Code=%d", kMe, e->NSTKID, errno);
}

// A net entry from a network-monitor host request goes through the host
// request handling again. True when it was handled that way.
bool ReissueHostRequest(DmState& st, NSTK* e) {
  if (e->ns_value10 == 0) return false;
  int byHost = 0;
  int byAddr = 0;
  char host[257] = {};
  if (!KORGetNotifyHostInfo(e->NSTKID, &byHost, &byAddr, host) || (!byHost && !byAddr)) return false;
  KorvNrb& nrb = st.dm_nrb;
  std::memset(&nrb, 0, sizeof nrb);
  (void)records::SetFieldText(nrb.nrb_hostname, host);
  nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
  nrb.nrb_byhost = byHost;
  nrb.nrb_byaddr = byAddr;
  if (e->ns_contents) {
    if (KORGetNotifyAddInfo(e->NSTKID, &nrb.nrb_contents)) nrb.nrb_hascontents = 1;
    else LogPrintf(st.dm_log, "%s:KORGetNotifyAddInfo() error.%d", kMe, errno);
  }
  nrb.nrb_netid = e->ns_netno;
  nrb.nrb_spectime = e->ns_spectime;
  nrb.nrb_nstkid = e->NSTKID;
  nrb.nrb_time = e->ns_time;
  beldrecb(st, e->ns_netno, nullptr);
  DeleteStored(st, e);
  bel_NSTK_free(e);
  return true;
}

// A net entry of another group is dropped (unless kept by the setting).
bool DropForeignGroup(DmState& st, NSTK* e, bool keepChanged) {
  if (keepChanged || e->DirecNotify != 0) return false;
  KorNetGroup ng{};
  std::snprintf(ng.NetId, sizeof ng.NetId, "%04d", e->ns_netno);
  std::memcpy(ng.GroupId, e->ns_group, sizeof ng.GroupId - 1);
  ng.GroupNo = e->ns_groupno;
  if (isEqualNetGroup(&ng, st.dm_groupid)) return false;
  std::string id = "****";
  if (e->ns_contents) {
    auto c = std::make_unique<KorNotifyContents>();
    if (KORGetNotifyAddInfo(e->NSTKID, c.get())) {
      std::string v = Bounded(c->NotifyId, sizeof c->NotifyId);
      if (!v.empty()) id = v;
    }
  }
  std::string group = Bounded(e->ns_group, sizeof e->ns_group);
  if (group.empty()) group = "***";
  char text[64];
  std::snprintf(text, sizeof text, "%s,%04d,%s", group.c_str(), e->ns_netno, id.c_str());
  dmain_msg(st, 581, e->NSTKID, text);
  bel_NSTK_delete_contents(st, e);
  DeleteStored(st, e);
  bel_NSTK_free(e);
  return true;
}

// The status data of entries no longer stored are removed. Those of stored
// entries hold where the net walk stood (item, circuit, attempt): keeping
// them lets notifying go on where it stopped instead of calling the first
// items of the net again after every restart.
void DeleteOrphanStatusFiles(KorvChain& first, KorvChain& second) {
  std::vector<int> kept;
  for (KorvChain* chain : {&first, &second})
    for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain)))
      kept.push_back(e->NSTKID);
  (void)KORKeepNotifyendInfo(kept.data(), static_cast<int>(kept.size()));
}

void Recover(DmState& st, bool keepChanged) {
  const std::string seqFile = InstallFile("service/korvnstk.ini");
  AddAllAccessToAllUser(seqFile.c_str(), st.dm_log);

  KorvChain first{};
  KorvChain second{};
  bel_NSTK_ReLoad(st, &first, &second);
  DeleteOrphanStatusFiles(first, second);
  const std::optional<std::set<int>> inflight = InflightAtStop();
  ForgetInflight(st);
  for (KorvChain* chain : {&first, &second}) {
    while (auto* e = static_cast<NSTK*>(ChainFirst(chain))) {
      if (StopSignalled(st)) {
        auto& h = direct_detail::Hooks();
        if (h.stopCheck) h.stopCheck(st);
        // The entries not walked stay in the store for the next start.
        ClearChain(&first);
        ClearChain(&second);
        return;
      }
      ChainUnlink(chain);
      if (ReissueHostRequest(st, e)) continue;
      if (e->DirecNotify == 0) {
        if (DropForeignGroup(st, e, keepChanged)) continue;
        if (e->ns_group[0] == '\0' || e->ns_groupno == 0) {
          std::snprintf(e->ns_group, sizeof e->ns_group, "%s", st.dm_groupid);
          e->ns_groupno = 0;
        }
      }
      if (e->ns_parallel == 2) {
        // Its requester waited for an answer that can no longer come; the
        // stored data stays.
        bel_NSTK_free(e);
        continue;
      }
      st.dm_nrb.nrb_type = KORV_NRB_TYPE_NOTIFY;
      e->ns_resume = !inflight || inflight->count(e->NSTKID) != 0 ? 1 : 0;
      beldrecb(st, e->ns_netno, e);
    }
  }
  g_recovered = true;
}

int StoredEntries() {
  int n = 0;
  int32_t cursor = 0;
  NstkRecord r{};
  while (KvnNstkBaseReadSequential(&cursor, &r))
    if (r.EntryId != 0) ++n;
  return n;
}

void Discard(DmState& st, int formatType, const char* why) {
  const std::string seqFile = InstallFile("service/korvnstk.ini");
  const int count = StoredEntries();
  KORDeleteAllNotifyInfo();
  dmain_msg(st, 335, why, "通知スタックの通知", count);
  g_recovered = true;
  if (seqFile.empty()) return;
  // Requesters take numbers from this file while the service starts: it is
  // rewritten only under their mutex, else a number read before the
  // rewrite is handed out again.
  int converted = 0;
  if (formatType != 2 && ConvertNSTKFILE_OldToNewType(&converted) != 1)
    LogPrintf(st.dm_log, "%s:ConvertNSTKFILE_OldToNewType() error.%d", kMe, errno);
  if (!KORSetNotifySequenceFormat(2)) LogPrintf(st.dm_log, "%s:KORSetNotifySequenceFormat() error.%d", kMe, errno);
  AddAllAccessToAllUser(seqFile.c_str(), st.dm_log);
}

// What a repair found, as the operator reads it.
std::string FoundText(int found, int err) {
  switch (found) {
    case NSTK_SEQ_MISSING:
      return "ありません";
    case NSTK_SEQ_NOT_A_FILE:
      return "ファイルではありません";
    case NSTK_SEQ_UNREADABLE:
      return "読み込めません(" + std::string(std::strerror(err)) + ")";
    case NSTK_SEQ_EMPTY:
      return "空です";
    case NSTK_SEQ_NO_FORMAT:
      return "途中で切れています(FormatTypeの行がありません)";
    default:
      return "正しい形式ではありません";
  }
}
const char* FoundBefore(int found) {
  switch (found) {
    case NSTK_SEQ_MISSING:
      return "なかった";
    case NSTK_SEQ_EMPTY:
      return "空だった";
    default:
      return "正しい形式ではなかった";
  }
}

}  // namespace

const char* dmain_discard_reason(bool noSrvc, bool canAll) {
  if (canAll) return "起動オプション/CanAllStackの指定";
  if (noSrvc) return "設定ErrDialcmdNoSrvc";
  return "旧形式の通知番号ファイル";
}

bool dmain_save_inflight(DmState& st) {
  const std::string path = InstallFile(kInflightFile);
  if (path.empty()) return false;
  // Entries left in the store unwalked keep what the last run left them:
  // with no list, the next start takes any entry's attempt as maybe out.
  if (!g_recovered) return true;
  std::ostringstream out;
  out << kInflightHead << "\n";
  // An entry whose block is out, and one taken up to be sent again that
  // has not been yet: its attempt stays the one whose answer never came.
  for (KorvChain* chain : {&st.dm_stack, &st.dm_linewait, &st.dm_nonotify, &st.dm_restack, &st.dm_timespec})
    for (auto* e = static_cast<NSTK*>(ChainFirst(chain)); e; e = static_cast<NSTK*>(ChainNext(chain)))
      if (e->ns_port != 0 || e->ns_resume != 0) out << e->NSTKID << "\n";
  const auto r = files::ReplaceFileDurably(path, out.str());
  if (!r) LogPrintf(st.dm_log, "%s:%s not written.%d", "dmain_save_inflight", path.c_str(), r.err);
  return static_cast<bool>(r);
}

void dmain_check_sequence(DmState& st, const std::vector<int32_t>& known, bool currentLayout) {
  const std::string seqFile = InstallFile("service/korvnstk.ini");
  KorSequenceRepair r{};
  if (!KORRepairNotifySequence(known.data(), static_cast<int>(known.size()), currentLayout ? 1 : 0, &r)) {
    const int err = errno;
    // Recovered all the same: what the store holds is never thrown away
    // for a file that cannot be read.
    st.dm_seqfile = r.found == NSTK_SEQ_OLD_LAYOUT || r.found == NSTK_SEQ_CURRENT ? NSTK_SEQ_CURRENT : r.found;
    LogPrintf(st.dm_log, "%s:KORRepairNotifySequence() error.%d found=%d", "dmain_check_sequence", err, r.found);
    dmain_msg(st, 336, seqFile.c_str(), FoundText(r.found, r.error).c_str(), err);
    return;
  }
  st.dm_seqfile = r.found;
  LogPrintf(st.dm_log, "%s:found=%d before=%d known=%d sequence=%d rebuiltBy=%d aside=[%s]", "dmain_check_sequence",
            r.found, r.before, r.known, r.sequence, r.rebuiltBy, r.aside);
  switch (r.found) {
    case NSTK_SEQ_OLD_LAYOUT:
      return;
    case NSTK_SEQ_CURRENT:
      if (r.rebuiltBy != 0) dmain_msg(st, 334, seqFile.c_str(), FoundBefore(r.rebuiltBy), r.before);
      if (r.sequence != r.before) dmain_msg(st, 333, seqFile.c_str(), r.before, r.known, r.sequence);
      return;
    case NSTK_SEQ_MISSING:
      // A new installation: nothing was numbered yet, nothing to say.
      if (r.sequence == 0) return;
      break;
    default:
      break;
  }
  const std::string aside = r.aside[0] ? std::string(" 元の内容は[") + r.aside + "]に移しました。" : std::string();
  dmain_msg(st, 332, seqFile.c_str(), FoundText(r.found, r.error).c_str(), r.sequence, aside.c_str());
}

void dmain_stack_recovery(DmState& st) {
  auto& h = direct_detail::Hooks();
  // A start that did not look at the sequence file before its intake
  // looks now, with what the store knows.
  if (st.dm_seqfile < 0) dmain_check_sequence(st, {});
  if (h.reloadRequests) h.reloadRequests(st);
  const int noSrvc = korv::profile::ReadInt(st.dm_regini, "ROOT\\Setting", "ErrDialcmdNoSrvc", 0);
  const int keep = korv::profile::ReadInt(st.dm_regini, "ROOT\\Setting", "NetGrpChangedSaveDialcmd", 0);
  // Only a readable file of an earlier build's layout is an old layout; a
  // lost or spoilt one was made anew and its stack is kept.
  const bool oldLayout = st.dm_seqfile == NSTK_SEQ_OLD_LAYOUT;
  LogPrintf(st.dm_log, "%s:ErrDialcmdNoSrvc=%d NetGrpChangedSaveDialcmd=%d seqfile=%d canallstack=%d", kMe, noSrvc,
            keep, st.dm_seqfile, st.dm_canallstack);
  if (noSrvc == 0 && st.dm_canallstack == 0 && !oldLayout)
    Recover(st, keep != 0);
  else
    Discard(st, oldLayout ? 0 : 2, dmain_discard_reason(noSrvc != 0, st.dm_canallstack != 0));
  st.dm_seqfile = -1;  // what this start found is used up
}

}  // namespace korv::notify
