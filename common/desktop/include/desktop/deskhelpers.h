// The console's small helpers: the process starter, the stop of the
// notification outputs, the lamp settings' limits and the start-up check
// that the PC has an address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korv::desktop {

// Starts argv (argv[0] the program) hidden, in a group of its own, its
// output dropped. Not waited for unless waitMs is given: then up to that long
// before it is left to run on. Logged; false when it could not start.
bool DtpCreateProcess(const std::vector<std::string>& argv, uint32_t waitMs = 0);

// Every entry of the folder that is not a folder goes through
// DeleteOrTrashFile (a link is removed, not followed).
void DeleteFilesInFolder(const std::string& folder, const char* routine);

// Beep stop set, talkstop started, Talk queue emptied, WAV player asked to
// stop, Sound queue emptied.
void StopNotifyOutputs();

// Setting\DesktopLamp limits of the settings window, each with its default.
int GetLampMaxWaitTime();      // MaxWaitTime, 120
int GetLampMaxDisplayCount();  // MaxDisplayCount, 2000
void GetLampCharSizeRange(int& minimum, int& maximum);  // MinCharSize 8, MaxCharSize 72

// True when the PC has an address besides loopback. Without one the warning
// is shown (warn gets its text) once per period without network:
// ProcessSetting IPAddressChecked remembers it until a start with an
// address removes it. addresses: the PC's own when null.
bool ThisMachineHasIPAddr(const std::function<void(const std::string& text)>& warn,
                          const std::vector<std::string>* addresses = nullptr);

}  // namespace korv::desktop
