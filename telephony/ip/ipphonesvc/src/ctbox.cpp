// The call line through a CT box (DevType 2).
#include <cerrno>

#include "ctboxlib.h"
#include "ipphonesvc/callline.h"
#include "ipphonesvc/service.h"

namespace korv::ipphone {

namespace {

constexpr int kNoCtBox = 1029;
constexpr int kNullArgument = 9001;

}  // namespace

bool BeginCtBox(Worker& eventThread) {
  IpSvc& s = Svc();
  const char* me = s.progname.c_str();
  (void)eventThread;
  if (s.s.devType != 2) return true;
  if (const int r = KorCsb_Init(s.log); r != 0) {
    Log("%s: Failed to KorCsb_Init().(code:%d)", me, r);
    IpmnSendMrbToMain(KORV_MRB_IPTEL_RESULT_52, KORV_MRB_RC_FAIL);
    return true;
  }
  if (const int r = KorCsb_Load(1, nullptr); r != 0) {
    Log("%s: Failed to KorCsb_Load().(code:%d)", me, r);
  } else {
    s.ctboxLoaded = true;
  }
  Log("%s: Total line num: %d", me, CtBoxTotalLines());
  Log("%s: Max notify num: %d", me, s.s.callLimit);
  return true;
}

void EndCtBox() {}

int CtBoxTotalLines() { return 0; }

int CTBOX_Connect(CallLine* l, const std::string& number, int retries) {
  static const char* const me = "CTBOX_Connect";
  (void)retries;
  if (!l) return kNullArgument;
  Log("%s: telNo=[%s]", me, number.c_str());
  if (!Svc().ctboxLoaded || CtBoxTotalLines() <= 0) {
    Log("%s: No CTBOX available.", me);
    return kNoCtBox;
  }
  return kNoCtBox;
}

int CTBOX_PlayWav(CallLine* l, const char* file) {
  if (!l || !file) return kNullArgument;
  l->category = kCatCtPlay;
  l->detail = kNoCtBox;
  return kNoCtBox;
}

int CTBOX_StoppablePlaywav(CallLine* l, const char* file, int, int, char, std::string& out) {
  out.clear();
  if (!l || !file) return kNullArgument;
  l->category = kCatCtInput;
  l->detail = kNoCtBox;
  return kNoCtBox;
}

int CTBOX_Disconnect(CallLine* l) {
  if (!l) return kNullArgument;
  l->connected = 0;
  return 0;
}

}  // namespace korv::ipphone
