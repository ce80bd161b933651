#include "modemsender/transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace korv::modemsender {

namespace {

constexpr const char* kGreeting = "Connection ID:";
constexpr const char* kBye = "bye";

// One line of the host (nifty_getrc): 0 with the text, 1 NO CARRIER, 3
// time-out, 4 error.
int GetLine(Modem& m, TraceLog& log, int timeoutSec, const std::string& target, std::string& text) {
  static const char* fn = "nifty_getrc";
  text.clear();
  bool noCarrier = false;
  for (;;) {
    CALLDEV_SET set;
    CallDev_Zero(&set);
    CallDev_Set(&set, &m.Port());
    const int r = CallDev_Select(&set, timeoutSec);
    if (r == 0) {
      log.Put("%s:select timeout ocurred.", fn);
      return kTimeout;
    }
    if (r < 0) {
      log.Put("%s:select error. errno=%d", fn, errno);
      return kIo;
    }
    char c = 0;
    if (CallDev_Read(&m.Port(), &c, 1) != 1) {
      log.Put("%s:read error. errno=%d", fn, errno);
      return kIo;
    }
    if (c == '\r') break;
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 27 && c != '\t' && c != '\b') continue;
    text += c;
    if (text.size() > 1021) text.clear();
    if (!target.empty() && text.find(target) != std::string::npos) break;
    if (text.find("NO CARRIER") != std::string::npos) {
      noCarrier = true;
      break;
    }
  }
  if (noCarrier || text == "NO CARRIER") {
    log.Put("%s:NO CARRIER recved.", fn);
    return kOther;
  }
  return kOk;
}

int PutLine(Modem& m, Settings& s, TraceLog& log, const std::string& line) {
  const std::string& flow = s.CTS_control != 0 ? s.flow_start : s.flow_start0;
  const int pause = s.pcputinterval != 0 ? s.pcputinterval : (flow == "+" ? s.noflowinterval : 0);
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  if (CallDev_Write(&m.Port(), line.data(), static_cast<int>(line.size())) != static_cast<int>(line.size())) {
    log.Put("%s:write error. errno=%d", "nifty_write", errno);
    return kIo;
  }
  return kOk;
}

}  // namespace

std::string LetterTrans(const std::string& text, const std::tm& t) {
  char date1[64], date[32], time1[64], time[32];
  std::snprintf(date1, sizeof date1, "%04d年%02d月%02d日", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::snprintf(date, sizeof date, "%04d %02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::snprintf(time1, sizeof time1, "%02d時%02d分%02d秒", t.tm_hour, t.tm_min, t.tm_sec);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  const std::pair<const char*, std::string> kinds[] = {
      {"\\date1", date1}, {"\\date", date}, {"\\time1", time1}, {"\\time", time}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\') {
      bool done = false;
      for (const auto& [name, value] : kinds) {
        const size_t n = std::char_traits<char>::length(name);
        if (text.compare(i, n, name) == 0) {
          out += value;
          i += n;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += text[i++];
  }
  return out;
}

int FileSend(Modem& m, Settings& s, TraceLog& log, const std::string& file, const std::tm& start) {
  static const char* fn = "modem_filesend";
  log.Put("%s:start.sendfile=[%s]", fn, file.c_str());
  for (;;) {
    std::string text;
    const int r = GetLine(m, log, 10, kGreeting, text);
    if (r == kIo) {
      log.Put("%s:nifty_getrc error.errno=%d", fn, errno);
      return kIo;
    }
    if (r == kOk && text == "+++") {
      log.Put("%s:first input string ignore.[%s]", fn, text.c_str());
      continue;
    }
    if (r == kOk && text.find(kGreeting) == std::string::npos)
      log.Put("%s:first input string invalid response.[%s]", fn, text.c_str());
    break;
  }
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    log.Put("%s:fopen(%s) error.errno=%d", fn, file.c_str(), errno);
    return kIo;
  }
  log.Put("%s:%s file transmission start.", fn, file.c_str());
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line = LetterTrans(buf, start);
    line = line.substr(0, line.find_first_of("\r\n"));
    if (PutLine(m, s, log, line + "\r\n") != kOk) {
      log.Put("%s:bel_nifty_write error.errno=%d", fn, errno);
      break;
    }
  }
  std::fclose(f);
  if (int rc = PutLine(m, s, log, s.msgdock_eof + "\r\n"); rc != kOk) {
    log.Put("%s:bel_nifty_write error.errno=%d", fn, errno);
    return rc;
  }
  log.Put("%s:%s", fn, s.msgdock_eof.c_str());
  // The host's goodbye: lines until one says it, within the limit.
  int result = kOk;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(s.pc_login_limittime);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(until - now).count());
    std::string text;
    const int r = now >= until ? kTimeout : GetLine(m, log, std::max(left, 1), kBye, text);
    if (r == kOk && text.find(kBye) == std::string::npos) continue;
    if (r == kTimeout) log.Put("%s:nifty_getrc(BYECHAR) timeout.", fn);
    if (r == kOther) {
      log.Put("%s:nifty_getrc(BYECHAR) NO CARRIER.", fn);
      m.SetLastCode(kRcNoCarrier);
    }
    if (r == kIo) log.Put("%s:nifty_getrc(BYECHAR) error.errno=%d", fn, errno);
    result = r;
    break;
  }
  log.Put("%s:return to caller(%d)", fn, result);
  if (s.pc_offsleep > 0) std::this_thread::sleep_for(std::chrono::seconds(s.pc_offsleep));
  return result;
}

}  // namespace korv::modemsender
