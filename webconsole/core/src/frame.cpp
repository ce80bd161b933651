// The frame of every web-console command program.
#include "webcore/frame.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "korv/front.h"
#include "korv/registry.h"
#include "korv/storeguard.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "mailnamelib.h"
#include "korv/path.h"
#include "korvfilewrite.h"
#include "webcore/replycap.h"
#include "webcore/storeguard.h"

namespace {

constexpr const char* kDebugKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Config\\DebugSettings";

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::string Message(const std::exception& e) { return e.what(); }

// The run's context, for what the platform's writers say (korv/storeguard.h).
TKorvWebContext* g_ctx = nullptr;
bool g_storeRefused = false;
bool g_valueRefused = false;

// A store refused while a restore is pending: the run answers the
// requester with the reason, as a handler's own refusal does.
void SayRefusal(const std::string& why) {
  if (!g_ctx) return;
  g_storeRefused = true;
  if (g_ctx->RefusalReply.empty()) RefuseWithReply(*g_ctx, korv::webcore::kRestorePendingMark, why);
}

// A store the running service may take only at its next start: decided at
// the end of the run (MarkServiceStart), when the handler has renewed the
// service's copies it renews.
void SayStartRead(const korv::startread::Waiting&) {}

// A store of the run the running service takes only at its next start:
// logged, and the reply opens with the mark, whichever way the handler
// began it.
void MarkServiceStart(TKorvWebContext& ctx, TKorvLogPut& log) {
  const std::vector<korv::startread::Waiting> waiting = korv::startread::TakeWaiting();
  if (!waiting.empty()) {
    if (!ctx.WaitsForServiceStart) log.Put(std::string(kServiceRestartNote));
    for (const auto& w : waiting) log.Put("  " + w.stored + " (" + w.what + ")");
    ctx.WaitsForServiceStart = true;
  }
  if (!ctx.WaitsForServiceStart || ctx.ReplyPath.empty()) return;
  const int fd = ::open(ctx.ReplyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string bytes;
  const bool read = korv::path::ReadWholeFd(fd, bytes);
  ::close(fd);
  if (!read) return;
  const std::string mark = std::string(korv::webcore::kServiceStartMark) + "\r\n";
  const size_t body = bytes.find("\r\n\r\n");
  if (body == std::string::npos || bytes.compare(body + 4, mark.size(), mark) == 0) return;
  bytes.insert(body + 4, mark);
  if (const auto r = korv::files::WriteFileInPlace(ctx.ReplyPath, {bytes}); !r)
    log.Printf("ファイル %s に書き込めません。コード[%d]", ctx.ReplyPath.c_str(), r.err);
}

}  // namespace

std::string FinalReplyName(const std::string& replyPath) {
  const size_t slash = replyPath.find_last_of('/');
  const size_t dot = replyPath.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return replyPath + ".txt";
  return replyPath.substr(0, dot) + ".txt";
}

void korv::webcore::RefuseValue(const std::string& why) {
  if (g_ctx) {
    g_valueRefused = true;
    // The first refusal is the one the requester reads; the handler's own
    // line of the exception follows in the log.
    if (g_ctx->RefusalReply.empty()) g_ctx->RefusalReply = {std::string(korv::webcore::kValueRefusedMark), why};
  }
  throw TKorvException(why);
}

void RefuseWithReply(TKorvWebContext& ctx, std::string_view mark, const std::string& why) {
  if (ctx.Log) ctx.Log->Put(why);
  ctx.RefusalReply = {std::string(mark), why};
}

int RunWebProgram(const TKorvWebProgram& program, int argc, char** argv) {
  const std::string usage = std::string("usage: ") + program_invocation_short_name +
                            " <request file>\n"
                            "Serves one web-console request mail; started by the agent service.\n"
                            "Exit code 0 when the request was served, 255 (-1) otherwise.\n";
  if (auto end = korv::front::Begin(argc, argv, {program_invocation_short_name, usage, 255})) return *end;
  TKorvLogPut log;
  TKorvWebContext ctx;
  ctx.Log = &log;
  g_ctx = &ctx;
  korv::pending::SetRefusalSayer(SayRefusal);
  korv::startread::SetStartReadSayer(SayStartRead);
  struct Unsay {
    ~Unsay() {
      korv::pending::SetRefusalSayer(nullptr);
      korv::startread::SetStartReadSayer(nullptr);
      g_ctx = nullptr;
      g_storeRefused = g_valueRefused = false;
    }
  } unsay;
  std::unique_ptr<TKorvCGIRequest> request;
  std::unique_ptr<TKorvRegDat> regdat;
  bool ok = false;
  bool replyMade = false;  // a file of ours stands at the reply path

  // What the frame reads before the command runs (the debug log's
  // settings, the switch, the installation data) as one reading of the
  // registry; the command reads on its own.
  auto settings = std::make_unique<korv::reg::ReadView>();
  log.Put(program.StartText);
  auto run = [&]() -> bool {
    // Debug switch.
    {
      TRegistryEx reg;
      if (!reg.OpenKey("\\" + std::string(kDebugKey), false)) {
        log.Printf("レジストリキー%sが開けません", kDebugKey);
        return false;
      }
      try {
        ctx.Debug = reg.ReadBool("WebInfoError");
      } catch (const std::exception& e) {
        log.Put(Message(e));
        ctx.Debug = false;
      }
      reg.CloseKey();
    }
    if (program.AfterSwitch && !program.AfterSwitch(ctx)) return false;
    // Argument.
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
      log.Put("パラメタが指定されていません");
      return false;
    }
    ctx.RequestPath = argv[1];
    if (!FileExists(ctx.RequestPath)) {
      log.Printf("ファイルが見つかりません。ファイル名[%s]", ctx.RequestPath.c_str());
      return false;
    }
    // Request.
    try {
      request = std::make_unique<TKorvCGIRequest>(ctx.RequestPath);
      request->Load();
    } catch (const std::exception& e) {
      log.Put(Message(e));
      return false;
    }
    ctx.Request = request.get();
    request->Subject = "Re: " + request->Subject;
    if (program.CheckRequest && !program.CheckRequest(ctx)) return false;
    // Installation data.
    try {
      // The object loads the data unless this process has it already; then
      // it is read again here, so the run always works on a fresh reading.
      const bool loaded = TKorvRegDat::IsLoaded();
      regdat = std::make_unique<TKorvRegDat>();
      if (loaded) regdat->Load();
    } catch (const std::exception& e) {
      log.Put(Message(e));
      if (program.InstallationFailed) program.InstallationFailed(ctx, e);
      return false;
    }
    ctx.RegDat = regdat.get();
    // Dispatch (before the reply name, so an unknown command makes no file).
    const TKorvWebCommand* command = nullptr;
    for (const TKorvWebCommand& c : program.Commands)
      if (c.AnyCode || c.Code == request->Request) {
        command = &c;
        break;
      }
    if (!command) {
      if (program.UnknownSucceeds) return true;
      log.Printf("パラメタが誤っています。パラメタ[%s]", request->Request.c_str());
      return false;
    }
    // Reply path.
    auto makeReplyPath = [&]() -> bool {
      std::string outbox;
      try {
        outbox = TKorvRegDat::GetBoxDir("OutBox");
      } catch (const std::exception& e) {
        log.Put(Message(e));
        return false;
      }
      char buf[521] = {};
      const int rc = LF_CreateMailFileName(buf, sizeof buf, "OA", outbox.c_str());
      if (rc != 0 || buf[0] == '\0') {
        log.Printf("メールファイル名の作成に失敗しました。コード[%d] フォルダ[%s]", rc, outbox.c_str());
        return false;
      }
      ctx.ReplyPath = buf;
      replyMade = true;
      // Written in place under the reserved name and renamed to ".txt" below.
      TKorvMemMsgFile::SetRenamedAfterSave(ctx.ReplyPath);
      return true;
    };
    if (!command->NoReply && !makeReplyPath()) return false;
    // Handler.
    settings.reset();
    bool handled = false;
    try {
      handled = command->Handler(ctx);
      if (handled && command->Then) {
        // A change handler that logs its own line leaves the text empty.
        if (!ctx.CompletionText.empty()) log.Put(ctx.CompletionText);
        handled = command->Then(ctx);
      }
    } catch (const std::exception& e) {
      log.Put(Message(e));
      handled = false;
    }
    // A store or a value refused on the way is no success, whatever the
    // handler made of it.
    if (g_storeRefused || g_valueRefused) handled = false;
    if (!handled) {
      // A refusal the requester must see is answered although the run
      // fails, by a command that answers nothing when it succeeds too.
      if (!ctx.RefusalReply.empty() && ctx.ReplyPath.empty() && command->NoReply) (void)makeReplyPath();
      if (!ctx.RefusalReply.empty() && !ctx.ReplyPath.empty()) {
        try {
          TKorvMemMsgFile reply(ctx.ReplyPath);
          StartReply(ctx, reply);
          for (const std::string& line : ctx.RefusalReply) reply.AddLine(line);
          reply.Save();
          const std::string finalName = FinalReplyName(ctx.ReplyPath);
          if (::renameat2(AT_FDCWD, ctx.ReplyPath.c_str(), AT_FDCWD, finalName.c_str(), RENAME_NOREPLACE) == 0)
            replyMade = false;
          else
            log.Printf("ファイル %s の名前を %s に変更できません。コード[%d]", ctx.ReplyPath.c_str(),
                       finalName.c_str(), errno);
        } catch (const std::exception& e) {
          log.Put(Message(e));
        }
        return false;
      }
      if (command->OnFailure) {
        try {
          command->OnFailure(ctx);
        } catch (const std::exception& e) {
          log.Put(Message(e));
        }
      }
      return false;
    }
    // Said for a command without a reply too: in its log.
    MarkServiceStart(ctx, log);
    if (command->NoReply) return true;
    // Final name.
    const std::string finalName = FinalReplyName(ctx.ReplyPath);
    if (program.BeforeRename && !program.BeforeRename(ctx, finalName)) return false;
    // Never over another reply that waits in the OutBox under that name.
    if (::renameat2(AT_FDCWD, ctx.ReplyPath.c_str(), AT_FDCWD, finalName.c_str(), RENAME_NOREPLACE) != 0) {
      log.Printf("ファイル %s の名前を %s に変更できません。コード[%d]", ctx.ReplyPath.c_str(), finalName.c_str(),
                 errno);
      return false;
    }
    replyMade = false;
    return true;
  };
  try {
    ok = run();
  } catch (const std::exception& e) {
    log.Put(Message(e));
    ok = false;
  }
  // The terminal hears the cause, not only the closing text.
  if (!ok) korv::front::Because(program.FailureText + ": " + log.Last());
  settings.reset();
  // A failed run sends nothing and leaves nothing in the OutBox.
  if (replyMade && !ctx.ReplyPath.empty()) ::unlink(ctx.ReplyPath.c_str());

  if (!ok && ctx.Debug && program.KeepRequest && ctx.Request) {
    try {
      program.KeepRequest(ctx);
    } catch (const std::exception& e) {
      log.Put(Message(e));
    }
  }
  if (ok || !ctx.Debug) {
    if (!ctx.RequestPath.empty() && ::unlink(ctx.RequestPath.c_str()) == 0)
      log.Printf("ファイル %s を削除しました", ctx.RequestPath.c_str());
    else
      log.Printf("ファイル %s の削除に失敗しました", ctx.RequestPath.c_str());
  }
  if (ok) {
    log.Put(ctx.CompletionText);
    if (!program.EndText.empty()) log.Put(program.EndText);
    return 0;
  }
  log.Put(program.FailureText);
  return 255;
}
