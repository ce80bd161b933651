// The web report worker: a report file in mail form for the web console
// host, handed to the message sender.
#include "korv/filemode.h"
#include "linedaemon/web.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base64lib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "linedaemon/daemon.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mediatext/mediatext.h"
#include "sendnotify.h"
#include "varconvlib.h"

namespace korv::linedaemon {

namespace {

std::string RegText(const char* name) {
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\WebSvrPosition", k) !=
      korv::reg::Status::Ok)
    return {};
  std::string v;
  if (k->GetString(name, v) != korv::reg::Status::Ok) return {};
  if (v.size() > 287) v.resize(korv::codec::CutCp932(v, 287));
  return v;
}

// The classification code of a product model (empty for other models).
const char* Classification(int model) {
  switch (model) {
    case 1: return "KVSTD";
    case 2: return "KVPRO";
    case 3: return "KVENT";
    case 4: return "KVLTE";
    case 12: return "KVSRV";
    default: return "";
  }
}

struct WebImage {
  std::string path;
  int kind = 0;      // 0 ID, 1 file, 2 motion monitor image
  bool remote = false;
};

struct WebPosition {
  std::string name, host, port;
  bool ok = true;
};

WebPosition SplitPosition(const std::string& pos) {
  WebPosition p;
  std::string rest = pos;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    p.port = rest.substr(colon + 1);
    rest.resize(colon);
  }
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    p.name = rest.substr(0, hash);
    p.host = rest.substr(hash + 1);
  } else {
    p.host = rest;
  }
  // Fields of fixed width: a longer text is refused, never cut.
  p.ok = p.name.size() < 260 && !p.host.empty() && p.host.size() <= 15 && p.port.size() < 32 &&
         p.port.find_first_not_of("0123456789") == std::string::npos;
  return p;
}

// The web console host reads the report as CP932: the mark for a character
// it lacks, counted in Message.log (number, field; an image part is ASCII).
bool WriteText(FILE* f, const std::string& text, int32_t number) {
  const std::string cp = korv::mediatext::ToCp932(text, number, "WebFile");
  return std::fwrite(cp.data(), 1, cp.size(), f) == cp.size();
}

int sysweb_send(const std::string& position, const std::string& msgFile, const KorGroupEntry* entry,
                const std::string& own, KorvMrb& m) {
  static const char* fn = "sysweb_send";
  Log("%s: start.", fn);
  WebImage img;
  bool autoRead = false;
  if (entry) {
    img.path = entry->u.Web.Image;
    img.kind = entry->u.Web.ImageType;
    img.remote = entry->u.Web.ImageLocation != 0;
    autoRead = entry->u.Web.AutoRead != 0;
  } else if (m.mrb_addinfo) {
    autoRead = m.mrb_notifyinfo.WebAutoRead != 0;
  }
  if (m.mrb_addinfo) {
    const std::string image = MRB_STR(m.mrb_notifyinfo.WebImageInfo);
    if (!image.empty()) {
      img.path = image;
      img.kind = m.mrb_notifyinfo.WebImageType;
      img.remote = !entry && m.mrb_notifyinfo.WebImageLocate != 0;
    }
  }
  if (!img.path.empty() && img.kind == 0) {
    const std::string list = CustomFile("ImageList");
    img.path = list.empty() ? std::string() : korv::profile::GetString(list, "ImageList", img.path, "", 521).text;
    img.kind = 1;
  }
  const WebPosition pos = SplitPosition(position);
  if (!pos.ok) {
    Log("%s:WebSvrPosition[%s] is invalid.", fn, position.c_str());
    return 225;
  }
  const std::string report = MakeTempFile("WSF");
  FILE* f = report.empty() ? nullptr : korv::files::OpenStream(report.c_str(), korv::files::Kind::File, "wb");
  if (!f) {
    Log("%s:%s error.code=%d", fn, report.empty() ? "GetTempFileName(send-file)" : "fopen(send-file-temp)", errno);
    if (!report.empty()) ::unlink(report.c_str());
    return 219;
  }
  std::string boundary;
  {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    boundary = Fmt("------=%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec);
  }
  const bool hasImage = !img.path.empty();
  std::string head;
  head += Fmt("Subject: %s\n", hasImage && img.kind == 2 ? "_%Korvane_WEBCONSOLE_QmdMonMessage"
                                                          : "_%Korvane_WEBCONSOLE_ReportMessage");
  head += Fmt("From: %s\n", own.c_str());
  head += Fmt("To: %s#%s:%s\n", pos.name.c_str(), pos.host.c_str(), pos.port.c_str());
  head += Fmt("%s%s\n", "_%Korvane_WEBCONSOLE_Korvane_Classification: ", Classification(Dm().ProductModel));
  head += Fmt("%sWin\n", "_%Korvane_WEBCONSOLE_OS_Classification: ");
  head += Fmt("%s%d\n", "_%Korvane_WEBCONSOLE_NotifySeqNo: ", m.mrb_nstkid);
  if (autoRead) head += Fmt("%sTRUE\n", "_%Korvane_WEBCONSOLE_ReportAutoRead: ");
  if (hasImage) {
    if (img.remote)
      head += Fmt("%s%s\n", "_%Korvane_WEBCONSOLE_RmtFileAttach: ", img.path.c_str());
    else
      head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
  }
  head += "\n";
  int rc = 0;
  std::vector<std::string> lines;
  if (!ReadTextLines(msgFile, lines, 1 << 20)) {
    rc = errno == ENOENT ? 220 : 219;
  }
  LetterTransContext ctx = ContextOf(m, "\n");
  VarSetPtr set = rc == 0 ? bel_letter_trans_init(ctx) : nullptr;
  if (rc == 0 && !set) rc = 201;
  std::string body;
  if (rc == 0) {
    set->SetMode(KORV_VARMODE_BODY);
    for (std::string line : lines) {
      if (line.rfind("SUB:", 0) == 0) line = "Subject:" + line.substr(4);
      std::string out;
      if (bel_letter_trans2(line, out, ctx, set.get()) != 0) out = line;
      body += out + "\n";
    }
  }
  if (rc == 0 && !WriteText(f, head + body, m.mrb_nstkid)) rc = 219;
  if (rc != 0) {
    std::fclose(f);
    ::unlink(report.c_str());
    return rc;
  }
  if (hasImage && !img.remote) {
    // A MIME part with the delimiters of RFC 2046.
    const size_t dot = img.path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : img.path.substr(dot + 1);
    if (ext.size() > 31) ext.resize(31);
    std::string part = "\n--" + boundary + "\n";
    part += "Content-Disposition: filetype=\"" + ext + "\"\n";
    part += "Content-Transfer-Encoding: base64\n\n";
    const std::string tmp = MakeTempFile("WAF");
    const std::string image = img.path.find('\\') != std::string::npos ? korv::path::MapWindowsPath(img.path) : img.path;
    std::vector<std::string> enc;
    if (tmp.empty()) {
      Log("%s:GetTempFileName(attach-file-temp) error.code=%d", fn, errno);
    } else if (!FileEncodeBase64(image.c_str(), tmp.c_str())) {
      Log("%s:FileEncodeBase64(attach-file) error.code=%d", fn, errno);
    } else if (!ReadTextLines(tmp, enc, 1 << 20)) {
      Log("%s:fopen(attach-file-temp) error.code=%d", fn, errno);
    }
    if (!tmp.empty()) ::unlink(tmp.c_str());
    for (const auto& l : enc) part += l + "\n";
    part += "\n--" + boundary + "--\n";
    if (!WriteText(f, part, m.mrb_nstkid)) rc = 219;
  }
  if (std::fclose(f) != 0 && rc == 0) rc = 219;
  if (rc != 0) {
    ::unlink(report.c_str());
    return rc;
  }
  Log("%s:KormSendn_To_MsgHarbor() start.[%s][%s]", fn, pos.host.c_str(), report.c_str());
  const int r = KormSendn_To_MessCatch(pos.host.c_str(), report.c_str(), 0, 1,
                                       pos.port.empty() ? nullptr : pos.port.c_str());
  Log("%s:KormSendn_To_MsgHarbor() rtn=%d", fn, r);
  if (r == 0) return 0;
  m.mrb_detail = 1;
  ::unlink(report.c_str());
  return 225;
}

int mdmn_thd_sysweb(MrbPtr block) {
  static const char* fn = "mdmn_thd_sysweb";
  KorvMrb& m = *block;
  Log("%s: start. NSTKID=<%d>", fn, m.mrb_nstkid);
  std::string msgFile = CustomFile("BrowserMsg");
  KorGroupEntry e;
  std::memset(&e, 0, sizeof e);
  const bool net = !m.mrb_direct;
  if (net) {
    const std::string gid = GroupIdOf(m), nid = NetIdOf(m);
    if (!KORGetGroupEntryN(gid.c_str(), nid.c_str(), m.mrb_entryno, &e)) {
      Log("%s:KORGetGroupEntryN() error.%d", fn, errno);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    if (e.Kind != KOR_GRPKIND_WEB) {
      Log("%s:GrpEntryNo is Invalid. No=%d Media=%d", fn, m.mrb_entryno, e.Kind);
      m.mrb_dialerr = 0;
      mdmn_thd_tel_errp(0, m, 213);
      return -1;
    }
    if (e.u.Web.Message[0]) msgFile = e.u.Web.Message;
  }
  const std::string position = RegText("WebSvrPosition");
  const std::string own = RegText("OwnWebPosition");
  if (m.mrb_addinfo) {
    const std::string file = MRB_STR(m.mrb_notifyinfo.WebFile);
    if (!file.empty()) msgFile = file;
  }
  // Nothing set up to send to is a failure of the item, never a success.
  int rc = 0;
  if (position.empty()) {
    Log("%s:WebSvrPosition is not set.", fn);
    rc = KORV_MRB_RES_WEB_NOT_SET;
  } else {
    rc = sysweb_send(position, msgFile, net ? &e : nullptr, own, m);
  }
  if (rc == 0) {
    m.mrb_rcode = KORV_MRB_RC_OK;
    m.mrb_result = 0;
  } else {
    m.mrb_rcode = KORV_MRB_RC_FAIL;
    m.mrb_result = (rc == 219 || rc == 220 || rc == KORV_MRB_RES_WEB_NOT_SET) ? rc : 209;
  }
  WriteWorkerResult(m, fn);
  Log("%s: ended. NSTKID=<%d>", fn, m.mrb_nstkid);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int mdmn_sysweb() { return StartWorker("mdmn_sysweb", "mdmn_thd_sysweb", mdmn_thd_sysweb, false); }

}  // namespace korv::linedaemon
