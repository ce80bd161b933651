#include "korvnotify/netmongroups.h"

#include <strings.h>

#include <optional>

#include "KvNotify.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/profile.h"

namespace korv::notify {

namespace {

constexpr uint32_t kListStep = 4096;
constexpr uint32_t kHostBuffer = 4095;

struct Reader {
  const std::string& file;
  const std::string& section;
  // The value cut to `longest` stored bytes, or def.
  std::string Str(const char* key, uint32_t longest, std::string_view def = "") const {
    return profile::GetString(file, section, key, def, longest + 1).text;
  }
  int32_t Int(const char* key, int32_t def) const { return profile::ReadInt(file, section, key, def); }
};

// Names of sections (section nullopt) or keys, with a buffer that grows
// while the list does not fit.
std::vector<std::string> Names(const std::string& file, std::optional<std::string_view> section) {
  for (uint32_t size = kListStep;; size += kListStep) {
    profile::NameList l = profile::GetNames(file, section, size);
    if (!l.cut) return l.names;
  }
}

std::string Cut(std::string_view s, size_t bytes) { return codec::HeadForCp932(s, bytes); }

NetMonHost ParseHost(const std::string& value) {
  NetMonHost h;
  size_t c1 = value.find(',');
  h.name = Cut(value.substr(0, c1), 256);
  if (c1 == std::string::npos) return h;
  size_t c2 = value.find(',', c1 + 1);
  h.address = Cut(value.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 256);
  if (c2 == std::string::npos) return h;
  size_t c3 = value.find(',', c2 + 1);
  if (c3 != std::string::npos) h.fourth = Cut(value.substr(c3 + 1), 31);
  return h;
}

NetMonHost ReadHost(const std::string& file, const std::string& section, const std::string& key) {
  profile::ProfileRead r = profile::GetString(file, section, key, "", kHostBuffer);
  // A value that fills the read buffer is not taken.
  if (r.length + 1 >= kHostBuffer) return NetMonHost{};
  return ParseHost(r.text);
}

}  // namespace

int ReadNetMonGroup(NetMonGroup& g, const std::string& file) {
  const Reader r{file, g.key};
  using C = TKorvNotifyCmn;
  const auto& keys = KorvNotifyKeys();
  g.block = std::make_shared<C>();
  C& b = *g.block;
  // The network group's own defaults of the keys its file lacks.
  b.NetBellMsgType = 0;
  b.RelayNo = "1";
  TKorvProfileKeyReader in(file, g.key);
  for (const std::string& failed :
       KorvReadNotifyKeys(in, b,
                          {&keys.Of(&C::UseMail), &keys.Of(&C::UseNet), &keys.Of(&C::UseCommand),
                           &keys.Of(&C::UsePLamp), &keys.Of(&C::NetTelMsg), &keys.Of(&C::NetBellMsg),
                           &keys.Of(&C::NetBellMsgType), &keys.Of(&C::RelayNo), &keys.Of(&C::PLampOn),
                           &keys.Of(&C::PLampAutoOff), &keys.Of(&C::PLampInterval), &keys.Of(&C::PLampComNo),
                           &keys.Of(&C::PLampRemote), &keys.Of(&C::PLampAddr), &keys.Of(&C::PLampType),
                           &keys.Of(&C::PLampPass), &keys.Of(&C::PLampChannelNo), &keys.Of(&C::PLampRelayCorp)}))
    LogPrintf(nullptr, "ReadNetMonGroup:[%s] key %s unread", g.key.c_str(), failed.c_str());
  g.ID = r.Str("ID", 255);
  g.Comment = r.Str("Comment", 1023);
  g.Zone = r.Int("Zone", 0);
  g.UseTel = r.Int("UseTel", 0);
  g.UseBell = r.Int("UseBell", 0);
  g.UseMail = b.UseMail;
  g.UseCatcher = r.Int("UseCatcher", 0);
  g.UseNet = b.UseNet;
  g.UseFax = r.Int("UseFax", 0);
  g.UseCommand = b.UseCommand;
  g.UsePLamp = b.UsePLamp;
  if (g.UseTel) {
    g.tel = std::make_unique<NetMonTel>();
    g.tel->TelNo = r.Str("TelNo", 256);
    g.tel->TelMessage = r.Str("TelMessage", 520);
    g.tel->TelMessageType = r.Int("TelMessageType", 0);
  }
  if (g.UseBell) {
    g.bell = std::make_unique<NetMonBell>();
    g.bell->BellNo = r.Str("BellNo", 256);
    g.bell->BellMessage = r.Str("BellMessage", 520);
    g.bell->BellMsgType = r.Int("BellMsgType", 0);
    g.bell->BellCorp = r.Str("BellCorp", 64);
  }
  if (g.UseMail) {
    g.mail = std::make_unique<NetMonMail>();
    g.mail->MailAddr = r.Str("MailAddr", 512);
    g.mail->MailFile = r.Str("MailFile", 520);
  }
  if (g.UseCatcher) {
    g.catcher = std::make_unique<NetMonCatcher>();
    g.catcher->CatcherAddress = r.Str("CatcherAddress", 256);
    g.catcher->CatcherNo = r.Str("CatcherNo", 520);
    g.catcher->CatcherPassword = r.Str("CatcherPassword", 50);
    g.catcher->CatcherFile = r.Str("CatcherFile", 520);
  }
  if (g.UseNet) {
    g.net = std::make_unique<NetMonNet>();
    g.net->NetID = r.Str("NetID", 4);
    g.net->NetTelMsg = Cut(b.NetTelMsg, 520);
    g.net->NetTelMsgType = r.Int("NetTelMsgType", 0);
    g.net->NetBellMsg = Cut(b.NetBellMsg, 520);
    g.net->NetBellMsgType = b.NetBellMsgType;
    g.net->NetMailFile = r.Str("NetMailFile", 520);
    g.net->NetCatchFile = r.Str("NetCatchFile", 520);
    g.net->NetNoNofifyID = r.Int("NetNoNofifyID", 0);
  }
  if (g.UseFax) {
    g.fax = std::make_unique<NetMonFax>();
    g.fax->FaxNo = r.Str("FaxNo", 256);
  }
  if (g.UseCommand) {
    g.command = std::make_unique<NetMonCommand>();
    g.command->Command = r.Str("Command", 1023);
    g.command->CommandType = r.Int("CommandType", 0);
  }
  if (g.UsePLamp) {
    auto& p = *(g.plamp = std::make_unique<NetMonPLamp>());
    p.RelayNo = Cut(b.RelayNo, 63);
    p.PLampOn = b.PLampOn;
    if (p.PLampOn == 1) {
      p.PLampAutoOff = b.PLampAutoOff;
      if (p.PLampAutoOff) p.PLampInterval = b.PLampInterval;
    }
    p.PLampComNo = b.PLampComNo;
    p.PLampRemote = b.PLampRemote;
    if (p.PLampRemote) {
      p.PLampAddr = Cut(b.PLampAddr, 256);
      p.PLampType = b.PLampType;
      p.PLampPass = Cut(b.PLampPass, 100);
      p.PLampUseConverter = r.Int("PLampUseConverter", 0);
    }
    p.PLampChannelNo = b.PLampChannelNo;
    p.PLampRelayCorp = b.PLampRelayCorp;
  }
  g.FilterString = r.Str("FilterString", 255);
  g.FilterCondition = r.Int("FilterCondition", 1);
  g.CheckKorvAlive = r.Int("CheckKorvAlive", 0);
  for (const std::string& key : Names(file, g.key)) {
    // Case counts: "Hosts1" is a host key, "host1" is not.
    if (key.size() < 4 || key.compare(0, 4, "Host") != 0) continue;
    g.hosts.push_back(ReadHost(file, g.key, key));
  }
  int parents = r.Int("ParentCount", 0);
  for (int i = 0; i < parents; ++i)
    g.parents.push_back(ReadHost(file, g.key, "ParentNode" + std::to_string(i)));
  return 1;
}

std::unique_ptr<NetMonGroupList> LoadNetMonDefinitions(const std::string& file, KorvLogHandle log) {
  static const char* fn = "LoadNetMonDefinitions";
  auto list = std::make_unique<NetMonGroupList>();
  profile::NameList probe = profile::GetNames(file, std::nullopt, kListStep);
  if (probe.error) {
    LogPrintf(log, "%s:GetPrivateProfileSectionNames(%s) error.%d", fn, file.c_str(), probe.error);
    return nullptr;
  }
  for (const std::string& section : Names(file, std::nullopt)) {
    auto g = std::make_unique<NetMonGroup>();
    g->key = section;
    if (!ReadNetMonGroup(*g, file)) {
      LogPrintf(log, "%s:ReadNetMonGroup(%s) error.", fn, section.c_str());
      return nullptr;
    }
    list->push_back(std::move(g));
  }
  return list;
}

const NetMonGroup* FindNetMonGroupByHostName(const NetMonGroupList& list, std::string_view name,
                                             const NetMonGroup* after) {
  bool started = after == nullptr;
  for (const auto& g : list) {
    if (!started) {
      started = g.get() == after;
      continue;
    }
    for (const auto& h : g->hosts)
      if (h.name.size() == name.size() && strncasecmp(h.name.c_str(), name.data(), name.size()) == 0)
        return g.get();
  }
  return nullptr;
}

const NetMonGroup* FindNetMonGroupByAddress(const NetMonGroupList& list, std::string_view address,
                                            const NetMonGroup* after, const NetMonHost** host) {
  bool started = after == nullptr;
  for (const auto& g : list) {
    if (!started) {
      started = g.get() == after;
      continue;
    }
    for (const auto& h : g->hosts)
      if (h.address == address) {
        if (host) *host = &h;
        return g.get();
      }
  }
  return nullptr;
}

}  // namespace korv::notify
