// The notification context, the variables of a notification, the voices
// of the telephone message and the text of an instant message.
#include "ipphonesvc/message.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "clibutil/errcode.h"
#include "clibutil/qu.h"
#include "groupinfolib.h"
#include "ipphonesvc/mrbfields.h"
#include "ipphonesvc/service.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korvletter/letter.h"
#include "linedaemon/letter.h"

namespace korv::ipphone {

namespace fs = std::filesystem;

namespace {

bool HasExtension(const std::string& name, const char* ext) {
  const size_t n = std::strlen(ext);
  return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
}

// The custom file of a kind ("LetterTP", "LetterIM") in the installation
// folder; empty when none is named.
std::string CustomLetter(const char* kind) {
  std::string name = korv::profile::ReadString(ServiceIni(), std::string("ROOT\\Setting\\CustomFile\\") + kind,
                                               "CustomFileName", "");
  // The name whole: a path cut to a buffer's size names another file.
  if (name.empty()) return {};
  if (name.find('\\') != std::string::npos) name = korv::path::MapWindowsPath(name);
  return fs::path(name).is_absolute() ? name : InstFile(name);
}

}  // namespace

std::string RequestLanguage(const ThreadEntry& e) {
  std::string lang = MrbLang(e.req);
  if (lang.empty() && e.req.mrb_type == KORV_MRB_IPTEL) lang = e.prop->Lang;
  return lang;
}

int IpmnMakeNstk(ThreadEntry& e) {
  static const char* const me = "IpmnMakeNstk";
  auto n = std::unique_ptr<IpNstk>(new (std::nothrow) IpNstk);
  if (!n) {
    Log("%s:bel_NSTK_alloc() error. errno=%d", me, errno);
    return 201;
  }
  const KorvMrb& m = e.req;
  n->id = m.mrb_id;
  n->time = m.mrb_nstktime;
  const std::string idText = FieldText(m.mrb_notifyinfo.NotifyId);
  n->notifyid = MrbOwnSettings(m) && !idText.empty() ? std::atoi(idText.c_str()) : -1;
  n->number = m.mrb_nstkid;
  n->seq = m.mrb_nsseq;
  const std::string lang = RequestLanguage(e);
  if (!lang.empty() && lang != "ja" && lang != "en" && lang != "zh") return 308;
  e.info->lang = lang;
  e.info->nstk = std::move(n);
  return 0;
}

bool InitVarList(ThreadEntry& e) {
  IpSvc& s = Svc();
  const KorvMrb& m = e.req;
  korv::linedaemon::LetterTransContext ctx;
  ctx.SetContents(m.mrb_notifyinfo);
  korv::letter::LetterRecord r;
  r.id = m.mrb_id;
  r.time = m.mrb_nstktime;
  r.nstkid = m.mrb_nstkid;
  r.separator = "\r\n";
  r.contents = &ctx.contents;
  r.texts = &ctx.texts;  // the texts whole: contents holds them cut to their fields
  r.userName = UserOf(e);  // whole: the record's field keeps 20 bytes
  r.userExplanation = e.prop->Explanation;
  r.groupId = MrbGroup(m);
  const std::string lang = e.info ? e.info->lang : MrbLang(m);
  r.extra = {{"~Lang~", !lang.empty() && lang != "ja" ? "." + lang : std::string()},
             {"~TelphoneCurrentNumber~", e.dest}};
  if (e.prop->UserName[0]) {
    r.extra.push_back({"~FaxNumber~", e.prop->FaxNumber});
    r.extra.push_back({"~MailAddress~", e.prop->MailAddress[0]});
  }
  korv::letter::LetterEnv env;
  env.log = s.log;
  env.instPath = s.instPath;
  env.hostName = s.computerName;
  e.info->vars = korv::letter::LetterVarSet(env, r);
  return e.info->vars != nullptr;
}

bool IpmnMakeVoice(ThreadEntry& e, const korv::varconv::VarSet* vars) {
  static const char* const me = "IpmnMakeVoice";
  const KorvMrb& m = e.req;
  std::string list;
  if (!MrbDestGiven(m)) {
    auto prop = std::make_unique<KorGroupProperty>();
    if (!KORGetGroupProperty(MrbGroup(m).c_str(), MrbNet(m).c_str(), prop.get())) {
      Log("%s: KORGetGroupProperty() error.%d", me, errno);
      return false;
    }
    list = prop->Voice;
  }
  if (MrbOwnSettings(m) && !VoiceOf(e).empty()) list = VoiceOf(e);
  bool customUsed = false;
  IpNstk& n = *e.info->nstk;
  for (;;) {
    if (list.empty()) {
      list = CustomLetter("LetterTP");
      customUsed = true;
    }
    Log("MRB(LANG)[%s], UserProp(LANG)[%s].", MrbLang(m).c_str(), e.prop->Lang);
    n.ns_vfname.clear();
    size_t start = 0;
    while (!list.empty() && start <= list.size()) {
      size_t end = list.find('+', start);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(start, end - start);
      start = end + 1;
      const bool text = HasExtension(name, ".tp") || HasExtension(name, ".txt");
      if (!text && !HasExtension(name, ".wav")) {
        Log("VoiceFile[%s] not support.", name.c_str());
        continue;
      }
      n.ns_vfname += (n.ns_vfname.empty() ? "" : "+") + name;
      if (!text) continue;
      char localized[QU_LANGFILE_MAX] = {};
      if (const int rc = MakeLanguageFileName(e.info->lang.c_str(), name.c_str(), localized); rc != 0) {
        Log("GetLocalizedFileName() failed. (MPC:%d=%s, fileName:%s)", rc, QU_GetErrorName(rc), name.c_str());
        continue;
      }
      int err = 0;
      GuidancePtr item = LoadGuidanceItem(GuidanceName(localized), 2, &err);
      if (!item) continue;
      if (item->type != 4) item->type = 2;
      if (!ResolveGuidanceText(*item, vars)) return true;
      item->lang = LangIndexOf(e.info->lang);
      e.info->guidance->push_back(std::move(item));
    }
    if (!n.ns_vfname.empty() || customUsed) break;
    list.clear();
  }
  return true;
}

bool IpmnMakeVoiceData(ThreadEntry& e, int* result) {
  IpSvc& s = Svc();
  auto fail = [&](int why) {
    if (result) *result = why;
    e.info->vars.reset();
    e.info->guidance.reset();
    return false;
  };
  if (!InitVarList(e)) return fail(300);
  static const GuidanceList kEmpty;
  e.info->guidance = CloneGuidanceListForNotify(s.guidance ? *s.guidance : kEmpty, e.info->vars.get());
  if (!e.info->guidance) return fail(300);
  if (!IpmnMakeVoice(e, e.info->vars.get())) return fail(300);
  // Message.log names this notification for what its voices leave out.
  for (const GuidancePtr& g : *e.info->guidance)
    if (g->origin == 2) g->number = e.req.mrb_nstkid;
  if (!MakeVoiceDataByList(2, *e.info->guidance) && !ResetGuidanceToStdWav(*e.info->guidance, 2)) {
    // No voice and no recording in its place: the call says that, not a
    // fault of the device.
    Log("IpmnMakeVoiceData: the voices of notification %d could not be made.", e.req.mrb_nstkid);
    return fail(119);
  }
  return true;
}

std::string GetLetterIMFileName() { return CustomLetter("LetterIM"); }

bool IpmnIMsgLetterConvert(ThreadEntry& e, int* error) {
  static const char* const me = "IpmnIMsgLetterConvert";
  *error = 0;
  if (!InitVarList(e)) {
    *error = 1;
    return false;
  }
  std::string text = ImTextOf(e);
  bool isFile = MrbImKind(e.req) == 0;
  if (text.empty()) {
    // The custom letter is a file, whatever the kind of the empty text.
    text = GetLetterIMFileName();
    isFile = true;
  }
  std::string message;
  if (!isFile) {
    message = text;
  } else {
    std::string path = text.find('\\') != std::string::npos ? korv::path::MapWindowsPath(text) : text;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
      const int err = path.empty() ? ENOENT : errno;
      Log("%s:stat(%s) error. errno=%d", me, path.c_str(), err);
      *error = err == ENOENT ? 2 : 3;
      e.info->vars.reset();
      return false;
    }
    std::string bytes;
    size_t size = 0;
    if (!korv::letter::GetFileContent(path, &bytes, static_cast<size_t>(st.st_size) + 1, &size)) {
      Log("%s:GetFileContent(2nd:%s) error. errno=%d", me, path.c_str(), errno);
      *error = 3;
      e.info->vars.reset();
      return false;
    }
    message = korv::codec::TextFileToUtf8(bytes);  // a message file: UTF-8 or CP932
  }
  std::string out;
  // Texts of the request: included files and routines stay as written.
  if (!e.info->vars->Solve(message, out, korv::varconv::TextOrigin::Request)) {
    *error = 1;
    e.info->vars.reset();
    return false;
  }
  e.info->imText = out;
  return true;
}

}  // namespace korv::ipphone
