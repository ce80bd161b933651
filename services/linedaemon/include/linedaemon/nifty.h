// The pager-mail network service: letters (mail and fax) handed to the
// service by a data call to one of its access points and a scripted
// dialogue, direct faxes through the fax library, the choice of access
// points nearest to the daemon's own area number, and the line routines
// of the dialogue.
#pragma once
#include <list>
#include <string>

namespace korv::linedaemon {

// ---- line routines ------------------------------------------------------------------

// Reads one line of the service (CR ends it; control characters other than
// tab and backspace dropped) waiting at most seconds for each byte:
// 0 a line, or the looked-for text (not empty) arrived; -2 time-out (out
// holds what came); -3 "NO CARRIER"; -1 failure. out is UTF-8.
int bel_nifty_getrc(int ch, std::string& out, int seconds, const std::string& lookFor);
// Reads one reply line of the modem (CR LF), each byte awaited with the
// time-out of the wait kind: 0 with the reply ("CONNECT..." as "CONNECT").
int bel_nifty_getrc_2(int ch, std::string& out, int kind);

// ---- service settings ----------------------------------------------------------------

// The service settings of the daemon, loaded once from the settings file
// (unless the keyword configuration gave the area code).
struct NiftySettings {
  bool loaded = false;
  std::string road;      // access point section ROOT\Setting\NIFTY\ROAD\<RoadName>; empty: none
  std::string password;  // plain, in memory only
};
NiftySettings& Nifty();
// Loads the section ROOT\Setting\NIFTY into CONFIG (user ID, area code,
// access point count) and the state above.
void LoadNiftySettings();

// ---- script interpreter ---------------------------------------------------------------

// 0 when user ID and password are set and the access point's script opens;
// else -1 with dm_mderr 221 or 204.
int belniftytst();
// Runs the access point's script on the connected line. destination: the
// letter's destination code ("F<digit>..." a fax); letter: the file sent by
// "\file"; checkpoint is set when the script passed -checkpoint.
// 0 at the end of the script or a -bye without error exit, else -1.
int belniftyml(const std::string& destination, const std::string& letter, const std::string& apNumber, int kind,
               const std::string& apName, bool& checkpoint);

// ---- access points -------------------------------------------------------------------

struct AccessPoint {
  std::string area;     // up to 7 characters, begins with a digit
  std::string number;   // up to 15, "P" written as ","
  std::string second;   // up to 15
  int value = 0;
};
using AccessPointList = std::list<AccessPoint>;

// Parses one line of the access-point list; false for a malformed line.
bool ParseAccessPoint(const std::string& line, AccessPoint& ap);
// Picks up to wanted access points of list nearest to the area number, in
// order of preference (the rest stays in list).
AccessPointList SelectAccessPoints(AccessPointList& list, int wanted, const std::string& ownArea);
// Reads the port's access-point list and selects: with result set, the
// selection is handed over; else it is written to service/Temp/nifadr<n>.txt.
// 0, -1 (list not readable, nothing selected, output not writable), -2.
int bel_nifty_teladdr(int wanted, const std::string& ownArea, AccessPointList* result);

// ---- letters -------------------------------------------------------------------------

// Carries out the letter request (mail or fax) in dm_mrb: 0 after the
// success answer, -1 after the error answer.
int mdmn_nifty();

}  // namespace korv::linedaemon
