#include "korv/test/nondefault.h"

#include <cctype>
#include <memory>

#include "korv/codec.h"
#include "korv/install_desktop.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "strcipher.h"

namespace korv::test {

namespace fs = std::filesystem;

bool UseMailSink(const fs::path& install, int port, const std::string& host) {
  const fs::path net = install / "lib" / "Network" / "network.dat";
  return profile::WriteString(net.string(), "MServEntry_0", "SMTPServer", host) &&
         profile::WriteString(net.string(), "MServEntry_0", "SMTPPort", std::to_string(port));
}

bool UseWebConfirmation(const fs::path& install, const std::string& domain) {
  const fs::path net = install / "lib" / "Network" / "network.dat";
  return profile::WriteString(net.string(), "Mail_Confirm", "Web_DomainName", domain);
}

bool CameraAtAddress(const fs::path& definition, const std::string& address) {
  return profile::WriteString(definition.string(), "Camera", "NetworkCameraAddress", address);
}

bool OperatorWithPin(const fs::path& install, const std::string& user, const std::string& pin) {
  char stored[64] = {};
  KorvStrCipherArgs a{pin.c_str(), stored};
  if (pin.size() > 16 || EncodeStr(&a) == 0) return false;
  for (const char* dir : {"lib/group", "service/lib/group"})
    if (!profile::WriteString((install / dir / "userlib.dat").string(), user, "password", stored)) return false;
  return true;
}

bool OwnMessageText(const fs::path& install, const std::string& kind, const std::string& file,
                    const std::string& utf8) {
  // The installed file (named after its kind) stays as korvinit wrote it.
  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string base = kind;
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == base + ".txt" || lower == base + ".tp") return false;
  if (!UseOwnMessageFile(kind, "data\\Template\\" + file)) return false;
  std::string text;
  for (char c : codec::TextToCp932(utf8)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  // Both copies, as the installer writes its own.
  for (const fs::path& folder : {install / "data" / "Template", install / "service" / "data" / "Template"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    WriteFileBytes(folder / file, text);
  }
  return true;
}

bool UseOwnMessageFile(const std::string& kind, const std::string& relative) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\CustomFile\\" + kind, key) != reg::Status::Ok)
    return false;
  return key->SetString("CustomFileName", relative) == reg::Status::Ok;
}

bool UseOwnCalloutScript(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting", key) != reg::Status::Ok) return false;
  return key->SetString("ScriptPath_IPTelCallout", folder.string()) == reg::Status::Ok;
}

bool UseSipServer(const std::string& address) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\Setting\\IPPhone\\SipUA\\ServerInfo1", key) != reg::Status::Ok)
    return false;
  return key->SetString("ServerAddr", address) == reg::Status::Ok;
}

// The set-up index as a site edits it (data/modeminf, which the service
// copies at its start) and the service's copy, which a line daemon started
// alone reads.
static std::vector<std::filesystem::path> ModemSetupIndexFiles(const std::filesystem::path& install) {
  return {install / "data" / "modeminf" / "msetup.ini", install / "service" / "data" / "modeminf" / "msetup.ini"};
}

bool OwnModemSetupIndex(const std::filesystem::path& install, const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::filesystem::path& file : ModemSetupIndexFiles(install)) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;  // only in place of the installed one
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << codec::TextToCp932(crlf);
    if (!out.flush()) return false;
  }
  return true;
}

bool OwnModemPortSetup(const std::filesystem::path& install, int port, const std::vector<std::string>& configs,
                       const std::vector<std::string>& commands) {
  const std::string section = "setmodem_com" + std::to_string(port);
  bool ok = true;
  for (const std::filesystem::path& path : ModemSetupIndexFiles(install)) {
    const std::string file = path.string();
    ok = ok && profile::WriteString(file, section, "CONFIGCount", std::to_string(configs.size())) &&
         profile::WriteString(file, section, "ATCount", std::to_string(commands.size()));
    for (size_t i = 0; ok && i < configs.size(); ++i)
      ok = profile::WriteString(file, section, "CONFIG" + std::to_string(i), configs[i]);
    for (size_t i = 0; ok && i < commands.size(); ++i)
      ok = profile::WriteString(file, section, "AT" + std::to_string(i), commands[i]);
  }
  return ok;
}

bool RecordsOn(const std::string& kind, uint32_t cycleType, uint32_t numberType) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\Setting\\Record\\" + kind, key) != reg::Status::Ok)
    return false;
  return key->SetDword("CycleType", cycleType) == reg::Status::Ok &&
         key->SetDword("NumberType", numberType) == reg::Status::Ok;
}

bool UseMailPeriod(const std::string& period, uint32_t type, uint32_t times) {
  if (period != "ServerDeleteCycle" && period != "RefreshMsgID") return false;
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\Mail\\Setting", key) != reg::Status::Ok) return false;
  return key->SetDword(period + "Type", type) == reg::Status::Ok &&
         key->SetDword(period + "Times", times) == reg::Status::Ok;
}

bool RemoveDefaultValue(const std::string& subKey, const std::string& name) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->DeleteValue(name) == reg::Status::Ok;
}

bool RemoveDefaultKey(const std::string& subKey) {
  return reg::Key::DeleteTree(std::string(reg::kProductRoot) + "\\" + subKey) == reg::Status::Ok;
}

bool RemoveDefaultFile(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  return fs::remove(install / relative, ec);
}

bool RemoveDefaultFolder(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  return fs::remove_all(install / relative, ec) > 0 && !ec;
}

// Service, class library, common library and cloud tests.

namespace {

// A product text file's bytes: CP932, each line ended by CR LF.
std::string GroupTextBytes(const std::string& utf8) {
  std::string text;
  for (char c : codec::TextToCp932(utf8)) {
    if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
    text += c;
  }
  return text;
}

}  // namespace

bool OwnGroupFile(const fs::path& file, const std::string& utf8) {
  const std::string folder = file.parent_path().filename().string();
  if (folder != "group" && folder != "calender" && folder != "schedule") return false;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  WriteFileBytes(file, GroupTextBytes(utf8));
  return true;
}

bool OwnGroupValue(const fs::path& file, const std::string& section, const std::string& key, const std::string& value) {
  const std::string folder = file.parent_path().filename().string();
  if (folder != "group" && folder != "calender" && folder != "schedule") return false;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  return profile::WriteString(file.string(), section, key, value);
}

bool UseOwnServicePorts(const fs::path& sysroot, const std::string& lines) {
  std::error_code ec;
  if (lines.empty()) {
    fs::remove(sysroot / "services", ec);
    return !ec;
  }
  WriteFileBytes(sysroot / "services", lines);
  return true;
}

bool AgentPasswordSet(const fs::path& install, const std::string& enciphered) {
  std::error_code ec;
  fs::create_directories(install / "lib" / "Network", ec);
  return profile::WriteString((install / "lib" / "Network" / "network.dat").string(), "Common", "Password", enciphered);
}

bool OwnAliveCheckText(const fs::path& install, const std::string& utf8) {
  const std::string text = GroupTextBytes(utf8);
  for (const fs::path& folder : {install / "data" / "Template", install / "service" / "data" / "Template"}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    WriteFileBytes(folder / "$alivechk.txt", text);
  }
  return true;
}

bool StandbyOfMain(const fs::path& install, const std::string& mainAddr, const std::string& port) {
  std::error_code ec;
  fs::create_directories(install / "lib" / "Network", ec);
  const std::string net = (install / "lib" / "Network" / "network.dat").string();
  return profile::WriteString(net, "Common", "UseStandby", "1") &&
         profile::WriteString(net, "Common", "MainKorvAddr", mainAddr) &&
         profile::WriteString(net, "Common", "PortNo", port);
}

bool OwnNetworkAddress(const fs::path& install, const std::string& addr) {
  std::error_code ec;
  fs::create_directories(install / "lib" / "Network", ec);
  return profile::WriteString((install / "lib" / "Network" / "network.dat").string(), "Own", "Addr", addr);
}

bool OwnMessageIdCommon(const fs::path& install, const std::string& bytes, const fs::path& folder) {
  const fs::path msgMon = install / folder / "MsgMon";
  std::error_code ec;
  fs::create_directories(msgMon, ec);
  WriteFileBytes(msgMon / "korcalme.dat", bytes);
  return true;
}

bool UseSyslogReceiver(const std::string& host, const std::string& port) {
  return ChangeDefaultValue("Setting\\Syslog", "UseSyslog", 1u) &&
         ChangeDefaultValue("Setting\\Syslog", "SendToType", 0u) &&
         ChangeDefaultValue("Setting\\Syslog", "SendTo", host) && ChangeDefaultValue("Setting\\Syslog", "PortNo", port);
}

bool UseSyslogCommandPort(uint32_t port) { return ChangeDefaultValue("Setting\\Other\\SysLogSetting", "Port", port); }

bool OwnSpeechSpeed(uint32_t speed) {
  const std::string product(reg::kProductRoot);
  std::unique_ptr<reg::Key> key;
  return reg::Key::Create(product.substr(0, product.rfind('\\')) + "\\Zoradozerez", key) == reg::Status::Ok &&
         key->SetDword("Speed", speed) == reg::Status::Ok;
}

bool OwnTpRepeatCount(uint32_t count) { return ChangeDefaultValue("Setting", "TpRepeatCount", count); }

bool OwnSpeedBelowTheProductKey(uint32_t speed) { return ChangeDefaultValue("Zoradozerez", "Speed", speed); }

bool UseAdministrator(const std::string& name) { return ChangeDefaultValue("Setting", "Admin User Name", name); }

bool UseProductModel(uint32_t model) { return ChangeDefaultValue("ProductsInfo", "ProductModel", model); }

bool ChangeDefaultValue(const std::string& subKey, const std::string& name, uint32_t value) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->SetDword(name, value) == reg::Status::Ok;
}

bool ChangeDefaultValue(const std::string& subKey, const std::string& name, const std::string& value) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->SetString(name, value) == reg::Status::Ok;
}

bool MailThroughPagerService() { return ChangeDefaultValue("Setting\\NIFTY", "UseSendMail", 1u); }

bool PagerServiceAccount(const std::string& user, const std::string& enciphered, const std::string& areaCode,
                         uint32_t maxAp, const std::string& roadName) {
  const std::string key = "Setting\\NIFTY";
  return ChangeDefaultValue(key, "UserName", user) && ChangeDefaultValue(key, "Password", enciphered) &&
         ChangeDefaultValue(key, "AreaCode", areaCode) && ChangeDefaultValue(key, "MaxAp", maxAp) &&
         ChangeDefaultValue(key, "RoadName", roadName);
}

bool OwnPagerCompanyValue(const std::string& company, const std::string& name, uint32_t value) {
  return ChangeDefaultValue("Setting\\PokeBell\\" + company, name, value);
}

bool OwnPagerCompanyValue(const std::string& company, const std::string& name, const std::string& value) {
  return ChangeDefaultValue("Setting\\PokeBell\\" + company, name, value);
}

bool ChangeDesktopAgentValue(const std::string& subKey, const std::string& name, uint32_t value) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(install::kDesktopAgentRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->SetDword(name, value) == reg::Status::Ok;
}

bool ChangeDesktopAgentValue(const std::string& subKey, const std::string& name, const std::string& value) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(install::kDesktopAgentRoot) + "\\" + subKey, key) != reg::Status::Ok) return false;
  return key->SetString(name, value) == reg::Status::Ok;
}

// Window tests.

namespace {

// The fixture's installation may have no network.dat yet: its folder is made.
std::string NetworkDatOf(const fs::path& install) {
  std::error_code ec;
  fs::create_directories(install / "lib" / "Network", ec);
  return (install / "lib" / "Network" / "network.dat").string();
}

}  // namespace

bool UseConverterMaker(uint32_t kind) { return ChangeDefaultValue("Setting", "ConverterCorp", kind); }

bool UseRelayMaker(uint32_t kind) { return ChangeDefaultValue("Setting", "RelayCorp", kind); }

bool UseBoardModel(uint32_t model) { return ChangeDefaultValue("Setting\\DisplayBoard", "BoardModel", model); }

bool UseProductName(const std::string& name) { return ChangeDefaultValue("ProductsInfo", "ProductName", name); }

bool ShowConsoleHoldPage() { return ChangeDefaultValue("Setting", "ShowSuspendTabOnOpconsole", 1u); }

bool UseCapacity(const std::string& name, uint32_t n) {
  if (name != "$UserMax" && name != "$NetIDMax" && name != "$NetGroupMax" && name != "$UserGroupMax") return false;
  return ChangeDefaultValue("Setting", name, n);
}

bool OwnPagerServices(const std::vector<std::pair<std::string, std::string>>& keysAndNames) {
  const std::string bells = std::string(reg::kProductRoot) + "\\Setting\\PokeBell";
  std::unique_ptr<reg::Key> installed;
  if (reg::Key::Open(bells, installed) == reg::Status::Ok)
    for (const std::string& sub : installed->SubKeys()) reg::Key::DeleteTree(bells + "\\" + sub);
  uint32_t index = 0;
  for (const auto& [key, name] : keysAndNames) {
    std::unique_ptr<reg::Key> k;
    if (reg::Key::Create(bells + "\\" + key, k) != reg::Status::Ok) return false;
    if (k->SetString("DispName", name) != reg::Status::Ok || k->SetDword("Index", ++index) != reg::Status::Ok ||
        k->SetDword("MediaType", 1) != reg::Status::Ok || k->SetString("Suffix", "") != reg::Status::Ok ||
        k->SetDword("WaitTime", 0) != reg::Status::Ok || k->SetDword("MaxMessageLength", 0) != reg::Status::Ok)
      return false;
  }
  return true;
}

bool LogLeftOutOfViewer(const std::string& log) { return ChangeDefaultValue("Setting\\Log\\" + log, "ShowLogViewer", 0); }

bool UseTextViewer(const fs::path& program) { return ChangeDefaultValue("Setting", "ShowProgramName", program.string()); }

bool UseDialcmdRefusal(const std::string& name, bool refuses) {
  if (name != "ErrDialcmdNoSrvc" && name != "ErrDialcmdRunSrvc") return false;
  return ChangeDefaultValue("Setting", name, refuses ? 1 : 0);
}

bool UseLogFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ChangeDefaultValue("Setting\\Log", "LogFolder", folder.string());
}

bool UseLampLogFolder(const fs::path& folder) {
  std::unique_ptr<reg::Key> lamp;
  if (reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\LampKeeper", lamp) != reg::Status::Ok ||
      lamp->SetString("log file path", folder.string()) != reg::Status::Ok)
    return false;
  return ChangeDefaultValue("LampKeeperNET", "log file path", folder.string());
}

bool UseImageFolder(const fs::path& folder) {
  return ChangeDefaultValue("Setting\\ImageFiles", "ImageDirectory", folder.string());
}

bool UseImageLogCycles(uint32_t motionCycleType, uint32_t captureCycleType, uint32_t captureRefreshCycle) {
  return ChangeDefaultValue("Setting\\ImageFiles", "MotionCycleType", motionCycleType) &&
         ChangeDefaultValue("Setting\\ImageFiles", "CaptureCycleType", captureCycleType) &&
         ChangeDefaultValue("Setting\\ImageFiles", "CaptureRefreshCycle", captureRefreshCycle);
}

bool UseOpeningGreeting(const fs::path& file) {
  return ChangeDefaultValue("Setting", "OpeningCallout", file.string()) &&
         ChangeDefaultValue("Setting", "OpeningCallin", file.string());
}

bool UseGpsSupport(uint32_t support) { return ChangeDefaultValue("Setting\\GPSreader", "GPSsuport", support); }

bool UseSyslogMode(uint32_t mode) { return ChangeDefaultValue("Setting\\Syslog", "$SyslogEnabled", mode); }

bool OwnMessageIdRules(const fs::path& install, const std::string& utf8) {
  const fs::path folder = install / "service" / "lib" / "MsgMon";
  std::error_code ec;
  fs::create_directories(folder, ec);
  WriteFileBytes(folder / "korcalme.dat", GroupTextBytes(utf8));
  return true;
}

bool RequestableNet(const fs::path& install, const std::string& group, const std::string& net) {
  const std::string file = (install / "lib" / "group" / ("group." + group)).string();
  return profile::WriteString(file, net, "Count", "1") && profile::WriteString(file, "Setting", "Name", "g");
}

bool ServiceCopyOf(const fs::path& install, const fs::path& relative) {
  const fs::path to = install / "service" / relative;
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  return fs::copy_file(install / relative, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool SettingsLikeServiceCopy(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  return fs::copy_file(install / "service" / relative, install / relative, fs::copy_options::overwrite_existing, ec) &&
         !ec;
}

bool UseNetLampFolder(const std::string& folder) { return ChangeDefaultValue("Setting\\Other", "NetlampcmdPath", folder); }
bool UseSerialLampFolder(const std::string& folder) {
  return ChangeDefaultValue("Setting\\Other", "LampmancmdPath", folder);
}

bool UseNetMonitorKind(uint32_t type, uint32_t action) {
  return ChangeDefaultValue("Setting\\NetMon", "NetMonType", type) && ChangeDefaultValue("Setting\\NetMon", "NetMonAction", action);
}

bool UseNetMonitorPlugin(const std::string& path) {
  return ChangeDefaultValue("Setting\\NetMon", "NetMonOVW_DLLpath", path);
}

bool NetMonitorEvery(uint32_t intervalSeconds, uint32_t timeoutSeconds) {
  return ChangeDefaultValue("Setting\\NetMon", "NetMonIvalTime", intervalSeconds) &&
         (timeoutSeconds == 0 || ChangeDefaultValue("Setting\\NetMon", "NetMonTimeOut", timeoutSeconds));
}

bool MailSendsUnlocked() { return ChangeDefaultValue("Mail\\Setting", "ProcessLock", 0); }

bool MailAgentQuick() {
  for (auto [name, v] : {std::pair{"WaitForTerminationCheck", 100u}, std::pair{"WaitingForBox", 1u},
                         std::pair{"FindCycleNumber", 2u}, std::pair{"WaitTimeForOutWaitingBox", 1u},
                         std::pair{"OutWaitingBoxLookUpTimes", 1u}, std::pair{"OutWaitingBoxLookUpNumber", 30u}})
    if (!ChangeDefaultValue("mail\\Config", name, v)) return false;
  return true;
}

bool OwnMessageBox(const std::string& key, const std::string& folder, uint32_t show) {
  return ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\" + key, "FolderName", folder) &&
         ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\" + key, "ShowWindow", show);
}

bool UseMessageBoxFolder(const fs::path& folder) { return ChangeDefaultValue("Mail\\Path", "MsgBoxPath", folder.string()); }

bool DesktopAgentNeverUsed() {
  if (!ChangeDefaultValue("ProductsInfo", "ConsolierUsed", 0)) return false;
  std::unique_ptr<reg::Key> info;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\ProductsInfo", info) != reg::Status::Ok) return false;
  const auto st = info->DeleteValue("ConsolierUsedBak");
  return st == reg::Status::Ok || st == reg::Status::NotFound;
}

bool DesktopAgentSwitchedOff() { return ChangeDefaultValue("ProductsInfo", "ConsolierUsed", 0); }

bool DesktopAgentState(std::optional<uint32_t> used, std::optional<uint32_t> bak, const std::string& versionHist) {
  std::unique_ptr<reg::Key> info;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\ProductsInfo", info) != reg::Status::Ok) return false;
  for (auto [name, v] : {std::pair{"ConsolierUsed", used}, std::pair{"ConsolierUsedBak", bak}}) {
    const auto st = v ? info->SetDword(name, *v) : info->DeleteValue(name);
    if (st != reg::Status::Ok && !(st == reg::Status::NotFound && !v)) return false;
  }
  return info->SetString("VersionHist", versionHist) == reg::Status::Ok;
}

bool DesktopAgentInstalledAt(const std::string& folder) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\Consolier\\PathName", key) !=
      reg::Status::Ok)
    return false;
  return key->SetString("InstallPath", folder) == reg::Status::Ok;
}

bool UseOwnAddress(const fs::path& install, const std::string& address) {
  return profile::WriteString(NetworkDatOf(install), "Own", "Addr", address);
}

bool RemoveLampKeeperFolder() {
  return reg::Key::DeleteTree("HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantora soft\\Korvane\\LampKeeper\\0100") ==
         reg::Status::Ok;
}

bool OwnWebFilterTemplate(const fs::path& install, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(install / "data" / "Template", ec);
  WriteFileBytes(install / "data" / "Template" / "webmonfil.dat", bytes);
  return true;
}

bool OwnAgentCommandTemplate(const fs::path& install, const std::string& utf8) {
  std::error_code ec;
  fs::create_directories(install / "data" / "Template", ec);
  WriteFileBytes(install / "data" / "Template" / "$execagnt.txt", GroupTextBytes(utf8));
  return true;
}

bool InstallPathAsNumber() { return ChangeDefaultValue("0100\\PathName", "PATH00", 1); }

bool UseAgentSecret(const fs::path& install, const std::string& secret) {
  std::string stored;
  if (strcipher::Encode(secret, stored) != 0) return false;
  return profile::WriteString(NetworkDatOf(install), "Common", "Password", stored);
}

bool IntervalNoticeSeen(const fs::path& install) {
  return profile::WriteString(NetworkDatOf(install), "Common", "ShowIntervalConfMsg", "0");
}

bool MailServersOff(const fs::path& install) {
  return profile::WriteString(NetworkDatOf(install), "MailServer", "Use", "0");
}

bool MailServerElsewhere(const fs::path& install) {
  return profile::WriteString(NetworkDatOf(install), "MServEntry_0", "SMTPServer", "192.0.2.1");
}

bool DefaultFileAside(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  fs::rename(install / relative, install / (relative.string() + ".away"), ec);
  return !ec;
}

bool DefaultFileBack(const fs::path& install, const fs::path& relative) {
  std::error_code ec;
  fs::rename(install / (relative.string() + ".away"), install / relative, ec);
  return !ec;
}

bool OwnGroupFile(const fs::path& install, const std::string& file, const std::string& utf8) {
  return OwnGroupFile(install / "lib" / "group" / file, utf8);
}

bool OwnGroupFileBytes(const fs::path& install, const std::string& file, const std::string& bytes,
                       const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(install / folder / "group", ec);
  WriteFileBytes(install / folder / "group" / file, bytes);
  return true;
}

bool AddNetEntries(const fs::path& install, const std::string& group, const std::string& net,
                   const std::vector<std::string>& entries) {
  const std::string file = (install / "lib" / "group" / ("group." + group)).string();
  if (!profile::WriteString(file, net, "Count", std::to_string(entries.size()))) return false;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!profile::WriteString(file, net, "Entry" + std::to_string(i), entries[i])) return false;
  return true;
}

// Monitor, mail, telephony, device, tool and web-console tests.


bool ShortMailWait(const std::string& name, uint32_t value) {
  for (const char* wait : {"WaitForTerminationCheck", "WaitingForBox", "FindCycleNumber", "WaitTimeForOutWaitingBox",
                           "OutWaitingBoxLookUpTimes", "OutWaitingBoxLookUpNumber"})
    if (name == wait) return ChangeDefaultValue("Mail\\Config", name, value);
  return false;
}

bool MailCommandsAllowed() { return ChangeDefaultValue("Setting\\MailChk", "AllowCommand", 1); }

bool MailCheckPassword(const std::string& stored) { return ChangeDefaultValue("Setting\\MailChk", "Password", stored); }

bool LampCommandsIn(const fs::path& serial, const fs::path& network) {
  const std::string root(reg::kProductRoot), maker = root.substr(0, root.rfind('\\'));
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(maker + "\\LampKeeper\\0100\\PathName", key) != reg::Status::Ok ||
      key->SetString("PATH00", serial.string()) != reg::Status::Ok)
    return false;
  return ChangeDefaultValue("LampKeeperNET\\0100\\PathName", "PATH00", network.string());
}

bool LampRelayMaker(uint32_t maker) { return ChangeDefaultValue("Setting", "RelayCorp", maker); }

bool NetLampRunEnd(const std::string& name, const std::string& value) {
  for (const char* known : {"command path1", "command path2", "command path3", "sound path1", "sound path2",
                            "sound path3"})
    if (name == known) return ChangeDefaultValue("LampKeeperNET", name, value);
  return false;
}

bool DefaultPagerService(const std::string& service) {
  return ChangeDefaultValue("Setting\\PokeBell", "DefaultUse", service);
}

bool MailRepeats(uint32_t times) { return ChangeDefaultValue("Setting", "RepeatMail", times); }

bool NoNotifyLimit() { return ChangeDefaultValue("Setting", "NotifyMaxCount", 0); }

bool DefaultNotifyGroup(const std::string& text) { return ChangeDefaultValue("Setting", "DefaultGroup", text); }

bool DefaultNotifyGroup(uint32_t wrongKind) { return ChangeDefaultValue("Setting", "DefaultGroup", wrongKind); }

namespace {
namespace mtw {

bool IsEntryLimit(const std::string& name) {
  for (const char* known : {"$UserTotalMax", "$UserMax", "$UserGroupMax", "$NetGroupMax", "$NetIDMax"})
    if (name == known) return true;
  return false;
}

}  // namespace mtw
}  // namespace

bool EntryLimit(const std::string& name, uint32_t value) {
  return mtw::IsEntryLimit(name) && ChangeDefaultValue("Setting", name, value);
}

bool EntryLimitAsText(const std::string& name, const std::string& text) {
  return mtw::IsEntryLimit(name) && ChangeDefaultValue("Setting", name, text);
}

bool LogRenewedBy(const std::string& kind, uint32_t refreshType, uint32_t refreshCycle) {
  return ChangeDefaultValue("Setting\\Log\\" + kind, "RefreshType", refreshType) &&
         ChangeDefaultValue("Setting\\Log\\" + kind, "RefreshCycle", refreshCycle);
}

bool QuietPublicLog(const std::string& kind) { return ChangeDefaultValue("Setting\\Log\\" + kind, "ShowLogViewer", 0); }

bool WebConsoleErrorDetail(bool on) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Create(std::string(reg::kProductRoot) + "\\Config\\DebugSettings", key) != reg::Status::Ok)
    return false;
  return key->SetDword("WebInfoError", on ? 1 : 0) == reg::Status::Ok;
}

namespace {
namespace mtw {

bool Replace(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  WriteFileBytes(file, bytes);
  return fs::file_size(file, ec) == bytes.size() && !ec;
}

}  // namespace mtw
}  // namespace


bool UserValue(const fs::path& install, const std::string& user, const std::string& key, const std::string& value) {
  return profile::WriteString((install / "lib" / "group" / "userlib.dat").string(), user, key, value);
}

bool NetValue(const fs::path& install, const std::string& net, const std::string& key, const std::string& value) {
  return profile::WriteString((install / "lib" / "group" / "group.001").string(), net, key, value);
}

bool OneMailUserNet(const fs::path& install, const std::string& user, const std::string& address) {
  return OwnGroupFileBytes(install, "userlib.dat", "[" + user + "]\r\nMailAddress1=" + address + "\r\n") &&
         OwnGroupFileBytes(install, "group.001", "[Settings]\r\n[0001]\r\nCount=1\r\nEntry0=" + user + ",2\r\n");
}

bool OwnCommonCalendar(const fs::path& install, const std::string& bytes, const fs::path& folder) {
  return mtw::Replace(install / folder / "calender" / "calgrp.000", bytes);
}

bool OwnCommonSchedule(const fs::path& install, const std::string& bytes, const fs::path& folder) {
  return mtw::Replace(install / folder / "schedule" / "schgrp.000", bytes);
}

bool OwnTransferKey(const fs::path& sysroot, const std::string& bytes) {
  return mtw::Replace(sysroot / "transfer.key", bytes);
}

bool OwnCipherKey(const fs::path& sysroot, const std::string& bytes) {
  const fs::path key = sysroot / "strcipher.key";
  return mtw::Replace(key, bytes) && ::chmod(key.c_str(), 0600) == 0;
}

bool OwnKeptReads(const fs::path& sysroot, const std::string& bytes, bool asLink) {
  const fs::path kept = sysroot / "registry.kept";
  if (!asLink) return mtw::Replace(kept, bytes);
  const fs::path aside = sysroot / "kept.aside";
  std::error_code ec;
  if (!mtw::Replace(aside, bytes)) return false;
  fs::remove(kept, ec);
  fs::create_symlink(aside, kept, ec);
  return !ec;
}

bool OwnServiceNames(const fs::path& sysroot, const std::string& text) {
  return mtw::Replace(sysroot / "services", text);
}

bool OwnNetworkSettings(const fs::path& install, const std::string& bytes) {
  return mtw::Replace(install / "lib" / "Network" / "network.dat", bytes);
}

bool OwnMailAddress(const fs::path& install, const std::string& address) {
  return profile::WriteString((install / "lib" / "Network" / "network.dat").string(), "MailServer", "Address", address);
}

bool MailServerOverTls(const fs::path& install, bool verifyCertificate) {
  const std::string net = (install / "lib" / "Network" / "network.dat").string();
  return profile::WriteString(net, "MServEntry_0", "SMTPProtocol", "2") &&
         profile::WriteString(net, "MServEntry_0", "SMTPVerifyServerCert", verifyCertificate ? "1" : "0");
}

bool MailServerOverStarttls(const fs::path& install) {
  return profile::WriteString((install / "lib" / "Network" / "network.dat").string(), "MServEntry_0", "SMTPProtocol",
                              "3");
}

bool MailServerPlainPasswordUnencrypted(const fs::path& install, const std::string& account,
                                        const std::string& enciphered) {
  const std::string net = (install / "lib" / "Network" / "network.dat").string();
  return profile::WriteString(net, "MServEntry_0", "NeedSMTPAuth", "1") &&
         profile::WriteString(net, "MServEntry_0", "SMTPAuthType", "2") &&
         profile::WriteString(net, "MServEntry_0", "SMTPAccount", account) &&
         profile::WriteString(net, "MServEntry_0", "SMTPPassword", enciphered) &&
         profile::WriteString(net, "MServEntry_0", "SMTPAuthMechPLAIN", "1");
}

bool FileMonTreatment(const std::string& name, uint32_t value) {
  if (name != "KeepTrashBox" && name != "MakeShortcutWaitTime") return false;
  return ChangeDefaultValue("Setting\\FileMon", name, value);
}

bool InstallationFolderAt(const fs::path& folder) {
  return ChangeDefaultValue("0100\\PathName", "PATH00", folder.string());
}

bool OwnConfirmPage(const fs::path& install, const std::string& file, const std::string& bytes) {
  if (file.rfind("$mdnconfirmcgi_MailConfirm", 0) != 0 || file.find('/') != std::string::npos) return false;
  return mtw::Replace(install / "data" / "Template" / file, bytes);
}

bool RecordFolderAs(const std::string& kind, const std::string& folder) {
  return ChangeDefaultValue("Setting\\Record\\" + kind, "FolderPath", folder);
}

bool RecordPrefix(const std::string& kind, const std::string& prefix) {
  return ChangeDefaultValue("Setting\\Record\\" + kind, "PrefixName", prefix);
}

bool RecordHeaderLine(const std::string& kind, const std::string& line) {
  return ChangeDefaultValue("Setting\\Record\\" + kind, "HeaderLine", line);
}

bool MailBoxFolderName(const std::string& box, const std::string& name) {
  return ChangeDefaultValue("Mail\\Path\\MsgBoxFile\\" + box, "FolderName", name);
}

bool MailBoxesAt(const fs::path& root) { return ChangeDefaultValue("Mail\\Path", "MsgBoxPath", root.string()); }

namespace {
namespace mtw {

std::string MakerKey(const std::string& subKey) {
  const std::string root(reg::kProductRoot);
  return root.substr(0, root.rfind('\\')) + "\\" + subKey;
}

}  // namespace mtw
}  // namespace

bool RemoveDefaultMakerKey(const std::string& subKey) {
  const std::string key = mtw::MakerKey(subKey);
  if (!reg::Key::Exists(key)) return false;
  return reg::Key::DeleteTree(key) == reg::Status::Ok;
}

bool OwnProductText(const std::string& name, const std::string& text) {
  for (const char* known : {"ProductName", "VersionNumber", "VersionHist", "Copyright"})
    if (name == known) return ChangeDefaultValue("ProductsInfo", name, text);
  return false;
}

bool KeepPictures(const std::string& kind) {
  if (kind != "Motion" && kind != "Capture") return false;
  return ChangeDefaultValue("Camera\\Setting\\ImageLog\\" + kind, "CycleType", 0);
}

bool PicturesAsVideo() { return ChangeDefaultValue("Camera\\Setting", "CaptureType", 2); }

bool NetMonValue(const std::string& name, uint32_t value) {
  for (const char* known : {"NetMonType", "NetMonAction", "NetMonIvalTime", "NetMonTimeOut"})
    if (name == known) return ChangeDefaultValue("Setting\\NetMon", name, value);
  return false;
}

bool NodeManagerPlugin(const fs::path& folder) {
  return ChangeDefaultValue("Setting\\NetMon", "NetMonOVW_DLLpath", folder.string());
}

bool PhoneCallValue(const std::string& name, const std::string& value) {
  for (const char* known : {"AnswerTime", "DRetry", "ReDialMax"})
    if (name == known) return ChangeDefaultValue("Setting", name, value);
  return false;
}

bool SpeechFromCallOptions() { return ChangeDefaultValue("Setting\\IPPhone\\MakeVoice", "VS_UseOption", 0); }

bool CtLineValue(const std::string& name, uint32_t value) {
  if (name != "CTcardNumber" && name != "ChannelNumber") return false;
  return ChangeDefaultValue("Setting\\CTLine", name, value);
}

bool DesktopAgentFlagsAsFound(std::optional<uint32_t> used, std::optional<uint32_t> usedBak) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\ProductsInfo", key) != reg::Status::Ok) return false;
  for (const auto& [name, value] : {std::pair{"ConsolierUsed", used}, std::pair{"ConsolierUsedBak", usedBak}}) {
    if (value) {
      if (key->SetDword(name, *value) != reg::Status::Ok) return false;
    } else if (key->HasValue(name) && key->DeleteValue(name) != reg::Status::Ok) {
      return false;
    }
  }
  return true;
}

bool DesktopAgentFoldersAt(const fs::path& msgBox, const fs::path& log) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(mtw::MakerKey("Consolier\\PathName"), key) != reg::Status::Ok) return false;
  return key->SetString("MsgBoxPath", msgBox.string()) == reg::Status::Ok &&
         key->SetString("LogPath", log.string()) == reg::Status::Ok;
}

bool ContactMonitorValue(const std::string& name, uint32_t value) {
  for (const char* known : {"MaxRelayNo", "ConnectMode", "ConvType", "InputType", "IntervalTime", "ResTimeout",
                            "SendRRetry", "ExeParallel"})
    if (name == known) return ChangeDefaultValue("Setting\\RLMon", name, value);
  return false;
}

bool ContactMonitorPort(const std::string& port) { return ChangeDefaultValue("Setting\\RLMon", "Port", port); }

bool DialUpMailAccount(const std::string& name, const std::string& value) {
  for (const char* known : {"UserName", "Password", "AreaCode", "RoadName"})
    if (name == known) return ChangeDefaultValue("Setting\\NIFTY", name, value);
  return false;
}

bool TransferBoxesAt(const fs::path& root) {
  std::unique_ptr<reg::Key> key;
  if (reg::Key::Open(mtw::MakerKey("MailTransfer\\PathName"), key) != reg::Status::Ok) return false;
  return key->SetString("MsgBoxPath", root.string()) == reg::Status::Ok;
}

// Window, tool and web-console tests' own lists.

bool OwnLogFileList(const fs::path& install, const std::string& bytes) {
  return mtw::Replace(install / "data" / "logflist.txt", bytes);
}

bool OwnLauncherDefinition(const fs::path& install, const std::string& bytes) {
  return mtw::Replace(install / "program" / "kvnlauncher.csv", bytes);
}

bool OwnCallMeList(const fs::path& install, const std::string& bytes) {
  return mtw::Replace(install / "data" / "korcalme.txt", bytes);
}

bool MailSentAs(const fs::path& install, const std::string& address) {
  const std::string net = (install / "lib" / "Network" / "network.dat").string();
  return profile::WriteString(net, "MailServer", "Address", address) &&
         profile::WriteString(net, "MServEntry_0", "Address", address);
}

// Road tests of the default installation.

}  // namespace korv::test
