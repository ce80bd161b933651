// The call line through a CT box (DevType 2).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "korv/filemode.h"
#include "clibutil/errcode.h"
#include "ctboxlib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/service.h"

namespace korv::ipphone {

namespace {

// The two results of KorCsb_BDMgrServiceRun that let the start go on. 0 is followed by the
// settling time, 4 goes straight to loading the boxes.
constexpr int kManagerStarted = 0;
constexpr int kManagerRunning = 4;
constexpr uint32_t kManagerSettleMs = 10000;

// 20 ms of silence, 8 kHz 16-bit mono PCM.
bool WriteSilence(const std::string& path) {
  // 8000 samples a second times 2 bytes times 0.02 seconds gives 320 bytes.
  const uint32_t dataBytes = 320;
  std::vector<char> wav(44 + dataBytes, '\0');
  // The numbers are copied in the byte order of the machine. WAV headers are little-endian, so
  // this relies on a little-endian processor.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(wav.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(wav.data() + at, &v, 2); };
  std::memcpy(wav.data(), "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 + 320 - 8 = 356, the same as 36 +
  // 320.
  put32(4, 36 + dataBytes);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  // The format part: 16 bytes long, type 1 for PCM, one channel. The byte rate of 16000 follows
  // from 8000 samples of 2 bytes.
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, 8000);
  put32(28, 16000);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(wav.data() + 36, "data", 4);
  put32(40, dataBytes);
  (void)korv::files::EnsureFile(path, korv::files::Kind::File);  // by the rule, not the umask
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  // Closing flushes the data, so the stream is tested only afterwards; the result covers opening,
  // writing and flushing.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// Returns true on every path, so a box failure does not show in the result. It shows in ctboxInit,
// ctboxLoaded and ctEventFd and in the result blocks sent to the notification service, and later
// calls find no line.
bool BeginCtBox() {
  IpSvc& s = Svc();
  const char* me = s.progname.c_str();
  if (s.s.devType != 2) return true;
  if (const int r = KorCsb_Init(s.log); r != 0) {
    Log("%s: Failed to KorCsb_Init().(code:%d)", me, r);
    IpmnSendMrbToMain(KORV_MRB_IPTEL_RESULT_52, KORV_MRB_RC_FAIL);
    return true;
  }
  // Set before the manager and the boxes are tried, so that EndCtBox ends the library even when
  // one of those steps fails.
  s.ctboxInit = true;
  const int run = KorCsb_BDMgrServiceRun();
  // A manager started just now is given up to 10 seconds. The wait watches the stop event, so a
  // service stop returns before the boxes are loaded.
  if (run == kManagerStarted) {
    IpmnSendMrbToMain(KORV_MRB_IPTEL_RESULT_50, 0);
    // The manager needs a moment to find the boxes.
    if (WaitStopMillis(kManagerSettleMs)) return true;
  } else if (run != kManagerRunning) {
    Log("%s: Failed to KorCsb_BDMgrServiceRun().(code:%d)", me, run);
    IpmnSendMrbToMain(KORV_MRB_IPTEL_RESULT_50, KORV_MRB_RC_FAIL);
    return true;
  }
  if (const int r = KorCsb_Load(1, nullptr); r != 0) {
    Log("%s: Failed to KorCsb_Load().(code:%d)", me, r);
  } else {
    s.ctboxLoaded = true;
    const intptr_t fd = KorCsb_GetEventThread();
    // Anything not above 0 becomes -1, which CTBOX_Connect reads as no box being available.
    s.ctEventFd = fd > 0 ? static_cast<int>(fd) : -1;
  }
  // If the file cannot be written, ctSilence stays empty, and an input without a prompt then fails
  // on the CT box because it has no file to play.
  const std::string silence = InstFile("temp/ipctsilence.wav");
  if (WriteSilence(silence))
    s.ctSilence = silence;
  else
    Log("%s: Failed to write %s.(errno:%d)", me, silence.c_str(), errno);
  // The count is asked for through the loaded flag, so this line shows 0 when loading failed.
  Log("%s: Total line num: %d", me, CtBoxTotalLines());
  Log("%s: Max notify num: %d", me, s.s.callLimit);
  if (s.ctboxLoaded && !KorCsb_IsRegMatchCurrentState()) IpmnSendMrbToMain(KORV_MRB_IPTEL_RESULT_51, KORV_MRB_RC_FAIL);
  return true;
}

void EndCtBox() {
  if (Svc().ctboxInit) KorCsb_Term();
}

// The library is asked only after a successful load; before that the answer is 0.
int CtBoxTotalLines() { return Svc().ctboxLoaded ? KorCsb_GetTotalLineNum() : 0; }

// The pointer is handed through as a file name without a copy, so the caller's string must outlive
// the playing. A null result makes both playing functions fail with E_NULL_ARGS.
const char* CtVoiceFile(int voiceKind, const void* voice) {
  // Kind 2 is a voice in memory (a guidance made into memory, or the silence
  // of a collection without prompt): the box plays files only.
  if (voiceKind == 0 || voiceKind == 1) return static_cast<const char*>(voice);
  return nullptr;
}

// Dials and stores the channel in the line on success. Unlike the playing functions it leaves
// category and detail alone; Sip_ConnectUri fills them from the returned code.
int CTBOX_Connect(CallLine* l, const std::string& number, int retries) {
  static const char* const me = "CTBOX_Connect";
  if (!l) return E_NULL_ARGS;
  IpSvc& s = Svc();
  Log("%s: start.", me);
  Log("%s: telNo=[%s]", me, number.c_str());
  // Tested for every call, so a line without a loaded box or without an event thread is refused
  // before the library is asked to dial.
  if (s.ctEventFd < 0 || CtBoxTotalLines() <= 0) {
    Log("%s: No CTBOX available.", me);
    Log("%s: ended.", me);
    return KORCSB_E_NOLINE;
  }
  int attempt = 0;
  int r;
  for (;;) {
    Log("%s: KorCsb_Call() start.(telNo:%s)", me, number.c_str());
    KORCSB_CH* ch = nullptr;
    r = KorCsb_Call(number.c_str(), &ch);
    if (r == 0) {
      l->ct = ch;
      l->connected = 1;
      break;
    }
    Log("%s: Failed to KorCsb_Call().(code:%d)", me, r);
    // Only a busy number is dialled again. With retries = 1 the second busy answer finds attempt 1
    // and ends the loop.
    if (r != KORCSB_E_BUSY || attempt >= retries) break;
    const int pause = s.config ? s.config->dretrytime : 0;
    Log("%s: Dial retry started. sleep(%d)", me, pause);
    // A service stop leaves the loop with r still holding the busy code, so the call is reported
    // as busy.
    if (WaitStopSeconds(static_cast<uint32_t>(pause < 0 ? 0 : pause))) break;
    ++attempt;
  }
  Log("%s: ended.", me);
  return r;
}

int CTBOX_PlayWav(CallLine* l, const char* file) {
  static const char* const me = "CTBOX_PlayWav";
  if (!l) return E_NULL_ARGS;
  // Set before anything can fail, so that even a missing file is classified as a playing error.
  l->category = kCatCtPlay;
  if (!file) {
    l->detail = E_NULL_ARGS;
    return l->detail;
  }
  Log("%s: KorCsb_PlayWav() start.(file:%s)", me, file);
  const int r = KorCsb_PlayWav(l->ct, file);
  if (r != 0) {
    l->detail = r;
    Log("%s: Failed to KorCsb_PlayWav.(code:%d, file:%s)", me, r, file);
    return r;
  }
  Log("%s: KorCsb_PlayWav() ended.", me);
  return 0;
}

// Fills out only when the library call succeeded. This differs from the SIP path, where digits
// pressed before a failure are kept.
int CTBOX_StoppablePlaywav(CallLine* l, const char* file, int maxDigits, int timeoutSec, char endKey,
                           std::string& out) {
  static const char* const me = "CTBOX_StoppablePlaywav";
  out.clear();
  if (!l) return E_NULL_ARGS;
  l->category = kCatCtInput;
  if (!file) {
    l->detail = E_NULL_ARGS;
    return l->detail;
  }
  std::vector<char> digits;
  try {
    digits.assign(static_cast<size_t>(maxDigits < 0 ? 0 : maxDigits) + 1, '\0');
  } catch (const std::bad_alloc&) {
    Log("%s: Failed to allocate memory.(errno:%d)", me, ENOMEM);
    l->detail = E_NOMEMORY;
    return l->detail;
  }
  const char endText[2] = {endKey, '\0'};
  // The last field tells the library the buffer size, which is the digit count plus one for the
  // terminator.
  KORCSB_DTMF in{maxDigits, timeoutSec, endKey == '-' || endKey == 0 ? nullptr : endText, 0, digits.data(),
                 static_cast<int32_t>(digits.size())};
  Log("%s: KorCsb_StoppablePlayWav(%d,%d,%c) start.", me, maxDigits, timeoutSec, endKey ? endKey : '-');
  const int r = KorCsb_StoppablePlayWav(l->ct, file, &in);
  if (r == 0 && in.resultLength > 0)
    out.assign(digits.data(), static_cast<size_t>(std::min<int>(in.resultLength, maxDigits)));
  if (r != 0) {
    l->detail = r;
    Log("%s: Failed to KorCsb_StoppablePlayWav.(code=%d, file:%s)", me, r, file);
  }
  // The digits are the caller's secret as often as not: only their count is logged.
  Log("[%s]", std::string(out.size(), '*').c_str());
  Log("%s: ended.", me);
  return r;
}

// Drops the channel and clears the connected flag even when hanging up failed, so Sip_Cleanup does
// not hang up a second time. A failure is stored under kCatCtBye, for which ClassifyError has no
// case and gives 999.
int CTBOX_Disconnect(CallLine* l) {
  static const char* const me = "CTBOX_Disconnect";
  if (!l) return E_NULL_ARGS;
  Log("%s: start.", me);
  int r = 0;
  if (l->ct) {
    r = KorCsb_Bye(l->ct);
    if (r != 0) {
      l->category = kCatCtBye;
      l->detail = r;
      Log("%s: Failed to KorCsb_Bye().(code:%d)", me, r);
    }
    // The handle is gone either way: a refused one was never a call.
    l->ct = nullptr;
  }
  l->connected = 0;
  Log("%s: ended.", me);
  return r;
}

}  // namespace korv::ipphone
