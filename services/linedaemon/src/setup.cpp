// Modem set-up at start: reset with retries, factory defaults after a
// change of modem, speaker volume, and the set-up files for all modems,
// for the maker and model the modem reports, and for the port.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korv/filemode.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "linedaemon/daemon.h"
#include "linedaemon/modem.h"
#include "linedaemon/reply.h"
#include "linedaemon/state.h"
#include "logcore.h"

namespace korv::linedaemon {

namespace {

std::string SetupValue(const std::string& file, const std::string& section, const std::string& key,
                       size_t max) {
  return korv::profile::GetString(file, section, key, "", static_cast<uint32_t>(max + 1)).text;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void ClearModemChange() {
  static const char* fn = "bel_modem_init";
  const std::string key = std::string(korv::reg::kProductRoot) + "\\Setting\\Port\\" + std::to_string(Dm().dm_portno);
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(key, k) != korv::reg::Status::Ok) {
    Log("%s:RegOpenKeyEx(%s) error.%d", fn, key.c_str(), errno);
    return;
  }
  if (k->SetDword("ModemChange", 0) != korv::reg::Status::Ok)
    Log("%s:RegSetValueEx(%s) error.%d", fn, "ModemChange", errno);
}

// Reads the lines of a query (AT#MFR?, AT#MDL?): the first information
// line and the closing result; 1 with a result, 0 without.
int Query(int ch, const std::string& cmd, std::string& info, std::string& result) {
  static const char* fn = "bel_modem_makerid";
  for (int i = 0; i < 5; ++i) {
    if (bel_modem_write(ch, cmd) != 0) {
      Log("%s:bel_modem_write error", fn);
      continue;
    }
    // A modem that talks on without a result fails this try.
    for (int lines = 0;; ++lines) {
      std::string line;
      if (lines >= ReplyReader::kMaxUnanswered) {
        Log("%s:no result among %d lines.", fn, lines);
        break;
      }
      if (bel_modem_getmakerid(ch, line, 4096, 1, false) != 0) {
        Log("%s:bel_modem_getmakerid.:%d", fn, -1);
        break;
      }
      if (bel_modem_rcode(line) > 0) {
        result = line;
        return 1;
      }
      if (info.empty()) {
        size_t cut = line.find_first_of("\n\r\t\b\f\v");
        if (cut != std::string::npos) line.resize(cut);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.size() > 127) line.resize(127);
        info = line;
      }
    }
  }
  return 0;
}

}  // namespace

int bel_modem_init(const std::string& modemIni, int chIn) {
  static const char* fn = "bel_modem_init";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  int ch = chIn;
  LineSetDtr(ch, false);
  LineSetDtr(ch, true);
  SleepMs(2000);
  std::string rc;
  if (c.ringtime != 0) {
    int left = 0;
    while (left < ReplyReader::kMaxUnanswered && bel_modem_getrc_noring(ch, rc, 5) == 0) ++left;
    if (left >= ReplyReader::kMaxUnanswered) Log("%s:the modem talks on; %d lines left over dropped.", fn, left);
  }
  bool ate0Sent = false;
  int count = 0;
  for (;;) {
    if (c.modemretry != 0 && count >= c.modemretry) {
      if (ate0Sent) {
        Log("%s:retry time over.", fn);
        return -1;
      }
      ate0Sent = true;
      if (bel_modem_write(ch, "ATE0") != 0) {
        Log("%s:bel_modem_write() error.%d", fn, errno);
        return -1;
      }
      if (bel_modem_getrc_noring(ch, rc, 3) != 0) {
        Log("%s:retry time over.", fn);
        return -1;
      }
      if (rc != "OK") {
        Log("%s:ATE0 error.", fn);
        Log("%s:retry time over.", fn);
        return -1;
      }
      count = 0;
      continue;
    }
    if (count > 0) {
      Log("%s:tty re-open started.", fn);
      bel_modem_close(ch);
      ch = bel_modem_open(c.comport, c.dtespeed, d.dm_connecttype);
      if (ch < 0) return -1;
      Log("%s:MODEM connect retry start. count=%d.", fn, count);
    }
    if (bel_modem_write(ch, "ATZ") != 0) {
      Log("%s:bel_modem_write error.", fn);
      return -1;
    }
    if (bel_modem_getrc_noring(ch, rc, 3) == 0) {
      if (rc == "OK" || rc == "VCON") break;
      Log("%s:ATZ error.", fn);
    }
    // Without a limit the attempts never end; the counter starts again.
    count = (c.modemretry == 0 && count > 1000000) ? 0 : count + 1;
  }
  SleepMs(500);
  if (d.ModemChange != 0) {
    if (bel_modem_write(ch, "AT&F") != 0) {
      Log("%s:bel_modem_write error.:%d", fn, errno);
    } else if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
      Log("%s:bel_modem_getrc_noring.:%d", fn, errno);
    } else if (rc == "OK" || rc == "VCON" || rc == "ERROR") {
      ClearModemChange();
    } else {
      Log("%s:AT command errno.", fn);
    }
  }
  if (bel_modem_setup(modemIni, "modem setup common", ch) != 0) return -1;
  static const char* kVolume[] = {"ATL3", "ATL2", "ATL1", "ATM0"};
  std::string vol;
  if (d.Volume >= 0 && d.Volume <= 3) {
    vol = kVolume[d.Volume];
  } else {
    Log("%s:[%s] value=%d not support.assume MIDDLE.", fn, "Volume", d.Volume);
    vol = "ATL2";
  }
  if (bel_modem_write(ch, vol) != 0) Log("%s:bel_modem_write error.:%d", fn, errno);
  else if (bel_modem_getrc_noring(ch, rc, 1) != 0) Log("%s:bel_modem_getrc_noring error.%d", fn, errno);
  if (d.Volume != 3) {
    if (bel_modem_write(ch, std::string("AT") + c.SpeakerMonitor) != 0) Log("%s:bel_modem_write error.:%d", fn, errno);
    else if (bel_modem_getrc_noring(ch, rc, 1) != 0) Log("%s:bel_modem_getrc_noring error.%d", fn, errno);
  }
  Log("bel_modem_init:Normal ended.");
  return 0;
}

int bel_modem_setup(const std::string& file, const std::string& section, int ch) {
  static const char* fn = "bel_modem_setup";
  LdState& d = Dm();
  const int configCount = korv::profile::ReadInt(file, section, "CONFIGCount", 0);
  for (int i = 0; i < configCount; ++i) {
    const std::string line = SetupValue(file, section, "CONFIG" + std::to_string(i), 127);
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= line.size()) continue;
    const std::string keyword = line.substr(0, comma), value = line.substr(comma + 1);
    if (korv::notify::belconf_apply(Cfg(), Set(), keyword, value) == -2)
      Log("%s:CONFIG keyword[%s] not support.", fn, keyword.c_str());
  }
  const int atCount = korv::profile::ReadInt(file, section, "ATCount", 0);
  int ordinal = 0;
  for (int i = 0; i < atCount; ++i) {
    std::string line = SetupValue(file, section, "AT" + std::to_string(i), 127);
    if (line.empty()) continue;
    bool logged = false;
    auto strip = [&line](const char* p) {
      const std::string pre(p);
      if (line.rfind(pre, 0) == 0) {
        line.erase(0, pre.size());
        return true;
      }
      if (line.rfind("/" + pre, 0) == 0) {
        line.erase(0, pre.size() + 1);
        return true;
      }
      return false;
    };
    if (strip("+")) {
      if (d.ModemType != kVoiceModem) continue;
    } else if (strip("-")) {
      if (d.ModemType != kDataModem) continue;
    } else if (strip("@")) {
      logged = true;
      ++ordinal;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (bel_modem_write(ch, line) != 0) {
        Log("%s:bel_modem_write error.%d", fn, errno);
        return -1;
      }
      std::string rc;
      if (logged) {
        if (bel_modem_getrc_withlog(ch, rc, 1024, 5, ordinal) == 0) break;
        Log("%s:bel_modem_getrc_withlog. error", fn);
        continue;
      }
      if (bel_modem_getrc_noring(ch, rc, 1) != 0) {
        Log("%s:bel_modem_getrc_noring.:%d", fn, errno);
        continue;
      }
      // A command the modem lacks ("ERROR") does no harm.
      if (rc == "OK" || rc == "VCON" || rc == "ERROR") break;
      Log("%s:AT command errno.", fn);
      return -1;
    }
  }
  Log("%s(%s):Normal ended.", fn, section.c_str());
  return 0;
}

int bel_modem_getrc_withlog(int ch, std::string& out, size_t size, int kind, int ordinal) {
  static const char* fn = "bel_modem_getrc_withlog";
  std::string folder = IniString("ROOT\\Setting\\Log", "LogFolder", "", 520);
  folder = folder.empty() ? korv::logcore::LogFolder().string() : korv::path::MapWindowsPath(folder);
  const std::string path = korv::path::Join(folder, Fmt("modem%d_%d.log", Dm().dm_no, ordinal));
  FILE* f = korv::files::OpenStream(path.c_str(), korv::files::Kind::File, "w");
  if (!f) Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
  int result = -1;
  for (int lines = 0;; ++lines) {
    std::string line;
    if (lines >= ReplyReader::kMaxUnanswered) {
      Log("%s:no result among %d lines.", fn, lines);
      break;
    }
    if (bel_modem_getmakerid(ch, line, size, kind, true) != 0) {
      Log("%s:bel_modem_getmakerid error.", fn);
      break;
    }
    if (f) std::fprintf(f, "%s\n", line.c_str());
    if (bel_modem_rcode(line) > 0) {
      Log("[%s]", line.c_str());
      out = line;
      result = 0;
      break;
    }
    if (line == "Please Type Any Key!" && bel_modem_write(ch, "!") != 0) Log("%s:bel_modem_write error.", fn);
  }
  if (f) std::fclose(f);
  return result;
}

int bel_modem_getsetupfile(const std::string& maker, const std::string& model, int entry,
                           const std::string& file, std::string& section) {
  static const char* fn = "bel_modem_getsetupfile";
  LdState& d = Dm();
  Log("%s:Maker=[%s] Model=[%s]", fn, maker.c_str(), model.c_str());
  const std::string index = "modem setup index";
  const int count = korv::profile::ReadInt(file, index, "EntryCount", 0);
  for (int i = 0; i < count; ++i) {
    const std::string value = SetupValue(file, index, "Entry" + std::to_string(i), 255);
    if (value.empty()) continue;
    const std::vector<std::string> f = Fields(value);
    if (f.size() < 4) continue;
    const bool match = entry >= 0 ? std::atoi(f[2].c_str()) == entry : (f[0] == maker && f[1] == model);
    if (!match) continue;
    Log("%s:Find.[%s]", fn, value.c_str());
    section = f[3];
    return 0;
  }
  // An unknown modem is run without voice rather than refused.
  Log("%s:no entry of the index names this modem; it is run without voice.", fn);
  section = "setmodem_novoice";
  d.ModemType = kDataModem;
  CONFIG& c = Cfg();
  c.messagedev = 9;
  c.ring_dletime = 1;
  c.dial_dletime = 1;
  c.bell_dletime = 1;
  std::snprintf(c.script, sizeof c.script, "0");
  int speed = c.novoicespeed;
  if (speed != 2400 && speed != 9600 && speed != 19200 && speed != 38400) speed = 19200;
  LineSetSpeed(d.dm_mdfd, speed, 19200);
  Log("%s:set brate=(%d)", fn, speed);
  return 0;
}

int bel_modem_makerid(int ch, std::string& section) {
  const std::string file = InstFile("service/data/modeminf/msetup.ini");
  std::string maker, model, result;
  if (!Query(ch, "AT#MFR?", maker, result)) return bel_modem_getsetupfile("", "", 122, file, section);
  if (result != "OK") return bel_modem_getsetupfile("", "", 48, file, section);
  result.clear();
  if (!Query(ch, "AT#MDL?", model, result)) return bel_modem_getsetupfile("", "", 122, file, section);
  if (result != "OK") return bel_modem_getsetupfile("", "", 48, file, section);
  return bel_modem_getsetupfile(maker, model, -1, file, section);
}

}  // namespace korv::linedaemon
