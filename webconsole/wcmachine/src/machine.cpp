// The machine information of wcmachine, as this Linux machine gives it:
//   BuildNumber     the patch level of the running kernel (uname release)
//   Servicepack     the distribution's name (/etc/os-release PRETTY_NAME)
//   CurrentVersion  the kernel's "major.minor"
//   ComputerName    the host name, cut to 15 bytes as the console shows it
//   WindowsDirectory  <system root>/system
//   Language        the system locale's language and territory
//   memory          sysinfo; the page file is the swap space
//   disks           the fixed drives the disk monitor sees (mount points)
//   applications    none: a service owns no desktop windows
#include "machine.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korv/sysroot.h"
#include "korvdat.h"
#include "korvdisk.h"
#include "korvmsgfile.h"
#include "osinfolib.h"
#include "procinfolib.h"

namespace wcmachine {

namespace {

using Lines = std::vector<std::string>;

std::string Line(const char* key, const std::string& value) { return std::string(key) + "=" + value; }
std::string Line(const char* key, uint64_t value) { return std::string(key) + "=" + std::to_string(value); }

std::string OsReleaseName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// The numbers of a kernel release "6.1.0-18-amd64": 6, 1, 0.
std::vector<unsigned long> ReleaseNumbers(const char* release) {
  std::vector<unsigned long> out;
  const char* p = release;
  while (out.size() < 3 && *p >= '0' && *p <= '9') {
    char* end = nullptr;
    out.push_back(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  while (out.size() < 3) out.push_back(0);
  return out;
}

// "%NAME%" expanded from the environment; an unset variable stays as written.
std::string Expand(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : "%" + std::string(name) + "%";
}

// The name of the system locale: LC_ALL, LC_MESSAGES, LANG, else "C".
std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return "C";
}

// The language of the system locale as its identification names it
// ("Japanese (Japan)"); a locale that names none (C, POSIX) by its name.
std::string LanguageName() {
  locale_t loc = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return {};
  std::string language = ::nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc);
  const std::string territory = ::nl_langinfo_l(_NL_IDENTIFICATION_TERRITORY, loc);
  ::freelocale(loc);
  if (language.empty()) return LocaleName();
  if (!territory.empty()) language += " (" + territory + ")";
  return language;
}

// The process's address space: its limit, else the user half of a 48-bit
// address space; what is free is that less the mapped size.
void VirtualSpace(uint64_t& totalKb, uint64_t& freeKb) {
  uint64_t total = uint64_t(1) << 47;
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) total = rl.rlim_cur;
  uint64_t used = 0;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  totalKb = total / 1024;
  freeKb = (total > used ? total - used : 0) / 1024;
}

bool AddSystemInformation(Lines& body) {
  body.push_back("[SystemInformation]");
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  const auto numbers = ReleaseNumbers(u.release);
  body.push_back(Line("BuildNumber", static_cast<uint64_t>(numbers[2])));
  body.push_back(Line("Servicepack", OsReleaseName()));
  // The workstation test belongs to one desktop release alone, which this
  // machine never is.
  body.push_back("OS_VISTA=" + std::to_string(IsWindowsVista()));
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  std::string name(host);
  if (name.size() > 15) name.resize(15);
  body.push_back(Line("ComputerName", name));
  body.push_back(Line("WindowsDirectory", (korv::SysRoot() / "system").string()));
  const std::string language = LanguageName();
  if (language.empty()) return false;
  body.push_back(Line("Language", language));
  body.push_back(Line("OS", Expand("OS")));
  body.push_back(Line("CurrentVersion", std::to_string(numbers[0]) + "." + std::to_string(numbers[1])));
  body.push_back(Line("System", Expand("PROCESSOR_ARCHITECTURE")));
  body.push_back(Line("Processor", Expand("PROCESSOR_IDENTIFIER")));
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return false;
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  uint64_t virtualKb = 0, virtualFreeKb = 0;
  VirtualSpace(virtualKb, virtualFreeKb);
  body.push_back(Line("PhysicalMemory_KB", static_cast<uint64_t>(si.totalram) * unit / 1024));
  body.push_back(Line("PhysicalFreeMemory_KB", static_cast<uint64_t>(si.freeram) * unit / 1024));
  body.push_back(Line("VirtualMemory_KB", virtualKb));
  body.push_back(Line("VirtualFreeMemory_KB", virtualFreeKb));
  body.push_back(Line("PageFileCapacity_KB", static_cast<uint64_t>(si.totalswap) * unit / 1024));
  body.push_back("");
  return true;
}

bool AddDiskInformation(TKorvWebContext& ctx, Lines& body) {
  body.push_back("[DiskInformation]");
  body.push_back(";Drive?=ﾄﾞﾗｲﾌﾞ名,圧縮種別,ﾌｧｲﾙｼｽﾃﾑ,ﾄﾞﾗｲﾌﾞ種別,全容量(Byte),使用容量(Byte)");
  const auto drives = korv::drives::ListVolumes();
  if (drives.empty()) {
    ctx.Log->Put("GetLogicalDriveStringsエラー");
    return false;
  }
  int n = 0;
  for (const auto& d : drives) {
    ctx.Log->Printf("ディスクは%s", d.rootPath.c_str());
    ++n;
    if (!d.measured) {
      ctx.Log->Printf("GetDiskFreeSpaceエラー。エラーコード：%u.ディスクは%s", static_cast<unsigned>(d.measureError),
                      d.rootPath.c_str());
      return false;
    }
    body.push_back("Drive" + std::to_string(n) + "=" +
                   KorvCommaText({d.rootPath, "false", d.fileSystem, "local", std::to_string(d.totalBytes),
                                  std::to_string(d.usedBytes)}));
  }
  body.push_back("");
  return true;
}

bool AddApplicationInformation(TKorvWebContext& ctx, Lines& body) {
  body.push_back("[ApplicationInformation]");
  body.push_back(";APP?=状態,ｱﾌﾟﾘｹｰｼｮﾝ名");
  ctx.Log->Put("アプリケーション数は0個");
  body.push_back("");
  return true;
}

bool AddProcessInformation(Lines& body) {
  body.push_back("[ProcessInformation]");
  body.push_back(";Process?=PID,ﾌﾟﾛｾｽ名,CPU使用率,ﾒﾓﾘ使用量(Byte),最大ﾒﾓﾘ使用量(Byte),仮想ﾒﾓﾘ(Byte)");
  KorvProcessRecord* first = GetProcessDataList();
  if (!first) return false;
  unsigned number = 0;
  for (const KorvProcessRecord* r = first; r; r = NextProcessData(first, r))
    body.push_back("Process" + std::to_string(++number) + "=" + std::to_string(r->pid) + "," + r->name + ",0,0,0,0");
  FreeAllProcessData(first);
  return true;
}

}  // namespace

bool CollectMachineInformation(TKorvWebContext& ctx) {
  Lines body;
  if (!AddSystemInformation(body)) return false;
  if (!AddDiskInformation(ctx, body)) {
    ctx.Log->Put("korv_diskInfoエラー");
    return false;
  }
  if (!AddApplicationInformation(ctx, body)) {
    ctx.Log->Put("korv_appInfoエラー");
    return false;
  }
  if (!AddProcessInformation(body)) {
    ctx.Log->Put("korv_procInfoエラー");
    return false;
  }
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    for (const auto& l : body) reply.AddLine(l);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "マシンのシステム情報の収集が完了しました。";
  return true;
}

}  // namespace wcmachine
