/*
 * Gives the service state its starting values and writes the numbered messages of the operation
 * log. dmain_msg passes its arguments to dmain_vmsg, which loads the format into dm_msgbuf,
 * formats the line and hands it to the log. Each message overwrites dm_msgbuf, so its text lasts
 * only until the next one.
 */
#include "korvnotify/state.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "korv/profile.h"
#include "msglib.h"

namespace korv::notify {

// Zero is a valid descriptor, so unused table places must hold -1.
DmState::DmState() {
  dm_pipe_modem.fill(-1);
  dm_daemon_pid.fill(-1);
  dm_daemon_pidfd.fill(-1);
}

void ReadPagerDevice(DmState& st) {
  const auto r = korv::profile::GetString(st.dm_regini, std::string_view("ROOT\\Setting\\PokeBell"),
                                          "PokebellDevice", "T", 16);
  // Only the first character counts, and case matters: "Modem" gives 'M', "modem" gives 'T'.
  st.dm_pagerdevice = !r.text.empty() && r.text[0] == 'M' ? 'M' : 'T';
}

void dmain_set_errinfo(DmState& st, const char* function, int code, int selector) {
  // Clearing all 16 bytes first keeps the last one zero when strncpy fills the other 15.
  std::memset(st.dm_errinfo.function, 0, sizeof st.dm_errinfo.function);
  if (function) std::strncpy(st.dm_errinfo.function, function, sizeof st.dm_errinfo.function - 1);
  st.dm_errinfo.code = code;
  st.dm_errinfo.selector = selector;
}

std::string MessageText(int number) {
  const char* t = KorvMsgText(number);
  return t ? std::string(t) : std::string();
}

int dmain_vmsg(DmState& st, int number, va_list args) {
  KorvMsgLoad(number, st.dm_msgbuf, sizeof st.dm_msgbuf);
  // Most messages fit the buffer on the stack; a longer one is formatted
  // again, up to the longest line a log stores.
  char small[1024];
  std::string large;
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on its own copy of args.
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(small, sizeof small, st.dm_msgbuf, copy);
  va_end(copy);
  if (n < 0) return -1;
  const char* line = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    // A length of 1500 gives 1501 bytes, one for the zero, unless the log's limit is smaller.
    large.resize(std::min<size_t>(static_cast<size_t>(n), LOGCORE_MAX_LINE - 1) + 1);
    va_copy(copy, args);
    (void)std::vsnprintf(large.data(), large.size(), st.dm_msgbuf, copy);
    va_end(copy);
    line = large.c_str();
  }
#pragma GCC diagnostic pop
  LogPutNumbered(st.dm_msglog, number, KorvMsgClass(number), line);
  return 0;
}

int dmain_msg(DmState& st, int number, ...) {
  va_list ap;
  va_start(ap, number);
  int r = dmain_vmsg(st, number, ap);
  va_end(ap);
  return r;
}

void dmain_log_counts(const DmState& st, const char* caller) {
  LogPrintf(st.dm_log, "%s:dm_nstkcnt=%d dm_rnstkcnt=%d dm_mnstkcnt=%d", caller, st.dm_nstkcnt,
            st.dm_rnstkcnt, st.dm_mnstkcnt);
}

}  // namespace korv::notify
