// drvinfolib: service units through the platform's unit control; kernel
// modules from /proc, /sys and the module tree.
#include "drvinfolib.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korv/unitctl.h"

namespace {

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

uint32_t UnitStartType(const std::string& fileState) {
  if (fileState == "enabled") return 2;
  if (fileState == "disabled") return 4;
  return 3;
}

}  // namespace

extern "C" int KorGetServiceDriverInfoList(KorServiceDriverInfo** head, uint32_t typeMask) {
  if (!head) {
    errno = EINVAL;
    return 0;
  }
  *head = nullptr;
  KorServiceDriverInfo** tail = head;
  if (typeMask & (KOR_SERVICE_WIN32_OWN_PROCESS | KOR_SERVICE_WIN32_SHARE_PROCESS)) {
    std::vector<korv::unit::ServiceUnit> units;
    int error = 0;
    if (!korv::unit::ListServices(units, &error)) {
      errno = error ? error : EIO;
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
  return 1;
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
