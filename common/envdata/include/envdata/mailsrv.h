// The mail servers of the environment settings (network.dat: section
// MailServer and one section MServEntry_<i> per server, or the old single
// server in MailServer/DialupNetwork) and the administrator's mail address
// (the user library file). Services read the same classes from their copy.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "envdata/rasinfo.h"
#include "korvdat.h"

class TKorvMailSrvEntry {
 public:
  TKorvMailSrvEntry();
  virtual ~TKorvMailSrvEntry() = default;
  TKorvMailSrvEntry(const TKorvMailSrvEntry&) = delete;
  TKorvMailSrvEntry& operator=(const TKorvMailSrvEntry&) = delete;

  void ReadFromIni(TKorvMemIniFile& ini, const std::string& section, const std::string& dialupSection);
  void WriteToIni(TKorvMemIniFile& ini, const std::string& section, const std::string& dialupSection);
  // SMTP server, sender name and sender address all set (blanks trimmed).
  bool IsComplete() const;

  std::string SMTPServer;
  int SMTPPort = 25;
  int SMTPProtocol = 1;  // 1 SMTP, 2 SMTPS, 3 SMTP with STARTTLS
  // A new server verifies the server certificate; a stored 0 stays.
  bool SMTPVerifyServerCert = true;
  std::string From;
  std::string Address;
  std::string Return;
  bool NeedSMTPAuth = false;
  int SMTPAuthType = 1;
  std::string POP3Server;
  int POP3Port = 110;
  std::string Pop3User;
  std::string Pop3Pass;      // as stored (enciphered)
  std::string SMTPAccount;
  std::string SMTPPassword;  // as stored (enciphered)
  std::unique_ptr<TKorvRasInfo> RasInfo;
  bool SMTPAuthMechLOGIN = false;
  bool SMTPAuthMechPLAIN = false;
  bool SMTPAuthMechCMD5 = false;
};

class TKorvMailSrvDat : public TKorvList<TKorvMailSrvEntry> {
 public:
  TKorvMailSrvDat() = default;

  // Adds the servers of <lib>/Network/network.dat, then reads the
  // administrator's mail address (registry "Admin User Name", userlib.dat).
  // Raises TKorvException.
  virtual void Load();
  // Rewrites the servers (new layout) as one replacement of the file, then
  // the administrator's address (in the administrator's user file and, when
  // it changed, in the running service's copy). Raises TKorvException,
  // EKorvServiceCopy when only the service's copy failed; an address with
  // no administrator user to keep it is refused (after the servers were
  // written), never dropped.
  virtual void Save();
  // The administrator user chosen in the user settings (registry "Admin
  // User Name"); "" when none is chosen or the value cannot be read.
  static std::string AdministratorName();
  // The text that refuses an address when no administrator is chosen.
  static constexpr const char* kNoAdministratorText =
      "管理者ユーザーが選ばれていないため、ﾒｰﾙの通知先を保存できません。"
      "ユーザーの設定で管理者を選んでから設定してください。";
  // Only the servers and the use switch, from the given copy of network.dat
  // (the services' reading); incomplete servers are dropped.
  void LoadServers(const std::string& networkDat);
  // Any server's sender address equals it, letter case ignored.
  bool ContainsAddress(const std::string& address) const;

  bool Use = false;
  std::string AdminMailAddress;

 private:
  // The address as loaded: the save writes the administrator's user only
  // when this object changed it, and then in the users' store turn.
  std::optional<std::string> loadedAdminMail_;
};
