// One run of a patrol-lamp driver: settings, options, device lock,
// transport, selector, one action, public line, end actions.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devcommon/regread.h"
#include "korv/cmdline.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/services.h"
#include "korv/sysroot.h"
#include "lampdrv/lampdrv.h"
#include "transport.h"

namespace lampdrv {

namespace {

using namespace korv::dev;

const std::string kSib = "Software\\Vantora soft\\Korvane\\LampKeeper";
const char* const kEndTextNames[kEndTextCount] = {
    "command path1", "command path2", "command path3", "hasshin tentou command", "hasshin shoutou command",
    "hasshin error command", "sound path1", "sound path2", "sound path3"};

bool Digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Registry value with the log line of a failed read; the default otherwise.
uint32_t RegDword(Run& run, const std::string& key, const char* name, uint32_t def) {
  uint32_t v = 0;
  int rc = ReadRegistryDword(key, name, v);
  if (rc == 0) return v;
  run.Dbg("%s: Fail in Read Registry.(%d) [%s_%s]", "Get_RegInformation", rc, key.c_str(), name);
  return def;
}

bool RegString(Run& run, const std::string& key, const char* name, std::string& out) {
  int rc = ReadRegistryString(key, name, out);
  if (rc == 0) return true;
  run.Dbg("%s: Fail in Read Registry.(%d) [%s_%s]", "Get_RegInformation", rc, key.c_str(), name);
  return false;
}

int IniInt(const std::string& file, const char* key, int def, int lo, int hi) {
  int v = korv::profile::ReadInt(file, "section1", key, def);
  return v < lo || v > hi ? def : v;
}

void ReadSettings(Run& run) {
  bool net = run.lib == Lib::Net;
  std::string root(kRootKey);
  std::string folder;
  if (net) {
    if (!RegString(run, root + "\\Setting\\Other", "NetlampdrvPath", folder) || folder.empty()) {
      run.Dbg("%s: Fail in Get netlampdrv Path.(%d) [%s_%s]", "Get_RegInformation", 2,
              (root + "\\Setting\\Other").c_str(), "NetlampdrvPath");
      folder = korv::SystemDir().string();
    }
  } else {
    if (!RegString(run, kSib + "\\0100\\PathName", "PATH00", folder) || folder.empty()) {
      run.Dbg("%s: Fail in Get lampmanlib Path.(%d) [%s_%s]", "Get_RegInformation", 2,
              (kSib + "\\0100\\PathName").c_str(), "PATH00");
      folder = korv::SystemDir().string();
    }
  }
  run.iniFolder = korv::path::MapWindowsPath(folder);
  const std::string key = net ? root + "\\LampKeeperNET" : kSib;
  run.cmd.contact = static_cast<int>(RegDword(run, key, "relay number", 1));
  uint32_t mode = RegDword(run, key, "mode", 1);
  run.cmd.action = mode == 2 ? kOff : mode == 3 ? kBlink : mode == 4 ? kOnOff : kOn;
  run.cmd.blinkCount = static_cast<int>(RegDword(run, key, "replay", 1));
  for (int i = 0; i < kEndTextCount; ++i) {
    std::string v;
    if (RegString(run, key, kEndTextNames[i], v)) run.endTexts[i] = v.substr(0, 2047);
  }
  uint32_t relayCorp = RegDword(run, root + "\\Setting", "RelayCorp", 1);
  run.cmd.maker = relayCorp == 1 || relayCorp == 2 ? static_cast<int>(relayCorp) : 1;
  run.lastMaker = static_cast<int>(RegDword(run, kSib, net ? "CurrentRelayCorp_lknet" : "CurrentRelayCorp_lkman", 1));
  run.registryChannel =
      static_cast<int>(RegDword(run, kSib, net ? "Channel_lknet" : "Channel_lkman", static_cast<uint32_t>(-1)));
  std::string ini = korv::path::Join(run.iniFolder, net ? "netlampdrv.ini" : "lampmanlib.ini");
  bool havePort = false;
  if (net) {
    uint32_t conv = RegDword(run, root + "\\Setting", "ConverterCorp", 1);
    run.converter = conv == 1 || conv == 2 ? static_cast<int>(conv) : 1;
    run.lastConverter = static_cast<int>(RegDword(run, key, "CurrentConverterCorp", 1));
    if (!RegString(run, key, "IPaddress", run.host)) run.host = "defaulthost";
    run.host = run.host.substr(0, 256);
    run.registryHost = run.host;
    uint32_t p = 0;
    if (ReadRegistryDword(key, "PortNumber", p) == 0) {
      run.port = static_cast<int>(p);
      havePort = true;
    } else {
      run.Dbg("%s: Fail in Read Registry.(%d) [%s_%s]", "Get_RegInformation", 2, key.c_str(), "PortNumber");
      run.port = -1;
    }
    run.registryPort = run.port;
    run.recvTimeout = IniInt(ini, "inputtimeout", 1, 1, 90);
    run.retry = IniInt(ini, "retry", 5, 0, 10);
    run.putInterval = IniInt(ini, "putinterval", 0, 0, 9999);
    if (run.host.empty() || run.host == "defaulthost")
      run.host = korv::profile::ReadString(ini, "section1", "hostname", "defaulthost").substr(0, 256);
    if (!havePort) run.port = korv::profile::ReadInt(ini, "section1", "portnumber", -1);
  } else {
    uint32_t n = 0;
    if (ReadRegistryDword(kSib, "port", n) == 0) {
      run.comPort = "COM" + std::to_string(n);
      run.registryComNumber = static_cast<int>(n);
    }
    int b = korv::profile::ReadInt(ini, "section1", "baudrate", 9600);
    run.baud = b == 2400 || b == 9600 || b == 19200 || b == 38400 ? b : 9600;
    run.recvTimeout = IniInt(ini, "inputtimeout", 10, 1, 90);
    run.writeTimeout = IniInt(ini, "writetimeout", run.recvTimeout + 1, 1, 90);
    run.retry = IniInt(ini, "retry", 3, 0, 10);
  }
  run.cmd.relayOnTime = IniInt(ini, "relayontimer", 5, 1, 14);
  run.cmd.blinkInterval = IniInt(ini, "blinkinterval", 1, 1, 10);
  std::string letter = korv::profile::ReadString(ini, "section1", "timeout", "D");
  run.cmd.timeoutLetter = !letter.empty() && (letter[0] == 'k' || letter[0] == 'K') ? letter[0] : -1;
  run.offTimer = korv::profile::ReadInt(ini, "section1", "offtimer", -1);
  run.mpxResponse = korv::profile::ReadInt(ini, "section1", "MPxB_Response", 0) == 1;
}

void Usage(const Run& run) { std::fputs(Lampdrv_UsageText(run.lib == Lib::Net).c_str(), stderr); }

enum ParseError { kNone, kOption, kValue, kBadA, kBadW };

// Parses the options; gives the exit code of an error, or -1.
int ParseOptions(Run& run, int argc, char** argv) {
  bool net = run.lib == Lib::Net;
  char letter = ' ';
  ParseError err = kNone;
  bool sAll = false;
  bool sNumber = false;
  int number = 0;
  for (int i = 1; i < argc && err == kNone; ++i) {
    std::string w = argv[i] ? argv[i] : "";
    if (w.size() != 2 || w[0] != '-') {
      err = kOption;
      break;
    }
    char o = w[1];
    letter = o;
    if (o == 'd') continue;
    const char* known = net ? "aswBlpocxyrni" : "aswBlocxrni";
    if (!std::strchr(known, o)) {
      err = kOption;
      break;
    }
    if (i + 1 >= argc) {
      err = kOption;
      break;
    }
    std::string v = argv[++i] ? argv[i] : "";
    switch (o) {
      case 'a':
        run.aGiven = true;
        run.aText = v;
        if (v == "on") run.cmd.action = kOn;
        else if (v == "off") run.cmd.action = kOff;
        else if (v == "onoff") run.cmd.action = kOnOff;
        else if (v == "blink") run.cmd.action = kBlink;
        else if (v == "keepalive") run.cmd.action = kKeepalive;
        else err = net ? kValue : kBadA;
        break;
      case 's': {
        if (v == "all") {
          sAll = true;
          run.cmd.contact = kAllContacts;
          break;
        }
        if (v.find(':') != std::string::npos) {
          int count = 0;
          size_t pos = 0;
          std::memset(run.cmd.list, 0, sizeof run.cmd.list);
          while (pos <= v.size()) {
            size_t e = v.find(':', pos);
            std::string item = v.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            pos = e == std::string::npos ? v.size() + 1 : e + 1;
            if (item == "all") {
              err = net ? kValue : kOption;
              break;
            }
            if (item.empty() && e == std::string::npos) break;
            if (item.size() > 7 || !Digits(item) || std::atoi(item.c_str()) < 1 || std::atoi(item.c_str()) > 16) {
              err = kValue;
              break;
            }
            if (count < 16) run.cmd.list[count++] = std::atoi(item.c_str());
          }
          run.cmd.listGiven = true;
          run.cmd.contact = kListContacts;
          break;
        }
        if (!Digits(v) || v.size() > 7 || std::atoi(v.c_str()) < 1 || std::atoi(v.c_str()) > 16) {
          err = kValue;
          break;
        }
        sNumber = true;
        number = std::atoi(v.c_str());
        if (run.cmd.action != kSetState) run.cmd.contact = number;
        break;
      }
      case 'w': {
        bool ok = (v.size() == 4 || v.size() == 16);
        int pattern = 0;
        for (char c : v) {
          if (c != '0' && c != '1') ok = false;
          pattern = pattern << 1 | (c == '1');
        }
        if (!ok) {
          err = net ? kValue : kBadW;
          break;
        }
        run.cmd.action = kSetState;
        run.cmd.contact = pattern;
        break;
      }
      case 'B':
        if (!Digits(v) || std::atoi(v.c_str()) < 1 || std::atoi(v.c_str()) > 99) err = kValue;
        else run.cmd.blinkCount = std::atoi(v.c_str());
        break;
      case 'l':
        if (net) {
          if (v.size() > 256) err = kValue;
          else {
            run.host = v;
            run.hostGiven = true;
          }
        } else {
          if (v.size() > 63) err = kValue;
          else run.comPort = v;
        }
        break;
      case 'p':
        if (!Digits(v) || std::atol(v.c_str()) > 65535) err = kValue;
        else {
          run.port = std::atoi(v.c_str());
          run.portGiven = true;
        }
        break;
      case 'o':
        if (!Digits(v)) err = kValue;
        else {
          run.offTimer = std::atoi(v.c_str());
          run.oGiven = true;
          run.oText = v;
        }
        break;
      case 'c':
        run.cGiven = true;
        run.cText = v;
        if (v == "reset") {
          run.useSelector = true;
          run.resetOnly = true;
        } else if (v == "none") {
          run.useSelector = false;
          run.selectorNone = 1;
        } else if (v.size() == 1 && v[0] >= '0' && v[0] <= '7') {
          run.useSelector = true;
          run.channel = v[0] - '0';
        } else {
          err = kOption;
        }
        break;
      case 'x':
        if (v != "0" && v != "1" && v != "2") {
          err = kOption;
          break;
        }
        run.xGiven = true;
        run.xText = v;
        if (v == "0") {
          run.cmd.maker = run.lastMaker;
          run.makerWriteBack = false;
        } else {
          run.cmd.maker = v[0] - '0';
        }
        break;
      case 'y':
        if (!net) break;
        if (v != "0" && v != "1" && v != "2") {
          err = kOption;
          break;
        }
        if (v == "0") {
          run.converter = run.lastConverter;
          run.converterWriteBack = false;
        } else {
          run.converter = v[0] - '0';
        }
        break;
      case 'r':
        if (!Digits(v) || std::atoi(v.c_str()) < 1 || std::atoi(v.c_str()) > 16) err = kValue;
        else run.cmd.keepaliveContact = std::atoi(v.c_str());
        break;
      case 'n': run.nEntry6 = v == "1"; break;
      case 'i':
        run.iGiven = true;
        run.iText = v;
        break;
    }
  }
  (void)sNumber;
  (void)number;
  if (err != kNone) {
    if (net) {
      run.ConMsg(err == kOption ? 301 : 303, letter);
      Usage(run);
      run.DbgMsg(err == kOption ? 403 : 405, letter);
      return 2;
    }
    run.ConMsg(err == kOption ? 301 : err == kBadA ? 304 : err == kBadW ? 305 : 303, letter);
    Usage(run);
    return 3;
  }
  if (net && run.converter == 2) {
    run.cmd.maker = 3;
    run.useSelector = false;
  }
  if (!run.cGiven) run.useSelector = false;
  bool onOrOff = run.cmd.action == kOn || run.cmd.action == kOff;
  if (sAll && run.cmd.contact == kAllContacts && !onOrOff) {
    if (net) {
      run.ConMsg(402);
      run.DbgMsg(402);
      return 2;
    }
    run.ConMsg(401);
    return 3;
  }
  if (run.cmd.contact == kListContacts && !onOrOff) {
    if (net) {
      run.ConMsg(305);
      run.DbgMsg(406);
      return 2;
    }
    run.ConMsg(402);
    return 3;
  }
  if (net && (run.host.empty() || run.host == "defaulthost")) {
    run.DbgMsg(207);
    run.ConMsg(201);
    return 1;
  }
  return -1;
}

std::string JoinArgs(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    if (i) out += ' ';
    out += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  return CutUtf8(out, 4095);
}

void PublicLine(Run& run, int exitCode) {
  if (run.cmd.action == kKeepalive) return;
  bool net = run.lib == Lib::Net;
  std::string device = net ? run.host + ":" + std::to_string(run.port) : run.comPort;
  const char* action = "ON";
  switch (run.cmd.action) {
    case kOn: action = run.oGiven ? "AutoOff" : "ON"; break;
    case kOff: action = "OFF"; break;
    case kOnOff: action = "ON_OFF"; break;
    case kSetState: action = "OnOff"; break;
    case kBlink: action = "Blink"; break;
  }
  std::string maker = "-";
  if (net && run.converter == 2) maker = "3";
  else if (run.xGiven) maker = run.xText == "0" ? std::to_string(run.lastMaker) : run.xText;
  std::string channel = "-";
  if (run.cGiven && run.resetOnly) channel = "reset";
  else if (run.cGiven && run.useSelector) channel = std::to_string(run.channel + 1);
  std::string id = run.iGiven && !run.iText.empty() ? run.iText : "-";
  int number = net ? (exitCode == 0 ? 1152 : 1153) : (exitCode == 0 ? 1150 : run.writeFailed ? 1155 : 1151);
  std::string text = FormatLogMessage(2047, number, static_cast<int>(::getpid()), device.c_str(), action,
                                      maker.c_str(), channel.c_str(), id.c_str());
  if (!text.empty()) WriteRelayDrvLine(text, run.nEntry6);
}

int NetSequence(Run& run) {
  bool keep = run.cmd.action == kKeepalive;
  if (run.port == -1 || (run.hostGiven && !run.portGiven)) {
    auto p = korv::ServicePort("netlampdrv", "tcp");
    if (!p) {
      run.DbgMsg(209, 11001);
      run.ConMsg(203);
      return 1;
    }
    run.port = *p;
  }
  run.net = std::make_unique<NetTransport>();
  for (int attempt = 0; attempt < run.retry; ++attempt) {
    if (NetResolve(run) != 0) {
      run.ConMsg(205, run.host.c_str());
      return 1;
    }
    if (attempt == 0) {
      uint32_t error = 0;
      if (!run.lock.Take("netlampdrv_IP" + run.address + ".lock", &error)) {
        run.ConMsg(600, static_cast<int>(error));
        return 1;
      }
    }
    if (NetConnect(run) != 0) {
      run.DbgMsg(203, run.host.c_str(), run.port);
      run.ConMsg(204);
      return keep ? 4 : 1;
    }
    if (run.useSelector) {
      int rc = SelectorInit(run);
      if (rc != 0) {
        run.DbgMsg(351, rc);
        return keep ? 4 : 1;
      }
      run.DbgMsg(350);
      if (run.resetOnly) return 0;
      rc = SelectorSet(run);
      if (rc != 0) {
        run.DbgMsg(353, run.channel + 1, rc);
        return keep ? 4 : 1;
      }
      run.DbgMsg(352, run.channel + 1);
    }
    int rc = RunDeviceOperation(run);
    if (rc == 5) {
      NetShutdown(run);
      continue;
    }
    if (keep) return rc == 0 ? 0 : 4;
    return rc == 0 ? 0 : 1;
  }
  if (run.retry == 0) return 0;
  run.DbgMsg(131);
  return 1;
}

int SerialSequence(Run& run) {
  bool keep = run.cmd.action == kKeepalive;
  run.serial = std::make_unique<SerialTransport>();
  int sysErr = 0;
  int rc = SerialOpen(run, &sysErr);
  if (rc == 4) {
    run.DbgMsg(201, run.comPort.c_str(), sysErr);
    run.Dbg("%s", std::strerror(sysErr));
    run.ConMsg(201, run.comPort.c_str());
    return keep ? 4 : 2;
  }
  if (run.useSelector) {
    rc = SelectorInit(run);
    if (rc != 0) {
      int e = run.serial->lastError;
      run.DbgMsg(802, run.comPort.c_str(), e);
      run.Dbg("%s", std::strerror(e));
      run.ConMsg(802, e);
      return keep ? 4 : 2;
    }
    run.DbgMsg(801, run.comPort.c_str());
    run.ConMsg(801);
    if (run.resetOnly) return 0;
    rc = SelectorSet(run);
    if (rc != 0) {
      int e = run.serial->lastError;
      run.DbgMsg(804, run.comPort.c_str(), run.channel + 1, e);
      run.Dbg("%s", std::strerror(e));
      run.ConMsg(804, run.channel + 1, e);
      return keep ? 4 : 2;
    }
    run.DbgMsg(803, run.comPort.c_str(), run.channel + 1);
    run.ConMsg(803, run.channel + 1);
  }
  rc = RunDeviceOperation(run);
  if (keep) return rc == 0 ? 0 : 4;
  if (rc == 0) return 0;
  return run.listMismatch ? 1 : 2;
}

}  // namespace

int RunMain(Lib lib, int argc, char** argv) {
  ForgetConsoleText();
  Run run;
  run.lib = lib;
  bool net = lib == Lib::Net;
  run.consoleName = net ? "netlampcmd" : "lampmancmd";
  run.program = argc > 0 && argv[0] ? argv[0] : "";
  run.log = std::make_unique<LineLog>("System", net ? "netlampdrv.log" : "lampmanlib.log",
                                      net ? "Korvane_netlampdrv_dll_DbgLog_Mutex" : "Korvane_lampmanlib_dll_DbgLog_Mutex",
                                      2047, true);
  run.Dbg("---------- LogStart ----------");
  ReadSettings(run);
  int code = ParseOptions(run, argc, argv);
  if (code >= 0) {
    run.Dbg("---------- LogEnd ----------");
    return code;
  }
  run.DbgMsg(850, JoinArgs(argc, argv).c_str());
  if (!net) {
    uint32_t error = 0;
    if (!run.lock.Take("lampmanlib_" + run.comPort + ".lock", &error)) {
      run.ConMsg(600, static_cast<int>(error));
      code = 2;
    }
  }
  if (code < 0) {
    if (run.useSelector) run.DbgMsg(net ? 950 : 900, run.channel + 1);
    else run.DbgMsg(net ? 951 : 901);
    if (run.cmd.maker == 1) run.DbgMsg(net ? 952 : 902, run.cmd.maker);
    else if (run.cmd.maker == 2 || run.cmd.maker == 3) run.DbgMsg(net ? 953 : 903, run.cmd.maker);
    else run.Dbg("Invalid Relay Type. Type = %d", run.cmd.maker);
    if (net) run.DbgMsg(run.converter == 1 ? 954 : 955, run.converter);
    code = net ? NetSequence(run) : SerialSequence(run);
  }
  if (net) NetShutdown(run);
  RunEndActions(run, code);
  PublicLine(run, code);
  if (net) run.DbgMsg(code == 0 ? 901 : 902);
  else SerialClose(run);
  run.lock.Release();
  run.Dbg("---------- LogEnd ----------");
  return code;
}

// The words of the string entry: a command line or comma-separated fields.
std::vector<std::string> SplitEntryText(const char* text) {
  std::string t(text ? text : "");
  bool quoted = false;
  for (auto& c : t) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) c = ' ';
  }
  return korv::SplitCommandWords(t);
}

int RunExec(Lib lib, const char* text) {
  std::vector<std::string> words = SplitEntryText(text);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return RunMain(lib, static_cast<int>(words.size()), argv.data());
}

}  // namespace lampdrv

extern "C" {

int ReadRegistryString(const char* keyPath, const char* valueName, char* buffer, uint32_t size) {
  if (!keyPath || !valueName || !buffer || size == 0) return 87;
  std::string v;
  int rc = korv::dev::ReadRegistryStringAnyType(keyPath, valueName, v);
  if (rc != 0) return rc;
  std::string cut = korv::dev::CutUtf8(v, size - 1);
  std::memcpy(buffer, cut.c_str(), cut.size() + 1);
  return 0;
}

int ReadRegistryDword(const char* keyPath, const char* valueName, uint32_t* value) {
  if (!keyPath || !valueName || !value) return 87;
  return korv::dev::ReadRegistryDword(keyPath, valueName, *value);
}

}  // extern "C"

std::string Lampdrv_LastConsoleText() { return lampdrv::LastConsoleText(); }

std::string Lampdrv_UsageText(bool net) {
  // The program that runs the driver: netlampcmd or lampmancmd.
  std::string text = net ? "usage: netlampcmd  [-a {on|off|onoff|blink|keepalive}]\n"
                         : "usage: lampmancmd  [-a {on|off|onoff|blink|keepalive}]\n";
  text += "                 [-s contact_point_number]\n"
          "                 [-w contact_point_infomation]\n"
          "                 [-B blink_count]\n";
  if (net)
    text += "                  [-l {Hostname|IPaddress}]\n"
            "                  [-p port_number]\n";
  return text;
}
