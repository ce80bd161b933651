// Relay devices behind the drivers: the channel selector, Data Six and
// PATLITE relay devices, and the PATLITE converter.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "korv/front.h"
#include "devcommon/regread.h"
#include "transport.h"

namespace lampdrv {

namespace {

void Sleep(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

std::string Fmt(const char* f, int v) {
  char b[32];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

bool Net(const Run& r) { return r.lib == Lib::Net; }

// Write without waiting: 0 or 4.
int Write(Run& run, const std::string& text) {
  if (Net(run)) return run.net->Send(run, text) < 0 ? 4 : 0;
  return run.serial->Write(run, text);
}

// Exchange: network 0, 1, 3, 4; serial 0, 1, 4.
int Exchange(Run& run, const std::string& text, const std::string& expected) {
  if (Net(run)) return run.net->SendReceive(run, text, expected);
  return run.serial->Exchange(run, text, expected);
}

// The serial error reporter.
void Report(Run& run, const char* func, const std::string& sent, const std::string& expected, int rc) {
  run.Dbg("%s: pdev_writer( %s - > %s ) %s.", func, sent.c_str(), expected.c_str(), rc == 1 ? "NG" : "error");
  int err = run.serial->lastError;
  if (rc == 1) {
    run.DbgMsg(203, run.comPort.c_str());
    run.Dbg("%s", std::strerror(err));
    run.ConMsg(203, run.comPort.c_str());
  } else if (rc == 4) {
    run.DbgMsg(202, run.comPort.c_str(), err);
    run.Dbg("%s", std::strerror(err));
    run.ConMsg(202, run.comPort.c_str());
  } else {
    run.DbgMsg(400);
    run.Dbg("%s", std::strerror(err));
    run.ConMsg(400);
  }
}

// A result message after a successful action (network: log and console;
// serial: the port first; PATLITE converter: log only).
void Result(Run& run, int key, const std::string& arg, bool consoleToo = true) {
  const char* text = run.DbgText(key);
  char line[512];
  if (Net(run)) {
    if (key == 111 || key == 112 || key == 120)
      std::snprintf(line, sizeof line, text, arg.c_str());
    else
      std::snprintf(line, sizeof line, text, std::atoi(arg.c_str()));
    if (key == 104) std::snprintf(line, sizeof line, text, static_cast<unsigned>(std::atoi(arg.c_str())));
  } else {
    std::snprintf(line, sizeof line, text, run.comPort.c_str(), std::atoi(arg.c_str()));
    if (key == 104)
      std::snprintf(line, sizeof line, text, run.comPort.c_str(), static_cast<unsigned>(std::atoi(arg.c_str())));
  }
  run.Dbg("%s", line);
  if (consoleToo) {
    std::fprintf(stderr, "%s: %s\n", run.consoleName.c_str(), line);
    korv::front::Told();
  }
}

void ReportAction(Run& run, const Command& c, bool phnr = false) {
  if (phnr) return;
  if (c.action == kSetState) {
    Result(run, 104, std::to_string(c.contact));
  } else if (c.action == kOn || c.action == kOff) {
    if (c.contact == kAllContacts) Result(run, c.action == kOn ? 105 : 106, "");
    else Result(run, c.action == kOn ? 101 : 102, std::to_string(c.contact));
  }
}

// ---- Data Six ---------------------------------------------------------------

int DatasixStatusNet(Run& run, int attempts) {
  int outcome = 4;
  for (int i = 0; i < attempts; ++i) {
    if (run.net->Send(run, "S") < 0) return 4;
    std::string got;
    int n = run.net->Receive(run, got);
    if (n == -12) {
      run.DbgMsg(712);
      run.DbgMsg(715, "S");
      outcome = 3;
    } else if (n == 0) {
      return 5;
    } else if (n < 0) {
      return 4;
    } else {
      std::string t;
      for (char ch : got)
        if (ch != '\r' && ch != '\n') t += ch;
      if (t == "G2" || t == "G0") {
        run.cmd.contactCount = t == "G2" ? 4 : 16;
        return 0;
      }
      run.DbgMsg(703, "G2|G0", t.c_str());
      outcome = 1;
    }
    if (i + 1 < attempts) Sleep(1);
  }
  return outcome;
}

int DatasixStatusSerial(Run& run) {
  int attempts = run.retry + 1;
  for (int i = 0; i < attempts; ++i) {
    if (int rc = run.serial->Write(run, "S")) return rc;
    std::string got;
    int rc = run.serial->Read(run, 2, got);
    if (rc != 0) return rc;
    if (got == "G2" || got == "G0") {
      run.cmd.contactCount = got == "G2" ? 4 : 16;
      return 0;
    }
    run.Dbg("%s: %s is unexpected str. i = %d", "pdev_writer_list", got.c_str(), i);
    if (i + 1 < attempts) run.Dbg("%s: we'll resend [%s] command.", "pdev_writer_list", "S");
  }
  return 1;
}

int DatasixStatus(Run& run, int attempts) {
  if (Net(run)) return DatasixStatusNet(run, attempts);
  int rc = DatasixStatusSerial(run);
  if (rc != 0 && rc != 6) Report(run, "Datasix_GetStatus", "S", "{G2|G0}", rc);
  if (rc == 6) run.cmd.contactCount = 16;
  return rc;
}

int DatasixInitialize(Run& run) {
  int rc = DatasixStatus(run, 3);
  if (Net(run)) {
    if (rc != 0) {
      if (rc != 5) run.DbgMsg(301);
      return rc;
    }
  } else if (rc != 0 && rc != 6) {
    return rc;
  }
  WriteBack(run);
  if (run.cmd.timeoutLetter == 'k' || run.cmd.timeoutLetter == 'K') {
    std::string letter(1, static_cast<char>(run.cmd.timeoutLetter));
    if (int w = Write(run, letter)) {
      if (Net(run)) {
        run.DbgMsg(302);
        return 4;
      }
      run.Dbg("%s: pdev_write( k | K ) error.", "Datasix_Initialize");
      Report(run, "Datasix_Initialize", letter, "", w);
      return w;
    }
  }
  std::string t = Fmt("t%X", run.cmd.relayOnTime);
  int e = Exchange(run, t, "Y");
  if (e != 0) {
    if (Net(run)) {
      run.DbgMsg(303);
      return 4;
    }
    Report(run, "Datasix_RelayControl", t, "Y", e);
    return e;
  }
  return 0;
}

std::string DatasixCommand(const Run& run, const Command& c) {
  const char* letter = c.action == kOn ? "h" : c.action == kOff ? "l" : c.action == kOnOff ? "p" : "w";
  bool sixteen = run.cmd.contactCount != 4;
  if (c.action == kSetState) return std::string("w") + Fmt(sixteen ? "%04X" : "%X", sixteen ? c.contact : c.contact & 0xF);
  if (c.contact == kAllContacts) {
    bool on = c.action != kOff;
    return sixteen ? (on ? "wFFFF" : "w0000") : (on ? "wF" : "w0");
  }
  return letter + Fmt("%X", sixteen ? c.contact - 1 : c.contact);
}

int DatasixControl(Run& run, const Command& c) {
  std::string text = DatasixCommand(run, c);
  int rc = Exchange(run, text, "Y");
  if (rc != 0) {
    if (Net(run)) run.DbgMsg(411, text.c_str());
    else Report(run, "Datasix_RelayControl", text, "Y", rc);
  }
  return rc;
}

// The off command of an auto-off; on the network a transport error gets
// one reconnection and one more try.
template <typename F>
int AutoOffCommand(Run& run, F send) {
  int rc = send();
  if (rc == 4 && Net(run)) {
    NetShutdown(run);
    if (NetConnect(run) != 0) {
      run.DbgMsg(203, run.host.c_str(), run.port);
      return 4;
    }
    rc = send();
  }
  return rc;
}

int DatasixOnOff(Run& run, const Command& c) {
  int rc = DatasixControl(run, c);
  if (rc != 0) return rc;
  ReportAction(run, c);
  if (c.action == kOn && run.offTimer > 0) {
    Sleep(run.offTimer);
    Command off = c;
    off.action = kOff;
    rc = AutoOffCommand(run, [&] { return DatasixControl(run, off); });
    if (rc == 0) ReportAction(run, off);
  }
  return rc;
}

// ---- PATLITE ------------------------------------------------------------------

int PatliteControl(Run& run, char op, int mask) {
  std::string text = "@??";
  text += op;
  text += static_cast<char>(0x30 + ((mask >> 4) & 0xF));
  text += static_cast<char>(0x30 + (mask & 0xF));
  text += '!';
  int rc = Exchange(run, text, "Y");
  if (rc != 0) {
    if (Net(run)) run.DbgMsg(411, text.c_str());
    else Report(run, "Patlite_RelayControl", text, "Y", rc);
  }
  return rc;
}

int PatliteMask(const Command& c) { return c.contact == kAllContacts ? 0xFF : (1 << (c.contact - 1)) & 0xFF; }

int PatliteOnOff(Run& run, const Command& c) {
  run.Dbg("%s: Start.", "Patlite_RelayOnOff");
  int mask = PatliteMask(c);
  int rc = PatliteControl(run, c.action == kOff ? '0' : '1', mask);
  if (rc != 0) return rc;
  ReportAction(run, c);
  if (c.action == kOn && run.offTimer > 0) {
    Sleep(run.offTimer);
    rc = AutoOffCommand(run, [&] { return PatliteControl(run, '0', mask); });
    if (rc == 0) {
      Command off = c;
      off.action = kOff;
      ReportAction(run, off);
    }
  }
  return rc;
}

// ---- PATLITE converter ------------------------------------------------------

int PhnrStatus(Run& run, int& status, uint8_t raw[2]) {
  int requests = run.retry > 0 ? run.retry + 1 : 1;
  bool timedOut = false;
  raw[0] = raw[1] = 0;
  for (int i = 0; i < requests; ++i) {
    if (run.net->Send(run, "R") < 0) return 4;
    std::string got(2, '\0');
    long long deadline = 0;
    {
      timespec ts{};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      deadline = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + run.recvTimeout * 1000LL;
    }
    int n = run.net->ReadFull(run, got.data(), 2, deadline);
    if (n == 2) {
      raw[0] = static_cast<uint8_t>(got[0]);
      raw[1] = static_cast<uint8_t>(got[1]);
      if (got[0] == 'R') {
        status = raw[1];
        run.Dbg("%s: [%c][0x%02x]の受信に成功", "PHNR_Get_CurrentStatus", raw[0], raw[1]);
        return 0;
      }
      run.Dbg("%s: Invalid Receive Data.[0x%02x][0x%02x]", "PHNR_Get_CurrentStatus", raw[0], raw[1]);
      return 1;
    }
    if (n >= 0 || n == -12) {
      timedOut = n == -12;
      std::this_thread::sleep_for(std::chrono::milliseconds(run.putInterval));
      continue;
    }
    return 4;
  }
  return timedOut ? 3 : 4;
}

int PhnrWrite(Run& run, int value) {
  std::string text = "W";
  text += static_cast<char>(value & 0xFF);
  int rc = run.net->SendReceive(run, text, "ACK");
  if (rc != 0) run.Dbg("リレー操作([%c][0x%02x]->ACK)に失敗しました。", 'W', value & 0xFF);
  return rc;
}

int PhnrMask(const Command& c) {
  if (c.contact == kListContacts) {
    int m = 0;
    for (int i = 0; i < 16 && c.list[i]; ++i)
      if (c.list[i] <= 8) m |= 1 << (c.list[i] - 1);
    return m;
  }
  return c.contact >= 1 && c.contact <= 8 ? 1 << (c.contact - 1) : 0;
}

std::string ContactText(const Command& c) {
  if (c.contact != kListContacts) return std::to_string(c.contact);
  std::string t;
  for (int i = 0; i < 16 && c.list[i]; ++i) t += (t.empty() ? "" : ":") + std::to_string(c.list[i]);
  return t;
}

// One step with one reconnection on a transport error (auto-off pass).
template <typename F>
int Retried(Run& run, bool reconnect, F step, bool logAtStatus) {
  int rc = step();
  if (rc == 4 && reconnect) {
    NetShutdown(run);
    if (NetConnect(run) != 0) {
      if (logAtStatus) run.DbgMsg(203, run.host.c_str(), run.port);
      return 4;
    }
    rc = step();
  }
  return rc;
}

int PhnrOff(Run& run, const Command& c, bool autoOffPass) {
  if (c.contact == kAllContacts) {
    int rc = Retried(run, autoOffPass, [&] { return PhnrWrite(run, 0x00); }, false);
    if (rc == 0) Result(run, 106, "", false);
    return rc;
  }
  int status = 0;
  uint8_t raw[2];
  int rc = Retried(run, autoOffPass, [&] { return PhnrStatus(run, status, raw); }, true);
  if (rc != 0) {
    run.Dbg("%s: Get Patolamp Status Error.(%d) Status = [0x%02x][0x%02x]", "PHNR_Action_Off", rc, raw[0], raw[1]);
    return rc;
  }
  int value = status & ~PhnrMask(c) & 0xFF;
  rc = Retried(run, autoOffPass, [&] { return PhnrWrite(run, value); }, false);
  if (rc == 0) Result(run, 112, ContactText(c), false);
  return rc;
}

int PhnrOn(Run& run, const Command& c) {
  int rc;
  if (c.contact == kAllContacts) {
    rc = PhnrWrite(run, 0xFF);
    if (rc == 0) Result(run, 105, "", false);
  } else {
    int status = 0;
    uint8_t raw[2];
    rc = PhnrStatus(run, status, raw);
    if (rc != 0) {
      run.Dbg("%s: Get Patolamp Status Error.(%d) Status = [0x%02x][0x%02x]", "PHNR_Action_On", rc, raw[0], raw[1]);
      return rc;
    }
    rc = PhnrWrite(run, (status | PhnrMask(c)) & 0xFF);
    if (rc == 0) Result(run, 111, ContactText(c), false);
  }
  if (rc != 0) return rc;
  if (run.offTimer > 0) {
    run.DbgMsg(425, run.offTimer);
    Sleep(run.offTimer);
    run.DbgMsg(426);
    Command off = c;
    off.action = kOff;
    return PhnrOff(run, off, true);
  }
  return 0;
}

int PhnrOperation(Run& run) {
  const Command& c = run.cmd;
  int rc = 0;
  switch (c.action) {
    case kKeepalive: {
      int status = 0;
      uint8_t raw[2];
      return PhnrStatus(run, status, raw) == 0 ? 0 : 4;
    }
    case kOn: rc = PhnrOn(run, c); break;
    case kOff: rc = PhnrOff(run, c, false); break;
    case kSetState:
      rc = PhnrWrite(run, c.contact & 0xFF);
      if (rc == 0) Result(run, 104, std::to_string(c.contact), false);
      break;
    default: rc = 0; break;  // on-off and blink: nothing to send
  }
  if (rc == 0) WriteBack(run);
  return rc;
}

// ---- actions of Data Six and PATLITE -----------------------------------------

int Control(Run& run, const Command& c) {
  if (run.cmd.maker == 1) return DatasixControl(run, c);
  int mask = c.action == kSetState ? c.contact & 0xFF : PatliteMask(c);
  return PatliteControl(run, c.action == kOff ? '0' : '1', mask);
}

int ListOperation(Run& run, int action) {
  for (int i = 0; i < 16 && run.cmd.list[i]; ++i) {
    int contact = run.cmd.list[i];
    if (run.cmd.maker == 1 && run.cmd.contactCount == 4 && contact > 4) continue;
    Command one = run.cmd;
    one.action = action;
    one.contact = contact;
    int rc = Control(run, one);
    if (rc != 0) {
      if (rc == 1) run.listMismatch = true;
      return rc;
    }
    ReportAction(run, one);
  }
  return 0;
}

int Blink(Run& run) {
  Command c = run.cmd;
  c.action = kOff;
  if (int rc = Control(run, c)) return rc;
  Sleep(run.cmd.blinkInterval);
  for (int i = 0; i < run.cmd.blinkCount; ++i) {
    c.action = kOnOff;
    if (int rc = Control(run, c)) return rc;
    Sleep(run.cmd.blinkInterval);
  }
  c.action = kOn;
  return Control(run, c);
}

}  // namespace

int SelectorInit(Run& run) {
  run.Dbg("%s: channel.waitreply = %d", "channel_init", run.mpxResponse ? 1 : 0);
  if (int rc = Write(run, "$ICHNQH")) {
    if (Net(run)) {
      run.Dbg("%s: channel I/O error(%s) rcode=%d", "channel_init", "$ICHNQH", rc);
      run.DbgMsg(704, "$ICHNQH");
    } else {
      run.Dbg("%s: pdev_write error(%s) rcode=%d", "channel_init", "$ICHNQH", rc);
    }
    return rc;
  }
  Sleep(1);
  const char* steps[2][2] = {{"$ICHNRH", "$RH\r\n"}, {"$ICHNSH", "$SH\r\n"}};
  for (auto& s : steps) {
    int rc = run.mpxResponse ? Exchange(run, s[0], s[1]) : Write(run, s[0]);
    if (rc != 0) {
      if (Net(run)) {
        if (rc == 1 || !run.mpxResponse) run.Dbg("%s: pdev_write error( %s ) rcode = %d", "channel_io", s[0], rc);
        else run.DbgMsg(706, s[0]);
      } else {
        run.Dbg("%s: senderror. sendstr = %s. recv error. rcode = %d", "channel_io", s[0], rc);
      }
      return rc;
    }
    if (!run.mpxResponse) Sleep(1);
    else if (!Net(run)) run.Dbg("%s: recvstr is expected str( %s<CRLF> )", "channel_io", std::string(s[1], 3).c_str());
  }
  return 0;
}

int SelectorSet(Run& run) {
  run.Dbg("%s: channel. waitreply = %d", "channel_set", run.mpxResponse ? 1 : 0);
  std::string r = Fmt("$ICHNR%d", run.channel), n = Fmt("$ICHNN%d", run.channel);
  std::string er = Fmt("$R%d", run.channel) + "\r\n", en = Fmt("$N%d", run.channel) + "\r\n";
  if (run.mpxResponse) {
    if (int rc = Exchange(run, r, er)) return rc;
    return Exchange(run, n, en);
  }
  if (int rc = Write(run, r)) return rc;
  Sleep(1);
  if (int rc = Write(run, n)) return rc;
  Sleep(1);
  return 0;
}

void WriteBack(Run& run) {
  if (run.cmd.action == kKeepalive || run.resetOnly) return;
  using namespace korv::dev;
  const std::string sib = "Software\\Vantora soft\\Korvane\\LampKeeper";
  int fail = 0;
  auto check = [&](int rc, const char* what) {
    if (rc == 0) return;
    fail = rc;
    if (Net(run)) run.DbgMsg(811, rc);
    else run.DbgMsg(501, what, rc);
  };
  bool writeChannel = run.selectorNone == 0 && !(run.useSelector && run.resetOnly);
  int channelValue = run.useSelector ? run.channel + 1 : 0;
  if (Net(run)) {
    std::string key = std::string(kRootKey) + "\\LampKeeperNET";
    if (run.registryHost != run.host) check(WriteRegistryString(key, "IPaddress", run.host, true), "IPaddress");
    if (run.registryPort != run.port)
      check(WriteRegistryDword(key, "PortNumber", static_cast<uint32_t>(run.port), true), "PortNumber");
    if (run.converterWriteBack)
      check(WriteRegistryDword(key, "CurrentConverterCorp", static_cast<uint32_t>(run.converter), true),
            "CurrentConverterCorp");
    if (writeChannel)
      check(WriteRegistryDword(sib, "Channel_lknet", static_cast<uint32_t>(channelValue), true), "Channel_lknet");
    if (run.makerWriteBack)
      check(WriteRegistryDword(sib, "CurrentRelayCorp_lknet", static_cast<uint32_t>(run.cmd.maker), true),
            "CurrentRelayCorp_lknet");
  } else {
    int number = std::atoi(run.comPort.c_str() + (run.comPort.size() > 3 ? 3 : run.comPort.size()));
    if (number != run.registryComNumber && run.comPort.rfind("COM", 0) == 0)
      check(WriteRegistryDword(sib, "port", static_cast<uint32_t>(number), true), "port");
    if (writeChannel)
      check(WriteRegistryDword(sib, "Channel_lkman", static_cast<uint32_t>(channelValue), true), "Channel_lkman");
    if (run.makerWriteBack)
      check(WriteRegistryDword(sib, "CurrentRelayCorp_lkman", static_cast<uint32_t>(run.cmd.maker), true),
            "CurrentRelayCorp_lkman");
  }
  (void)fail;
}

int RunDeviceOperation(Run& run) {
  if (Net(run) && run.converter == 2) return PhnrOperation(run);
  Command& c = run.cmd;
  if (c.action == kKeepalive) {
    if (c.maker == 1) {
      if (Net(run)) {
        Result(run, 120, "Alive");
        return 0;
      }
      int rc = DatasixStatus(run, 0);
      Result(run, 120, rc == 0 ? "0" : "4");
      return rc == 0 ? 0 : 4;
    }
    int contact = Net(run) ? c.contact : c.keepaliveContact;
    int mask = contact >= 1 && contact <= 16 ? (1 << (contact - 1)) & 0xFF : 0;
    int rc = PatliteControl(run, '0', mask);
    Result(run, 120, Net(run) ? (rc == 0 ? "Alive" : "Dead") : (rc == 0 ? "0" : "4"));
    return rc == 0 ? 0 : 4;
  }
  if (c.maker == 1) {
    if (int rc = DatasixInitialize(run)) return rc;
  } else {
    WriteBack(run);
  }
  if (c.contact == kListContacts) {
    int rc = ListOperation(run, c.action);
    if (rc == 0 && c.action == kOn && run.offTimer > 0) {
      Sleep(run.offTimer);
      rc = ListOperation(run, kOff);
    }
    return rc;
  }
  switch (c.action) {
    case kBlink: return Blink(run);
    case kSetState:
      if (c.maker == 1) {
        int rc = DatasixControl(run, c);
        if (rc == 0) ReportAction(run, c);
        return rc;
      } else {
        run.Dbg("%s: Start.", "Patlite_CheckKeepAlive");
        int rc = PatliteControl(run, '1', c.contact & 0xFF);
        if (rc == 0) rc = PatliteControl(run, '0', ~c.contact & 0xFF);
        if (rc == 0) ReportAction(run, c);
        return rc;
      }
    default: return c.maker == 1 ? DatasixOnOff(run, c) : PatliteOnOff(run, c);
  }
}

}  // namespace lampdrv
