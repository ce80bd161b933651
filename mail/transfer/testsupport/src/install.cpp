#include "mailxfer/test/install.h"

#include <memory>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"

namespace korv::mxfer::test {

namespace fs = std::filesystem;

TransferInstall::TransferInstall(const fs::path& productInstall) {
  product = productInstall;
  inst = product / "MailTransfer";
  msgBox = product / "MsgBox";
  tempMail = msgBox / "TempMail";
  logs = product / "log";
  for (const fs::path& p : {inst / "Lib" / "MTAMon", inst / "Data", msgBox, tempMail, logs})
    fs::create_directories(p);
  // The installation names the transfer's folder and both log folders as
  // above; the product's and the transfer's mail boxes move to a folder of
  // their own, the temporary mail box by its own name.
  korv::test::MailBoxesAt(msgBox);
  korv::test::TransferBoxesAt(msgBox);
  korv::test::MailBoxFolderName("TempMail", "TempMail");
  // short bounds: tests wait seconds, not minutes
  SetRecv("_$Common", "SelectTimeOut", "200");
  SetRecv("_$Common", "WaitTimeChildThread", "5000");
  SetRecv("_$Common", "WaitTimeSockThread", "2000");
  SetRecv("_$Common", "IOTimeOutRecv", "5000");
  SetSend("_$Common", "CheckFileTime", "500");
  SetSend("_$Common", "WaitTimeChildThread", "5000");
  SetSend("_$Common", "WaitTimeSockThread", "2000");
  SetSend("_$Common", "IOTimeOutSend", "5000");
  SetSend("_$Common", "ConnectTimeOut", "3000");
  SetSend("_$Common", "AllSendRetryInterval", "200");
  SetSend("_$Common", "AllSendRetryCnt", "1");
}

TransferInstall TransferInstall::OfDefault(const fs::path& productInstall) {
  TransferInstall t;
  t.product = productInstall;
  t.inst = productInstall / "MailTransfer";
  t.msgBox = productInstall / "mail";
  t.tempMail = t.msgBox / "一時受信" / "MAIL";
  t.logs = productInstall / "log";
  return t;
}

fs::path TransferInstall::RecvDat() const { return inst / "Lib" / "MTAMon" / "smtprecv.dat"; }
fs::path TransferInstall::SendDat() const { return inst / "Lib" / "MTAMon" / "mailxfer.dat"; }
fs::path TransferInstall::DnsDat() const { return inst / "Lib" / "MTAMon" / "kvsmtpdns.dat"; }
fs::path TransferInstall::Box(std::string_view kind, std::string_view port) const {
  fs::path p = msgBox / "MTABox" / kind;
  if (!port.empty()) p /= port;
  return p;
}
fs::path TransferInstall::MwRecord() const { return Box("RecvMail") / "kvsmtpmw.ini"; }

void TransferInstall::SetRecv(std::string_view s, std::string_view k, std::string_view v) const {
  profile::WriteString(RecvDat().string(), s, k, v);
}
void TransferInstall::SetSend(std::string_view s, std::string_view k, std::string_view v) const {
  profile::WriteString(SendDat().string(), s, k, v);
}
void TransferInstall::SetDns(std::string_view s, std::string_view k, std::string_view v) const {
  profile::WriteString(DnsDat().string(), s, k, v);
}

void TransferInstall::AddReceivePort(int port, std::string_view bind) const {
  const std::string sec = "Port" + std::to_string(port);
  SetRecv(sec, "UsePort", "1");
  SetRecv(sec, "PortNo", std::to_string(port));
  SetRecv(sec, "WaitNetWork", bind);
}

void TransferInstall::AddRelayServer(std::string_view section, std::string_view name, int port,
                                     std::string_view addr, std::string_view domain) const {
  SetSend(section, "UsePort", "1");
  SetSend(section, "PortNo", std::to_string(port));
  SetSend(section, "ServerName", name);
  SetSend(section, "ServerAddr", addr);
  SetSend(section, "ServerDomain", domain);
}

void TransferInstall::AddMailMonitor(std::string_view account, std::string_view address, int monitorType) const {
  const fs::path dir = product / "service" / "lib" / "mailchk";
  fs::create_directories(dir);
  const std::string file = (dir / ("MAL" + std::string(account) + ".dat")).string();
  profile::WriteString(file, "Own", "Account", account);
  profile::WriteString(file, "Own", "MonitorType", std::to_string(monitorType));
  profile::WriteString(file, "Own", "MailAddress", address);
  profile::WriteString(file, "Own", "MailAddress_GUI", address);
}

std::string TransferInstall::Log(std::string_view fileName) const {
  std::error_code ec;
  if (!fs::exists(logs / fileName, ec)) return {};
  return codec::TextFromCp932(korv::test::ReadFileBytes(logs / fileName));
}

}  // namespace korv::mxfer::test
