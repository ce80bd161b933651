#include "korvmailmon/context.h"

#include "korv/path.h"
#include "korv/sync.h"

namespace korv::mailmon {

std::string MailMonContext::BoxPath(std::string_view folderName) const {
  const std::string mapped = korv::path::MapWindowsPath(folderName);
  if (!mapped.empty() && mapped[0] == '/') return mapped;
  return korv::path::Join(MsgBoxPath, mapped);
}

bool MailMonContext::Stopping() const {
  return (StopEvent && StopEvent->IsSet()) || (KillEvent && KillEvent->IsSet());
}

std::string RecvPath(const MailMonContext& ctx, const MailMonNotifyParm& parm) {
  return korv::path::Join(ctx.RecvFolder, parm.FileName);
}

}  // namespace korv::mailmon
