// The four kinds of the device monitor.
//
//   ServiceKind  the product's service on other servers: a keep-alive
//                request through sendnotify (in this thread, or the
//                sendnotify program in the parallel pass)
//   PlampKind    patrol lamps and relay converters: keepalive through the
//                lamp drivers (or their command programs in parallel)
//   MServKind    SMTP and POP3 servers: a short dialogue with each
//   ModemKind    the line daemons' ports, read from DevMon_ModemInfo.dat
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvdevmon/kind.h"
#include "korvdevmon/sockctrl.h"

namespace korv::devmon {

// ---- SERVICE -----------------------------------------------------------------

struct ServEntry : DevEntry {
  std::string host, port, password, comment;
  int errorCode = 0;
};
ServEntry ParseServEntry(const std::string& line);

class ServiceKind : public DevKind {
 public:
  const char* Tag() const override { return "ServCheck"; }
  const char* Section() const override { return "SERVICE"; }
  const char* KindWord() const override { return "Service"; }
  int ErrorNumber() const override { return 1109; }
  const char* LoadReason() const override;
  const char* FirstCheckReason() const override;
  int Load() override;
  size_t Count() const override { return entries.size(); }
  DevEntry& At(size_t i) override { return entries[i]; }
  int Query(size_t i, const StopSignal& term) override;
  int Parallel(const StopSignal& term) override;
  std::string StatusKey(size_t i) const override;
  std::string EntryText(size_t i) const override;
  void MessageLine(size_t i) override;
  void Record(size_t i) override;
  std::string Observation(size_t i) const override;
  void NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const override;
  const char* LineWord() const override { return "Service"; }
  const char* NotifyTag() const override { return "ServMon_Notify"; }

  // A new keep-alive request file (0600): the template, then the password
  // line when there is a password. False (no file left) on failure.
  static bool Make_KeepAlive_SendFile(const std::string& password, std::string& out);
  // The sendnotify program's argument vector of one entry.
  std::vector<std::string> CheckArgv(const ServEntry& e, const std::string& file) const;

  std::vector<ServEntry> entries;
};

// ---- MSERV ------------------------------------------------------------------

struct MServEntry : DevEntry {
  int serverType = 1;  // 1 SMTP, 2 POP3
  std::string smtpServer;
  int smtpPort = 25;
  int popBeforeSmtp = 0;
  std::string pbsServer;
  int pbsPort = 110;
  std::string pbsAccount, pbsPassword;
  std::string pop3Server;
  int pop3Port = 110;
  std::string pop3Account, pop3Password;
  std::string comment;
  int pop3Security = 1;  // 1 plain, 2 POP3S, 3 STLS
  int pop3CertCheck = 1;
  int smtpSecurity = 1;  // 1 plain, 2 SMTPS
  int smtpCertCheck = 1;
  int64_t checkMs = 0;
  int detail = 0;
  std::unique_ptr<CSmtpCtrl> smtp;
  std::unique_ptr<CPop3Ctrl> pop3;
};

// Parses an entry line and makes its client (connect and I/O time-outs in ms).
std::unique_ptr<MServEntry> ParseMServEntry(const std::string& line, int connectMs, int ioMs);
// The error text of a detail code.
const char* MServErrorText(int detail);
// DescribeMServ: the text of the message log, the notification and the debug lines.
std::string DescribeMServ(const MServEntry& e);

// True while a point-to-point interface (a dial-up link) is up: no check
// runs then.
bool Check_RasConnections();

class MServKind : public DevKind {
 public:
  const char* Tag() const override { return "MServCheck"; }
  const char* Section() const override { return "MSERV"; }
  const char* KindWord() const override { return "MServ"; }
  int ErrorNumber() const override { return 1129; }
  const char* LoadReason() const override;
  const char* FirstCheckReason() const override;
  int Load() override;
  size_t Count() const override { return entries.size(); }
  DevEntry& At(size_t i) override { return *entries[i]; }
  int Query(size_t i, const StopSignal& term) override;
  int Parallel(const StopSignal& term) override;
  std::string StatusKey(size_t i) const override;
  std::string InhibitKey(size_t i) const override;
  std::string EntryText(size_t i) const override { return DescribeMServ(*entries[i]); }
  void MessageLine(size_t i) override;
  void Record(size_t i) override;
  std::string Observation(size_t i) const override;
  void NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const override;
  const char* LineWord() const override { return "MServ"; }
  const char* ChangeTag() const override { return "Check_MServ_Status_Notify"; }
  const char* NotifyTag() const override { return "MServMon_Notify"; }

  // The checks of one entry: 0 alive, -1 down (detail code set).
  static int Get_MServ_Status_SMTP(MServEntry& e, int connectMs, int ioMs);
  static int Get_MServ_Status_POP3(MServEntry& e);
  static bool POP_Before_SMTP(const MServEntry& e, int connectMs, int ioMs);
  // Get_MServ_Status: 0 done, -256 a server type that is refused.
  int Status(MServEntry& e);

  std::vector<std::unique_ptr<MServEntry>> entries;
  int connectMs = 60000, ioMs = 60000;
};

// ---- PLAMP ------------------------------------------------------------------

struct PlampEntry : DevEntry {
  int lampType = 0;  // 0 local serial port, 1 behind a network converter
  int comPort = 0;
  int channel = 0;
  std::string address, port;
  int model = 1;  // 1, 2 PHN/NH series, 3 ISA signal lamp
  int relayType = 1;
  int checkContact = 1;
  std::string comment, user, password;
};
PlampEntry ParsePlampEntry(const std::string& line);

class PlampKind : public DevKind {
 public:
  const char* Tag() const override { return "PlampCheck"; }
  const char* Section() const override { return "PLAMP"; }
  const char* KindWord() const override { return "Plamp"; }
  int ErrorNumber() const override { return 1119; }
  const char* LoadReason() const override;
  const char* FirstCheckReason() const override;
  int Load() override;
  size_t Count() const override { return entries.size(); }
  DevEntry& At(size_t i) override { return entries[i]; }
  int Query(size_t i, const StopSignal& term) override;
  int Parallel(const StopSignal& term) override;
  bool KeepPrevOnUnknown() const override { return true; }
  std::string StatusKey(size_t i) const override;
  std::string EntryText(size_t i) const override;
  void MessageLine(size_t i) override;
  void Record(size_t i) override;
  std::string Observation(size_t i) const override;
  void NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const override;
  const char* LineWord() const override { return "Plamp"; }
  const char* NotifyTag() const override { return "PlampMon_Notify"; }

  // The lamp's name in debug lines.
  static std::string LampName(const PlampEntry& e);
  // The check's argument vector (program path first). With forChild the
  // ISA lamp's password is replaced by "-" (it goes on standard input).
  static std::vector<std::string> CheckArgv(const PlampEntry& e, bool forChild);
  // 0 alive, 4 no answer, other: no state.
  static int StateOfResult(int result) { return result == 0 ? 0 : result == 4 ? 1 : -1; }

  std::vector<PlampEntry> entries;
};

// ---- MODEM ------------------------------------------------------------------

struct ModemEntry : DevEntry {
  std::string portName;  // "COM<n>" or a name beginning "IP4_"
  int modemKind = 1;
  int direction = 2;
  std::string line;
  int errorCode = 0;
  std::string response;
};
// Null for an entry that is not watched.
std::unique_ptr<ModemEntry> ParseModemEntry(const std::string& line);
std::string DescribeModem(const ModemEntry& e);

class ModemKind : public DevKind {
 public:
  const char* Tag() const override { return "ModemCheck"; }
  const char* Section() const override { return "MODEM"; }
  const char* KindWord() const override { return "Modem"; }
  int ErrorNumber() const override { return 1139; }
  const char* LoadReason() const override;
  const char* FirstCheckReason() const override;
  int Load() override;
  size_t Count() const override { return entries.size(); }
  DevEntry& At(size_t i) override { return *entries[i]; }
  int Query(size_t i, const StopSignal& term) override;
  int Parallel(const StopSignal& term) override;
  int FirstPrev() const override { return -255; }
  std::string StatusKey(size_t i) const override { return entries[i]->portName; }
  std::string StatusValue(size_t i, unsigned long now) const override;
  std::string StatusDefault() const override { return "-1,-1,0,0"; }
  void TakeBack(size_t i, const StatusBack& b) override;
  std::string EntryText(size_t i) const override { return DescribeModem(*entries[i]); }
  void MessageLine(size_t i) override;
  void Record(size_t i) override;
  std::string Observation(size_t i) const override;
  void NotifyStartLine(size_t i, const NotifyBlock& b, const std::string& tmpl) const override;
  const char* LineWord() const override { return "Modem"; }
  const char* ChangeTag() const override { return "Check_Modem_Status_Notify"; }
  const char* NotifyTag() const override { return "ModemMon_Notify"; }

  // Get_Modem_Status: reads the port's state; always 0.
  int Status(ModemEntry& e);

  std::vector<std::unique_ptr<ModemEntry>> entries;
};

}  // namespace korv::devmon
