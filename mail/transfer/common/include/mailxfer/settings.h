// The settings record both mail transfer programs read at every start and
// restart: the mail transfer's registry key, the product root, smtprecv.dat,
// mailxfer.dat, kvsmtpdns.dat, named.root, the machine's name servers, the
// product's network settings and the mail-monitor accounts; the six
// transfer boxes derived from the mail box folder; the folder check; the
// settings dump.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailxfer/runtime.h"

namespace korv::mxfer {

inline constexpr int kProgramReceiver = 0;
inline constexpr int kProgramSender = 1;

inline constexpr const char* kMachineDnsMutex = "Korvane_SmtpMacNs_Mutex_Access";
inline constexpr const char* kMailTransferKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\MailTransfer";
inline constexpr const char* kMailTransferLogKeyPath = "SOFTWARE\\Vantora soft\\Korvane\\MailTransfer";
inline constexpr const char* kProductLogKeyPath = "SOFTWARE\\Vantora soft\\Korvane\\Korvane";

// The connection and pool tables hold this many threads.
inline constexpr int kReceiverMaxThreads = 64;
inline constexpr int kSenderMaxThreads = 60;

// What the product around the mail transfer gives it (reread at every restart).
struct MailTransferContext {
  std::string InstallPath;  // PATH00
  std::string MsgBoxPath;
  std::string LogFolder;
  std::string ProductName;
  std::string SaveMail;  // the temporary mail folder of the mail monitor
  std::string HostName;
  std::string ErrMailFromName;
  std::string ErrMailFromAddr;
  std::string MwRecordFile;
  StringList OwnIPAddrs;
  StringList MailMonAccounts;  // "<account> <address pattern>"
  std::shared_ptr<LockedList> SmtpServers = std::make_shared<LockedList>();
};

struct MailTransferSettings {
  // call parameters
  int ProgramKind = kProgramReceiver;
  bool ServerMode = false;
  bool WithKorvane = false;

  // folders (520) and product identity (255)
  std::string InstFolder, MsgBox, RecvFolder, ResendFolder, ReturnFolder, SendErrFolder, BackupFolder, TrashFolder,
      LogFolder;
  std::string ProductName, ProductVer;

  // receiver (smtprecv.dat)
  std::string SmtpServerName = "localhost";
  std::string AdminDomain;
  int SelectTimeOut = 5000;
  int WaitConnectQueCnt = 50;
  int IOTimeOutRecv = 30000;
  int RecvWaitTimeChildThread = 120000;
  int RecvWaitTimeSockThread = 60000;
  int RecvWaitTimeSockMutex = 1000;
  std::string BannarMsg = "~HostName~ ~SmtpType~ ~AppName~ ~AppVersion~; ~Date~";
  int RecvThreadCnt = 60;
  bool BackupMailFile = false;
  bool BackupMailByMw = false;
  bool NotDelErrMailFile = true;
  // What one mail may hold: its data in bytes (552 past it) and its
  // recipients (452 past it).
  long long MaxMailSize = 10485760;
  int MaxRecipients = 1000;
  // Who may relay through the receiver (no open relay).
  std::string RelayClientNetworks = "127.0.0.0/8,::1/128";
  std::string RelayDomains;

  // sender (mailxfer.dat)
  std::shared_ptr<LockedList> SmtpServers = std::make_shared<LockedList>();
  int IOTimeOutSend = 30000;
  int ConnectTimeOut = 60000;
  int CheckFileTime = 5000;
  int AllSendRetryInterval = 5000;
  int SendWaitTimeChildThread = 120000;
  int SendWaitTimeSockThread = 60000;
  int SendWaitTimeSockMutex = 1000;
  int AllSendRetryCnt = 3;
  int SendRetryCnt = 0;
  int SendThreadCnt = 20;
  int UseTypeSmtpInfo = 0;
  std::string ErrMailExit = "eml";
  std::string RecvHeaderMsg =
      "Received: from ~FromHostName~(~FromIPAddress~) by ~HostName~(~IPAddress~) with ~SmtpType~ id ~MessageID~ "
      "for ~MailAddress~; ~Date~";
  std::string ErrMailFromName;
  std::string ErrMailFromAddr;
  std::string ErrMailFile;
  bool BackupBySmtp = true;
  bool BackupByMWatch = true;

  // DNS (kvsmtpdns.dat, named.root, the machine's name servers)
  std::string RootServerFile;
  bool DNSUseWayType = false;
  int DNSCacheMaxSize = 100;
  uint32_t DNSCacheMaxTTL = 86400;
  int UseTypeNSInfo = 0;
  bool DNSCacheUse = true;
  std::shared_ptr<LockedList> MachineDns = std::make_shared<LockedList>(kMachineDnsMutex);
  std::shared_ptr<LockedList> RootServers = std::make_shared<LockedList>();

  // logs and files
  LogTarget PublicLog, DebugLog, CommandLog, DnsLog, SettingLog;
  std::string RecvDatFile, SendDatFile, DnsDatFile;

  MailTransferContext Context;

  // Values the reader had to change (limits), for the program's debug log.
  StringList Notes;
};

void ResetTransferSettings(MailTransferSettings& s);
void ReadTransferSettings(int programKind, MailTransferSettings& s, bool serverMode, bool withProduct);
bool CheckTransferFolders(const MailTransferSettings& s);
void KorSmtp_Cmn_PutCmnInfo(const MailTransferSettings& s);
// The machine's name servers (IPv4, port 53) from the resolver configuration;
// true when at least one was added.
bool GetCrtDns(LockedList& list, const LogTarget* log);
std::vector<ListEntry> MachineNameServers();

// A receive port section of smtprecv.dat.
struct ReceivePortSection {
  std::string Section;
  bool UsePort = false;
  int PortNo = 0;
  std::string WaitNetWork;
};
// The port sections (every section but _$Common and _$FromSetting); none
// when the section list does not fit the reader's 2048 bytes.
std::vector<ReceivePortSection> ReadReceivePorts(const MailTransferSettings& s);

// "<folder>/<name>" with one slash.
std::string JoinPath(const std::string& folder, const std::string& name);
// A folder value of the registry or an INI file as a path of this machine.
std::string LocalPath(std::string value);

}  // namespace korv::mxfer
