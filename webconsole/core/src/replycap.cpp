/*
 * Takes the size limit of replies from the registry, makes and recognises the line that marks a
 * cut reply, and carries a pending service start into the reply. NoteServiceStart only sets a flag
 * in the context, so it must run before StartReply, which reads it.
 */
#include "webcore/replycap.h"

#include "korvdat.h"
#include "korvmsgfile.h"
#include "webcore/frame.h"

namespace korv::webcore {

size_t ReplyMaxBytes() {
  try {
    TRegistryEx reg;
    if (!reg.OpenKey(std::string(kKorvRootKey) + "\\Config", false) || !reg.ValueExists("WebReplyMaxBytes"))
      return kDefaultReplyMaxBytes;
    const int v = reg.ReadInteger("WebReplyMaxBytes");
    // Zero or less means the default; a negative int cast to size_t would be a huge limit.
    return v > 0 ? static_cast<size_t>(v) : kDefaultReplyMaxBytes;
  } catch (const std::exception&) {
    return kDefaultReplyMaxBytes;
  }
}

std::string ReplyCutLine(std::string_view what) { return std::string(kReplyCutMark) + std::string(what); }

bool IsReplyCutLine(std::string_view line) { return line.starts_with(kReplyCutMark); }

}  // namespace korv::webcore

void NoteServiceStart(TKorvWebContext& ctx) {
  if (!KorvServiceRunning()) return;
  if (!ctx.WaitsForServiceStart && ctx.Log) ctx.Log->Put(std::string(kServiceRestartNote));
  ctx.WaitsForServiceStart = true;
}

void StartReply(TKorvWebContext& ctx, TKorvMemMsgFile& reply) {
  reply.WriteHeader(*ctx.Request, "");
  if (ctx.WaitsForServiceStart) reply.AddLine(korv::webcore::kServiceStartMark);
}
