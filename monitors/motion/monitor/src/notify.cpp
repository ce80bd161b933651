// The notifications of a detection: requests through the request command
// (argument vectors, each value one word), commands of the definition, and
// the patrol lamp and browser requests of the request library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "dialcmdline.h"
#include "dialreqlib.h"
#include "korv/cmdline.h"
#include "korv/codec.h"
#include "korv/codecreplace.h"
#include "korv/path.h"
#include "korvmon/reqqueue.h"
#include "korvmotionmon/monitor.h"
#include "regkeyobj.h"

namespace korv::motion {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Guards g_program, which SetRequestProgram writes and RequestProgram reads while a request is
// being built.
std::mutex g_programLock;
std::string g_program;  // empty: <install>/program/dialcmd

// Text of nothing but blanks gives an empty string, which is how the code below tests whether a
// setting is filled in.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// "A.TP" gives ".tp", and a name without an extension gives an empty string. The cast to unsigned
// char is needed because tolower is undefined for negative values, which the bytes of Japanese
// names can be.
std::string LowerExt(const std::string& name) {
  std::string e = fs::path(name).extension().string();
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// "a.txt+b.txt" gives two names. An empty string still gives one empty entry, so the result is
// never empty and front() on it is valid.
std::vector<std::string> SplitPlus(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find('+', start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Stands in the log lines where a password would appear.
const char kMask[] = "********";

}  // namespace

// A camera is held when the registry value named after its address is a non-zero integer. An empty
// address, a missing key or value, or a failed read all count as not held, so trouble with the
// registry never silences the call-outs.
bool CameraCallsHeld(const std::string& address) {
  if (address.empty()) return false;
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(kCameraHoldKey)) return false;
  try {
    return reg.ValueExists(address) && reg.ReadInteger(address) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Applies to requests built from now on; an empty path brings back the default program.
void TMDEVIMonThread::SetRequestProgram(std::string path) {
  std::lock_guard lk(g_programLock);
  g_program = std::move(path);
}

// The result of mkdir is not looked at: the folder usually exists already, and a real failure
// shows when CreateTempFile opens a file in it. Only the last level is created, so <install>/temp
// must exist.
std::string TMDEVIMonThread::TempFolder() {
  // A private folder of the monitor: what it holds may carry a password.
  const std::string dir = korv::path::Join(korv::path::Join(install_, "temp"), "motionmon");
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

// Creates an empty file and gives its path, or an empty string on failure. The name is the prefix,
// up to five hex digits and the extension, such as "QMD1A2B3.txt". The caller owns the file and
// has to see to its deletion.
std::string TMDEVIMonThread::CreateTempFile(const std::string& extension, const std::string& prefix) {
  static const char tag[] = "CreateTempFile";
  const std::string dir = TempFolder();
  // One generator per thread, so camera threads can draw names at the same time without a lock.
  static thread_local std::mt19937 gen(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name =
        korv::path::Join(dir, prefix + KorvFormat("%X", static_cast<unsigned>(gen() & 0xFFFFF)) + extension);
    // O_EXCL makes creating the file and claiming its name one step, so two threads that draw the
    // same number cannot get the same file; the loser sees EEXIST and draws again.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      Log(tag, "一時ファイルの作成完了。 File[%s]", name.c_str());
      return name;
    }
    // Only a taken name is worth another try; other errors, such as a missing folder, would repeat
    // a thousand times.
    if (errno != EEXIST) {
      Log(tag, "一時ファイル名の取得に失敗。 Code[%d], Path[%s]", errno, dir.c_str());
      return "";
    }
  }
  Log(tag, "一時ファイル名の取得に失敗。 Code[%d], Path[%s]", EEXIST, dir.c_str());
  return "";
}

// Goes through the text once and replaces the known ~names~, matching case exactly. Inserted
// values are not scanned again, so a '~' in a camera or picture name stays as it is. With camera
// 3, "A~B ~CameraID~" becomes "A~B 3": the first '~' starts no known name and is kept alone.
std::string TMDEVIMonThread::MakeNotifyMsg(const std::string& text, const TKorvCaminf& pos,
                                           const std::string& picture) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t t = text.find('~', i);
    if (t == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, t - i);
    auto starts = [&](const char* v) { return text.compare(t, std::strlen(v), v) == 0; };
    // The values are functions, so only those that occur in the text are worked out; the host
    // name, for one, is not asked for otherwise.
    struct Var {
      const char* name;
      std::function<std::string()> value;
    } vars[] = {
        {"~CameraPosition~", [&] { return pos.Name; }},
        {"~CameraID~", [&] { return std::to_string(entry_->list->EVICameraNo); }},
        {"~ComputerName~",
         [&] {
           // The zeroed buffer and the length one short of it keep the name terminated even if
           // gethostname cuts it.
           char buf[256] = {};
           return ::gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
         }},
        {"~ImageFileName~", [&] { return picture; }},
        {"~DetectFrameID~",
         [&] {
           return std::string(pos.DetectFrame == 1   ? "Frame1"
                              : pos.DetectFrame == 2 ? "Frame2"
                              : pos.DetectFrame == 3 ? "Frame1 or 2"
                                                     : "");
         }},
        {"~DetectionMode~",
         [&] {
           // Works without a group too, giving an empty text. The values are the same bits
           // MDLostNotify tests: 1 for the picture, 2 for the call-outs, 3 for both.
           const int m = group_ ? group_->MDMonType : 0;
           return std::string(m == 1 ? "Capture" : m == 2 ? "Notify" : m == 3 ? "Capture & Notify" : "");
         }},
    };
    bool done = false;
    for (const auto& v : vars) {
      if (starts(v.name)) {
        out += v.value();
        i = t + std::strlen(v.name);
        done = true;
        break;
      }
    }
    if (!done) {
      // Moves on by just the '~', so a known name that begins right after it is still found.
      out += '~';
      i = t + 1;
    }
  }
  return out;
}

// Joins the message files of a '+' list into one new file with the variables filled in. Every
// failure gives back fileList unchanged, so the request still goes out with the original. Callers
// rely on this: a result that differs from what they passed is a new file, which they must list as
// their own.
std::string TMDEVIMonThread::MakeNotifyFile(const std::string& fileList, const TKorvCaminf& pos,
                                            const std::string& picture, const std::string& password) {
  static const char tag[] = "MakeNotifyFile";
  if (fileList.empty()) return fileList;
  const auto names = SplitPlus(fileList);
  const std::string ext = LowerExt(names.front());
  if (ext != ".txt" && ext != ".tp") {
    Log(tag, "指定されたファイルは対象外 : [%s]", names.front().c_str());
    return fileList;
  }
  std::string plainPassword;
  // A decoded password becomes the beginning of the text. Only NotifyAgent passes one.
  if (!Trim(password).empty()) plainPassword = TKorvCrypt().Decode(password);
  // The message file's text; stored as CP932 while CP932 holds all of it.
  std::string body;
  if (!Trim(plainPassword).empty()) body = plainPassword;
  for (const auto& n : names) {
    const std::string e = LowerExt(n);
    // One name with another extension gives back the whole list, so a file holding just part of
    // the texts is never made.
    if (e != ".txt" && e != ".tp") {
      Log(tag, "指定されたファイルは対象外 : [%s]", n.c_str());
      return fileList;
    }
    std::ifstream in(korv::path::MapWindowsPath(n), std::ios::binary);
    if (!in) {
      Log(tag, "入力ファイルオープンエラー(%d) : File[%s]", errno, fileList.c_str());
      return fileList;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The variables go in while the text is UTF-8; the joined text is converted for storing once,
    // after the loop.
    body += MakeNotifyMsg(korv::codec::TextFileToUtf8(ss.str()), pos, picture);
  }
  body = korv::codec::MessageFileText(body);
  const std::string made = CreateTempFile(ext, "QMD");
  if (made.empty()) {
    Log(tag, "一時ファイルの作成に失敗。");
    return fileList;
  }
  // No O_CREAT here: CreateTempFile has already made the file with its narrow access rights, and
  // this only fills it.
  const int fd = ::open(made.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from what is done. An interrupted
  // call is repeated, and a result of 0 counts as a failure so the loop cannot spin.
  for (size_t done = 0; ok && done < body.size();) {
    const ssize_t w = ::write(fd, body.data() + done, body.size() - done);
    if (w > 0) done += size_t(w);
    else if (w < 0 && errno == EINTR) continue;
    else ok = false;
  }
  ok = ok && ::fsync(fd) == 0;
  // Kept before close and unlink, which may change errno ahead of the log line.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    // Nothing half written stays behind, least of all a password.
    ::unlink(made.c_str());
    Log(tag, "ファイル出力エラー。 Code[%d], File[%s]", err, made.c_str());
    return fileList;
  }
  Log(tag, "通知ファイルの作成完了。 File[%s]", made.c_str());
  return made;
}

// Starts one request program and gives true once the process runs; whether the request was taken
// is reported later by the function handed to the reaper. argv is a copy because MakeCopies puts
// the names of the copies into it. own lists the files made for this request, and endLine must
// hold exactly one %s.
bool TMDEVIMonThread::StartRequest(std::vector<std::string> argv, const char* tag, const char* endLine, int kind,
                                   const std::vector<std::string>& own) {
  const std::string kindText = LookupMessageText(kind);
  auto dropOwn = [&] {
    for (const std::string& f : own) ::unlink(f.c_str());
  };
  // dialcmd takes files from the temp folder only, and its -d deletes what
  // a request names: every file goes as a copy made for the request.
  korv::dialcmdline::Copies copies;
  std::string why;
  // Must come before the command line is built for the log and before the spawn, as both need the
  // new names. When it fails, only the caller's own files are left to delete.
  if (!korv::dialcmdline::MakeCopies(argv, korv::path::Join(install_, "temp"), copies, why, own)) {
    Log(tag, "通知ファイルのコピーに失敗。%s", why.c_str());
    dropOwn();
    PutMessageNo(*camera_, 777, kindText.c_str());
    return false;
  }
  korv::SpawnOptions o;
  // In a session of its own the request is not hit by signals sent to the monitor's process group.
  o.group = korv::SpawnOptions::Group::NewSession;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  const std::string line = korv::mon::DisplayCommand(argv);
  auto p = korv::Process::Spawn(argv, o, &err);
  if (!p) {
    Log(tag, "プロセス生成に失敗。Code[%d], Cmd[%s]", err.code, line.c_str());
    // No process took over the files, so both the copies and the caller's own files are removed
    // here.
    korv::dialcmdline::RemoveCopies(copies);
    dropOwn();
    PutMessageNo(*camera_, 777, kindText.c_str());
    return false;
  }
  Log(tag, endLine, line.c_str());
  // Sent only once dialcmd has taken the request: its exit code says so.
  ChildReaper::Instance().Adopt(
      std::move(p), [debug = debug_, camera = camera_, kindText, line, copies, own, t = std::string(tag)](int code) {
        // Runs later, on the reaper's thread or inside Drain, when the camera thread object may
        // already be gone. That is why everything it needs is captured by value and nothing
        // through this. On code 0 the files are left alone, since the accepted request still needs
        // them.
        if (code == 0) {
          if (camera) PutMessageNo(*camera, 776, kindText.c_str());
          return;
        }
        debug->Put("[" + t + "] " +
                   KorvFormat("通知要求が受け付けられませんでした。Code[%d] %s Cmd[%s]", code,
                              korv::dialcmdline::ExitText(code).c_str(), line.c_str()));
        // What dialcmd did not hand over is nobody's now.
        korv::dialcmdline::RemoveCopies(copies);
        for (const std::string& f : own) ::unlink(f.c_str());
        if (camera) PutMessageNo(*camera, 777, kindText.c_str());
      });
  return true;
}

// Starts a command of the definition. Only a failed start is reported.
void TMDEVIMonThread::StartCommand(const std::vector<std::string>& argv, const char* tag) {
  korv::SpawnOptions o;
  o.group = korv::SpawnOptions::Group::NewSession;
  o.stdoutSpec = korv::StdioSpec::Null();
  o.stderrSpec = korv::StdioSpec::Null();
  korv::SpawnError err;
  const std::string line = korv::mon::DisplayCommand(argv);
  auto p = korv::Process::Spawn(argv, o, &err);
  if (!p) {
    Log(tag, "プロセス生成に失敗。Code[%d], Cmd[%s]", err.code, line.c_str());
    PutMessageNo(*camera_, 777, LookupMessageText(1008).c_str());
    return;
  }
  // Adopted without a report function: the child is still collected when it ends, but its exit
  // code goes nowhere and Drain does not wait for it.
  ChildReaper::Instance().Adopt(std::move(p));
  Log(tag, "コマンド実行終了。Cmd[%s]", line.c_str());
}

namespace {

// Gives a copy made under the lock, so a later SetRequestProgram cannot change the text while it
// is in use.
std::string RequestProgram(const std::string& install) {
  std::lock_guard lk(g_programLock);
  return g_program.empty() ? korv::path::Join(korv::path::Join(install, "program"), "dialcmd") : g_program;
}

}  // namespace

// Handles one detection in a fixed order: picture, record, call-outs. The record needs the
// picture's name, and the call-outs come last so that a held camera or a failed request costs
// neither.
void TMDEVIMonThread::MDLostNotify(const TKorvCaminf& pos) {
  Log("MDLostNotify", "MD検出の通知を開始。");
  const std::time_t when = Clock::to_time_t(Clock::now());
  const int type = group_->MDMonType;
  std::string pic;
  // Types 1 and 3 take a picture. For the others pic stays empty, and the methods below then leave
  // out the attachment.
  if (type & 1) pic = CaptureImgFile(pos, when);
  SetMDMonRecord(pos, when, pic);
  // Type 1 wants just the picture and type 0 just the record, so neither gets to the call-outs.
  if (type == 0 || type == 1) return;
  // A held camera keeps its pictures and record; only the call-outs wait.
  const std::string& address = entry_->list->NetworkCameraAddress;
  if (CameraCallsHeld(address)) {
    Log("MDLostNotify", "カメラ[%s]は呼出し抑止中のため通知しません。", address.c_str());
    return;
  }
  const TKorvMDMonGroup& g = *group_;
  // The kinds are independent: no result is looked at, so one that fails does not keep the next
  // from being tried.
  if (g.UseTel) NotifyTel(pos, pic);
  if (g.UseBell) NotifyBell(pos, pic);
  if (g.UseMail) NotifyMail(pos, pic);
  // Address and number may both be filled in, which gives two separate requests; the "NET:" prefix
  // marks the address form.
  if (g.UseCatcher) {
    if (!Trim(g.CatcherAddress).empty()) NotifyAgent("NET:" + g.CatcherAddress, pos, pic);
    if (!Trim(g.CatcherNo).empty()) NotifyAgent(g.CatcherNo, pos, pic);
  }
  if (g.UseNet) NotifyNet(pos, pic);
  if (g.UseFax) NotifyFax(pos, pic);
  if (g.UseCommand) NotifyCmd(pos, pic);
  if (g.UsePLamp) NotifyPLamp(pos);
  if (g.UseWeb) NotifyWeb(pos, pic);
}

// A TelMessageType other than 0 sends TelMessage itself as the argument of -v. Type 0 sends a file
// through -fv, the one from the settings if the group names none.
void TMDEVIMonThread::NotifyTel(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyTel";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "電話通知開始 : No[%s] FileType[%d] File[%s]", g.TelNo.c_str(), g.TelMessageType, g.TelMessage.c_str());
  std::vector<std::string> argv{RequestProgram(install_), "-p", g.TelNo};
  std::vector<std::string> own;
  if (g.TelMessageType != 0) {
    argv.insert(argv.end(), {"-v", g.TelMessage});
  } else {
    const std::string f = Trim(g.TelMessage).empty() ? settings_->CustomTel : g.TelMessage;
    std::string file = f;
    // Only .tp files get their variables filled in; a file of another kind goes out as it is.
    if (LowerExt(f) == ".tp") file = MakeNotifyFile(f, pos, pic, "");
    // A changed name means that MakeNotifyFile made a file, which this request must then clean up.
    // The other methods use the same test.
    if (file != f) own.push_back(file);
    argv.insert(argv.end(), {"-fv", file});
  }
  StartRequest(argv, tag, "電話通知終了。Cmd[%s]", 1001, own);
}

void TMDEVIMonThread::NotifyBell(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyBell";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "ポケベル通知開始 : No[%s] Corp[%s] FileType[%d] File[%s]", g.BellNo.c_str(), g.BellCorp.c_str(),
      g.BellMsgType, g.BellMessage.c_str());
  std::vector<std::string> argv{RequestProgram(install_), "-p", g.BellNo};
  std::vector<std::string> own;
  // Type 1 sends the text as it stands and adds -w, other non-zero types fill in the variables,
  // and 0 sends a file, of which only a .txt is filled in.
  if (g.BellMsgType == 1) {
    argv.insert(argv.end(), {"-m", g.BellMessage, "-w"});
  } else if (g.BellMsgType != 0) {
    argv.insert(argv.end(), {"-m", MakeNotifyMsg(g.BellMessage, pos, pic)});
  } else {
    std::string file = g.BellMessage;
    if (LowerExt(file) == ".txt") file = MakeNotifyFile(g.BellMessage, pos, pic, "");
    if (file != g.BellMessage) own.push_back(file);
    argv.insert(argv.end(), {"-fb", file});
  }
  argv.insert(argv.end(), {"-bc", g.BellCorp});
  StartRequest(argv, tag, "ポケベル通知終了。Cmd[%s]", 1002, own);
}

// Sends one request per recipient, so a failed one does not affect the others.
void TMDEVIMonThread::NotifyMail(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyMail";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "メール通知開始 : 通知先[%d]", g.MailList.Count());
  for (const auto& m : g.MailList) {
    Log(tag, "メール通知通知先 : Addr[%s], Affix[%d], File[%s]", m->Address.c_str(), m->Attach ? 1 : 0,
        m->File.c_str());
    const std::string f = Trim(m->File).empty() ? settings_->CustomMail : m->File;
    if (Trim(f).empty()) {
      Log(tag, "通知文ファイルの指定なし");
      return;
    }
    // Made anew for each recipient, because a failed request deletes its own files; a shared one
    // would vanish under the requests that still need it.
    const std::string file = MakeNotifyFile(f, pos, pic, "");
    std::vector<std::string> own;
    if (file != f) own.push_back(file);
    std::vector<std::string> argv{RequestProgram(install_), "-e", m->Address, "-fm", file};
    // Without a picture the mail goes out with no attachment.
    if (m->Attach && !pic.empty()) argv.insert(argv.end(), {"-fa", pic});
    StartRequest(argv, tag, "メール通知終了。Cmd[%s]", 1003, own);
  }
}

// The password travels inside the message file and not as an argument, so it shows neither in the
// command line nor in the log.
void TMDEVIMonThread::NotifyAgent(const std::string& address, const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyAgent";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "エージェント通知開始 : Addr[%s] Pass[%s] Affix[%d] File[%s]", address.c_str(), kMask,
      g.AgentAffixCapture ? 1 : 0, g.CatcherFile.c_str());
  const std::string f = Trim(g.CatcherFile).empty() ? settings_->CustomAgent : g.CatcherFile;
  if (Trim(f).empty()) {
    Log(tag, "通知文ファイルの指定なし");
    return;
  }
  const std::string file = MakeNotifyFile(f, pos, pic, g.CatcherPassword);
  std::vector<std::string> own;
  if (file != f) own.push_back(file);
  std::vector<std::string> argv{RequestProgram(install_), "-c", address, "-fc", file};
  if (g.AgentAffixCapture && !pic.empty()) argv.insert(argv.end(), {"-fa", pic});
  StartRequest(argv, tag, "エージェント通知終了。Cmd[%s]", 1004, own);
}

// Builds a single request that carries the parts for several media at once. A part is added only
// when its setting is filled in, so a blank setting leaves its option out.
void TMDEVIMonThread::NotifyNet(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyNet";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "連絡網通知開始 : ID[%s] NotifyID[%s] AffixCap[%d] WebCap[%d]", g.NetID.c_str(), g.NetNotifyID.c_str(),
      g.NetUseAffixCapture ? 1 : 0, g.NetWebAffixCapture ? 1 : 0);
  Log(tag, "TEL[%d - %s] Bell[%d - %s] Mail[%s] Agent[%s] Web[%s]", g.NetTelMsgType, g.NetTelMsg.c_str(),
      g.NetBellMsgType, g.NetBellMsg.c_str(), g.NetMailFile.c_str(), g.NetCatchFile.c_str(),
      g.NetWebImageFile.c_str());
  std::vector<std::string> argv{RequestProgram(install_)};
  std::vector<std::string> own;
  // One part made from its setting: the file made is the request's own.
  auto part = [&](const char* option, const std::string& setting, const std::string& made) {
    if (made != setting) own.push_back(made);
    argv.insert(argv.end(), {option, made});
  };
  if (g.NetTelMsgType == 0 && !Trim(g.NetTelMsg).empty())
    part("-fv", g.NetTelMsg,
         LowerExt(g.NetTelMsg) == ".tp" ? MakeNotifyFile(g.NetTelMsg, pos, pic, "") : g.NetTelMsg);
  if (!Trim(g.NetBellMsg).empty()) {
    // Type 0 names a file. Type 1 sends the text as it stands with -w, type 2 fills in the
    // variables, and further types send it as it stands without -w; NotifyBell fills in the
    // variables for those.
    if (g.NetBellMsgType != 0) {
      const std::string t = g.NetBellMsgType == 2 ? MakeNotifyMsg(g.NetBellMsg, pos, pic) : g.NetBellMsg;
      argv.insert(argv.end(), {"-m", t});
      if (g.NetBellMsgType == 1) argv.push_back("-w");
    } else {
      part("-fb", g.NetBellMsg,
           LowerExt(g.NetBellMsg) == ".txt" ? MakeNotifyFile(g.NetBellMsg, pos, pic, "") : g.NetBellMsg);
    }
  }
  // No extension test is needed for mail and agent files, as MakeNotifyFile gives back other kinds
  // unchanged.
  if (!Trim(g.NetMailFile).empty()) part("-fm", g.NetMailFile, MakeNotifyFile(g.NetMailFile, pos, pic, ""));
  if (!Trim(g.NetCatchFile).empty()) part("-fc", g.NetCatchFile, MakeNotifyFile(g.NetCatchFile, pos, pic, ""));
  if (g.NetUseAffixCapture && !Trim(pic).empty()) argv.insert(argv.end(), {"-fa", pic});
  // When the captured picture is wanted but there is none, the option is left out; NetWebImageFile
  // does not step in.
  const std::string w = g.NetWebAffixCapture ? pic : g.NetWebImageFile;
  if (!Trim(w).empty()) argv.insert(argv.end(), {"-fi", w});
  if (!Trim(g.NetNotifyID).empty()) argv.insert(argv.end(), {"-id", g.NetNotifyID});
  // The network's ID has no option of its own and goes last, after all options.
  argv.push_back(g.NetID);
  StartRequest(argv, tag, "連絡網通知終了。Cmd[%s]", 1005, own);
}

// Uses the first fax text of the settings. The second one replaces it when the number begins with
// 'F' and all four registry values are filled in. No picture is attached; its name can only appear
// through ~ImageFileName~ in the text.
void TMDEVIMonThread::NotifyFax(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyFax";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "ＦＡＸ通知開始 : FaxNo[%s] Affix[%d]", g.FaxNo.c_str(), 0);
  std::string f = settings_->CustomFax1;
  if (!g.FaxNo.empty() && g.FaxNo[0] == 'F') {
    std::string values[4];
    try {
      auto reg = RegKeyObjCreate();
      RegKeyObjOpen(*reg, std::string(kKorvRootKey) + "\\Setting\\NIFTY", false);
      const char* names[] = {"UserName", "Password", "AreaCode", "RoadName"};
      for (int i = 0; i < 4; ++i) values[i] = reg->Registry->ReadString(names[i]);
      RegKeyObjDestroy(reg);
    } catch (const std::exception&) {
      // An exception at any point clears all four values, so half-read settings cannot select the
      // second text.
      for (auto& v : values) v.clear();
    }
    if (!values[0].empty() && !values[1].empty() && !values[2].empty() && !values[3].empty())
      f = settings_->CustomFax2;
  }
  if (Trim(f).empty()) {
    Log(tag, "通知文ファイルの指定なし");
    PutMessageNo(*camera_, 777, LookupMessageText(1007).c_str());
    return;
  }
  const std::string file = MakeNotifyFile(f, pos, pic, "");
  std::vector<std::string> own;
  if (file != f) own.push_back(file);
  StartRequest({RequestProgram(install_), "-f", g.FaxNo, "-ff", file}, tag, "ＦＡＸ通知終了。Cmd[%s]", 1007, own);
}

void TMDEVIMonThread::NotifyCmd(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyCmd";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "コマンド実行開始 : CmdCount[%d]", static_cast<int>(g.CmdList.size()));
  for (const auto& line : g.CmdList) {
    // Words first, then the variables in each word: a value never adds an argument.
    std::vector<std::string> argv = korv::SplitCommandWords(line);
    // A blank line has no program name, and argv[0] below needs at least one word.
    if (argv.empty()) continue;
    for (auto& w : argv) w = MakeNotifyMsg(w, pos, pic);
    // Resolved after the variables are filled in, so the program name may contain one as well.
    argv[0] = korv::mon::ResolveProgramPath(argv[0], install_);
    StartCommand(argv, tag);
  }
  PutMessageNo(*camera_, 776, LookupMessageText(1008).c_str());
}

// Goes through the request library and not through a process, so the outcome is known at once and
// reported here. The password goes into the request, while the log shows the mask.
void TMDEVIMonThread::NotifyPLamp(const TKorvCaminf&) {
  static const char tag[] = "NotifyPLamp";
  const TKorvMDMonGroup& g = *group_;
  Log(tag,
      "パトランプ通知開始. SW[%d], AutoOff[%d - %d], Relay[%s], Com[%d], Channel[%d], Corp[%d], Remote[%d], "
      "Addr[%d - %s]. Pass[%s]",
      g.PLampOn, g.PLampAutoOff ? 1 : 0, g.PLampInterval, g.RelayNo.c_str(), g.PLampComNo, g.PLampChannelNo,
      g.PLampRelayCorp, g.PLampRemote ? 1 : 0, g.PLampType, g.PLampAddr.c_str(), kMask);
  korv::mon::LampRequest l;
  l.switchPattern = g.PLampOn;
  l.autoOff = g.PLampAutoOff;
  l.autoOffInterval = g.PLampInterval;
  l.relayNo = g.RelayNo;
  l.comNo = g.PLampComNo;
  l.remote = g.PLampRemote;
  l.addressType = g.PLampType;
  l.address = g.PLampAddr;
  l.password = g.PLampPass;
  l.channelNo = g.PLampChannelNo;
  l.relayMaker = g.PLampRelayCorp;
  // A result other than 0 means success here, the opposite of an exit code.
  if (korv::mon::DialToPLampV2(l, 0) != 0) {
    Log(tag, "パトランプ通知成功。");
    PutMessageNo(*camera_, 776, LookupMessageText(1006).c_str());
  } else {
    Log(tag, "パトランプ通知失敗 Code[%d]", static_cast<int>(korv::mon::LampRequestError()));
    PutMessageNo(*camera_, 777, LookupMessageText(1006).c_str());
  }
}

// Like the lamp, this goes through the request library and reports its outcome at once. It still
// prepares its files with MakeCopies, for which it builds a word list shaped like a dialcmd
// command line; that list is never run.
void TMDEVIMonThread::NotifyWeb(const TKorvCaminf& pos, const std::string& pic) {
  static const char tag[] = "NotifyWeb";
  const TKorvMDMonGroup& g = *group_;
  Log(tag, "ブラウザ通知開始 : %d %d %d %d [%s] [%s]", g.WebAutoRead ? 1 : 0, g.WebAffixCapture ? 1 : 0,
      g.WebImageLocate, g.WebImageType, g.WebFile.c_str(), g.WebImageFile.c_str());
  const std::string f = Trim(g.WebFile).empty() ? settings_->CustomBrowser : g.WebFile;
  std::string file = MakeNotifyFile(f, pos, pic, "");
  std::vector<std::string> own;
  if (file != f) own.push_back(file);
  int locate = g.WebImageLocate, type = g.WebImageType;
  std::string info = g.WebImageFile;
  // The captured picture overrides the group's place, type and file. If there is none, info is
  // empty and all three image values are left out below.
  if (g.WebAffixCapture) {
    locate = 0;
    type = 1;
    info = pic;
  }
  // The service takes a request's files from the temp folder only: the
  // page and a picture on this computer go as copies made for the request,
  // which the request deletes.
  std::vector<std::string> words{"dialcmd", "-fw", file};
  struct stat st {};
  // WebImageFile may name something that is not a file on this computer. Only a regular file found
  // here is copied; any other text goes into the request unchanged.
  const bool localPicture = !Trim(info).empty() && ::stat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (localPicture) words.insert(words.end(), {"-fi", info});
  korv::dialcmdline::Copies copies;
  std::string why;
  if (!korv::dialcmdline::MakeCopies(words, korv::path::Join(install_, "temp"), copies, why, own)) {
    Log(tag, "通知ファイルのコピーに失敗。%s", why.c_str());
    for (const std::string& o : own) ::unlink(o.c_str());
    PutMessageNo(*camera_, 777, LookupMessageText(1009).c_str());
    return;
  }
  // MakeCopies has changed the names inside words, so the copies' names are read back from there.
  // The bound i + 1 keeps the value after the last option within the list.
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    if (words[i] == "-fw") file = words[i + 1];
    if (words[i] == "-fi") info = words[i + 1];
  }
  // The pairs hold pointers into file and info, so both strings must have their final text by now
  // and stay untouched until KORDialToWeb returns.
  std::vector<KorvRequestPair> pairs = {{"WebFile", 0, file.c_str()}, {"WebAutoRead", g.WebAutoRead ? 1 : 0, nullptr}};
  if (!Trim(info).empty()) {
    pairs.push_back({"WebImageLocate", locate, nullptr});
    pairs.push_back({"WebImageType", type, nullptr});
    pairs.push_back({"WebImageInfo", 0, info.c_str()});
  }
  pairs.push_back({"DelFile", 1, nullptr});
  if (KORDialToWeb(static_cast<int>(pairs.size()), pairs.data()) != 0) {
    Log(tag, "ブラウザ通知成功。");
    PutMessageNo(*camera_, 776, LookupMessageText(1009).c_str());
  } else {
    Log(tag, "ブラウザ通知失敗。Code[%d]", static_cast<int>(korv::mon::LampRequestError()));
    // The request was not taken and will delete nothing, so the copies and the made page are
    // removed here. After a success they must stay, as the request still reads them.
    korv::dialcmdline::RemoveCopies(copies);
    for (const std::string& o : own) ::unlink(o.c_str());
    PutMessageNo(*camera_, 777, LookupMessageText(1009).c_str());
  }
}

}  // namespace korv::motion
