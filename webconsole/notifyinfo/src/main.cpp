// wcnotifyinfo: answers the web console's notification list request: every
// notification that the stack holds, one section each, with its acceptance
// time, its kind, its destination by medium and the host where the network
// monitor raised it. Whatever the request code, the answer is the same. The
// agent service starts it with the path of the request file as its only
// argument; the reply goes into the mail OutBox as a ".txt" mail.
//
// Exit code: 0 when the reply was given its final name; 255 (-1) otherwise,
// with the cause in the debug log "KvInfDbg.log".
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "korv/codec.h"
#include "korvrecords/textfield.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "notifyinfolib.h"
#include "webcore/frame.h"

namespace {

static_assert(offsetof(NotifyInf, Next) == 0 && sizeof(NotifyInf::Next) == 4);
static_assert(offsetof(NotifyInf, AcceptTime) == 68 && offsetof(NotifyInf, Number) == 84 &&
              offsetof(NotifyInf, NotifyId) == 92 && offsetof(NotifyInf, DirectNotify) == 104 &&
              offsetof(NotifyInf, Media) == 108 && offsetof(NotifyInf, Target) == 112 &&
              offsetof(NotifyInf, NotificationFromNMon) == 1136 && offsetof(NotifyInf, HostNameFromNMon) == 1140);
static_assert(offsetof(NotifyInfTarget, Net.NetGrpID) == 5 && offsetof(NotifyInfTarget, Net.SpecNetGrpID) == 12 &&
              offsetof(NotifyInfTarget, Pager.Corp) == 257 && offsetof(NotifyInfTarget, Agent.NAddr) == 257 &&
              offsetof(NotifyInfTarget, Lamp.RelayNo) == 4 && offsetof(NotifyInfTarget, Lamp.AutoOff) == 68 &&
              offsetof(NotifyInfTarget, Lamp.AutoOffInterval) == 72 && offsetof(NotifyInfTarget, Lamp.ComNo) == 76 &&
              offsetof(NotifyInfTarget, Lamp.Remote) == 80 && offsetof(NotifyInfTarget, Lamp.Type) == 84 &&
              offsetof(NotifyInfTarget, Lamp.Addr) == 88 && offsetof(NotifyInfTarget, Lamp.Pass) == 345 &&
              offsetof(NotifyInfTarget, Lamp.ChannelNo) == 400 && offsetof(NotifyInfTarget, Lamp.Corp) == 404 &&
              offsetof(NotifyInfTarget, Indirect.User) == 4 && sizeof(NotifyInfTarget) == 1024);

// A field of a listing record that ends at its zero or at its width, in either stored form.
std::string Text(const char* p, size_t width) { return korv::records::ArrayText(p, width); }

// "0,0,<value>", the value quoted as comma text needs it.
std::string Triple(const std::string& value) { return KorvCommaText({"0", "0", value}); }

struct Section {
  TKorvMemMsgFile& reply;
  void Int(const char* key, int v) { reply.AddLine(std::string(key) + "=" + std::to_string(v)); }
  void Str(const char* key, const std::string& v) { reply.AddLine(std::string(key) + "=" + v); }
};

void WriteNotifyCommon(Section& s, const NotifyInf& r) {
  const NotifyInfTime& t = r.AcceptTime;
  char when[64];
  std::snprintf(when, sizeof when, "%04d %02d %02d %02d %02d %02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  const std::string id = Text(r.NotifyId, sizeof r.NotifyId);
  s.reply.AddLine("[" + std::to_string(r.Number) + "]");
  s.Str("AcceptTime", when);
  s.Int("DirectInfo", id.empty() ? 0 : 1);
  s.Int("DirectNotify", r.DirectNotify == 0 ? 0 : 1);
  s.Int("Status", r.DirectNotify == 1 ? 7 : r.DirectNotify == 2 ? 8 : 1);
  if (!id.empty()) s.Str("NotifyId", id);
}

void WriteNotifyNet(Section& s, const NotifyInfTarget& t) {
  s.Str("NetId", Text(t.Net.NetId, sizeof t.Net.NetId));
  s.Int("SpecNetGrpID", t.Net.SpecNetGrpID);
  const std::string group = Text(t.Net.NetGrpID, sizeof t.Net.NetGrpID);
  if (!group.empty()) s.Str("NetGrpID", group);
}

void WriteNotifyNumber(Section& s, int media, const NotifyInfTarget& t) {
  s.Int("Media", media);
  const char* key = media == 0 ? "TelNumber" : media == 2 ? "MailAddr" : media == 3 ? "FaxNumber" : "Command";
  s.Str(key, Triple(Text(t.Text, sizeof t.Text)));
}

void WriteNotifyPager(Section& s, const NotifyInfTarget& t) {
  s.Int("Media", 1);
  s.Str("PokebellCorp", Text(t.Pager.Corp, sizeof t.Pager.Corp));
  s.Str("PokebellNumber", Triple(Text(t.Pager.Number, sizeof t.Pager.Number)));
}

void WriteNotifyAgent(Section& s, const NotifyInfTarget& t) {
  s.Int("Media", 5);
  s.Str("MsgHarborLineNum", Triple(Text(t.Agent.LineNum, sizeof t.Agent.LineNum)));
  s.Str("MsgHarborNAddr", Triple(Text(t.Agent.NAddr, sizeof t.Agent.NAddr)));
}

void WriteNotifyRelayLamp(Section& s, const NotifyInfTarget& t) {
  const auto& l = t.Lamp;
  s.Int("Media", 257);
  s.Str("RelayAction", Triple(std::to_string(l.Action)));
  s.Str("RelayNo", Text(l.RelayNo, sizeof l.RelayNo));
  if (l.Action == 1) {
    s.Int("PLampAutoOff", l.AutoOff);
    s.Int("PLampAutoOffInterval", l.AutoOffInterval);
  }
  s.Int("PLampComNo", l.ComNo);
  s.Int("PLampChannelNo", l.ChannelNo);
  s.Int("PLampCorp", l.Corp);
  s.Int("PLampRemote", l.Remote);
  if (l.Remote != 0) {
    s.Int("PLampType", l.Type);
    s.Str("PLampAddr", Text(l.Addr, sizeof l.Addr));
    // The key stays for the console's form; a password never leaves in a mail.
    s.Str("PLampPass", "");
  }
}

void WriteNotifyIndirect(Section& s, const NotifyInf& r) {
  s.Int("IndirectMedia", r.Media);
  s.Int("IndirectMediaIndex", r.Target.Indirect.MediaIndex);
  s.Str("IndirectUser", Text(r.Target.Indirect.User, sizeof r.Target.Indirect.User));
}

void WriteNotifyFromNMon(Section& s, const NotifyInf& r) {
  if (r.NotificationFromNMon == 0) return;
  s.Int("NotificationFromNMon", r.NotificationFromNMon);
  s.Str("HostNameFromNMon", Text(r.HostNameFromNMon, sizeof r.HostNameFromNMon));
}

void WriteNotifyInfo(TKorvMemMsgFile& reply, const NotifyInf& r) {
  Section s{reply};
  WriteNotifyCommon(s, r);
  if (r.DirectNotify == 0) {
    WriteNotifyNet(s, r.Target);
  } else if (r.DirectNotify == 1) {
    switch (r.Media) {
      case 0:
      case 2:
      case 3:
      case 256: WriteNotifyNumber(s, r.Media, r.Target); break;
      case 1: WriteNotifyPager(s, r.Target); break;
      case 5: WriteNotifyAgent(s, r.Target); break;
      case 257: WriteNotifyRelayLamp(s, r.Target); break;
      default: break;
    }
  } else {
    WriteNotifyIndirect(s, r);
  }
  WriteNotifyFromNMon(s, r);
}

bool CollectNotifyInfo(TKorvWebContext& ctx) {
  std::unique_ptr<NotifyInf, void (*)(void*)> list(nullptr, FreeNotifyInf);
  try {
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    list.reset(LoadAllNotifyInf());
    for (NotifyInf* r = list.get(); r; r = NextNotifyInf(list.get(), r)) WriteNotifyInfo(reply, *r);
    reply.Save();
  } catch (const std::exception& e) {
    std::string text = e.what();
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
    ctx.Log->Put(text);
    return false;
  }
  ctx.CompletionText = "発信状況情報の収集が完了しました";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TKorvWebProgram p;
  p.StartText = "発信状況情報の収集を開始します";
  p.FailureText = "発信状況情報の収集が失敗しました";
  p.Commands = {{"GetNstkInfo", CollectNotifyInfo, nullptr, false, nullptr, true}};  // the code is not examined
  return RunWebProgram(p, argc, argv);
}
