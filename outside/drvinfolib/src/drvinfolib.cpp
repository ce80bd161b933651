// drvinfolib: service units through the platform's unit control; kernel
// modules from /proc, /sys and the module tree.
#include "drvinfolib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <libkmod.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "korv/unitctl.h"

namespace {

std::mutex g_rootMu;
std::string g_root;

std::string Root() {
  std::lock_guard<std::mutex> lock(g_rootMu);
  if (!g_root.empty()) return g_root;
  const char* env = std::getenv("KORVANE_MODULE_ROOT");
  return env && *env ? env : "/";
}

std::string Under(const std::string& root, const std::string& path) {
  if (root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

// What the last failed listing of this thread could not read, in words.
thread_local std::string g_failure;

void Failed(const std::string& what, int error) {
  g_failure = what + ": " + std::strerror(error);
  errno = error;
}

bool ReadText(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// "kernel/drivers/net/dummy.ko.xz" -> "dummy"; "snd-hda" -> "snd_hda".
std::string ModuleName(std::string path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path = path.substr(slash + 1);
  const size_t ko = path.find(".ko");
  if (ko != std::string::npos) path = path.substr(0, ko);
  for (char& c : path)
    if (c == '-') c = '_';
  return path;
}

std::vector<std::string> ConfFiles(const std::vector<std::string>& dirs) {
  // A file in an earlier folder hides one of the same name in a later one.
  std::map<std::string, std::string> byName;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    DIR* d = ::opendir(it->c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".conf") byName[n] = *it + "/" + n;
    }
    ::closedir(d);
  }
  std::vector<std::string> out;
  for (auto& [n, p] : byName) out.push_back(p);
  return out;
}

struct Module {
  std::string name, path, description;
  bool builtin = false;
  bool onFile = false;
  uint32_t state = 1;
  uint32_t startType = 3;
};

bool ReadModules(std::vector<Module>& out) {
  const std::string root = Root();
  std::string release;
  if (ReadText(Under(root, "/proc/sys/kernel/osrelease"), release)) {
    while (!release.empty() && (release.back() == '\n' || release.back() == ' ')) release.pop_back();
  } else {
    utsname u{};
    if (::uname(&u) != 0) {
      Failed("uname", errno);
      return false;
    }
    release = u.release;
  }
  const std::string modDir = Under(root, "/lib/modules/" + release);
  std::map<std::string, Module> mods;
  std::string text;
  if (ReadText(modDir + "/modules.dep", text)) {
    for (const auto& line : Lines(text)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      const std::string rel = line.substr(0, colon);
      Module& m = mods[ModuleName(rel)];
      m.name = ModuleName(rel);
      m.path = rel[0] == '/' ? Under(root, rel) : modDir + "/" + rel;
      m.onFile = true;
    }
  }
  if (ReadText(modDir + "/modules.builtin", text)) {
    for (const auto& line : Lines(text)) {
      if (line.empty()) continue;
      Module& m = mods[ModuleName(line)];
      m.name = ModuleName(line);
      m.builtin = true;
      m.onFile = true;
      m.startType = 0;
    }
  }
  // Descriptions of built-in modules: "name.description=text" records.
  if (ReadText(modDir + "/modules.builtin.modinfo", text)) {
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      const std::string rec = text.substr(at, end - at);
      at = end + 1;
      const size_t dot = rec.find('.'), eq = rec.find('=');
      if (dot == std::string::npos || eq == std::string::npos || dot > eq) continue;
      if (rec.compare(dot + 1, eq - dot - 1, "description") != 0) continue;
      auto it = mods.find(ModuleName(rec.substr(0, dot)));
      if (it != mods.end() && it->second.description.empty()) it->second.description = rec.substr(eq + 1);
    }
  }
  // Loaded modules: "name size refs deps state address".
  if (!ReadText(Under(root, "/proc/modules"), text)) {
    // A kernel that loads no modules has no such file.
    Failed(Under(root, "/proc/modules"), errno ? errno : ENOENT);
    return false;
  }
  for (const auto& line : Lines(text)) {
    std::istringstream in(line);
    std::string name, size, refs, deps, state;
    if (!(in >> name >> size >> refs >> deps >> state)) continue;
    Module& m = mods[ModuleName(name)];
    m.name = ModuleName(name);
    m.state = state == "Live" ? 4 : state == "Loading" ? 2 : state == "Unloading" ? 3 : 1;
  }
  for (auto& [n, m] : mods) {
    struct stat st{};
    if (m.builtin && ::stat(Under(root, "/sys/module/" + n).c_str(), &st) == 0) m.state = 4;
  }
  // Start types: listed for loading at boot, or blacklisted.
  for (const auto& f : ConfFiles({Under(root, "/etc/modules-load.d"), Under(root, "/run/modules-load.d"),
                                  Under(root, "/usr/lib/modules-load.d"), Under(root, "/lib/modules-load.d")})) {
    if (!ReadText(f, text)) continue;
    for (auto line : Lines(text)) {
      const size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
      line = ModuleName(line.substr(b, line.find_first_of(" \t#", b) - b));
      auto it = mods.find(line);
      if (it != mods.end() && !it->second.builtin) it->second.startType = 2;
    }
  }
  if (ReadText(Under(root, "/etc/modules"), text)) {
    for (const auto& line : Lines(text)) {
      std::istringstream in(line);
      std::string w;
      if (!(in >> w) || w[0] == '#') continue;
      auto it = mods.find(ModuleName(w));
      if (it != mods.end() && !it->second.builtin) it->second.startType = 2;
    }
  }
  for (const auto& f : ConfFiles({Under(root, "/etc/modprobe.d"), Under(root, "/run/modprobe.d"),
                                  Under(root, "/usr/lib/modprobe.d"), Under(root, "/lib/modprobe.d")})) {
    if (!ReadText(f, text)) continue;
    for (const auto& line : Lines(text)) {
      std::istringstream in(line);
      std::string cmd, name;
      if (!(in >> cmd >> name) || cmd != "blacklist") continue;
      auto it = mods.find(ModuleName(name));
      if (it != mods.end() && !it->second.builtin) it->second.startType = 4;
    }
  }
  // Descriptions of loadable modules from their files.
  kmod_ctx* ctx = kmod_new(modDir.c_str(), nullptr);
  if (ctx) {
    kmod_set_log_priority(ctx, 0);
    for (auto& [n, m] : mods) {
      if (m.builtin || m.path.empty()) continue;
      kmod_module* mod = nullptr;
      if (kmod_module_new_from_path(ctx, m.path.c_str(), &mod) != 0 || !mod) continue;
      kmod_list* info = nullptr;
      if (kmod_module_get_info(mod, &info) > 0) {
        kmod_list* l;
        kmod_list_foreach(l, info) {
          const char* key = kmod_module_info_get_key(l);
          if (key && std::strcmp(key, "description") == 0) {
            const char* v = kmod_module_info_get_value(l);
            m.description = v ? v : "";
            break;
          }
        }
        kmod_module_info_free_list(info);
      }
      kmod_module_unref(mod);
    }
    kmod_unref(ctx);
  }
  for (auto& [n, m] : mods) out.push_back(std::move(m));
  return true;
}

char* Dup(const std::string& s) { return ::strdup(s.c_str()); }

KorServiceDriverInfo* NewItem(const std::string& name, const std::string& display) {
  auto* p = static_cast<KorServiceDriverInfo*>(std::calloc(1, sizeof(KorServiceDriverInfo)));
  if (!p) return nullptr;
  p->lpServiceName = Dup(name);
  p->lpDisplayName = Dup(display);
  p->lpBinaryPathName = Dup("");
  p->lpLoadOrderGroup = Dup("");
  p->lpDependencies = Dup("");
  p->lpServiceStartName = Dup("");
  p->lpConfigDisplayName = Dup(display);
  return p;
}

uint32_t UnitState(const std::string& active) {
  if (active == "active" || active == "reloading") return 4;
  if (active == "activating") return 2;
  if (active == "deactivating") return 3;
  return 1;
}

// A disabled unit still starts on demand (manual); only a masked one
// cannot start at all.
uint32_t UnitStartType(const std::string& fileState) {
  if (fileState == "enabled") return 2;
  if (fileState == "masked") return 4;
  return 3;
}

}  // namespace

extern "C" const char* KorGetServiceDriverInfoError(void) { return g_failure.c_str(); }

extern "C" int KorGetServiceDriverInfoList(KorServiceDriverInfo** head, uint32_t typeMask) {
  if (!head) {
    errno = EINVAL;
    return 0;
  }
  *head = nullptr;
  g_failure.clear();
  KorServiceDriverInfo** tail = head;
  if (typeMask & (KOR_SERVICE_WIN32_OWN_PROCESS | KOR_SERVICE_WIN32_SHARE_PROCESS)) {
    std::vector<korv::unit::ServiceUnit> units;
    int error = 0;
    if (!korv::unit::ListServices(units, &error)) {
      Failed("the system manager (systemd) over D-Bus", error ? error : EIO);
      return 0;
    }
    for (const auto& u : units) {
      const std::string name = u.name.substr(0, u.name.size() - 8);  // without ".service"
      KorServiceDriverInfo* p = NewItem(name, u.description.empty() ? name : u.description);
      if (!p) {
        FreeServiceDriverInfoList(*head);
        *head = nullptr;
        errno = ENOMEM;
        return 0;
      }
      p->dwServiceType = p->dwConfigServiceType = KOR_SERVICE_WIN32_OWN_PROCESS;
      p->dwCurrentState = UnitState(u.activeState);
      p->dwControlsAccepted = p->dwCurrentState == 4 ? 1u : 0u;
      p->dwStartType = UnitStartType(u.unitFileState);
      p->dwErrorControl = 1;
      *tail = p;
      tail = &p->next;
    }
  }
  if (typeMask & (KOR_SERVICE_KERNEL_DRIVER | KOR_SERVICE_FILE_SYSTEM_DRIVER)) {
    std::vector<Module> mods;
    errno = 0;
    if (!ReadModules(mods)) {
      const int e = errno ? errno : ENOENT;
      if (g_failure.empty()) Failed("the kernel's modules", e);
      FreeServiceDriverInfoList(*head);
      *head = nullptr;
      errno = e;
      return 0;
    }
    for (const auto& m : mods) {
      KorServiceDriverInfo* p = NewItem(m.name, m.description.empty() ? m.name : m.description);
      if (!p) {
        FreeServiceDriverInfoList(*head);
        *head = nullptr;
        errno = ENOMEM;
        return 0;
      }
      p->dwServiceType = p->dwConfigServiceType = KOR_SERVICE_KERNEL_DRIVER;
      p->dwCurrentState = m.state;
      p->dwStartType = m.startType;
      p->dwErrorControl = 1;
      std::free(p->lpBinaryPathName);
      p->lpBinaryPathName = Dup(m.path);
      *tail = p;
      tail = &p->next;
    }
  }
  return 1;
}

extern "C" void KorSetDriverInfoRoot(const char* root) {
  std::lock_guard<std::mutex> lock(g_rootMu);
  g_root = root ? root : "";
}

extern "C" void FreeServiceDriverInfoList(KorServiceDriverInfo* head) {
  while (head) {
    KorServiceDriverInfo* next = head->next;
    for (char* s : {head->lpServiceName, head->lpDisplayName, head->lpBinaryPathName, head->lpLoadOrderGroup,
                    head->lpDependencies, head->lpServiceStartName, head->lpConfigDisplayName})
      std::free(s);
    std::free(head);
    head = next;
  }
}
