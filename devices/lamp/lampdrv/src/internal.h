// Inside the patrol-lamp drivers: the run state shared by the option
// parser, the transports, the relay-device protocols and the end actions.
#pragma once
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "devcommon/devlock.h"
#include "devcommon/devlog.h"
#include "korv/serial.h"

namespace lampdrv {

enum class Lib { Net, Serial };

// Actions of the relay command record.
enum Action { kOn = 0, kOff = 1, kOnOff = 2, kSetState = 3, kBlink = 4, kKeepalive = 5 };
constexpr int kAllContacts = -1;
constexpr int kListContacts = -10;

struct Command {
  int maker = 1;          // 1 Data Six, 2 PATLITE, 3 PATLITE converter
  int timeoutLetter = -1; // 'k' / 'K' / -1
  int relayOnTime = 5;
  int blinkCount = 1;
  int blinkInterval = 1;
  int contactCount = 16;
  int action = kOn;
  int keepaliveContact = 0;
  int list[17] = {0};
  bool listGiven = false;
  int contact = 1;
};

// The end-of-run texts, in the order of the settings table.
enum EndText {
  kCommand1, kCommand2, kCommand3, kHiddenOn, kHiddenOff, kHiddenError, kSound1, kSound2, kSound3, kEndTextCount
};

struct NetTransport;
struct SerialTransport;

struct Run {
  Lib lib = Lib::Net;
  std::string program;     // first argument
  std::string consoleName; // "netlampcmd" / "lampmancmd"
  korv::dev::DeviceLock lock;
  Command cmd;
  // Transport settings.
  std::string host;   // network: up to 256
  int port = -1;
  std::string address;  // dotted
  std::string comPort = "COM1";
  int baud = 9600;
  int recvTimeout = 1;
  int writeTimeout = 2;
  int retry = 5;
  int putInterval = 0;
  int converter = 1;     // network: 1 framed, 2 PATLITE converter
  // Selector.
  int channel = 0;
  bool useSelector = false;
  bool resetOnly = false;
  bool channelWriteBack = true;
  int selectorNone = 0;  // -c none given
  bool mpxResponse = false;
  // Last-used values.
  int lastMaker = 1;
  int lastConverter = 1;
  bool makerWriteBack = true;
  bool converterWriteBack = true;
  int offTimer = -1;
  std::string iniFolder;
  std::string endTexts[kEndTextCount];
  // Option texts for the public log.
  bool aGiven = false, cGiven = false, xGiven = false, oGiven = false, iGiven = false;
  std::string aText, cText, xText, oText, iText;
  bool nEntry6 = false;
  bool writeFailed = false;  // serial: a write timed out or failed
  bool listMismatch = false; // serial: another text or a NAK in a list operation
  bool portGiven = false, hostGiven = false;
  int registryPort = -1;     // PortNumber as read
  std::string registryHost;  // IPaddress as read
  int registryComNumber = -1;
  int registryChannel = -1;

  std::unique_ptr<NetTransport> net;
  std::unique_ptr<SerialTransport> serial;

  std::unique_ptr<korv::dev::LineLog> log;
  void Dbg(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Debug message by number (table of the library).
  void DbgMsg(int number, ...) const;
  // Console message by number to stderr (program name first).
  void ConMsg(int number, ...) const;
  const char* DbgText(int number) const;
  const char* ConText(int number) const;
};

// Relay-device results (network): 0 ok, 1 other text, 3 time-out, 4 transport error, 5 no data.
// Serial exchange: 0, 1, 4; status request also 5 (ACK), 6 (NAK).
int RunDeviceOperation(Run& run);  // gives the internal result
int SelectorInit(Run& run);
int SelectorSet(Run& run);
void WriteBack(Run& run);  // registry write-back after a successful step

// Transports.
// The console text of the calling thread's last run (the program's name
// left out); cleared at each run's start.
void ForgetConsoleText();
std::string LastConsoleText();
int NetResolve(Run& run);         // 0 or 4
int NetConnect(Run& run);         // 0 or 4
void NetShutdown(Run& run);
int SerialOpen(Run& run, int* systemError);  // 0, 2 (partly set up), 4
void SerialClose(Run& run);

// End-of-run actions.
void RunEndActions(Run& run, int exitCode);

}  // namespace lampdrv
