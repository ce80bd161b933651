// Shared set-up of the tests of the notification service's parts.
#pragma once
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "commiolib.h"
#include "korvnotify/belconf.h"
#include "korvnotify/state.h"
#include "korvrecords/mrb.h"
#include "logcore.h"

namespace korv::notify::test {

// A service state as the service has it after start: default keywords,
// notification group 001, the debug log and the operation log open.
inline std::unique_ptr<DmState> MakeServiceState() {
  auto st = std::make_unique<DmState>();
  std::snprintf(st->dm_progname, sizeof st->dm_progname, "alertcore");
  std::snprintf(st->dm_groupid, sizeof st->dm_groupid, "001");
  st->config = belconf_defaults();
  st->setting = belconf_setting_defaults();
  st->dm_log = LogOpen("System", "smain.log");
  st->dm_msglog = LogOpen("Message", "message.log");
  return st;
}

// Creates the service side of line daemon n's request pipe in st and
// connects a daemon side to it, taking the connection in with selects as
// the service does. The daemon side's channel, or -1.
inline int ConnectDaemonPipe(DmState& st, int n, int recordSize = KORV_MRB_SIZE) {
  char name[64];
  std::snprintf(name, sizeof name, KORV_MRB_PIPE_FORMAT, n);
  st.dm_pipe_modem[n] = KORCreatePipe(name, recordSize, 0, nullptr);
  if (st.dm_pipe_modem[n] < 0) return -1;
  std::atomic<int> d{-2};
  std::thread daemon([&] { d = KOROpenPipe(name, recordSize, 0, nullptr); });
  for (int i = 0; i < 200 && d == -2; ++i) {
    KorSimFdSet set;
    KOR_SIM_FD_ZERO(&set);
    KOR_SIM_FD_SET(st.dm_pipe_modem[n], &set);
    timeval tv{0, 20000};
    KOR_SIM_SELECT(1, &set, nullptr, nullptr, &tv);
  }
  daemon.join();
  return d;
}

}  // namespace korv::notify::test
