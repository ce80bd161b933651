// A mail transfer installation inside a test's temporary installation: the
// registry keys both programs read, the folder of their settings files, the
// product's mail box and temporary mail folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace korv::mxfer::test {

struct TransferInstall {
  // Sets everything up below the product installation folder.
  explicit TransferInstall(const std::filesystem::path& productInstall);
  // The folders of the installation `korvinit create` made, as they are:
  // nothing written, every setting at its default.
  static TransferInstall OfDefault(const std::filesystem::path& productInstall);

  std::filesystem::path product;   // PATH00
  std::filesystem::path inst;      // the mail transfer's InstallFolder
  std::filesystem::path msgBox;    // product and transfer MsgBoxPath
  std::filesystem::path tempMail;  // the mail monitor's folder (SaveMail)
  std::filesystem::path logs;      // the product's log folder

  std::filesystem::path RecvDat() const;
  std::filesystem::path SendDat() const;
  std::filesystem::path DnsDat() const;
  std::filesystem::path Box(std::string_view kind, std::string_view port = {}) const;  // "RecvMail", "RsndMail", ...
  std::filesystem::path MwRecord() const;

  void SetRecv(std::string_view section, std::string_view key, std::string_view value) const;
  void SetSend(std::string_view section, std::string_view key, std::string_view value) const;
  void SetDns(std::string_view section, std::string_view key, std::string_view value) const;
  // A receive port section of smtprecv.dat.
  void AddReceivePort(int port, std::string_view bind = "127.0.0.1") const;
  // A relay server section of mailxfer.dat.
  void AddRelayServer(std::string_view section, std::string_view name, int port, std::string_view addr = "",
                      std::string_view domain = "") const;
  // A mail-monitor account of the system's own reception.
  void AddMailMonitor(std::string_view account, std::string_view address, int monitorType = 0) const;
  // Reads a log file of the log folder (empty when missing), as UTF-8.
  std::string Log(std::string_view fileName) const;

 private:
  TransferInstall() = default;
};

}  // namespace korv::mxfer::test
