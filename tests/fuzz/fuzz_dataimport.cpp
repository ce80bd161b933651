// fuzz-libs: dataimexcore
// An import file of the data import and export library from arbitrary
// bytes: network groups as JSON; users, user groups, calendars and
// schedules as CSV; users and network groups in the settings text file. The
// first byte picks the kind (low three bits) and the overwrite mode (bit 3);
// the rest is the file. What loads is checked and saved into the
// installation, as the import programs do.
//
// Whatever the file says, nothing outside the installation changes and the
// links planted in its data folders (to a file and a folder outside) are
// neither followed nor replaced. The installation is put back after each
// input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dataimex/dataimex.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolders[] = {"lib/group", "lib/calender", "lib/schedule", "lib/Network"};

struct Setup {
  fs::path inst, file;
  korv::fuzz::Outside outside{"outside-import"};
  std::unique_ptr<korv::fuzz::TreeSnapshot> installed;
  Setup() {
    inst = korv::fuzz::KorvinitInstallation();
    if (Korv_Exim_Init(0) != 0) std::abort();
    for (const char* folder : kFolders) outside.Plant(inst / folder);
    file = korv::fuzz::Scratch() / "import.dat";
    installed = std::make_unique<korv::fuzz::TreeSnapshot>(inst, std::vector<fs::path>{"log"});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size == 0) return 0;
  korv::fuzz::WriteFile(setup.file, data + 1, size - 1);
  const char* path = setup.file.c_str();
  EximContext* c = Korv_Exim_Create(nullptr);
  KORV_FUZZ_CHECK(c != nullptr);
  Korv_Exim_SetOverwriteMode(c, (data[0] >> 3) & 1);
  KORV_FUZZ_CHECK(Korv_Exim_LoadUsersFromSystem(c) == 0);
  KORV_FUZZ_CHECK(Korv_Exim_LoadNetFromSystem(c) == 0);
  bool users = false, nets = false, calendars = false;
  int32_t rc = 0;
  switch (data[0] & 7) {
    case 0: rc = Korv_Exim_LoadNetworkGrpFromJson(c, path, "*"), nets = true; break;
    case 1: rc = Korv_Exim_LoadFromUserGroupCsv(c, path), users = true; break;
    case 2: rc = Korv_Exim_LoadFromUserCsv(c, path, ""), users = true; break;
    case 3: rc = Korv_Exim_LoadFromCalendarCsv(c, path, 15, nullptr), calendars = nets = users = true; break;
    case 4: rc = Korv_Exim_LoadFromScheduleCsv(c, path, 15, nullptr), calendars = nets = users = true; break;
    case 5: rc = Korv_Exim_LoadFromOldUserCsv(c, path, "*", (data[0] >> 4) & 1), users = true; break;
    default: rc = Korv_Exim_LoadFromOldNetCsv(c, path, 1, nullptr, 0, 0, nullptr, 0), nets = true;
  }
  if (rc == 0) {
    KORV_FUZZ_CHECK(Korv_Exim_GetReasonPhrase(c) != nullptr);
    if (users && Korv_Exim_ValidateUsers(c, "", ';') == 0) (void)Korv_Exim_SaveAllUsersToSystem(c);
    if (nets && Korv_Exim_ValidateNets(c, 1) == 0) (void)Korv_Exim_SaveAllNetworkGroupToSystem(c);
    if (calendars) {
      (void)Korv_Exim_SaveSystemCalendar(c);
      (void)Korv_Exim_SaveSystemSchedule(c);
    }
  }
  Korv_Exim_Free(c);

  setup.outside.Check();
  setup.installed->Restore();
  return 0;
}
