// The desktop-client worker: a request package (data file, the files it
// names, a cabinet of them, and a request message carrying the cabinet)
// handed to the message sender for the consoles of a desktop item.
#include "korv/filemode.h"
#include "linedaemon/desktop.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base64lib.h"
#include "cablib.h"
#include "cmdqueue.h"
#include "dialcancel.h"
#include "groupinfolib.h"
#include "iplib.h"
#include "korv/codec.h"
#include "mediatext/mediatext.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/services.h"
#include "logcore.h"
#include "linedaemon/daemon.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "sendnotify.h"
#include "strlistlib.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

namespace fs = std::filesystem;

struct Package {
  const KorvMrb* m = nullptr;
  const LetterTransContext* ctx = nullptr;
  std::vector<std::string> files;  // everything packaged (the list)
};

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string MapPath(const std::string& p) {
  return p.find('\\') != std::string::npos ? korv::path::MapWindowsPath(p) : p;
}

// <Temp>/<host>_<date>_<time>_<id>_<entry>[_<tag>]_<nstkid>-<n><ext>
std::string make_desktop_filename(const KorvMrb& m, const std::string& tag, std::string ext) {
  if (ext.empty()) ext = ".tmp";
  const time_t when = m.mrb_nstktime;
  struct tm tm {};
  localtime_r(&when, &tm);
  std::string host = Dm().dm_hostname;
  if (host.size() > 15) host.resize(15);
  for (int n = 0;; ++n) {
    const std::string name =
        tag.empty() ? Fmt("%s_%04d%02d%02d_%02d%02d%02d_%04d_%03d_%d-%04d%s", host.c_str(), tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, m.mrb_id % 10000,
                          m.mrb_entryno % 1000, m.mrb_nstkid, n, ext.c_str())
                    : Fmt("%s_%04d%02d%02d_%02d%02d%02d_%04d_%03d_%s_%d-%04d%s", host.c_str(), tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, m.mrb_id % 10000,
                          m.mrb_entryno % 1000, tag.c_str(), m.mrb_nstkid, n, ext.c_str());
    const std::string path = korv::path::Join(TempFolder(), name);
    // Made exclusively, so that parallel requests never share a name.
    const int fd = korv::files::Create(path.c_str(), korv::files::Kind::Secret, O_WRONLY);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
}

// A message file: the text itself (type 0) or the lines of a file, each
// expanded; its packaged name, or empty. The consoles read CP932: a
// character it lacks goes as the mark, and Message.log counts them under
// the setting's name (field).
std::string make_message_file(Package& p, const std::string& tag, int type, const std::string& text,
                              const char* field) {
  static const char* fn = "make_message_file";
  std::vector<std::string> lines;
  if (type == 1) {
    if (!ReadTextLines(MapPath(text), lines, 4095)) {
      Log("%s: file open error.(%d) [%s]", fn, errno, text.c_str());
      return {};
    }
  } else {
    lines.push_back(text);
  }
  const std::string out = make_desktop_filename(*p.m, tag, ".txt");
  if (out.empty()) return {};
  VarSetPtr set = bel_letter_trans_init(*p.ctx);
  std::string body;
  for (const auto& l : lines) {
    std::string x = l;
    if (!l.empty() && set) bel_letter_trans2(l, x, *p.ctx, set.get());
    body += x + "\r\n";
  }
  (void)korv::files::EnsureFile(out, korv::files::Kind::File);  // by the rule, not the umask
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f << korv::mediatext::ToCp932(body, p.m->mrb_nstkid, field);
  if (!f) {
    Log("%s: write error.(%d) [%s]", fn, errno, out.c_str());
    ::unlink(out.c_str());
    return {};
  }
  p.files.push_back(out);
  return fs::path(out).filename().string();
}

// A copied file (sound, frame images) keeps the source's extension.
std::string make_binary_file(Package& p, const std::string& tag, const std::string& source) {
  static const char* fn = "make_binary_file";
  const std::string src = MapPath(source);
  const std::string ext = fs::path(src).extension().string();
  const std::string out = make_desktop_filename(*p.m, tag, ext);
  if (out.empty()) return {};
  FILE* in = OpenNoFollow(src);
  std::error_code ec;
  bool ok = in != nullptr;
  if (in) {
    (void)korv::files::EnsureFile(out, korv::files::Kind::File);  // by the rule, not the umask
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) o.write(buf, static_cast<std::streamsize>(n));
    ok = static_cast<bool>(o) && !std::ferror(in);
    std::fclose(in);
  }
  if (!ok) {
    Log("%s: CopyFile() error.(%d) [%s] => [%s]", fn, errno, src.c_str(), out.c_str());
    ::unlink(out.c_str());
    return {};
  }
  p.files.push_back(out);
  return fs::path(out).filename().string();
}

void AddFrameNo(char* list, size_t size, int n) {
  std::string l = list;
  const std::string num = std::to_string(n);
  for (const auto& part : SplitPlus([&] {
         std::string t = l;
         for (char& c : t)
           if (c == ',') c = '+';
         return t;
       }()))
    if (part == "0" || part == num) return;
  l += (l.empty() ? "" : ",") + num;
  std::snprintf(list, size, "%s", l.c_str());
}

// The request overrides of the block (files that exist only).
void sysdesktop_setaddinfo(KorGrpDesktop& d, const KorvMrb& m) {
  static const char* fn = "sysdesktop_setaddinfo";
  if (!m.mrb_addinfo) return;
  const KorNotifyContents& c = m.mrb_notifyinfo;
  bool frames = false;
  auto take = [&](const char* opt, const std::string& path) {
    if (FileExists(MapPath(path))) return true;
    Log("%s: %s parm not exist.(%d) [%s]", fn, opt, errno, path.c_str());
    return false;
  };
  const std::string msg = MRB_STR(c.DesktopPlampMsgFile);
  if (!msg.empty() && take("-fc", msg)) {
    d.PlampMessageType = 1;
    std::snprintf(d.PlampMessage, sizeof d.PlampMessage, "%s", msg.c_str());
  }
  std::string image = MRB_STR(c.WebImageInfo);
  if (!image.empty()) {
    bool ok;
    if (c.WebImageType == 0) {
      const std::string list = CustomFile("ImageList");
      const std::string id = image;
      image = list.empty() ? std::string() : korv::profile::GetString(list, "ImageList", id, "", 521).text;
      ok = !image.empty() && FileExists(MapPath(image));
      if (!ok) Log("%s: -i parm not exist.(%d) [%s]-[%s]", fn, errno, id.c_str(), image.c_str());
    } else {
      ok = take("-fi", image);
    }
    if (ok) {
      d.Frames[0].FrameType = 1;
      std::snprintf(d.Frames[0].FrameImage, sizeof d.Frames[0].FrameImage, "%s", image.c_str());
      AddFrameNo(d.Frame, sizeof d.Frame, 1);
      frames = true;
    }
  }
  const std::string wav = MRB_STR(c.DesktopWavFile);
  if (!wav.empty() && take("-fdw", wav)) std::snprintf(d.WavFile, sizeof d.WavFile, "%s", wav.c_str());
  const std::string talk = MRB_STR(c.DesktopTalkFile);
  if (!talk.empty() && take("-fdt", talk)) {
    d.ReadMsgType = 1;
    std::snprintf(d.ReadMsg, sizeof d.ReadMsg, "%s", talk.c_str());
  }
  for (int i = 0; i < 8; ++i) {
    const std::string f = MRB_STR(c.DesktopFrameFile[i]);
    if (f.empty()) continue;
    if (!FileExists(MapPath(f))) {
      Log("%s: -fr%d parm not exist.(%d) [%s]", fn, i + 1, errno, f.c_str());
      continue;
    }
    d.Frames[i].FrameType = 1;
    std::snprintf(d.Frames[i].FrameImage, sizeof d.Frames[i].FrameImage, "%s", f.c_str());
    AddFrameNo(d.Frame, sizeof d.Frame, i + 1);
    frames = true;
  }
  if (frames && (d.Switch == -1 || d.Switch == 0)) d.Switch = 1;
}

std::string OwnAddress() {
  char own[KORVIP_ADDR_MAX] = {};
  KorvIP_GetOwnIPAddr(own);
  return own[0] ? own : "127.0.0.1";
}

std::string AgentPort() {
  std::string port = korv::profile::GetString(NetworkDat(), "Common", "PortNo", "", 8).text;
  if (!port.empty()) return port;
  const auto p = korv::ServicePort("korvaneagent", "tcp");
  return p && *p > 0 ? std::to_string(*p) : "35000";
}

std::vector<std::string> Resolve(const std::string& host) {
  static const char* fn = "conv_host_to_address";
  Log("%s: Start. HostName[%s]", fn, host.c_str());
  std::vector<std::string> out;
  KORV_STRINGLIST* list = Korv_StringList();
  if (list && KorvIP_SOCK_GetIPAddrFromHost(host.c_str(), list, 0, nullptr)) {
    for (int i = 0; i < Korv_StringList_Count(list); ++i) {
      const char* a = Korv_StringList_GetString(list, i);
      if (a) {
        out.push_back(a);
        Log("%s: Convert Success. [%s] => [%s]", fn, host.c_str(), a);
      }
    }
  } else {
    Log("%s: KorvIP_SOCK_GetIPAddrFromHost( %s ) Error. Code = %d", fn, host.c_str(), errno);
  }
  if (list) Delete_Korv_StringList(list);
  if (out.empty()) out.push_back(host);
  return out;
}

constexpr const char* kMedium = "デスクトップ";

// The public lines' name of a console: as configured, with the address it
// was sent to when that differs.
struct Named {
  std::string head;
  std::map<std::string, std::string> names;  // address text -> configured name
  std::string Shown(const std::string& to) const {
    auto it = names.find(to);
    return it == names.end() || it->second == to ? to : it->second + "(" + to + ")";
  }
};

int execute_sendnotify(const std::string& to, const std::string& file, std::string port, bool broadcast,
                       bool direct, const Named& named) {
  const std::string& head = named.head;
  static const char* fn = "execute_sendnotify";
  Log("%s: start. To[%s] BROADCAST[%d] PORT[%s] FILE[%s]", fn, to.c_str(), broadcast ? 1 : 0, port.c_str(),
      file.c_str());
  const std::string copy = MakeTempFile("DSN");
  if (copy.empty()) {
    Log("%s: GetTempFileName(Send-Temp-File) error.(%d)", fn, errno);
    return -1;
  }
  std::error_code ec;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    Log("%s: CopyFile() error.(%d) [%s] => [%s]", fn, ec.value(), file.c_str(), copy.c_str());
    ::unlink(copy.c_str());
    return -1;
  }
  if (port.empty()) port = "39000";
  if (direct) {
    Log("%s: KormSendn_To_MsgHarbor() Start. [%s:%s] [%s]", fn, to.c_str(), port.c_str(), copy.c_str());
    // One call for every console; each one not reached is named with its cause.
    auto each = [](void* c, const char* dest, int outcome, const char* reply) {
      Log("%s: console [%s] outcome %d [%s]", "execute_sendnotify", dest, outcome, reply);
      const auto& n = *static_cast<const Named*>(c);
      if (outcome != KORMSENDN_DELIVERED) KormSendn_LogNotReached(n.head, kMedium, n.Shown(dest), outcome, reply);
    };
    const int r = KormSendn_To_Each(to.c_str(), copy.c_str(), broadcast ? 1 : 0, port.c_str(), 1, each,
                                    const_cast<Named*>(&named));
    Log("%s: KormSendn_To_MsgHarbor() Ended.(%d) [%s:%s] [%s]", fn, r, to.c_str(), port.c_str(), copy.c_str());
    if (r != 0) ::unlink(copy.c_str());
    return r == 0 ? 0 : -1;
  }
  // One argument vector for the command queue; the sender removes its copy
  // and names the console in the public log when it cannot reach it.
  std::vector<std::string> argv = {InstFile("program/sendnotify"), "-c", to, "-f", copy, "-d", "-i", port, "-a",
                                   "-r", head, "-n", named.Shown(to)};
  if (broadcast) argv.push_back("-m");
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  Log("%s: Execute Command. [%s]", fn, shown.c_str());
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  if (!MkCmd_MakeCommandExecuteFile("Desktop", args.data(), 0, 0)) {
    const int err = errno;
    Log("%s: MkCmd_MakeCommandExecuteFile() error.(%d) [%s]", fn, err, shown.c_str());
    ::unlink(copy.c_str());
    KorvLogHandle log = LogOpen("Message", nullptr);
    if (log) {
      const std::string line = head + " " + kMedium + "[" + named.Shown(to) + "]への通知が失敗しました。(送信コマンドをコマンドキューに渡せませんでした: エラーコード " +
                               std::to_string(err) + ")";
      LogPut(log, line.c_str());
      LogClose(log);
    }
    return -1;
  }
  return 0;
}

int send_desktop_client(const KorGrpDesktop& d, const std::string& file, const KorvMrb& m) {
  static const char* fn = "send_desktop_client";
  Log("%s: start. NOWAIT[%d] Cnt=[%d]", fn, d.NoWaitNotify, d.NotifyCount);
  std::set<std::string> taken;
  std::vector<std::string> targets;
  Named named;
  named.head = NotificationHead(m);
  auto bare = [](const std::string& a) {
    const size_t pc = a.rfind('%');
    return pc == std::string::npos ? a : a.substr(0, pc);
  };
  for (int i = 0; i < d.NotifyCount; ++i) {
    const KorGrpDesktopNotify& n = d.Notify[i];
    const std::string host = n.Local ? std::string(Dm().dm_hostname) : std::string(n.Host);
    if (host.empty()) continue;
    const std::vector<std::string> addrs = Resolve(host);
    bool known = false;
    for (const auto& a : addrs) known = known || taken.count(bare(a));
    if (known) continue;
    for (const auto& a : addrs) taken.insert(bare(a));
    targets.push_back(addrs.front() == host ? host : addrs.front());
    named.names.emplace(targets.back(), host);
  }
  if (d.NoWaitNotify) {
    // Each queued sender names its console when it cannot reach it.
    for (const auto& t : targets) execute_sendnotify(t, file, d.NotifyPortNo, false, false, named);
    return 0;
  }
  std::string joined;
  for (const auto& t : targets) joined += (joined.empty() ? "" : "+") + t;
  if (joined.empty()) return 0;
  return execute_sendnotify(joined, file, d.NotifyPortNo, true, true, named);
}

// A random 128-bit token in hexadecimal: the cancel key of this
// notification. False (errno set) when the kernel gives no random bytes: a
// guessable key would let anyone cancel the call-out.
bool CancelToken(std::string& hex) {
  hex.clear();
  unsigned char b[16] = {};
  for (size_t got = 0; got < sizeof b;) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  for (unsigned char c : b) hex += Fmt("%02x", c);
  ::explicit_bzero(b, sizeof b);
  return true;
}

int sysdesktop_send(KorGrpDesktop& d, const KorvMrb& m, const LetterTransContext& ctx) {
  static const char* fn = "sysdesktop_send";
  Log("%s: start.", fn);
  sysdesktop_setaddinfo(d, m);
  // An item no PC receives fails with that cause: nothing was sent.
  if (d.NotifyCount == 0) {
    Log("%s: no desktop client to send to. notifycount=%d", fn, d.NotifyCount);
    return KORV_MRB_RES_NO_RECEIVER;
  }
  Package p;
  p.m = &m;
  p.ctx = &ctx;
  const std::string dat = make_desktop_filename(m, "", ".dat");
  const std::string lst = make_desktop_filename(m, "", ".lst");
  std::string cab, req, key;
  int rc = 0;
  if (dat.empty() || lst.empty()) {
    Log("%s: cab-list file open error.(%d) [%s]", fn, errno, lst.c_str());
    rc = -1;
  } else if (!CancelToken(key)) {
    Log("%s: cancel key not made: no random bytes.(%d)", fn, errno);
    rc = -1;
  }
  if (rc == 0) {
    ::chmod(dat.c_str(), 0600);  // it holds the cancel token
    namespace pr = korv::profile;
    auto S = [&](const char* sec, const std::string& key, const std::string& v) { pr::WriteString(dat, sec, key, v); };
    auto I = [&](const char* sec, const std::string& key, int v) { S(sec, key, std::to_string(v)); };
    S("Common", "AdminUserName", std::string(Set().Admin_User_Name));
    // Not the administrator's password: a key that cancels this notification only.
    const std::string admin = Set().Admin_User_Name;
    if (!admin.empty() && !korv::dialcancel::StoreCancelKey(m.mrb_nstkid, admin, key, m.mrb_nstktime))
      Log("%s: cancel key not kept. errno=%d", fn, errno);
    S("Common", "AdminPassword", key);
    I("Common", "NotifySequenceNo", m.mrb_nstkid);
    for (int i = 0; i < d.NotifyCount; ++i) {
      const KorGrpDesktopNotify& n = d.Notify[i];
      std::string key = n.Local ? OwnAddress() : Resolve(n.Host).front();
      if (!key.empty()) I("Common", key, n.AllowCancel);
    }
    // host:port; an IPv6 address in brackets, so the port can be told from it.
    const std::string own = OwnAddress();
    S("Common", "Sender", (own.find(':') == std::string::npos ? own : "[" + own + "]") + ":" + AgentPort());
    if (d.UsePatoLamp) {
      I("PatoLamp", "UsePatoLamp", d.UsePatoLamp);
      I("PatoLamp", "Switch", d.Switch);
      if (d.Switch != -1) {
        I("PatoLamp", "AutoOff", d.AutoOff);
        I("PatoLamp", "AutoOffInterval", d.AutoOffInterval);
        S("PatoLamp", "Frame", d.Frame);
        bool mark[8] = {};
        std::string list = d.Frame;
        for (char& c : list)
          if (c == ',') c = '+';
        int read = 0;
        for (const auto& part : SplitPlus(list)) {
          if (++read > 8) break;
          const int n = std::atoi(part.c_str());
          if (n == 0) {
            for (bool& b : mark) b = true;
            break;
          }
          if (n >= 1 && n <= 8) mark[n - 1] = true;
        }
        for (int i = 0; i < 8; ++i) {
          if (!mark[i]) continue;
          const KorGrpDesktopFrame& f = d.Frames[i];
          const std::string img = f.FrameImage[0] ? make_binary_file(p, Fmt("FRM%d", i + 1), f.FrameImage) : "";
          S("PatoLamp", Fmt("Frame_%d", i), Fmt("%d,%d,%d,%d,%d,%s", f.FrameType, f.Red, f.Green, f.Blue, 0, img.c_str()));
        }
      }
      I("PatoLamp", "UsePlampMesssage", d.UsePlampMesssage);
      if (d.UsePlampMesssage) {
        S("PatoLamp", "PlampMessage", make_message_file(p, "DTPM", d.PlampMessageType, d.PlampMessage, "PlampMessage"));
        S("PatoLamp", "PlampMsgStringColor", d.PlampMsgStringColor);
        S("PatoLamp", "PlampMsgBackColor", d.PlampMsgBackColor);
      }
      I("PatoLamp", "UsePlampBeep", d.UsePlampBeep);
      if (d.UsePlampBeep) {
        I("PatoLamp", "PlampBeepRepeat", d.PlampBeepRepeat);
        S("PatoLamp", "PlampBeepPattern", d.PlampBeepPattern);
      }
    }
    if (d.UseSound) {
      I("Sound", "UseSound", d.UseSound);
      I("Sound", "SoundRepeat", d.SoundRepeat);
      I("Sound", "NoMediaPlayer", 1);
      I("Sound", "WavFileType", 0);
      S("Sound", "WavFile", d.WavFile[0] ? make_binary_file(p, "WAV", d.WavFile) : "");
    }
    if (d.UseReadMsg) {
      I("ReadMessage", "UseReadMsg", d.UseReadMsg);
      I("ReadMessage", "ReadRepeat", d.ReadRepeat);
      S("ReadMessage", "ReadMsg", make_message_file(p, "TALK", d.ReadMsgType, d.ReadMsg, "ReadMsg"));
    }
    if (d.UseBeep) {
      I("Beep", "UseBeep", d.UseBeep);
      I("Beep", "BeepRepeat", d.BeepRepeat);
      S("Beep", "BeepPattern", d.BeepPattern);
    }
    (void)korv::files::EnsureFile(lst, korv::files::Kind::File);  // by the rule, not the umask
    std::ofstream l(lst, std::ios::binary | std::ios::trunc);
    for (const auto& f : p.files) l << f << "\n";
    l << dat << "\n";
    if (!l) {
      Log("%s: fprintf() error.(%d) [%s]", fn, errno, lst.c_str());
      rc = -1;
    }
  }
  if (rc == 0) {
    cab = make_desktop_filename(m, "", ".cab");
    if (cab.empty() || !CAB_Compress(cab.c_str(), cab.c_str(), lst.c_str(), 0)) {
      Log("%s: Korv_Compress_CabFile() error.(%d) CAB[%s] LIST[%s]", fn, errno, cab.c_str(), lst.c_str());
      rc = -1;
    }
  }
  if (rc == 0) {
    // The request message: mail form, the cabinet in Base64.
    static const char* fa = "make_agent_file";
    Log("%s: start. REQ[%s] ATTACH[%s]", fa, dat.c_str(), cab.c_str());
    req = make_desktop_filename(m, "", ".txt");
    const std::string b64 = MakeTempFile("DTA");
    std::vector<std::string> lines;
    if (b64.empty() || !FileEncodeBase64(cab.c_str(), b64.c_str()) || !ReadTextLines(b64, lines, 1 << 20)) {
      Log("%s: FileEncodeBase64() error(%d). [%s] => [%s]", fa, errno, cab.c_str(), b64.c_str());
      rc = -1;
    }
    if (!b64.empty()) ::unlink(b64.c_str());
    if (rc == 0) {
      const time_t now = std::time(nullptr);
      struct tm tm {};
      localtime_r(&now, &tm);
      const std::string boundary = Fmt("------=_%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      std::string t;
      t += "Subject: _%Korvane_DESKTOPCLIENT_RequestMessage\n";
      t += Fmt("From: %s#%s\n", Dm().dm_hostname, OwnAddress().c_str());
      t += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
      t += "\n[Request]\n";
      t += "RequestFile = " + fs::path(dat).filename().string() + "\n\n";
      t += "\n--" + boundary + "\n";
      t += "Content-Type: Application/octet-stream\n";
      t += "Content-Transfer-Encoding: base64\n";
      t += "Content-Disposition: filename=\"" + fs::path(cab).filename().string() + "\"\n\n";
      for (const auto& l : lines) t += l + "\n";
      t += "\n--" + boundary + "--\n";
      (void)korv::files::EnsureFile(req, korv::files::Kind::File);  // by the rule, not the umask
      std::ofstream o(req, std::ios::binary | std::ios::trunc);
      o << t;
      if (!o) {
        Log("%s: open msg temp file error.(%d) [%s]", fa, errno, req.c_str());
        rc = -1;
      }
    }
  }
  if (rc == 0) rc = send_desktop_client(d, req, m);
  // The package goes in every case; the sender has its own copy.
  for (const auto& f : p.files) {
    ::unlink(f.c_str());
    Log("%s: delete file. [%s]", "delete_desktop_cabfile", f.c_str());
  }
  for (const std::string& f : {dat, cab, lst, req})
    if (!f.empty()) ::unlink(f.c_str());
  korv::dialcancel::WipeSecret(key);
  return rc == 0 ? 0 : 226;
}

int mdmn_thd_sysdesktop(MrbPtr block) {
  static const char* fn = "mdmn_thd_sysdesktop";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  if (m.mrb_direct) {
    Log("%s: not support direct notify.", fn);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
  KorGroupEntry e;
  std::memset(&e, 0, sizeof e);
  if (!KORGetGroupEntryN_Full(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
    Log("%s:KORGetGroupEntryN_Full() error.%d", fn, errno);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  if (e.Kind != KOR_GRPKIND_DESKTOP) {
    Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
    KORFreeGroupEntryN(&e);
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, 213);
    return -1;
  }
  LetterTransContext ctx = ContextOf(m, "\n");
  // A message the item's file holds longer than it is read is not sent cut.
  const bool cut = e.u.Desktop.TextCut != 0;
  int rc = -1;
  if (cut)
    Log("%s: desktop message or read-aloud text over %d bytes, not sent. EntryNo=%d", fn, KOR_GRP_DESKTOP_TEXT_MAX,
        m.mrb_entryno);
  else
    rc = sysdesktop_send(e.u.Desktop, m, ctx);
  KORFreeGroupEntryN(&e);
  if (rc == 0) {
    m.mrb_rcode = KORV_MRB_RC_OK;
    m.mrb_result = 0;
  } else {
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = cut ? KORV_MRB_RES_TEXT_TOO_LONG : rc == KORV_MRB_RES_NO_RECEIVER ? rc : 226;
    m.mrb_detail = 1;
  }
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return 0;
}

}  // namespace

int mdmn_sysdesktop() {
  return StartWorker("mdmn_sysdesktop", "mdmn_thd_sysdesktop", mdmn_thd_sysdesktop, false);
}

}  // namespace korv::linedaemon
