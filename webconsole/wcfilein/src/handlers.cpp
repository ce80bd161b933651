// wcfilein: answers the web-console request "ReadFile" (whatever its code)
// with the file InFile as Base64 text, one line for every 96 bytes. The
// file must be a regular file beneath the installation folder (InFile is
// relative to it, '\' read as '/'); anything else, and an empty file, is
// answered with the not-found line. A file above the reply limit is cut at
// a line (the cut logged). Every stored password goes masked
// (webcore/filerules.h): a reply is a mail.
#include "wcfilein.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "korvdat.h"
#include "korv/jis.h"
#include "korvmsgfile.h"
#include "webcore/filerules.h"
#include "webcore/files.h"
#include "webcore/replycap.h"
#include "webcore/frame.h"

namespace wcfilein {

namespace {

constexpr size_t kChunk = 96;

bool SaveReply(TKorvWebContext& ctx, const std::vector<std::string>& body) {
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    for (const auto& l : body) reply.AddLine(l);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  return true;
}

// The file's first bytes up to limit; false when it is no regular file
// beneath the folder or cannot be read.
enum class Read { Ok, NotFound, Failed };
Read ReadInside(const std::string& name, size_t limit, std::string& bytes, bool& cut) {
  const auto rel = korv::webcore::RequestRelative(name);
  if (!rel || rel->empty()) return Read::NotFound;
  const int fd = korv::webcore::OpenInside(TKorvRegDat::GetInstallDir(), *rel, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Read::NotFound;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Read::NotFound;
  }
  cut = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Read::Failed;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > limit) {
      bytes.resize(limit);
      cut = true;
      break;
    }
  }
  ::close(fd);
  return Read::Ok;
}

bool ReadFileCommand(TKorvWebContext& ctx) {
  const std::string name = ctx.Request->GetParam("InFile");
  const std::vector<std::string> errorBody = {"KorvWBH-Error_001 File Not Found." + name};
  // The limit counts Base64 text: whole 96-byte lines of the file.
  const size_t limit = korv::webcore::ReplyMaxBytes() / 128 * kChunk;
  std::string bytes;
  bool cut = false;
  const Read r = ReadInside(name, std::max(limit, kChunk), bytes, cut);
  if (r == Read::NotFound) {
    ctx.Log->Printf("ファイルが見つかりません。ファイル名[%s]", name.c_str());
    SaveReply(ctx, errorBody);
    return false;
  }
  if (r == Read::Failed || bytes.empty()) {
    ctx.Log->Printf("ファイルのエンコードに失敗：File[%s]", name.c_str());
    SaveReply(ctx, errorBody);
    return false;
  }
  if (cut) ctx.Log->Printf("返信の上限のため%zuバイトで打ち切りました：File[%s]", bytes.size(), name.c_str());
  // A reply is a mail: no stored password leaves unmasked.
  size_t masked = 0;
  bytes = korv::webcore::Sendable(korv::webcore::RequestRelative(name).value_or(name), bytes, &masked);
  if (masked > 0) ctx.Log->Printf("パスワード%zu件を伏せて返信します：File[%s]", masked, name.c_str());
  std::vector<std::string> body;
  for (size_t at = 0; at < bytes.size(); at += kChunk)
    body.push_back(korv::codec::Base64Encode(std::string_view(bytes).substr(at, kChunk)));
  if (cut) body.push_back(korv::webcore::ReplyCutLine(name));
  if (!SaveReply(ctx, body)) return false;
  ctx.CompletionText = "ファイルの入力が完了しました";
  return true;
}

// The not-found and encoding answers go out although the run fails.
bool PublishErrorReply(TKorvWebContext& ctx) {
  struct stat st {};
  if (ctx.ReplyPath.empty() || ::lstat(ctx.ReplyPath.c_str(), &st) != 0 || st.st_size == 0) return false;
  const std::string finalName = FinalReplyName(ctx.ReplyPath);
  if (::renameat2(AT_FDCWD, ctx.ReplyPath.c_str(), AT_FDCWD, finalName.c_str(), RENAME_NOREPLACE) != 0) {
    ctx.Log->Printf("ファイル %s の名前を %s に変更できません。コード[%d]", ctx.ReplyPath.c_str(), finalName.c_str(),
                    errno);
    return false;
  }
  return true;
}

}  // namespace

TKorvWebProgram Program() {
  TKorvWebProgram program;
  program.StartText = "ファイルの入力を開始します";
  program.FailureText = "ファイルの入力に失敗しました";
  program.CheckRequest = [](TKorvWebContext& ctx) {
    if (!ctx.Request->GetParam("InFile").empty()) return true;
    ctx.Log->Put("パラメタが誤っています。パラメタ[InFile]");
    return false;
  };
  TKorvWebCommand read;
  read.AnyCode = true;
  read.Handler = ReadFileCommand;
  read.OnFailure = PublishErrorReply;
  program.Commands.push_back(std::move(read));
  return program;
}

}  // namespace wcfilein
