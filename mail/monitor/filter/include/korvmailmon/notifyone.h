// The notify thread body of the mail monitor: one received mail from the
// receive folder to its end (converted, parsed, judged by the account's
// filters within its schedule, acted on, recorded, put where it belongs).
// The declarations the service calls are those of korvmailmon/context.h:
//
//   int MailMonNotifyOne(MailMonNotifyParm& parm, MailMonContext& ctx);
//   std::unique_ptr<MailMonFilterBase> MailMonLoadFilter(account, section, ctx);
//   bool MailMonCheckLocalMailServer(MailMonContext& ctx);
//
// The steps below are exposed for the tests and the service's trash handling.
#pragma once

#include <ctime>
#include <string>

#include "korvmailmon/context.h"
#include "korvmailmon/filter.h"

namespace korv::mailmon {

// A filter as the account holds it: the core's filter interface over the
// filter definition.
class MailMonFilter : public MailMonFilterBase {
 public:
  explicit MailMonFilter(std::unique_ptr<CKorvMlMnFilter> filter) : filter_(std::move(filter)) {}
  // The copy for an account copy: the owner's name, comment and kind.
  std::unique_ptr<MailMonFilterBase> Clone(const CKorvMlMonGroup& owner) const override;
  CKorvMlMnFilter& Filter() const { return *filter_; }

 private:
  std::unique_ptr<CKorvMlMnFilter> filter_;
};
// The filter definition of an account's filter (null for another kind).
CKorvMlMnFilter* FilterOf(const MailMonFilterBase* base);

// Converts the received file into a new "I3..."/"ID..." file of the
// TempPOP3 box; gives the new path and the address the receiver recorded.
bool Conv_Mail(const MailMonContext& ctx, const std::string& recvPath, bool save, std::string& convPath,
               std::string& correspondAddr);
// Returns an MTA-box mail to <box>/MTABox/RecvMail/<port>/<name>_<..status>.eml.
// The port folder is the first field behind the account, so accounts with
// "_" in their names keep their mail in the right folder.
bool Move_MTAMail(const MailMonContext& ctx, const std::string& path, char status);
// Moves the converted mail to <box>/<folder>/<name>.txt with its keep mark
// ("3" with flags bit 1, else "D") as the name's second character.
bool Move_MailFile(const MailMonContext& ctx, const std::string& path, const std::string& folder, int flags);
// The local time now.
std::tm LocalNow();

}  // namespace korv::mailmon
