// Stand-in for the filter library while it is not in the build: every mail
// is logged and left as its work file in the receive folder (nothing is
// notified, nothing deleted), filters are read as empty ones.
#include "korvmailmon/context.h"
#include "korvmailmon/logs.h"

namespace korv::mailmon {

namespace {
class EmptyFilter : public MailMonFilterBase {
 public:
  std::unique_ptr<MailMonFilterBase> Clone(const CKorvMlMonGroup&) const override {
    return std::make_unique<EmptyFilter>();
  }
};
}  // namespace

int MailMonNotifyOne(MailMonNotifyParm& parm, MailMonContext& ctx) {
  Dbg("%s: No Filter Library. Mail Kept. MailMon[%s], File[%s]", "MailMonNotify_Thread", parm.Account->Account.c_str(),
      RecvPath(ctx, parm).c_str());
  return 1;
}

std::unique_ptr<MailMonFilterBase> MailMonLoadFilter(const CKorvMlMonGroup&, const std::string&,
                                                     const MailMonContext&) {
  return std::make_unique<EmptyFilter>();
}

bool MailMonCheckLocalMailServer(MailMonContext&) { return false; }

}  // namespace korv::mailmon
