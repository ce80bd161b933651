// fuzz-libs: korvcontact,korvrelaymondat
// The contact-input monitor's register of units (service/lib/inputchk/
// rincn.dat, one section per unit address) and the unit files it names,
// from arbitrary files split at "\xffRLM" (the register, then RLM0001.dat,
// RLM0002.dat, ...), read by the monitor at its start and by the settings
// programs' list: every unit the monitor takes reads its file from the
// register's folder, whatever the register names; a network unit has an
// address, a serial one its port's name; a selector's channels are 1 to 8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "RelayMonDat.h"
#include "fuzz_support.h"
#include "korv/sync.h"
#include "korvcontact/service.h"
#include "svcctllib.h"

using namespace korv::contact;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ContactMonitor* monitor = [] {
    korv::fuzz::KorvinitInstallation();
    // Unit names are looked up: only this process's own loopback answers.
    korv::fuzz::PrivateNetwork();
    // The stop event the service wrapper makes before it starts a monitor.
    static const auto stop = korv::NamedEvent::Create(KORV_SERVICE_STOP_EVENT, true, false);
    auto* m = new ContactMonitor;
    if (!m->InitService()) {
      std::fprintf(stderr, "rincn: the monitor does not start on the installation\n");
      std::abort();
    }
    return m;
  }();
  const fs::path folder = korv::fuzz::Installation() / "service" / "lib" / "inputchk";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const auto pieces = korv::fuzz::Pieces(data, size, "\xffRLM");
  korv::fuzz::WriteFile(folder / "rincn.dat", pieces[0]);
  for (size_t i = 1; i < pieces.size() && i < 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "RLM%04zu.dat", i);
    korv::fuzz::WriteFile(folder / name, pieces[i]);
  }

  Settings& s = monitor->Config();
  s.units.clear();
  monitor->LoadSettings();
  for (const auto& u : s.units) {
    KORV_FUZZ_CHECK(fs::path(u->filePath).parent_path() == folder);
    KORV_FUZZ_CHECK((u->channels & ~0x1FEu) == 0);
    if (u->serial) KORV_FUZZ_CHECK(u->name == "COM" + std::to_string(u->comNumber));
    else KORV_FUZZ_CHECK(!u->address.empty());
  }
  s.units.clear();

  TKorvRelayMonList list(folder.string());
  try {
    list.Load();
  } catch (const std::exception&) {
    // A file it cannot read is said as the list's error; the list stays usable.
  }
  return 0;
}
