/*
 * A set of helpers for the agent: starting child programs, emptying a folder, silencing the
 * running outputs, reading the limits of the message window, and checking that the machine has a
 * network address. The limits are read from the registry at each call and fall back to fixed
 * defaults when the key or value cannot be read.
 */
#include "desktop/deskhelpers.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "desktop/deskenv.h"
#include "desktop/desklog.h"
#include "desktop/deskswitch.h"
#include "desktop/desktrashlist.h"
#include "desktop/deskworkers.h"
#include "desktop/dtopregdat.h"
#include "korv/process.h"
#include "korvdat.h"

namespace korv::desktop {

namespace fs = std::filesystem;

// With waitMs 0 the call returns as soon as the child is started. Otherwise it waits up to that
// time, and a child still running afterwards is left to go on; the result is true all the same.
bool DtpCreateProcess(const std::vector<std::string>& argv, uint32_t waitMs) {
  const char* tag = "TfmMain::DtpCreateProcess";
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "\"" : " \"") + a + "\"";
  DtpDebugLog("%s: CmdLine=%s", tag, shown.c_str());
  SpawnOptions o;
  o.stdinSpec = StdioSpec::Null();
  o.stdoutSpec = StdioSpec::Null();
  o.stderrSpec = StdioSpec::Null();
  o.group = SpawnOptions::Group::NewGroup;
  SpawnError e;
  // An empty argv does not reach Spawn and is reported as EINVAL.
  auto p = argv.empty() ? nullptr : Process::Spawn(argv, o, &e);
  if (!p) {
    DtpErrorLog("%s: CreateProcess failed. GetLastError=%u", tag, static_cast<unsigned>(argv.empty() ? EINVAL : e.code));
    // Set after the log call, which might change errno itself; DelFileInTrash reads it after a
    // false return.
    errno = argv.empty() ? EINVAL : e.code;
    return false;
  }
  DtpDebugLog("%s: CreateProcess successed.", tag);
  if (waitMs && !p->Wait(waitMs)) DtpDebugLog("%s: still running after %u ms", tag, static_cast<unsigned>(waitMs));
  p->Detach();
  return true;
}

void DeleteFilesInFolder(const std::string& folder, const char* routine) {
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields no entries instead of throwing.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code e2;
    // symlink_status does not follow links, so a link to a folder is itself handed on for
    // deletion, while real subfolders are left alone.
    if (fs::is_directory(e.symlink_status(e2))) continue;
    DeleteOrTrashFile(e.path().string(), routine);
  }
}

void StopNotifyOutputs() {
  SetBeepStopped(true);
  SpeechcmdStop();
  DeleteSpeechcmdList();
  WavplayerStop();
  DeleteWavPlayList();
}

namespace {
const std::string kLamp = std::string(kAgentKey) + "\\Setting\\DesktopLamp";
int LampValue(const char* name, int fallback) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(kLamp)) return fallback;
  try {
    return reg.ReadInteger(name);
  } catch (const std::exception&) {
    return fallback;
  }
}
bool IsLoopback(const std::string& a) { return a == "::1" || a.rfind("127.", 0) == 0; }
}  // namespace

int GetLampMaxWaitTime() { return LampValue("MaxWaitTime", 120); }
int GetLampMaxDisplayCount() { return LampValue("MaxDisplayCount", 2000); }
void GetLampCharSizeRange(int& minimum, int& maximum) {
  minimum = LampValue("MinCharSize", 8);
  maximum = LampValue("MaxCharSize", 72);
}

// True when at least one address is not loopback. Otherwise the user is warned once:
// IPAddressChecked remembers the warning in the registry until a call finds an address again.
// Offline, offline, online, offline therefore warns at the first and the last call. A caller can
// pass its own address list in place of the lookup.
bool ThisMachineHasIPAddr(const std::function<void(const std::string& text)>& warn,
                          const std::vector<std::string>* addresses) {
  const char* tag = "ThisMachineHasIPAddr";
  std::vector<std::string> own;
  if (!addresses) {
    GetLocalIPAddresses(own);
    addresses = &own;
  }
  std::vector<std::string> list;
  for (const auto& a : *addresses)
    if (!IsLoopback(a)) list.push_back(a);
  DtpDebugLog("%s: IPAddress Count = %d", tag, static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) DtpDebugLog("%s: %dth Address = %s", tag, static_cast<int>(i + 1), list[i].c_str());
  TRegistryEx reg;
  const bool open = reg.OpenKey(std::string(kAgentKey) + "\\ProcessSetting", true);
  bool checked = false;
  if (open) {
    try {
      checked = reg.ValueExists("IPAddressChecked") && reg.ReadBool("IPAddressChecked");
    } catch (const std::exception&) {
    }
  }
  if (!list.empty()) {
    if (open && reg.ValueExists("IPAddressChecked")) {
      DtpDebugLog("%s: Clear %s", tag, "IPAddressChecked");
      reg.DeleteValue("IPAddressChecked");
      DtpDebugLog("%s: Cleared", tag);
    }
    return true;
  }
  DtpDebugLog("%s: bIPChecked = %d", tag, checked ? 1 : 0);
  if (!checked) {
    const std::string title = TKorvDtopRegDat::GetAliasProductName();
    if (warn) warn("IPアドレスを取得できませんでしたので\n" + title + " を終了します。");
    if (open) {
      try {
        // If the mark cannot be stored, the next call without an address warns again.
        reg.WriteBool("IPAddressChecked", true);
        DtpDebugLog("%s: Set %s", tag, "IPAddressChecked");
      } catch (const std::exception&) {
      }
    }
  }
  return false;
}

}  // namespace korv::desktop
