// The SMTP receiver: its main routine, the port threads and the admission
// of connections, the dialogue of one connection, the relay rule.
#pragma once
#include <atomic>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "iplib.h"
#include "mailxfer/runtime.h"
#include "mailxfer/settings.h"
#include "mailxfer/sock.h"

namespace korv::mxfer::recv {

inline constexpr const char* kInstanceMutex = "Korvane_SmtpServer_Mutex_Exists";
inline constexpr int kMaxPorts = 57;

// Who may have mail relayed: a recipient watched by a mail-monitor account
// or of a relay domain from anyone; any other recipient only from a client
// of the relay networks or an authenticated sender.
class RelayPolicy {
 public:
  RelayPolicy() = default;
  RelayPolicy(const std::string& networks, const std::string& domains, const StringList& mailMonAccounts);
  bool Allowed(const std::string& clientAddr, bool authenticated, const std::string& recipient) const;
  bool ClientInNetworks(const std::string& clientAddr) const;
  // Networks that could not be read (for the debug log).
  const StringList& Rejected() const { return rejected_; }

 private:
  struct Net {
    int family = 0;
    unsigned char addr[16] = {};
    int bits = 0;
  };
  std::vector<Net> nets_;
  StringList domains_;
  StringList accounts_;
  StringList rejected_;
};

// One receive port.
struct PortRecord {
  KorvIpSvrParam* svr = nullptr;  // released by the port thread
  int port = 0;
  std::string bind;
  std::string folder;  // <RecvFolder>/<port>
  const MailTransferSettings* settings = nullptr;
  const LogTarget* publicLog = nullptr;
  const LogTarget* debugLog = nullptr;
  pid_t managerPid = 0;
  RunControl* run = nullptr;
  const RelayPolicy* relay = nullptr;
  std::atomic<int>* listening = nullptr;  // raised once the port listens
  ~PortRecord();
};

std::unique_ptr<PortRecord> SOCK_InitSvrMainParam(int port, const std::string& folder, const std::string& bind,
                                                  const MailTransferSettings* settings, pid_t managerPid,
                                                  RunControl* run, const RelayPolicy* relay);

// One accepted connection.
struct ConnectionRecord {
  int port = 0;
  std::unique_ptr<SocketBlock> sock;
  const PortRecord* portRecord = nullptr;
  const MailTransferSettings* settings = nullptr;
  int mailFd = -1;                // the mail file being written (its temporary name)
  kobj::UniqueHandle mailMutex;   // held while the file is written
  bool mutexHeld = false;
  std::string path;    // <folder>/<name>
  std::string folder;
  std::string name;    // "<...>.eml"
  ~ConnectionRecord();
};

std::unique_ptr<ConnectionRecord> SOCK_InitSvrParam(int socket, const PortRecord& port);

// The port thread: its result is its exit code. Each connection is served
// on a thread of the port's door, which bounds what one client can hold.
int TPort(PortRecord& port);
// The dialogue of one connection: its result code (0 after QUIT).
int TRecv(std::unique_ptr<ConnectionRecord> conn);

// The program.
int SmtpRecvMain(int argc, char** argv);

}  // namespace korv::mxfer::recv
