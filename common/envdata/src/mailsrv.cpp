// Mail servers of the environment settings.
#include "envdata/mailsrv.h"

#include "envcommon.h"
#include "envdata/envrecord.h"
#include "envdata/network.h"
#include "korv/text.h"
#include "korvuserops.h"

using namespace envdata_detail;

namespace {

// Loads and saves the outgoing mail servers in network.dat and the administrator's mail address,
// which lives in that user's section of a user file. LoadServers reads the sections into
// TKorvMailSrvEntry objects and keeps the complete ones, judged by Trimmed, which strips spaces
// and tabs. Load then fetches the address and remembers it. Save rewrites the server sections
// first and touches the user file only if the address differs from the remembered one, and then
// informs the running service.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

constexpr const char* kServerSection = "MailServer";
// Followed by a number from 0, this names the section of one server, such as MServEntry_0.
constexpr std::string_view kEntryPrefix = "MServEntry_";

// A failed read comes out as TKorvException with the same text. The key is opened outside the try,
// so an exception from there passes unchanged.
std::string AdminUserName() {
  TKorvRegistry reg;
  reg.OpenKey(RootKey("Setting"), false);
  try {
    return reg.Registry->ReadString("Admin User Name");
  } catch (const std::exception& e) {
    throw TKorvException(e.what());
  }
}

// The administrator's own user file (the administrator group's, or the one
// $UserFile names), userlib.dat when usergrp.dat names none.
std::string UserLibPath(const std::string& admin) {
  std::string path = AdminUserFilePath(admin);
  return path.empty() ? KorvJoinPath(TKorvRegDat::GetGroupDir(), "userlib.dat") : path;
}

}  // namespace

// RasInfo exists from construction on; ReadFromIni and WriteToIni use it without a null check.
TKorvMailSrvEntry::TKorvMailSrvEntry() : RasInfo(std::make_unique<TKorvRasInfo>()) {}

void TKorvMailSrvEntry::ReadFromIni(TKorvMemIniFile& ini, const std::string& section,
                                    const std::string& dialupSection) {
  SMTPServer = ini.ReadString(section, "SMTPServer", SMTPServer);
  SMTPPort = ini.ReadInteger(section, "SMTPPort", SMTPPort);
  From = ini.ReadString(section, "From", From);
  Address = ini.ReadString(section, "Address", Address);
  Return = ini.ReadString(section, "Return", Return);
  // The default is a plain 0 and not the current value, since 0 tells the step below that the file
  // has no protocol yet.
  SMTPProtocol = ini.ReadInteger(section, "SMTPProtocol", 0);
  NeedSMTPAuth = ini.ReadBool(section, "NeedSMTPAuth", NeedSMTPAuth);
  SMTPAuthType = ini.ReadInteger(section, "SMTPAuthType", SMTPAuthType);
  POP3Server = ini.ReadString(section, "POP3Server", POP3Server);
  POP3Port = ini.ReadInteger(section, "POP3Port", POP3Port);
  Pop3User = ini.ReadString(section, "Pop3User", Pop3User);
  Pop3Pass = ini.ReadString(section, "Pop3Pass", Pop3Pass);
  SMTPAccount = ini.ReadString(section, "SMTPAccount", SMTPAccount);
  SMTPPassword = ini.ReadString(section, "SMTPPassword", SMTPPassword);
  SMTPAuthMechLOGIN = ini.ReadBool(section, "SMTPAuthMechLOGIN", false);
  SMTPAuthMechPLAIN = ini.ReadBool(section, "SMTPAuthMechPLAIN", false);
  SMTPAuthMechCMD5 = ini.ReadBool(section, "SMTPAuthMechCMD5", false);
  // Runs after NeedSMTPAuth and SMTPAuthType have been read, as it depends on both. Authentication
  // on, type 2 and the STARTTLS flag set give 3; any other combination gives 1. WriteToIni stores
  // the resulting number and not the flag, so a converted file does not come through here again.
  if (SMTPProtocol == 0) {
    // Older files: STARTTLS was a flag of SMTP-AUTH.
    const bool starttls = ini.ReadBool(section, "SMTPStarttls", false);
    SMTPProtocol = (NeedSMTPAuth && SMTPAuthType == 2 && starttls) ? 3 : 1;
  }
  SMTPVerifyServerCert = ini.ReadBool(section, "SMTPVerifyServerCert", SMTPVerifyServerCert);
  RasInfo->ReadFromIni(ini, dialupSection);
}

void TKorvMailSrvEntry::WriteToIni(TKorvMemIniFile& ini, const std::string& section,
                                   const std::string& dialupSection) {
  ini.WriteString(section, "SMTPServer", SMTPServer);
  ini.WriteInteger(section, "SMTPPort", SMTPPort);
  ini.WriteString(section, "From", From);
  ini.WriteString(section, "Address", Address);
  ini.WriteString(section, "Return", Return);
  ini.WriteInteger(section, "SMTPProtocol", SMTPProtocol);
  ini.WriteBool(section, "SMTPVerifyServerCert", SMTPVerifyServerCert);
  ini.WriteBool(section, "NeedSMTPAuth", NeedSMTPAuth);
  ini.WriteInteger(section, "SMTPAuthType", SMTPAuthType);
  ini.WriteString(section, "POP3Server", POP3Server);
  ini.WriteInteger(section, "POP3Port", POP3Port);
  ini.WriteString(section, "Pop3User", Pop3User);
  ini.WriteString(section, "Pop3Pass", Pop3Pass);
  ini.WriteString(section, "SMTPAccount", SMTPAccount);
  ini.WriteString(section, "SMTPPassword", SMTPPassword);
  ini.WriteBool(section, "SMTPAuthMechLOGIN", SMTPAuthMechLOGIN);
  ini.WriteBool(section, "SMTPAuthMechPLAIN", SMTPAuthMechPLAIN);
  ini.WriteBool(section, "SMTPAuthMechCMD5", SMTPAuthMechCMD5);
  RasInfo->WriteToIni(ini, dialupSection);
}

// The three values a server cannot do without. One made up of blanks counts as missing.
bool TKorvMailSrvEntry::IsComplete() const {
  return !Trimmed(SMTPServer).empty() && !Trimmed(From).empty() && !Trimmed(Address).empty();
}

void TKorvMailSrvDat::LoadServers(const std::string& networkDat) {
  TKorvMemIniFile ini(networkDat);
  Use = ini.ReadBool(kServerSection, "Use", Use);
  const int count = ini.ReadInteger(kServerSection, "MServCount", 0);
  auto take = [&](const std::string& section, const std::string& dialup) {
    auto e = std::make_unique<TKorvMailSrvEntry>();
    e->ReadFromIni(ini, section, dialup);
    // Incomplete servers are dropped here, and the next Save closes the gap: with three sections
    // and no From in the second, two are kept and written as 0 and 1.
    if (e->IsComplete()) Add(std::move(e));
  };
  // Without a count the file holds a single server directly in the MailServer section, with its
  // dial-up values in a section of their own. Numbered servers keep both in one section.
  if (count <= 0) {
    take(kServerSection, "DialupNetwork");
  } else {
    for (int i = 0; i < count; ++i) {
      const std::string section = std::string(kEntryPrefix) + std::to_string(i);
      take(section, section);
    }
  }
}

void TKorvMailSrvDat::Load() {
  LoadServers(KorvNetworkDatPath());
  const std::string admin = AdminUserName();
  TKorvMemIniFile lib(UserLibPath(admin));
  AdminMailAddress = lib.ReadString(admin, "MailAddress1", AdminMailAddress);
  // Kept so that Save can tell an edited address from an untouched one and leave the user file
  // alone in the second case.
  loadedAdminMail_ = AdminMailAddress;
}

void TKorvMailSrvDat::Save() {
  TKorvSaveTurn turn(kEnvRecord, "");
  {
    KorvForceDirectories(TKorvRegDat::GetNetworkDir());
    TKorvMemIniFile ini(KorvNetworkDatPath());
    std::vector<std::string> sections;
    // The names are collected first, since the loop below erases sections by name.
    ini.ReadSections(sections);
    ini.BeginUpdate();
    ini.EraseSection(kServerSection);
    // Removes numbered sections left from a longer list. Erasing MailServer also drops the values
    // of a single server stored there, which is now written as a numbered one.
    for (const auto& s : sections)
      if (std::string_view(s).substr(0, kEntryPrefix.size()) == kEntryPrefix) ini.EraseSection(s);
    ini.WriteBool(kServerSection, "Use", Use);
    int i = 0;
    for (const auto& e : items_) {
      if (!e) continue;
      // Server and dial-up values share the section, which is what LoadServers expects once
      // MServCount is above 0.
      const std::string section = std::string(kEntryPrefix) + std::to_string(i++);
      e->WriteToIni(ini, section, section);
    }
    ini.WriteInteger(kServerSection, "MServCount", i);
    ini.UpdateFile();
  }
  const std::string admin = AdminUserName();
  // The servers are already written at this point; the exception concerns only the address. A
  // blank address needs no user, so it passes silently.
  if (admin.empty()) {
    // No administrator user: no section to keep an address in.
    if (!Trimmed(AdminMailAddress).empty())
      throw TKorvException(std::string(kNoAdministratorText) + "\n(ﾒｰﾙの通知先: " + AdminMailAddress + ")");
    return;
  }
  const std::string path = UserLibPath(admin);
  // If nothing was loaded, the optional is empty and the check goes on to compare with the file
  // itself.
  if (loadedAdminMail_ && *loadedAdminMail_ == AdminMailAddress) return;
  // The address belongs to the administrator's user: refused while the
  // user window has the users open, so its save cannot undo it.
  TKorvSaveTurn users(kUserRecord, "");
  {
    TKorvMemIniFile lib(path);
    // The file may already hold this address, in which case there is nothing to write or to tell
    // the service. A missing value compares as empty.
    if (lib.ReadString(admin, "MailAddress1", "") == AdminMailAddress) return;
    lib.WriteString(admin, "MailAddress1", AdminMailAddress);
  }
  // Set only after the write, so a save that fails there is tried again the next time. The inner
  // block has closed the file object before the user list is built from the same path.
  loadedAdminMail_ = AdminMailAddress;
  // The running service mails the administrator at this address from now on.
  SyncUsersToService(TKorvNetUserList(path), {admin});
}

// For callers that need no error: a failed read gives an empty name, the same as when no
// administrator is set.
std::string TKorvMailSrvDat::AdministratorName() {
  try {
    return AdminUserName();
  } catch (const std::exception&) {
    return {};
  }
}

bool TKorvMailSrvDat::ContainsAddress(const std::string& address) const {
  for (const auto& e : items_)
    if (e && korv::text::EqualNoCase(e->Address, address)) return true;
  return false;
}
