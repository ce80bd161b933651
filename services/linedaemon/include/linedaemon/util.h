// Helpers of the pager and fax network service: the letter file and the
// mapping of the service's result codes.
#pragma once
#include <string>

namespace korv::linedaemon {

// Writes the letter file of a "+" list of message files (variables
// expanded, "SUB:" lines as "Subject:"): 1 with path set, 0 with dm_mderr
// (219, 220 or 201) and no file left behind.
int mdmn_nifty_mkletter(const std::string& files, std::string& path);
// The daemon's result code of a service code; sets dm_callin_busy (and
// dm_line_lost for 0x20009a06).
int mdmn_nifty_rcode(unsigned int code);

}  // namespace korv::linedaemon
