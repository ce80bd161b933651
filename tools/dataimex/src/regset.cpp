// The registry settings of users and network groups: the administrator
// user, the default network group and the flag that forbids
// synchronisation after users were deleted. Writes land with the save.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "korv/registry.h"

namespace korv::exim {

namespace {
// Registry status in the system numbering the results are mapped from.
int32_t Win32(reg::Status st) {
  switch (st) {
    case reg::Status::Ok: return 0;
    case reg::Status::NotFound: return 2;
    case reg::Status::WrongType: return 13;
    default: return 1;
  }
}
int32_t MapWin32(int32_t e) {
  switch (e) {
    case 0: return 0;
    case 2:
    case 3: return 1005;
    case 5: return 1011;
    case 234: return 1002;
    default: return 1000;
  }
}
}  // namespace

int32_t ReadAdminUserName(EximContext* ctx, std::string& name) {
  if (!ctx) return 9001;
  std::unique_ptr<reg::Key> key;
  reg::Status st = reg::Key::Open(RootKey("Setting"), key);
  if (st != reg::Status::Ok) {
    Debug("failed to open setting registry. (LE:%d)", Win32(st));
    return MapWin32(Win32(st));
  }
  std::string v;
  st = key->GetString("Admin User Name", v);
  if (st == reg::Status::Ok && StoredSize(v) > 20) {
    Debug("failed to read admin-user name from registry. (LE:%d)", 234);
    return 1002;
  }
  if (st != reg::Status::Ok) {
    Debug("failed to read admin-user name from registry. (LE:%d)", Win32(st));
    return MapWin32(Win32(st));
  }
  name = v;
  return 0;
}

int32_t WriteAdminUserName(EximContext* ctx, const std::string& name) {
  if (!ctx) return 9001;
  if (!reg::Key::Exists(RootKey("Setting"))) return 1005;
  // Written without its closing zero byte, as the readers of this value expect.
  StageRegString(RootKey("Setting"), "Admin User Name", name, false);
  return 0;
}

int32_t ReadDefaultGroup(int32_t* ngid) {
  if (!ngid) return 9001;
  std::unique_ptr<reg::Key> key;
  reg::Status st = reg::Key::Open(RootKey("Setting"), key);
  if (st != reg::Status::Ok) {
    Debug("failed to open setting registry. (LE:%d)", Win32(st));
    return MapWin32(Win32(st));
  }
  std::string v;
  st = key->GetString("DefaultGroup", v);
  if (st == reg::Status::WrongType) {
    Debug("failed to read setting registry. (LE:%d)", Win32(st));
    return 1007;
  }
  if (st != reg::Status::Ok) {
    Debug("failed to read setting registry. (LE:%d)", Win32(st));
    return MapWin32(Win32(st));
  }
  if (v.size() > 31) v.resize(31);
  int n = 0;
  if (std::sscanf(v.c_str(), "%d", &n) != 1 || n < 1 || n > 998) {
    Debug("failed to parse NGID of default network group. (registry-value:%s)", v.c_str());
    return 1007;
  }
  *ngid = n;
  return 0;
}

int32_t WriteDefaultGroup(int32_t ngid) {
  if (!reg::Key::Exists(RootKey("Setting"))) {
    Debug("failed to open setting registry. (LE:%d)", 2);
    return 1005;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", ngid);
  StageRegString(RootKey("Setting"), "DefaultGroup", buf, true);
  return 0;
}

}  // namespace korv::exim
