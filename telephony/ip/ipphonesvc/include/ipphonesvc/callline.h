// One abstract call line for the call script: make it, dial, play a voice,
// play while collecting push-button digits, hang up, release. DevType 1
// goes to siplib, 2 to the CT box. The line keeps the last failure as a
// category and a detail code for ClassifySipError.
#pragma once
#include <string>

struct SipMainInfo;
struct KORCSB_CH;

namespace korv::ipphone {

class Worker;

// The CT box at start-up (DevType 2): initialises the library, makes sure
// the board manager runs and loads the boxes (their event thread's end
// becomes readable on Svc().ctEventFd). Problems are reported to the
// notification service; the service goes on without boxes.
bool BeginCtBox();
// At the stop: terminates the CT-box library.
void EndCtBox();
// Lines of the loaded boxes (0 without).
int CtBoxTotalLines();

// Failure categories.
enum : int {
  kCatCallInfo = 1,
  kCatPlay = 4,
  kCatFixedInfo = 8,
  kCatInvite = 12,
  kCatInput = 13,
  kCatCtDial = 50,
  kCatCtBye = 51,
  kCatCtPlay = 52,
  kCatCtInput = 53,
};

struct CallLine {  // KORV_SRV_SIP
  SipMainInfo* sip = nullptr;
  int connected = 0;
  int answered = 0;
  int category = 0;
  int sysError = 0;
  int detail = 0;
  KORCSB_CH* ct = nullptr;  // the CT-box call, freed by its hang-up
};

CallLine* Sip_Startup();
bool Sip_ConnectUri(CallLine* l, const std::string& number, const std::string& user, const std::string& password,
                    int retries);
// Voice kinds: 0 a WAV file, 1 a file played whole, other a memory buffer of length bytes.
bool Sip_PlayVoice(CallLine* l, int voiceKind, int length, const void* voice);
// Plays and collects up to maxDigits (time-out seconds after the voice,
// end key '-' for none); the digits go to out.
bool Sip_Inputdial(CallLine* l, int voiceKind, int length, const void* voice, int maxDigits, int timeoutSec,
                   char endKey, std::string& out);
bool Sip_Disconnect(CallLine* l);
void Sip_Cleanup(CallLine* l);
// The CT-box wrappers: 0 or the library's code.
int CTBOX_Connect(CallLine* l, const std::string& number, int retries);
int CTBOX_PlayWav(CallLine* l, const char* file);
// A voice of the script as the CT box's file name: only WAV files can be
// played there; a memory voice gives none.
const char* CtVoiceFile(int voiceKind, const void* voice);
int CTBOX_StoppablePlaywav(CallLine* l, const char* file, int maxDigits, int timeoutSec, char endKey,
                           std::string& out);
int CTBOX_Disconnect(CallLine* l);

// The callee answered just as the call was cancelled after ringing out
// (the answer was acknowledged and the call ended at once).
inline constexpr int kLineAnsweredAsCancelled = 116;
// A final answer to the INVITE, by what the server or the callee said.
inline constexpr int kLineRefused = 117;         // 403 and the other refusals
inline constexpr int kLineUnavailable = 118;     // 480, 3xx, 5xx
inline constexpr int kLineAuthFailed = 119;      // a challenge to our answered challenge, or one we cannot answer
inline constexpr int kLineTimedOut = 120;        // 408, 504, or no voice from the callee after answering
inline constexpr int kLineNotFound = 121;        // 404, 410, 484, 604
inline constexpr int kLineUnusableAnswer = 122;  // answered with no usable SDP, or 488 and 606
inline constexpr int kLineDeclined = 123;        // 603 Decline: the callee said no
inline constexpr int kLineTransportError = 124;  // no server could be reached at all (an ICMP error)
inline constexpr int kLineUnresolved = 125;      // the SIP server's name gives no address

// The error of a final response (status 300 to 699) other than 486.
int FinalAnswerError(int status);

// The line's last failure as an error code 100 to 122, 999 unknown.
int ClassifySipError(const CallLine* l);
// The same from a category, detail and system error.
int ClassifyError(int category, int detail, int sysError);

}  // namespace korv::ipphone
