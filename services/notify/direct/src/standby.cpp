// The standby service's question to the main installation: an ordinary
// message sent to the main installation's message catcher; a delivered
// message means the main service is active.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "envdata/network.h"
#include "internal.h"
#include "iplib.h"
#include "korv/sysroot.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korvnotify/netwalk.h"
#include "logcore.h"
#include "sendnotify.h"
#include "strcipher.h"
#include "strlistlib.h"

namespace korv::notify {

using direct_detail::InstallFile;

namespace {

constexpr size_t kTemplateLineMax = 1024;

// The first line of the check: the main's agent answers such a message as
// taken and keeps nothing of it.
constexpr const char* kAliveCheckMark = "X-Korvane-Alive-Check: standby";

struct StringList {
  KORV_STRINGLIST* p = Korv_StringList();
  ~StringList() {
    if (p) Delete_Korv_StringList(p);
  }
};

// Writes the message: every template line with a line feed, then the
// password line. False when the template cannot be read or the file written.
bool WriteAliveMessage(DmState& st, const char* me, int fd, const std::string& file,
                       const std::string& templ, const std::string& password) {
  FILE* in = std::fopen(templ.c_str(), "rb");
  if (!in) {
    LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", me, templ.c_str(), errno);
    return false;
  }
  std::string out = std::string(kAliveCheckMark) + "\n";
  std::string line;
  int c;
  auto flush = [&] {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kTemplateLineMax - 1) line.resize(kTemplateLineMax - 1);
    out += line;
    out += '\n';
    line.clear();
  };
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') {
      flush();
      any = false;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (any) flush();
  std::fclose(in);
  if (!password.empty()) {
    // The main installation compares the password's CP932 bytes: one CP932
    // cannot hold exactly is not sent changed.
    std::string stored;
    if (!korv::codec::ExactToCp932(password, stored)) {
      LogPrintf(st.dm_log, "%s:the password holds a character CP932 cannot hold: %s not written.", me, file.c_str());
      return false;
    }
    out += stored + "\n";
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LogPrintf(st.dm_log, "%s:fopen(%s) error. errno=%d", me, file.c_str(), errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int isActiveMainKorvane(DmState& st) {
  static const char* const kMe = "isActiveMainKorvane";
  const std::string net = InstallFile("service/lib/Network/network.dat");
  if (net.empty()) return 0;
  if (korv::profile::ReadInt(net, "Common", "UseStandby", 0) == 0) return 0;
  const std::string mainAddr = korv::profile::ReadString(net, "Common", "MainKorvAddr", "");
  if (mainAddr.empty()) return 0;

  StringList list;
  if (!list.p) {
    LogPrintf(st.dm_log, "%s:Korv_StringList() error. errno=%d", kMe, errno);
    return 0;
  }
  char portText[KORVIP_PORT_TEXT_MAX] = {};
  int port = 0;
  int defaultUsed = 0;
  KorvIP_SplitAddrPort(mainAddr.c_str(), list.p, portText, &port, 0, &defaultUsed);
  std::string addrText;
  for (int i = 0; i < Korv_StringList_Count(list.p); ++i) {
    const char* h = Korv_StringList_GetString(list.p, i);
    if (!h || !*h) continue;
    if (!addrText.empty()) addrText += '+';
    addrText += h;
  }
  std::string portStr = defaultUsed ? std::to_string(KorvAgentPort(net)) : portText;

  std::string password;
  if (!KorvAgentPassword(net, password)) LogPrintf(st.dm_log, "%s:DecodeStr() error.", kMe);

  const std::string tempDir = InstallFile("service/Temp");
  std::error_code ec;
  korv::EnsureDir(tempDir);  // 0770, group korvane
  std::string tmpl = tempDir + "/XXXXXXXX.tmp";  // "XX" and six letters of mkstemps
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    LogPrintf(st.dm_log, "%s:GetTempFileName() error. %d", kMe, errno);
    return 0;
  }
  const std::string file = name.data();
  const bool written = WriteAliveMessage(st, kMe, fd, file, InstallFile("data/Template/$alivechk.txt"), password);
  ::close(fd);
  int rtn = -1;
  int why = -1;
  if (written) {
    LogPrintf(st.dm_log, "%s:KormSendn_To_MessCatch() start.[%s][%s]", kMe, addrText.c_str(), file.c_str());
    rtn = direct_detail::AliveCheckToCatcher(addrText.c_str(), file.c_str(), portStr.empty() ? nullptr : portStr.c_str(),
                                             &why);
    LogPrintf(st.dm_log, "%s:KormSendn_To_MessCatch() rtn=%d why=%d", kMe, rtn, why);
  }
  // Delivered: the file belongs to the sender now. Otherwise it goes here
  // (it holds the password in the clear).
  if (rtn != 0) std::filesystem::remove(file, ec);
  // Only a main known to be down is taken over: one whose agent read the
  // check and refused it (a password that differs, a full port) is running
  // and notifies itself. Each outcome but a taken check is named publicly.
  const bool active = rtn == 0 || why == KORMSENDN_REFUSED;
  const std::string where = addrText + (portStr.empty() ? std::string() : ":" + portStr);
  std::string line;
  switch (rtn == 0 ? KORMSENDN_DELIVERED : why) {
    case KORMSENDN_DELIVERED:
      break;
    case KORMSENDN_REFUSED:
      line = "待機系: 主系 " + where +
             " のエージェントが稼動確認を拒否しました(エージェントパスワードの違いなど)。主系は稼動中とみなし、通知は主系に任せます";
      break;
    case KORMSENDN_NO_LISTENER:
      line = "待機系: 主系 " + where + " で稼動確認を受けるエージェントがいません(接続拒否)。主系は停止中とみなし、待機系が通知します";
      break;
    case KORMSENDN_UNREACHABLE:
      line = "待機系: 主系 " + where + " に到達できません。主系は停止中とみなし、待機系が通知します";
      break;
    case KORMSENDN_UNANSWERED:
      line = "待機系: 主系 " + where + " が稼動確認に時間内に応答しません。主系は停止中とみなし、待機系が通知します";
      break;
    default:
      line = "待機系: 主系 " + where + " への稼動確認を送れませんでした。待機系が通知します";
      break;
  }
  if (!line.empty() && st.dm_msglog) LogPut(st.dm_msglog, line.c_str());
  LogPrintf(st.dm_log, "%s:Main Korvane active ? -> [%s]", kMe, active ? "Yes" : "No");
  return active ? 1 : 0;
}

void LogStandbyMessage(DmState& st, int kind, const NSTK* e, std::string_view destUser) {
  int name = 0;
  switch (kind) {
    case 0: name = 4008; break;
    case 1: name = 4001; break;
    case 2:
    case 7: name = 4002; break;
    case 3: name = 4003; break;
    case 5: name = 4004; break;
    case 256: name = 4005; break;
    case 257: name = 4006; break;
    case 258: name = 4009; break;
    case 259: name = 4010; break;
    case 260: name = 4011; break;
    default: return;
  }
  const std::string medium = MessageText(name);
  if (kind < 256)
    dmain_msg(st, 577, e->NSTKID, std::string(destUser).c_str(), medium.c_str());
  else
    dmain_msg(st, 578, e->NSTKID, medium.c_str());
}

}  // namespace korv::notify
