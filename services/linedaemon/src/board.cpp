// The display-board worker (type 39): the two line texts of a board entry
// (or of the request) with their variables expanded, turned into the
// options of boardcmd, run here or mailed to a recipient who runs it.
#include "linedaemon/board.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/lamp.h"
#include "linedaemon/letter.h"
#include "linedaemon/mail.h"
#include "linedaemon/msgharbor.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

namespace {

constexpr size_t kLineMax = 400;  // bytes of one board line (CP932)

std::string Expand(const std::string& text, const LetterTransContext& ctx, const korv::varconv::VarSet* set) {
  std::string out;
  if (bel_letter_trans2(text, out, ctx, set) != 0) return text;
  return out;
}

// Cuts a UTF-8 text so that its CP932 form has at most max bytes, never
// inside a character.
std::string CutCp932(const std::string& utf8, size_t max) {
  return korv::codec::TruncateUtf8ForCp932(utf8, max);
}

std::string Attr(const KorGrpBoardAct& a, int x, int y) {
  const char* bg = a.BgColor == 1 ? "red" : a.BgColor == 2 ? "green" : a.BgColor == 3 ? "orange" : "black";
  const char* fg = a.FontColor == 0 ? "black" : a.FontColor == 1 ? "red" : a.FontColor == 3 ? "orange" : "green";
  const char* style = a.DisplayMode2 == 1 ? "bold" : a.DisplayMode2 == 2 ? "shadow" : "normal";
  return Fmt("%s:%s:%s:%s:%s:%d:%d:%s", a.DisplayMode1 ? "blink" : "noblink", style, a.ZoomRate ? "1" : "0", bg, fg,
             x, y, a.Scroll ? "scroll" : "noscroll");
}

}  // namespace

std::string mdmn_sysboard_input_text(const std::string& path, const LetterTransContext& ctx) {
  static const char* fn = "mdmn_sysboard_input_text";
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines, 1023)) {
    Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
    return {};
  }
  auto set = bel_letter_trans_init(ctx);
  set->SetMode(KORV_VARMODE_HEADER);
  std::string out;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] == '#') continue;
    out += Expand(l, ctx, set.get());
    if (out.size() >= 1023) break;
  }
  return CutCp932(out, 1023);
}

std::vector<std::string> BoardArguments(const KorGrpBoard& b, const std::string (&text)[2]) {
  const bool tcp = b.IsRemote && b.RemoteType == 2;
  std::vector<std::string> argv{"boardcmd"};
  if (b.SerialPort > 0 && !tcp) {
    argv.insert(argv.end(), {"-l", Fmt("COM%d", b.SerialPort)});
  } else if (!b.IsRemote && b.SerialPort == 0) {
    argv.insert(argv.end(),
                {"-l", IniString("ROOT\\Setting\\DisplayBoard", "COMport", "COM1", 63)});
  } else if (tcp) {
    argv.insert(argv.end(), {"-i", b.TcpPort ? Fmt("%s:%d", b.Location, b.TcpPort) : std::string(b.Location)});
  }
  if (b.ChannelNo > 0) argv.insert(argv.end(), {"-e", std::to_string(b.ChannelNo)});
  int clear = 0, off = 0, seconds = 0;
  for (int n = 0; n < 2; ++n) {
    const KorGrpBoardAct& a = b.Act[n];
    if (!a.Enabled) continue;
    if (a.Action == 0) clear += n + 1;
    if (a.Action == 2) {
      off += n + 1;
      if (n == 0 || !(b.Act[0].Enabled && b.Act[0].Action == 2)) seconds = a.AutoOffTime;
    }
  }
  if (clear) argv.insert(argv.end(), {"-p", std::to_string(clear)});
  if (off) argv.insert(argv.end(), {"-t", Fmt("%d:%d", off, seconds)});
  for (int n = 0; n < 2; ++n) {
    const KorGrpBoardAct& a = b.Act[n];
    if (!a.Enabled || (a.Action != 1 && a.Action != 2)) continue;
    const int x = IniInt("ROOT\\Setting\\DisplayBoard", Fmt("X_Position#%d", n + 1), n == 0 ? 0 : 2);
    const int y = IniInt("ROOT\\Setting\\DisplayBoard", Fmt("Y_Position#%d", n + 1), 0);
    argv.insert(argv.end(), {n == 0 ? "-a" : "-b", text[n], n == 0 ? "-c" : "-d", Attr(a, x, y)});
  }
  return argv;
}

namespace {

int Body(MrbPtr copy) {
  static const char* fn = "mdmn_thd_sysboard";
  LdState& d = Dm();
  KorvMrb m = *copy;
  copy.reset();
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  auto prop = std::make_unique<KorGroupProperty>();
  auto entry = std::make_unique<KorGroupEntry>();
  const bool ok = RequestGroupEntry(m, KOR_GRPKIND_BOARD, *prop, *entry, fn);
  if (!ok) {
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(213, m, 213);
    if (d.dm_portno != 0 && mdmn_nstk_cntchk() != 0) d.dm_fatal = 1;
    return -1;
  }
  KorGrpBoard& b = entry->u.Board;
  const LetterTransContext ctx = ContextOf(m, "\r\n");
  auto set = bel_letter_trans_init(ctx);
  set->SetMode(KORV_VARMODE_HEADER);
  std::string text[2];
  for (int n = 0; n < 2; ++n) {
    const KorGrpBoardAct& a = b.Act[n];
    if (!a.Enabled || a.Action == 0) continue;
    int type = a.MessageType;
    std::string t = a.Message;
    if (m.mrb_addinfo) {
      const std::string over = n == 0 ? MRB_STR(m.mrb_notifyinfo.BoardMsg1) : MRB_STR(m.mrb_notifyinfo.BoardMsg2);
      if (!over.empty()) {
        t = over;
        type = n == 0 ? m.mrb_notifyinfo.BoardMsgType1 : m.mrb_notifyinfo.BoardMsgType2;
      }
    }
    t = type == 0 ? Expand(t, ctx, set.get()) : mdmn_sysboard_input_text(InstFile(t), ctx);
    if (t.empty()) t = "表示するメッセージの指定がありません";
    text[n] = CutCp932(t, kLineMax);
  }
  set.reset();
  std::vector<std::string> argv = BoardArguments(b, text);
  bool done = false;
  int failure = 215;
  std::string note;  // why the mail of a remote board failed
  if (!b.IsRemote || b.RemoteType == 2) {
    const LampRun run = RunLampCommand(argv, b.NoWaitOfAction == 0);
    done = run.ok();
    if (run.end == LampRun::End::Queued) m.mrb_detail = KORV_MRB_NOT_WAITED_QUEUED;
    if (!done) note = "(電光掲示板[" + run.target + "]: " + run.cause + ")";
  } else if (b.RemoteType == 3) {
    // The recipient's computer runs the command line the mail carries.
    std::string line = "\"~KorvInstPath~\\program\\boardcmd.exe\"";
    for (size_t i = 1; i < argv.size(); ++i)
      line += argv[i][0] == '-' ? " " + argv[i] : " \"" + argv[i] + "\"";
    LetterTransContext mctx = ctx;
    mctx.extra.push_back({"~KorvRequestCommand~", line});
    mctx.extra.push_back({"~KorvRequestCommand_RemoteCode~", b.AgentPassword});
    mctx.extra.push_back({"~KorvRequestCommand_CmdPass~", b.CmdPassword});
    MailAddressSet addrs;
    addrs.to.push_back(b.Location);
    const std::string tmpl = InstFile("data/Template/$execmail.txt");
    const int rc = mdmn_email_sub(addrs, tmpl, true, nullptr, mctx, nullptr, nullptr, nullptr, &note);
    done = rc == 0;
    if (rc == 223) failure = rc;  // no mail server in use: said as such
  } else {
    std::string line = "\"~KorvInstPath~\\program\\boardcmd.exe\"";
    for (size_t i = 1; i < argv.size(); ++i)
      line += argv[i][0] == '-' ? " " + argv[i] : " \"" + argv[i] + "\"";
    LetterTransContext mctx = ctx;
    mctx.extra.push_back({"~KorvRequestCommand~", line});
    const std::string tmpl = InstFile("data/Template/$execagnt.txt");
    if (b.RemoteType == 0) {
      const std::string target = b.TcpPort ? Fmt("%s:%d", b.Location, b.TcpPort) : std::string(b.Location);
      done = mdmn_msgagent_sendn(target, tmpl, b.AgentPassword, nullptr, b.NoWaitOfAction == 0 ? 1 : 0, m, mctx) == 0;
    } else if (d.dm_portno == 0) {
      Log("%s:Remote MsgBoard not execute. Because no send modem.", fn);
    } else {
      Letter() = mctx;
      done = mdmn_msgagent(b.Location, tmpl, b.AgentPassword, nullptr) == 0;
      m.mrb_dialerr = d.dm_callin_busy;
      if (!done && d.dm_line_lost) failure = 231;
    }
  }
  std::memset(b.AgentPassword, 0, sizeof b.AgentPassword);
  std::memset(b.CmdPassword, 0, sizeof b.CmdPassword);
  m.mrb_rcode = done ? KORV_MRB_RC_OK : KORV_MRB_RC_FAIL;
  m.mrb_result = done ? 0 : failure;
  // The service writes the mail's note beside the result.
  if (!done && !note.empty()) SetMrbText(m, '\x1e' + note);
  WriteWorkerResult(m, fn);
  if (d.dm_portno != 0) {
    if (!TakeServiceEcho(fn)) return -1;
    d.dm_calling = 0;
  }
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return done ? 0 : -1;
}

}  // namespace

int mdmn_sysboard() { return StartWorker("mdmn_sysboard", "mdmn_thd_sysboard", Body, true); }

}  // namespace korv::linedaemon
