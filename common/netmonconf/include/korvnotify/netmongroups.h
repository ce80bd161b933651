// The network monitor's host definition file (service/lib/NetMon/
// netmon_o.dat or netmon_p.dat, CP932 INI, one section per host group),
// read once at start into host group records; lookups of hosts by name and
// address. Shared by the notification service and the network monitor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logcore.h"

class TKorvNotifyCmn;

namespace korv::notify {

// One "Host..." or "ParentNode%d" value: name,address,third,fourth.
struct NetMonHost {
  std::string name;     // up to 256 bytes
  std::string address;  // up to 256 bytes
  std::string fourth;   // up to 31 bytes
};

struct NetMonTel {
  std::string TelNo, TelMessage;
  int32_t TelMessageType = 0;
};
struct NetMonBell {
  std::string BellNo, BellMessage, BellCorp;
  int32_t BellMsgType = 0;
};
struct NetMonMail {
  std::string MailAddr, MailFile;
};
struct NetMonCatcher {
  std::string CatcherAddress, CatcherNo, CatcherPassword, CatcherFile;
};
struct NetMonNet {
  std::string NetID, NetTelMsg, NetBellMsg, NetMailFile, NetCatchFile;
  int32_t NetTelMsgType = 0, NetBellMsgType = 0, NetNoNofifyID = 0;
};
struct NetMonFax {
  std::string FaxNo;
};
struct NetMonCommand {
  std::string Command;
  int32_t CommandType = 0;
};
struct NetMonPLamp {
  std::string RelayNo = "1";
  int32_t PLampOn = 1;
  int32_t PLampAutoOff = 0;
  int32_t PLampInterval = 60;
  int32_t PLampComNo = 0;
  int32_t PLampRemote = 0;
  std::string PLampAddr;
  int32_t PLampType = 0;
  std::string PLampPass;  // enciphered, as stored
  int32_t PLampUseConverter = 0;
  int32_t PLampChannelNo = 0;
  int32_t PLampRelayCorp = 0;
};

// One host group. A medium's record is present only when its Use key is
// not 0. Texts are UTF-8; their limits count stored (CP932) bytes.
struct NetMonGroup {
  std::string key;  // the section name
  std::string ID;
  std::string Comment;
  int32_t Zone = 0;
  int32_t UseTel = 0, UseBell = 0, UseMail = 0, UseCatcher = 0, UseNet = 0, UseFax = 0,
          UseCommand = 0, UsePLamp = 0;
  std::unique_ptr<NetMonTel> tel;
  std::unique_ptr<NetMonBell> bell;
  std::unique_ptr<NetMonMail> mail;
  std::unique_ptr<NetMonCatcher> catcher;
  std::unique_ptr<NetMonNet> net;
  std::unique_ptr<NetMonFax> fax;
  std::unique_ptr<NetMonCommand> command;
  std::unique_ptr<NetMonPLamp> plamp;
  std::string FilterString;
  int32_t FilterCondition = 1;
  int32_t CheckKorvAlive = 0;
  std::vector<NetMonHost> hosts;    // file order
  std::vector<NetMonHost> parents;  // ParentNode0 .. ParentCount - 1
  // The keys the section shares with the notification block, as read
  // through the block's table (a test's added key too).
  std::shared_ptr<TKorvNotifyCmn> block;
};

// The groups in file order.
using NetMonGroupList = std::vector<std::unique_ptr<NetMonGroup>>;

// Reads every section of the file; null (logged) when the file cannot be
// read or a section fails. A missing file gives an empty list.
std::unique_ptr<NetMonGroupList> LoadNetMonDefinitions(const std::string& file,
                                                       KorvLogHandle log = nullptr);
// Reads the section group.key of the file into group. 1, 0 on failure.
int ReadNetMonGroup(NetMonGroup& group, const std::string& file);

// The first group after `after` (null: from the start) with a host whose
// name equals name without regard to letter case.
const NetMonGroup* FindNetMonGroupByHostName(const NetMonGroupList& list, std::string_view name,
                                             const NetMonGroup* after = nullptr);
// The same by address, compared exactly; host gets the matching entry.
const NetMonGroup* FindNetMonGroupByAddress(const NetMonGroupList& list, std::string_view address,
                                            const NetMonGroup* after = nullptr,
                                            const NetMonHost** host = nullptr);

}  // namespace korv::notify
