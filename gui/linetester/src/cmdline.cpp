#include "korv/linetester/cmdline.h"

#include <cctype>
#include <cstdio>
#include <memory>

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

}  // namespace korv::linetester
