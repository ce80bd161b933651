#include "korv/linetester/cmdline.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "korv/registry.h"

namespace korv::linetester {

namespace {

int StatusCode(reg::Status s) { return static_cast<int>(s); }

std::unique_ptr<reg::Key> OpenKey(const std::string& sub) {
  std::unique_ptr<reg::Key> k;
  if (reg::Key::Open(std::string(reg::kProductRoot) + "\\" + sub, k) != reg::Status::Ok) return nullptr;
  return k;
}

std::string PathWarning(const std::string& what, int code) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%sのﾊﾞｽの取得で失敗しました。Code = %d\n代わりにｲﾝｽﾄｰﾙﾊﾟｽを使用します",
                what.c_str(), code);
  return buf;
}

}  // namespace

std::string QuoteIfSpaced(const std::string& text) {
  if (text.find(' ') == std::string::npos) return text;
  return "\"" + text + "\"";
}

void CommandLine::Program(const std::string& path) {
  text = QuoteIfSpaced(path);
  argv = {path};
}

void CommandLine::Flag(const std::string& opt) {
  text += " " + opt;
  argv.push_back(opt);
}

void CommandLine::Option(const std::string& opt, const std::string& value, bool quote) {
  text += " " + opt + " " + (quote ? QuoteIfSpaced(value) : value);
  argv.push_back(opt);
  argv.push_back(value);
}

void CommandLine::Bare(const std::string& value, bool quote) {
  text += " " + (quote ? QuoteIfSpaced(value) : value);
  argv.push_back(value);
}

std::string ProgramPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool ReadProductPaths(ProductPaths& out, bool lampFolders, std::vector<std::string>* warnings) {
  auto pathKey = OpenKey("0100\\PathName");
  if (!pathKey || pathKey->GetString("Path00", out.install) != reg::Status::Ok) return false;
  if (!lampFolders) return true;
  if (auto other = OpenKey("Setting\\Other")) {
    reg::Status e = other->GetString("LampmancmdPath", out.lampman);
    if (e != reg::Status::Ok && warnings) warnings->push_back(PathWarning("lampmancmd", StatusCode(e)));
    reg::Status e2 = other->GetString("NetlampcmdPath", out.netlamp);
    if (e2 != reg::Status::Ok && warnings) warnings->push_back(PathWarning("netlampcmd", StatusCode(e2)));
    if (e != reg::Status::Ok && e2 != reg::Status::Ok && warnings)
      warnings->push_back(PathWarning("lampmancmdとnetlampcmd", StatusCode(e2)));
  }
  const std::string fallback = ProgramPath(out.install, "program");
  if (out.lampman.empty()) out.lampman = fallback;
  if (out.netlamp.empty()) out.netlamp = fallback;
  return true;
}

std::string WindowTitle() {
  std::string name;
  auto info = OpenKey("ProductsInfo");
  if (!info || info->GetString("ProductName", name) != reg::Status::Ok) name.clear();
  return name + kTitleTail;
}

int NumberRule(const std::string& text) {
  if (text.empty()) return -1;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 100000000)
    v = v * 10 + (text[i++] - '0');
  return static_cast<int>(neg ? -v : v);
}

const std::array<DialOption, kDialOptionCount> kDialOptions = {{
    {"-fb"}, {"-fc"}, {"-ff"}, {"-fm"}, {"-fv"}, {"-m"}, {"-v"}, {"-id"}, {"-h"}, {"-to"}, {"-u"},
    {"-uf"}, {"-i"}, {"-fi"}, {"-fw"}, {"-fa"}, {"-np"}, {"-mc"}, {"-nf"}, {"-fs1"}, {"-s1"},
}};

void DialCmdSettings::StoreDestination(const std::string& first, const std::string& second) {
  switch (kind) {
    case 1: netId = first; break;
    case 2: pagerNumber = first; pagerCarrier = second; break;
    case 3: telephone = first; break;
    case 4: mail = first; break;
    case 5: fax = first; break;
    case 6: nmHost = first; nmAddress = second; break;
    case 7: catcher = first; break;
    default: break;
  }
}

std::pair<std::string, std::string> DialCmdSettings::Destination(int k) const {
  switch (k) {
    case 1: return {netId, ""};
    case 2: return {pagerNumber, pagerCarrier};
    case 3: return {telephone, ""};
    case 4: return {mail, ""};
    case 5: return {fax, ""};
    case 6: return {nmHost, nmAddress};
    case 7: return {catcher, ""};
    default: return {};
  }
}

DestinationLabels LabelsOf(int kind) {
  switch (kind) {
    case 1: return {"ID", ""};
    case 2: return {"-b", "-bc"};
    case 3: return {"-p", ""};
    case 4: return {"-e", ""};
    case 5: return {"-f", ""};
    case 6: return {"-ih", "-ip"};
    case 7: return {"-c", ""};
    default: return {"", ""};
  }
}

CommandLine BuildDialCmd(const DialCmdSettings& s, const std::string& install) {
  CommandLine c;
  c.Program(ProgramPath(ProgramPath(install, "program"), "dialcmd"));
  for (int i = 0; i < kDialOptionCount; ++i)
    if (!s.options[i].empty()) c.Option(kDialOptions[i].opt, s.options[i]);
  for (size_t i = 0; i < kDialFlags.size(); ++i)
    if (s.flags[i]) c.Flag(kDialFlags[i]);
  auto [first, second] = s.Destination(s.kind);
  static const char* kFirstOpt[] = {"", "", "-b", "-p", "-e", "-f", "-ih", "-c"};
  if (s.kind == 1) {
    if (!first.empty()) c.Bare(first);
  } else if (s.kind >= 2 && s.kind <= 7) {
    if (!first.empty()) c.Option(kFirstOpt[s.kind], first);
    if (s.kind == 2 && !second.empty()) c.Option("-bc", second);
    if (s.kind == 6 && !second.empty()) c.Option("-ip", second);
  }
  return c;
}

CommandLine BuildMsgBoxCmd(const MsgBoxCmdSettings& s, const std::string& install) {
  CommandLine c;
  c.Program(ProgramPath(ProgramPath(install, "program"), "msgboxcmd"));
  const std::pair<const char*, const std::string*> quoted[] = {
      {"-t", &s.to}, {"-r", &s.replyTo}, {"-s", &s.subject}, {"-f", &s.file}, {"-c", &s.command}, {"-h", &s.text}};
  for (const auto& [opt, value] : quoted)
    if (!value->empty()) c.Option(opt, *value);
  if (s.box == 1) c.Option("-b", "OutBox");
  if (s.box == 2) c.Option("-b", "OutWaiting");
  // Another box goes as typed; msgboxcmd takes only names it knows.
  if (s.box == 3 && !s.otherBox.empty()) c.Option("-b", s.otherBox, false);
  if (s.remove) c.Flag("-d");
  if (!s.attachment.empty()) c.Option("-a", s.attachment);
  return c;
}

}  // namespace korv::linetester

namespace korv::linetester {

namespace {

const char* const kActions[] = {"", "on", "off", "onoff", "blink", "keepalive"};

bool Word(const std::string& s) {
  if (s.empty() || s[0] == '-') return false;
  for (unsigned char ch : s)
    if (!(std::isalnum(ch) || ch == '_' || ch == '.' || ch == '/' || ch == ':' || ch == '-')) return false;
  return true;
}

std::string Points(const RelayTestSettings& s) {
  std::string out;
  for (int n = 1; n <= 16; ++n)
    if (s.points[n - 1]) out += std::to_string(n) + ":";
  return out;
}

}  // namespace

std::string ChannelOf(const std::string& typed, const char* selectedItem) {
  if (typed.empty() || typed == "指定しない" || selectedItem == nullptr) return "";
  if (typed == "セレクタ初期化") return "reset";
  if (std::isdigit(static_cast<unsigned char>(selectedItem[0]))) return std::to_string(selectedItem[0] - '0' - 1);
  return "";
}

CommandLine BuildRelayCmd(const RelayTestSettings& s, const ProductPaths& paths) {
  CommandLine c;
  if (s.mode == 2) {
    c.Program(ProgramPath(paths.netlamp, "netlampcmd"));
    if (!s.host.empty()) c.Option("-l", s.host);
    if (s.port != -1) c.Option("-p", std::to_string(s.port));
  } else {
    c.Program(ProgramPath(paths.lampman, "lampmancmd"));
    if (!s.serial.empty()) c.Option("-l", s.serial);
  }
  if (s.action >= 1 && s.action <= 5) c.Option("-a", kActions[s.action]);
  if (s.selection == 1) {
    const std::string pts = Points(s);
    c.text += " -s " + pts;
    c.argv.push_back("-s");
    c.argv.push_back(pts);
  } else if (s.selection == 2) {
    c.Option("-s", "all");
  }
  if (s.blink != -1) c.Option("-B", std::to_string(s.blink));
  if (s.o != -1) c.Option("-o", std::to_string(s.o));
  if (!s.info.empty()) c.Option("-w", s.info);
  if (!s.channel.empty()) c.Option("-c", s.channel, false);
  if (!s.relayKind.empty()) c.Option("-x", s.relayKind, false);
  return c;
}

std::string CheckForCatcher(const RelayTestSettings& s) {
  if (s.port != -1 && (s.port < 1 || s.port > 65535)) return "ﾎﾟｰﾄ番号";
  if (s.blink < -1) return "-b";
  if (s.o < -1) return "-o";
  if (!s.serial.empty() && !Word(s.serial)) return "ｼﾘｱﾙﾎﾟｰﾄ";
  if (!s.channel.empty() && s.channel != "reset" &&
      !(s.channel.size() == 1 && s.channel[0] >= '0' && s.channel[0] <= '7'))
    return "ﾁｬﾝﾈﾙ番号";
  if (!s.relayKind.empty() && s.relayKind != "0" && s.relayKind != "1" && s.relayKind != "2") return "ﾘﾚｰ種別";
  if (!s.info.empty()) {
    if (s.info[0] == '-') return "-w";
    for (unsigned char ch : s.info)
      if (ch == '"' || ch < 0x20 || ch == 0x7f) return "-w";
  }
  return "";
}

std::string BuildCatcherCmd(const RelayTestSettings& s) {
  std::string c = "lampmancmd";
  if (s.action >= 1 && s.action <= 5) c += std::string(" -a ") + kActions[s.action];
  if (s.selection == 1) c += " -s " + Points(s);
  if (s.selection == 2) c += " -s all";
  if (!s.serial.empty()) c += " -l " + s.serial;
  if (!s.channel.empty()) c += " -c " + s.channel;
  if (!s.relayKind.empty()) c += " -x " + s.relayKind;
  if (s.blink != -1) c += " -B " + std::to_string(s.blink);
  if (s.o != -1) c += " -o " + std::to_string(s.o);
  if (!s.info.empty()) c += " -w " + QuoteIfSpaced(s.info);
  return c;
}

MachineInfo ReadMachineInfo() {
  MachineInfo m{"*****", "*****", "*****"};
  char host[257] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) m.computer = host;
  if (auto info = OpenKey("ProductsInfo")) {
    std::string v;
    if (info->GetString("RegisteredOrganization", v) == reg::Status::Ok && !v.empty()) m.organization = v;
    v.clear();
    if (info->GetString("RegisteredOwner", v) == reg::Status::Ok && !v.empty()) m.owner = v;
  }
  return m;
}

std::string CatcherText(const std::string& command, const MachineInfo& m) {
  return "_$Command_Execution[" + command + "]\r\n\r\nMyComputerName:" + m.computer +
         "\r\nRegisteredOrganization:" + m.organization + "\r\nRegisteredOwner:" + m.owner + "\r\n";
}

}  // namespace korv::linetester
