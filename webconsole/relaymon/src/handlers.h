// The contact-input monitor requests of wcrelaymon.
//
// RMList sends the common settings (Setting\RLMon), the units of
// "rincn.dat" in its order and each unit's relay actions. RMSet checks the
// unit a request carries (address, relay sections, commands) before it
// stores anything, then rewrites the unit of that address or makes a new
// unit file; a failure puts both files back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RelayMonDat.h"
#include "webcore/frame.h"

class TKorvMemIniFile;

namespace wcrelaymon {

// An IPv4 or IPv6 address or a host name: it becomes a section name of
// "rincn.dat".
bool IsUnitAddress(std::string_view text);
// "Relay<nn>-ON" or "Relay<nn>-OFF".
bool IsRelaySection(std::string_view name);

// The units of "rincn.dat", in its order, each from its unit file (a
// stored name that is no plain unit file name of the folder raises).
std::vector<std::unique_ptr<TKorvRelayMonItem>> LoadUnits(const std::string& folder);
// The unit of a request; raises TKorvException naming the value refused.
std::unique_ptr<TKorvRelayMonItem> ReadRequestUnit(TKorvMemIniFile& request, const std::string& folder);

bool CollectRelayMonInfo(TKorvWebContext& ctx);
bool RegisterRelayMonUnit(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcrelaymon
