// Writes the lines of a journal test through the notification service's own
// message writer: a failed notification, a line daemon set aside, the
// service's start, a public line that carries its class, and a debug line.
#include "korvnotify/state.h"
#include "logcore.h"

int main() {
  static korv::notify::DmState st;
  st.dm_msglog = LogOpen("Message", nullptr);
  if (!st.dm_msglog) return 1;
  korv::notify::dmain_msg(st, 527, 12, "taro", "メール", " 宛先[taro@example.test]に届きません");
  korv::notify::dmain_msg(st, 209, "COM1");
  korv::notify::dmain_msg(st, 300, "001", "1.0");
  LogPut(st.dm_msglog, "1159-E [3] ×,Signal,127.0.0.1");
  KorvLogHandle dbg = LogOpen("System", "emitdbg.log");
  LogPut(dbg, "debug only");
  LogClose(dbg);
  LogClose(st.dm_msglog);
  return 0;
}
