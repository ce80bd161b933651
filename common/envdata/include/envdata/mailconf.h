// Mail open-confirmation settings (network.dat section Mail_Confirm) and the
// mailboxes in which the MDN monitor service receives replies and read
// notifications; one mailbox is one comma text value MailAddrEntry_<i>.
#pragma once

#include <string>

#include "korvdat.h"

class TKorvMailConfirmEntry {
 public:
  TKorvMailConfirmEntry() = default;
  virtual ~TKorvMailConfirmEntry() = default;
  void Assign(const TKorvMailConfirmEntry& other) { *this = other; }

  // Items 0-10 are required, 11-16 read when present (fewer leave the
  // later fields as they are). Raises EConvertError for an item that is no
  // number and std::out_of_range for fewer than 11 items.
  void FromCommaText(std::string_view text);
  // The 17 fields as comma text; the client secret enciphered.
  std::string ToCommaText() const;

  std::string MailAddress;
  std::string Pop3Server;
  std::string Pop3Account;
  std::string Pop3Password;  // as stored (enciphered); the dialog deciphers it
  int Pop3Port = 110;
  bool DeleteOtherMail = true;
  int Interval = 30;  // seconds between mailbox checks
  bool ResendErrorMail = false;
  int ResendKind = 0;  // 0 open-confirmation mails only, 1 all error mails
  int ResendCount = 10;
  int ResendInterval = 300;
  int Protocol = 1;  // 1 POP3, 2 POP3S, 3 POP3 with STLS
  bool VerifyServerCert = true;
  int AuthType = 0;  // 0 basic, 1 OAuth 2.0
  std::string TenantId;
  std::string ClientId;
  // In clear in memory; stored enciphered like the password. A stored value
  // that does not decipher is taken as plain (an older writer's).
  std::string ClientSecret;
};

class TKorvMailConfirmList : public TKorvList<TKorvMailConfirmEntry> {
 public:
  // The settings programs' file, <install>/lib/Network/network.dat. Raises
  // TKorvException "ﾒｰﾙ開封確認情報の読み込みに失敗しました\n詳細: ..." when the
  // installation folder cannot be read.
  TKorvMailConfirmList();
  // Another copy of the file (the services read service/lib/Network/network.dat).
  explicit TKorvMailConfirmList(std::string networkDat);

  // Adds the settings and the mailboxes of the file; every mailbox starts
  // from EntryDefaults (so a reader's own defaults fill absent items).
  void Load();
  // Rewrites section Mail_Confirm as one replacement of the file.
  void Save();
  // At least one mailbox or a web domain name.
  bool IsSetUp() const { return Count() > 0 || !WebDomainName.empty(); }
  void FreeEntries() { FreeAll(); }

  bool AutoDeleteMConfRec = true;
  int AutoDeleteNumber = 2;
  int AutoDeleteInterval = 0;  // 0 days, 1 weeks, 2 months
  int AutoDeleteType = 1;      // 0 confirmed records, 1 all records
  int ReplyRequestMsgType = 0;
  std::string ReplyRequestMsg = "!!メールの内容を確認したら、必ず返信してください!!";
  std::string WebDomainName;
  int WebRequestMsgType = 0;
  std::string WebRequestMsg = "!!下記のURLから通知内容を確認してください!!";
  std::string WebSaveMailDir;
  TKorvMailConfirmEntry EntryDefaults;
  std::string FileName;
};

// The decimal text of the value's low byte.
std::string ByteToStr(int value);

// Whether the address is one of the confirmation mailboxes of networkDat
// (the first comma field of a MailAddrEntry_<i>, found inside the address):
// the one rule of the mail worker, which takes replies only there, and of
// the request command, which refuses a confirmation nobody could take. An
// empty address never is one.
bool KorvIsConfirmMailbox(const std::string& networkDat, std::string_view address);
