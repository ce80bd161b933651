/*
 * Routes the clock, the block writing and the standby's alive check through one process-wide set
 * of replaceable functions, with the real implementation wherever a function is left empty.
 * direct_set_hooks replaces the whole set, so members the caller leaves empty go back to their
 * defaults, and direct_reset empties it again. direct_fill_dispatch_hooks works the other way and
 * hands this library's handlers to the dispatch.
 */
#include <cstring>

#include "commiolib.h"
#include "internal.h"
#include "korv/path.h"
#include "korv/registry.h"

namespace korv::notify {

namespace direct_detail {

DirectHooks& Hooks() {
  static DirectHooks hooks;
  return hooks;
}

time_t Now() { return Hooks().now ? Hooks().now() : time(nullptr); }

int WriteBlock(int channel, const KorvMrb& m) {
  if (Hooks().writeBlock) return Hooks().writeBlock(channel, m);
  if (channel < 0) return -1;
  return KOR_SIM_WRITE(channel, &m, KORV_MRB_SIZE);
}

int AliveCheckToCatcher(const char* addr, const char* file, const char* port, int* why) {
  if (Hooks().sendToCatcher) {
    const int r = Hooks().sendToCatcher(addr, file, 0, 1, port);
    // A hook gives no reason of its own, so a non-zero result is reported as KORMSENDN_UNANSWERED.
    if (why) *why = r == 0 ? KORMSENDN_DELIVERED : KORMSENDN_UNANSWERED;
    return r;
  }
  return KormSendn_To_MessCatchWhy(addr, file, port, why);
}

std::string Bounded(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }

std::string InstallFile(const char* rel) {
  std::string inst = korv::reg::InstallPath();
  if (inst.empty()) return {};
  return korv::path::Join(inst, rel);
}

}  // namespace direct_detail

void direct_set_hooks(DirectHooks hooks) { direct_detail::Hooks() = std::move(hooks); }
void direct_reset() { direct_detail::Hooks() = DirectHooks{}; }

void direct_fill_dispatch_hooks(DispatchHooks& h) {
  h.directDispatch = [](DmState& st, NSTK* e) { return notify_mail(st, e); };
  h.standbyMainAlive = [](DmState& st) { return isActiveMainKorvane(st) == 1; };
  h.parallelSplit = [](DmState& st, NSTK* e) { notify_make_parallel(st, e); };
}

}  // namespace korv::notify
