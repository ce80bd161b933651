// The steps with which a request's worker starts, alike on every line kind.
#include "linedaemon/callstart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commiolib.h"
#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"

namespace korv::linedaemon {

std::string FieldText(const char* field, size_t size) { return ::korv::records::ArrayText(field, size); }

int DestinationUnknown() {
  Dm().dm_mderr = 213;
  mdmn_tel_errp(213);
  return -1;
}

bool RequestUser(const std::string& name, KorUserProperty& user, const char* fn) {
  if (KORGetUserProperty(name.c_str(), &user)) return true;
  Log("%s:KORGetUserTelProperty() error.%d", fn, errno);
  DestinationUnknown();
  return false;
}

bool RequestGroupEntry(const KorvMrb& m, int kind, KorGroupProperty& prop, KorGroupEntry& entry, const char* fn) {
  const std::string group = GroupIdOf(m), net = NetIdOf(m);
  if (!KORGetGroupProperty(group.c_str(), net.c_str(), &prop)) {
    Log("%s:KORGetGroupProperty() error.%d", fn, errno);
    return false;
  }
  if (!KORGetGroupEntryN(group.c_str(), net.c_str(), m.mrb_entryno, &entry)) {
    Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
    return false;
  }
  if (entry.Kind != kind) {
    Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, entry.Kind);
    return false;
  }
  return true;
}

int RequestVoiceAndId(const KorvMrb& m, std::string& voice) {
  if (!m.mrb_addinfo) return -1;
  const std::string v = FieldText(m.mrb_notifyinfo.Voice, sizeof m.mrb_notifyinfo.Voice);
  if (!v.empty()) voice = v;
  const std::string id = FieldText(m.mrb_notifyinfo.NotifyId, sizeof m.mrb_notifyinfo.NotifyId);
  return id.empty() ? -1 : std::atoi(id.c_str());
}

bool OpenCallOut(const KorvMrb& m, const std::string& voice, int notifyId, const char* fn) {
  LdState& d = Dm();
  d.dm_dialing = 1;
  NstkEntry* e = bel_NSTK_alloc();
  if (!e) {
    Log("%s:NSTK_alloc error.", fn);
    d.dm_mderr = 201;
    mdmn_tel_errp(201);
    return false;
  }
  e->requestId = m.mrb_id;
  e->time = m.mrb_nstktime;
  e->number = m.mrb_nstkid;
  e->voice = voice;
  e->ownid = notifyId;
  ClearChain(&d.dm_callchain);
  ChainAppend(e, &d.dm_callchain);
  d.dm_callmrb = m;
  d.dm_nstkcnt = m.mrb_nstkrealcnt;
  d.dm_outgoing = 1;
  d.dm_calling = 1;
  d.rcbuf.clear();
  return true;
}

bool CallOutRefused(const std::string& number, int ringCode) {
  LdState& d = Dm();
  if (number == "0000000000") {
    d.dm_callin_busy = 0;
    d.dm_mderr = 210;
    mdmn_tel_errp(210);
    return true;
  }
  if (d.dm_ringset_no == 1) {
    d.dm_callin_busy = 1;
    d.dm_mderr = ringCode;
    mdmn_tel_errp(ringCode);
    return true;
  }
  return false;
}

bool TakeServiceEcho(const char* fn) {
  if (mdmn_nstk_cntchk() == 0) return true;
  Log("%s:mdmn_nstk_cntchk error", fn);
  Dm().dm_fatal = 1;
  return false;
}

void AnswerDone(KorvMrb& m, const char* text, const char* fn) {
  LdState& d = Dm();
  m.mrb_rcode = KORV_MRB_RC_OK;
  m.mrb_result = 0;
  SetMrbText(m, text);
  const int w = WriteMrb(m);
  if (w != KORV_MRB_SIZE) {
    Log("%s:WRITE(MRB) error.[%d][%s][%d]", fn, w, KORGetIOErrorFunc(d.dm_mifd), KORGetIOErrorCode(d.dm_mifd));
    FatalError("write", 22, w);
  }
}

void CallLetter(const KorvMrb& m, const std::string& number, const KorUserProperty& user,
                const std::string& shownName) {
  LetterTransContext& ctx = Letter();
  ctx = ContextOf(m, "\r\n");
  ctx.extra.push_back({"~TelphoneCurrentNumber~", number});
  if (user.UserName[0]) {
    ctx.userName = shownName;
    ctx.userExplanation = user.Explanation;
    ctx.extra.push_back({"~FaxNumber~", user.FaxNumber});
    ctx.extra.push_back({"~MailAddress~", user.MailAddress[0]});
  }
}

}  // namespace korv::linedaemon
