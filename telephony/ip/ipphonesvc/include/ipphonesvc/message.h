// What a call or an instant message needs: the notification context that
// the script confirms, the variable set of the notification, the voices of
// the telephone message, and the text of an instant message.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ipphonesvc/guidance.h"
#include "ipphonesvc/scheduler.h"
#include "varconvlib.h"

namespace korv::ipphone {

// The notification context ("NSTK").
struct IpNstk {
  char mark[4] = {'N', 'S', 'T', 'K'};
  int32_t stage = 1;
  int32_t notifyid2 = -1;
  int32_t id = 0;          // mrb_id
  int32_t time = 0;        // request time
  int32_t notifyid = -1;   // the notification ID as a number, -1 none
  int32_t number = 0;      // notification number
  int32_t seq = 0;         // second stack number
  std::string ns_vfname;   // voice files joined by '+'
  int32_t ns_valid = 0;    // confirmed by this call
};

struct NotifyInfo {  // IPMNNOTIFYINFO
  std::unique_ptr<IpNstk> nstk;
  std::unique_ptr<korv::varconv::VarSet> vars;
  std::unique_ptr<GuidanceList> guidance;
  std::string imText;
  std::string lang;
};

// The language of a request: its own, or for a type 43 request without one the user's.
std::string RequestLanguage(const ThreadEntry& e);
// 0, 201 (no memory) or 308 (language not supported).
int IpmnMakeNstk(ThreadEntry& e);
bool InitVarList(ThreadEntry& e);
// The variables, guidance and voices of a call; false with *result the
// call's result: 119 when a voice could be neither made nor replaced by
// its recording, 300 for any other failure.
bool IpmnMakeVoiceData(ThreadEntry& e, int* result = nullptr);
bool IpmnMakeVoice(ThreadEntry& e, const korv::varconv::VarSet* vars);
// The instant message text into e.info->imText; false with *error 1, 2 or 3.
bool IpmnIMsgLetterConvert(ThreadEntry& e, int* error);
std::string GetLetterIMFileName();

}  // namespace korv::ipphone
