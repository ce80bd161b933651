// The modem sender's keyword configuration (modemsender.ini in
// <system root>/system, and the CONFIG lines of its initialisation file):
// one keyword and its value a line, '#' lines are comments. A value that
// fails its keyword's check leaves the setting as it was.
#pragma once
#include <map>
#include <string>

namespace korv::modemsender {

struct Settings {
  std::string comport;
  int dtespeed = 38400;
  char linetype = 0;  // 'T', 'P' or 0 (none)
  std::string pbxdigit;
  std::string prefix_callback;
  int dretry = 3, dretrytime = 90;
  int delayed = 3, delayedtime = 90;
  int redialmax = 5, redialtime = 1;
  int modemtime = 20, connecttime = 10, ringtime = 5, pc_connecttime = 90;
  int dialtime = 60, atdvcontime = 60, recvcontime = 60;
  int modemretry = 2;
  std::string atputmode = "00";
  int modeminterval = 0;
  int CTS_control = 2;
  std::string flow_start = "-", flow_end = "-", flow_start0 = "-", flow_end0 = "-";
  std::string lcdon, lcdoff;
  int ring3 = 1;
  int pcputinterval = 0, noflowinterval = 300;
  int pc_login_limittime = 15, pc_offsleep = 0;
  std::string msgdock_eof = "^EOF";
  // Keywords of the wider vocabulary, accepted and kept.
  std::map<std::string, std::string> others;
};

// Applies one keyword line ("<keyword> <value>"); false when the first word
// is no keyword (the line is then ignored). A keyword whose value fails its
// check is still known (true) and changes nothing.
bool ApplyKeyword(Settings& s, const std::string& line);
bool IsKeyword(const std::string& word);

// Reads the file into s (defaults first, ring3 0 afterwards). 0, or 4 when
// the file cannot be opened.
int ReadConfig(const std::string& path, Settings& s);

}  // namespace korv::modemsender
