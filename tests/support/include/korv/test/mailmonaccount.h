// A mail monitor account and filter as the settings program saves them, for
// tests that watch the mailbox of a test dovecot (user watch@korvane.test).
// Header only: its users link the class library and strcipher.
#pragma once
#include <memory>
#include <string>

#include "MailMonDat.h"
#include "strcipher.h"

namespace korv::test {

// A POP3 account over STLS on the dovecot's port. Not the installation's: a
// round every second (the settings' is minutes). False when the password
// cannot be enciphered.
inline bool FillDovecotAccount(TKorvMailMonItem& item, const std::string& account, int pop3Port) {
  item.Account = account;
  item.MonitorType = 1;
  item.MailAddress = "watch@korvane.test";
  item.POP3address = "localhost";
  item.POP3AccountName = "watch@korvane.test";
  if (korv::strcipher::Encode("pw-watch", item.Password) != 0) return false;
  item.POP3PortNumber = std::to_string(pop3Port);
  item.Protocol = 2;  // STLS
  item.MailReceiveInterval = 1;
  item.MailReceiveIntervalType = 2;  // seconds
  return true;
}

// A filter taking the mails whose subject contains the text; its actions
// are the caller's.
inline std::unique_ptr<TKorvMlMonFilter> SubjectFilter(const std::string& comment, const std::string& contains) {
  auto filter = std::make_unique<TKorvMlMonFilter>();
  filter->FilterComment = comment;
  filter->Conditions = std::make_unique<TKorvMlMonConditionList>();
  auto cond = std::make_unique<TKorvMlMonCondition>();
  cond->Target = 0;     // subject
  cond->Condition = 2;  // contains
  cond->FilterString = contains;
  filter->Conditions->Add(std::move(cond));
  return filter;
}

}  // namespace korv::test
