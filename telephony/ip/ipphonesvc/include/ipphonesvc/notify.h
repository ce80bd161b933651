// One call (the notify thread) and one instant message (the instant-message
// thread), and how the scheduler finds their destination.
#pragma once
#include <string>

#include "ipphonesvc/scheduler.h"

namespace korv::ipphone {

// The number to call: false when the destination cannot be resolved.
bool IpmnSchGetUserTel(ThreadEntry& e, std::string& number);
int IpmnNotiyThreadMain(ThreadEntry& e);
void IpmnWaitForAnsTel(ThreadEntry& e);
void IpmnReplyEndNotify(ThreadEntry& e);

// The SIP address of a member; false with mrb_result 8.
bool IpmnGetToIMAddr(ThreadEntry& e, std::string& address);
int IpmnIMsgThreadMain(ThreadEntry& e);
int GetSipImCharType();
void SaveImMessageForDebug(const ThreadEntry& e, const std::string& text);
int ConvSipIMError(int code);

}  // namespace korv::ipphone
