// The new desktop alert worker: a job description for the desktop job tool
// on its input stream; the tool's exit code decides the answer.
#include "linedaemon/newdesktop.h"

#include <cerrno>
#include <cstring>

#include "groupinfolib.h"
#include "korvnotify/shellcmd.h"
#include "linedaemon/daemon.h"
#include "linedaemon/shell.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "userinfolib.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

// A JSON string value of UTF-8 text, in ASCII only (\u escapes), so that
// it passes any code-page step of the pipe unchanged.
std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0 && i + 3 < utf8.size()) {
      cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu);
      len = 4;
    } else if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    i += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
      out += Fmt("\\u%04x", cp);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out += Fmt("\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char>(cp);
    }
  }
  return out + "\"";
}

// The expanded lines of the text file, each ended by a line feed.
int LoadNewDesktopMsgText(const std::string& path, const LetterTransContext& ctx, std::string& text) {
  static const char* fn = "LoadNewDesktopMsgText";
  FILE* f = OpenNoFollow(path);
  if (!f) {
    const int e = errno;
    Log("%s: Failed to open the file.(errno:%d, file:%s)", fn, e, path.c_str());
    switch (e) {
      case EIO: return 1009;
      case ENOMEM: return 1001;
      case EACCES: case ELOOP: return 1011;
      case ENAMETOOLONG: return 1010;
      case ENOENT: return 1005;
      default: return 1000;
    }
  }
  std::fclose(f);
  std::vector<std::string> lines;
  if (!ReadTextLines(path, lines, 1 << 20)) {
    Log("%s: Failed to read the file.(MPC:%d=%s, file:%s)", fn, 1000, "E_FAIL", path.c_str());
    return 1000;
  }
  VarSetPtr set = bel_letter_trans_init(ctx);
  if (!set) {
    Log("%s: Failed to valiable string solve.", fn);
    return 1000;
  }
  for (const auto& l : lines) {
    std::string x;
    if (bel_letter_trans2(l, x, ctx, set.get()) != 0) x = l;
    text += x + "\n";
  }
  return 0;
}

int mdmn_thd_newdesktop(MrbPtr block) {
  static const char* fn = "mdmn_thd_newdesktop";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  auto fail = [&](int result) {
    m.mrb_dialerr = 0;
    mdmn_thd_tel_errp(0, m, result);
    Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
    return -1;
  };
  std::string user, file;
  int severity = 4;
  bool noWait = false;
  if (m.mrb_direct) {
    if (m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) user = MRB_STR(m.mrb_dest.indirect.UserId);
  } else {
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    KorGroupProperty g;
    std::memset(&g, 0, sizeof g);
    if (!KORGetGroupProperty(gid.c_str(), nid.c_str(), &g)) {
      Log("%s:KORGetGroupProperty() error.%d", fn, errno);
      return fail(233);
    }
    KorGroupEntry e;
    std::memset(&e, 0, sizeof e);
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      return fail(233);
    }
    if (e.Kind != 6) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
      return fail(233);
    }
    user = e.Dest;
    file = g.NewDesktopMsgText;
    severity = g.NewDesktopMsgSeverity;
    noWait = g.NewDesktopMsgNoWaitForCompletion != 0;
  }
  KorUserProperty u;
  std::memset(&u, 0, sizeof u);
  if (!KORGetUserProperty(user.c_str(), &u)) {
    Log("%s: Failed to load UserProperty.(user:%s, LE:%d)", fn, user.c_str(), errno);
    return fail(233);
  }
  if (m.mrb_addinfo) {
    const std::string f = MRB_STR(m.mrb_notifyinfo.DesktopPlampMsgFile);
    if (!f.empty()) file = f;
  }
  std::string text;
  if (!file.empty()) {
    LetterTransContext ctx = ContextOf(m, "\n");
    ctx.userName = u.UserName;
    ctx.userExplanation = u.Explanation;
    const int code = LoadNewDesktopMsgText(file, ctx, text);
    if (code != 0) return fail(code == 1005 ? 220 : 233);
  }
  const std::string job =
      Fmt("{\n\t\"Tasks\": [{\n\t\t\"Type\": \"dtp-alert\",\n\t\t\"User\": %s\n\t}],\n\t\"DesktopAlertParam\": {\n\t\t"
          "\"Severity\": %d,\n\t\t\"Text\": %s\n\t}\n}",
          JsonString(user).c_str(), severity, text.empty() ? "\"\"" : JsonString(text).c_str());
  std::vector<std::string> argv = {InstFile("V2/bin/korv"), "job", "push"};
  if (!noWait) {
    argv.push_back("-wait-for");
    argv.push_back("20");
  }
  const std::string cmd = korv::notify::GetCommandLineBuffer({}, argv);
  int exitCode = -1;
  const int r = bel_shell_exec_pipe(cmd, &exitCode, job);
  if (r != 0) {
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = 233;
  } else if (exitCode == 0) {
    m.mrb_rcode = KORV_MRB_RC_OK;
    m.mrb_result = 0;
  } else {
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = exitCode == 3 ? 232 : 233;
  }
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return m.mrb_rcode == 0 ? 0 : -1;
}

}  // namespace

int mdmn_newdesktop() { return StartWorker("mdmn_newdesktop", "mdmn_thd_newdesktop", mdmn_thd_newdesktop, true); }

}  // namespace korv::linedaemon
