// The steps with which a request's worker starts, alike on every line kind:
// the group entry the request names, the call's list of one entry, the
// refusals before dialling and the call's letter variables.
#pragma once
#include <string>
#include "korvrecords/textfield.h"

#include "groupinfolib.h"
#include "korvrecords/mrb.h"
#include "linedaemon/nstk.h"
#include "userinfolib.h"

namespace korv::linedaemon {

// A fixed CP932 text field of a request as UTF-8.
std::string FieldText(const char* field, size_t size);
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string FieldText(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}

// A call-out whose destination cannot be read (213): answered, -1.
int DestinationUnknown();

// The user record of the user the request names: false, answered as
// DestinationUnknown, when there is none.
bool RequestUser(const std::string& name, KorUserProperty& user, const char* fn);

// The request's group entry (its group, net and entry number) and its
// group's property: false, logged under fn, when either cannot be read or
// the entry is not of kind.
bool RequestGroupEntry(const KorvMrb& m, int kind, KorGroupProperty& prop, KorGroupEntry& entry, const char* fn);

// The request's own message voice file and notification id, where it
// carries its notification's added information: voice is replaced by a
// file given there; the id is -1 when none is given.
int RequestVoiceAndId(const KorvMrb& m, std::string& voice);

// The call-out of request m starts: its list of one entry (message voice
// file voice, notification id notifyId) and the call's state. False, with
// the failure answered, when no entry can be made.
bool OpenCallOut(const KorvMrb& m, const std::string& voice, int notifyId, const char* fn);

// A call-out that may not dial: a number of zeros only (210), or a call
// coming in (ringCode). True once answered.
bool CallOutRefused(const std::string& number, int ringCode);

// The service's echo of an answer (its count of pending notifications):
// false, logged under fn and the daemon to end, when it cannot be read.
bool TakeServiceEcho(const char* fn);

// Answers request m as done with text; a block that cannot be written
// ends the daemon.
void AnswerDone(KorvMrb& m, const char* text, const char* fn);

// The letter variables of the call to number: the request's, and those of
// the called user, named shownName, when there is one.
void CallLetter(const KorvMrb& m, const std::string& number, const KorUserProperty& user,
                const std::string& shownName);

}  // namespace korv::linedaemon
