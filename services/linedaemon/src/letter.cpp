// Message variables of the line daemon's texts.
#include "linedaemon/letter.h"
#include "korvrecords/textfield.h"

#include <cctype>
#include <cstring>

#include "chainlib.h"
#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "linedaemon/state.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

constexpr size_t kResultMax = 1023;  // stored bytes of an in-place result

std::string Utf8(const char* field, size_t size) { return ::korv::records::ArrayText(field, size); }
// A request record's text field, in either stored form (the size given is its own).
template <size_t N, size_t L>
std::string Utf8(const ::korv::records::TextField<N, L>& f, size_t = N) {
  return ::korv::records::FieldText(f);
}


using korv::letter::ContentTexts;

korv::letter::LetterEnv Env() {
  korv::letter::LetterEnv env;
  env.log = Dm().dm_log;
  env.instPath = Dm().instPath;
  env.hostName = Dm().dm_hostname;
  return env;
}

korv::letter::LetterRecord Record(const LetterTransContext& ctx) {
  korv::letter::LetterRecord r;
  r.id = ctx.id;
  r.time = ctx.time;
  r.nstkid = ctx.nstkid;
  r.separator = ctx.separator;
  r.contents = ctx.hasContents ? &ctx.contents : nullptr;
  r.texts = ctx.hasContents ? &ctx.texts : nullptr;
  r.userName = ctx.userName;
  r.userExplanation = ctx.userExplanation;
  r.groupId = ctx.groupId;
  r.extra = ctx.extra;
  return r;
}

std::string Cut(const std::string& s) { return korv::codec::HeadForCp932(s, kResultMax); }

// The user fields of "~Mail1:<user>~" and its kin.
std::string UserField(const std::string& kind, const std::string& user) {
  std::string name = user == "manager" ? std::string(Set().Admin_User_Name) : user;
  auto rec = std::make_unique<KorUserProperty>();
  if (name.empty() || !KORGetUserProperty(name.c_str(), rec.get())) return {};
  if (kind == "Mail1") return rec->MailAddress[0];
  if (kind == "Mail2") return rec->MailAddress[1];
  if (kind == "Mail3") return rec->MailAddress[2];
  if (kind == "Telno1") return rec->Telephone[0];
  if (kind == "Telno2") return rec->Telephone[1];
  if (kind == "Telno3") return rec->Telephone[2];
  if (kind == "Telno4") return rec->Telephone[3];
  if (kind == "FAXno") return rec->FaxNumber;
  return {};
}

}  // namespace

LetterTransContext& Letter() {
  static LetterTransContext ctx;
  return ctx;
}

std::string WholeUserName(const char* field, std::string_view lookedUp) {
  const std::string_view f = field ? std::string_view(field, strnlen(field, 21)) : std::string_view();
  if (f.empty() || lookedUp.size() <= f.size()) return std::string(f);
  for (size_t i = 0; i < f.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(f[i])) != std::tolower(static_cast<unsigned char>(lookedUp[i])))
      return std::string(f);
  return std::string(f) + std::string(lookedUp.substr(f.size()));
}

void LetterTransContext::SetContents(const KorNotifyContents& w) {
  contents = w;
  texts.notifyId = Utf8(w.NotifyId, sizeof w.NotifyId);
  texts.nodeName = Utf8(w.NodeName, sizeof w.NodeName);
  texts.userInfo = Utf8(w.UserInfo, sizeof w.UserInfo);
  texts.faxFile = Utf8(w.FaxFile, sizeof w.FaxFile);
  texts.dialcmdEnvFile = Utf8(w.DialcmdEnvFile, sizeof w.DialcmdEnvFile);
  texts.arbitraryVarFile = Utf8(w.ArbitraryVarFile, sizeof w.ArbitraryVarFile);
  hasContents = true;
}

void LetterTransContext::ClearContents() {
  std::memset(&contents, 0, sizeof contents);
  texts = {};
  hasContents = false;
}

VarSetPtr bel_letter_trans_init(const LetterTransContext& ctx) {
  return korv::letter::LetterVarSet(Env(), Record(ctx));
}

int bel_letter_trans2(const std::string& text, std::string& out, const LetterTransContext& ctx,
                      const korv::varconv::VarSet* set, bool breakLongLines) {
  // The daemon's texts are the administrator's (scripts, group files,
  // command lines): file and routine values are honoured.
  return korv::letter::LetterTrans2(Env(), text, out, Record(ctx), set, korv::varconv::TextOrigin::Admin,
                                    breakLongLines);
}

int bel_letter_trans(const std::string& text, std::string& out, const LetterTransContext& ctx) {
  using namespace korv::letter;
  const KorNotifyContents* c = ctx.hasContents ? &ctx.contents : nullptr;
  const ContentTexts* x = c ? &ctx.texts : nullptr;
  const TimeTexts t = MakeTimeTexts(ctx.time);
  const std::string idText = Fmt("%04d", ctx.id);
  const std::string notifyId = (x && !x->notifyId.empty()) ? x->notifyId : idText;
  std::vector<std::pair<std::string, std::string>> vars = {
      {"~KorvLocalInstPath~", Dm().instPath},
  };
  if (x && !x->userInfo.empty() && c->UserInfoType == 0) {
    const std::string v = ConvertSemicolons(x->userInfo, ctx.separator);
    vars.push_back({"~UserInformation~", v});
    vars.push_back({"~UserInfomation~", v});
  }
  vars.push_back({"~UserExplanation~", ctx.userExplanation});
  vars.push_back({"~NotifyGroupID~", ctx.groupId});
  vars.push_back({"~notifynumber~", std::to_string(ctx.nstkid)});
  vars.push_back({"~ComputerName~", Dm().dm_hostname[0] ? std::string(Dm().dm_hostname) : ComputerName()});
  vars.push_back({"~CatchHeader~", CatchHeader(notifyId, t.tm)});
  vars.push_back({"~IPaddress~", OwnAddress()});
  vars.push_back({"~UserName~", ctx.userName});
  if (x && !x->faxFile.empty()) vars.push_back({"~faxfile~", x->faxFile});
  vars.push_back({"~date1~", t.date1});
  vars.push_back({"~date2~", t.date2});
  vars.push_back({"~time1~", t.time1});
  vars.push_back({"~date~", t.date});
  vars.push_back({"~time~", t.time});
  if (x && !x->nodeName.empty()) {
    vars.push_back({"~node1~", GetCustomAliasName(x->nodeName, 0)});
    vars.push_back({"~node2~", GetCustomAliasName(x->nodeName, 1)});
    vars.push_back({"~node~", x->nodeName});
  }
  if (ctx.id >= 1 && ctx.id <= 9998) vars.push_back({"~id1~", idText});
  vars.push_back({"~id2~", notifyId});

  std::string result;
  size_t i = 0;
  while (i < text.size() && korv::codec::Cp932Size(result) <= kResultMax) {
    const size_t tilde = text.find('~', i);
    if (tilde == std::string::npos) {
      result.append(text, i, std::string::npos);
      break;
    }
    result.append(text, i, tilde - i);
    i = tilde;
    const std::string_view rest(text.data() + i, text.size() - i);
    bool hit = false;
    for (const auto& [name, value] : vars) {
      if (rest.substr(0, name.size()) == name) {
        result += value;
        i += name.size();
        hit = true;
        break;
      }
    }
    if (!hit) {
      // "~Mail1:<user>~" and the other user fields.
      for (const char* kind : {"Mail1", "Mail2", "Mail3", "Telno1", "Telno2", "Telno3", "Telno4", "FAXno"}) {
        const std::string head = std::string("~") + kind + ":";
        if (rest.substr(0, head.size()) != head) continue;
        const size_t close = rest.find('~', head.size());
        if (close == std::string_view::npos || close - head.size() > 20) break;
        result += UserField(kind, std::string(rest.substr(head.size(), close - head.size())));
        i += close + 1;
        hit = true;
        break;
      }
    }
    if (!hit) {
      for (const auto& [name, value] : ctx.extra) {
        if (!name.empty() && rest.substr(0, name.size()) == name) {
          result += value;
          i += name.size();
          hit = true;
          break;
        }
      }
    }
    if (!hit) {
      result += '~';
      ++i;
    }
  }
  result = Cut(result);
  if (x && !x->dialcmdEnvFile.empty()) return bel_letter_dialcmdenv_trans(result, out, ctx);
  out = result;
  return 0;
}

int bel_letter_dialcmdenv_trans(const std::string& text, std::string& out, const LetterTransContext& ctx) {
  const std::string file = korv::path::MapWindowsPath(ctx.texts.dialcmdEnvFile);
  const bool usable = ctx.hasContents && !ctx.texts.dialcmdEnvFile.empty() && korv::varconv::RequestFileAllowed(file);
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    const size_t a = text.find('%', i);
    if (a == std::string::npos) {
      result.append(text, i, std::string::npos);
      break;
    }
    result.append(text, i, a - i);
    const size_t b = text.find('%', a + 1);
    std::string value;
    if (usable && b != std::string::npos && b > a + 1)
      value = korv::profile::GetString(file, "DialcmdEnv", text.substr(a + 1, b - a - 1), "", 1025).text;
    if (value.empty()) {
      result += '%';
      i = a + 1;
      continue;
    }
    result += value;
    i = b + 1;
  }
  out = Cut(result);
  return 0;
}

int bel_letter_speech_filter(const std::string& textIn, std::string& out) {
  std::string text = Cut(textIn);
  KorvChain& words = Dm().dm_talk_words;
  for (auto* w = static_cast<TalkWord*>(ChainFirst(&words)); w; w = static_cast<TalkWord*>(ChainNext(&words))) {
    const std::string word(w->tw_word, static_cast<size_t>(w->tw_wordlen));
    if (word.empty()) continue;
    if (w->tw_kind == 0) {
      const size_t lead = text.find_first_not_of(' ');
      if (lead != std::string::npos && text.compare(lead, word.size(), word) == 0) {
        text.clear();
        continue;
      }
    }
    const std::string repl = w->tw_kind == 1 ? std::string(w->tw_repl, static_cast<size_t>(w->tw_repllen)) : "";
    std::string next;
    size_t i = 0;
    for (;;) {
      const size_t at = text.find(word, i);
      if (at == std::string::npos) {
        next.append(text, i, std::string::npos);
        break;
      }
      next.append(text, i, at - i);
      next += repl;
      i = at + word.size();
    }
    text = Cut(next);
  }
  out = text;
  return 0;
}

CustomFiles bel_letter_custom_files(const std::string& letterDestination) {
  auto path = [](const std::string& name) -> std::string {
    const std::string file = IniString("ROOT\\Setting\\CustomFile\\" + name, "CustomFileName", "", 520);
    return file.empty() ? std::string() : InstFile("service/" + file);
  };
  CustomFiles f;
  const bool fax = letterDestination.size() >= 2 && letterDestination[0] == 'F' &&
                   letterDestination[1] >= '0' && letterDestination[1] <= '9';
  f.letter = path(fax ? "LetterFax" : "LetterMail");
  f.faxCover = path("FaxCoverSheet");
  f.port = Dm().PortCustomFile.empty() ? std::string() : path(Dm().PortCustomFile);
  return f;
}

int MergeVarList(const korv::varconv::VarSet& src, korv::varconv::VarSet& dst) {
  int ok = 1;
  for (const auto& it : src.Items())
    if (!dst.Add(it.name, it.value, it.kind, it.routine)) ok = 0;
  return ok;
}

}  // namespace korv::linedaemon
