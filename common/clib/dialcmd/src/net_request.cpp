/*
 * Sends a request to one net as a list of key and value pairs. RequestNet drives the steps:
 * PrepareNetFileTable settles which file names go out, copying files where the originals are to be
 * deleted, BuildNetRequestPairs turns options and table into pairs and a log text, and lib.net
 * passes the pairs on. The table ties the steps together, since its slots hold either the caller's
 * names or temp copies, and cleaning up depends on which. After an accepted request the copies
 * stay on disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korv/filemode.h"
#include "korv/path.h"
#include "msglib.h"
#include "notifystacklib.h"
#include "request_command.h"

namespace dialcmd {

std::string CreateTempFile(const std::string& dir, const char* prefix);

// Copies source into the temp folder under a new name that keeps the source's extension. The path
// goes to copy only on success; on failure copy is untouched.
bool RequestCommand::MakeTempCopy(const std::string& source, std::string& copy) {
  int rc = 0;
  std::string inst = InstallPath(&rc);
  if (inst.empty()) {
    SysLog("Get Install Path Error -- Code[%d]", rc);
    return false;
  }
  const std::string dir = ResolveFolder(inst, "temp");
  std::string ext = Extension(source);
  // Only a plain extension may shape the copy's name.
  if (ext.find_first_of("/\\") != std::string::npos) ext.clear();
  std::vector<std::string> setAside;
  std::string candidate;
  bool ok = false;
  // Each round reserves a name, then swaps its last four characters for the source's extension: a
  // reserved "dal1.tmp" with ".wav" gives "dal1.wav". If that name is taken, another round tries a
  // new one, up to 100 times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string reserved = CreateTempFile(dir, "dal");
    if (reserved.empty()) {
      SysLog("GetTempFileName() Error -- Code[%d]", errno);
      break;
    }
    candidate = reserved.substr(0, reserved.size() - 4) + ext;
    // The source's extension equals the reserved one, so the file already has its final name and
    // needs no rename.
    if (candidate == reserved) { ok = true; break; }
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    if (::lstat(candidate.c_str(), &st) != 0 && ::rename(reserved.c_str(), candidate.c_str()) == 0) {
      ok = true;
      break;
    }
    // The unused reservation stays on disk until the loop ends, so that its name remains occupied
    // while the next one is chosen.
    setAside.push_back(reserved);
  }
  for (const std::string& r : setAside) ::unlink(r.c_str());
  if (!ok) return false;
  std::error_code ec;
  // The target already exists as the reserved file, so the copy would fail without
  // overwrite_existing.
  std::filesystem::copy_file(source, candidate, std::filesystem::copy_options::overwrite_existing, ec);
  // The copy takes its source's mode: the service reads it by the rule.
  if (!ec) {
    // A failed Settle is folded into ec, so it ends like a failed copy: logged, the file removed
    // and false returned.
    if (int e = korv::files::Settle(candidate, korv::files::Kind::File); e != 0) ec.assign(e, std::generic_category());
  }
  if (ec) {
    SysLog("CopyFile(%s, %s) Error -- Code[%d]", source.c_str(), candidate.c_str(), ec.value());
    ::unlink(candidate.c_str());
    return false;
  }
  copy = candidate;
  return true;
}

// Copies each file of a "+"-list and joins the new names with "+" in slot. At most the first 521
// characters of the list are read. The first copy that fails ends the work with false.
bool RequestCommand::MakeTempCopies(const std::string& list, std::string& slot) {
  slot.clear();
  for (const std::string& name : SplitPlus(list.substr(0, 521))) {
    std::string copy;
    if (!MakeTempCopy(name, copy)) return false;
    if (slot.empty()) {
      // The 1 counts the joining "+". With 500 characters in slot, a copy name of 19 makes 520 and
      // fits, while one of 20 makes 521 and is refused.
      slot = copy;
    } else if (slot.size() + 1 + copy.size() > 520) {
      SysLog("Can't Create Temp File. Because Length of FileName Over.");
      SysLog("FileName=[%s] NewFile=[%s]", slot.c_str(), copy.c_str());
      return false;
    } else {
      slot += "+" + copy;
    }
  }
  return true;
}

// Under O_d the slots get temp copies, because DeleteMessageFiles later removes the originals;
// otherwise they get the caller's names unchanged. O_fdc and the variables file are copied in both
// cases, as their originals are deleted even without O_d.
bool RequestCommand::PrepareNetFileTable(const RequestOptions& o, RequestFileTable& t) {
  t = RequestFileTable{};
  const bool del = o.Has(O_d);
  // An option that was not given leaves its slot empty and counts as success.
  auto fill = [&](Opt opt, std::string& slot, bool always = false) {
    if (!o.Has(opt)) return true;
    if (del || always) return MakeTempCopies(o.Val(opt), slot);
    slot = o.Val(opt);
    return true;
  };
  if (!fill(O_fb, t.fb) || !fill(O_fv, t.fv) || !fill(O_fm, t.fm) || !fill(O_fc, t.fc) ||
      !fill(O_ff, t.ff) || !fill(O_uf, t.uf) || !fill(O_fw, t.fw) || !fill(O_fi, t.fi) ||
      !fill(O_fa, t.fa) || !fill(O_fs1, t.fs1) || !fill(O_fs2, t.fs2) || !fill(O_fdm, t.fdm) ||
      !fill(O_fdw, t.fdw) || !fill(O_fdt, t.fdt) || !fill(O_fdc, t.fdc, true))
    return false;
  // The index is added to O_fr1, so O_fr1 to O_fr8 must stay consecutive in Opt. Frames after a
  // failed one keep an empty slot.
  for (int k = 0; k < 8; ++k) {
    // A failed frame copy ends only the frame files.
    if (!fill(static_cast<Opt>(O_fr1 + k), t.fr[k])) break;
  }
  if (!fill(O_fdp, t.fdp)) return false;
  if (o.Has(O_ev)) {
    if (!MakeTempCopies(o.envFileName, t.env)) return false;
    t.envFlag = 1;
  }
  if (!fill(O_fim, t.fim) || !fill(O_fav, t.fav)) return false;
  return true;
}

// Call this only for a request with O_d: without it these slots hold the caller's own names, and
// the originals would be deleted. The fdc and env slots are not covered here; RequestNet removes
// those copies itself.
void RequestCommand::DeleteNetFileCopies(const RequestFileTable& t) {
  for (const std::string* s : {&t.fb, &t.fv, &t.fm, &t.fc, &t.ff, &t.uf, &t.fw, &t.fi, &t.fa,
                               &t.fs1, &t.fs2, &t.fdm, &t.fdw, &t.fdt, &t.fr[0], &t.fr[1],
                               &t.fr[2], &t.fr[3], &t.fr[4], &t.fr[5], &t.fr[6], &t.fr[7], &t.fdp,
                               &t.fim, &t.fav})
    for (const std::string& f : SplitPlus(*s)) ::unlink(f.c_str());
}

// Builds two things side by side: the pairs for the service, and a command line text for the log.
// File options show the table's names in both, so the log names the temp copies. Returns the
// number of pairs.
int RequestCommand::BuildNetRequestPairs(const std::string& net, const RequestOptions& o,
                                         const RequestFileTable& t, RequestPairs& p) {
  int32_t number = KORAllocNotifyNumber();
  std::string text;
  // A piece longer than 1199 characters is cut in the log text; the pair is added separately and
  // is not shortened by this buffer.
  auto piece = [&](const char* fmt, const std::string& v) {
    char buf[1200];
    std::snprintf(buf, sizeof buf, fmt, v.c_str());
    text += buf;
  };
  auto pieceN = [&](const char* fmt, long v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    text += buf;
  };
  p.Add("NotifyNumber", number);
  if (o.Has(O_d)) { p.Add("DelFile", 1); text += "-d "; }
  if (o.Has(O_m)) {
    p.Add("BellMessage", o.Val(O_m));
    p.Add("BellMessageType", o.Has(O_w) ? 1 : 2);
    piece("-m \"%s\" ", o.Val(O_m));
    if (o.Has(O_w)) text += "-w ";
  }
  struct FileRow { Opt opt; const std::string* slot; const char* key; const char* typeKey; int type; const char* fmt; };
  // A type of 10 or more means that the type pair goes before the value pair, with 10 taken off.
  // So O_uf with 11 adds UserInfoType 1 and then UserInfo, while O_fb with 0 adds BellMessage and
  // then BellMessageType 0.
  auto fileRow = [&](const FileRow& r) {
    if (!o.Has(r.opt)) return;
    if (r.typeKey && r.type >= 10) { p.Add(r.typeKey, r.type - 10); p.Add(r.key, *r.slot); }
    else { p.Add(r.key, *r.slot); if (r.typeKey) p.Add(r.typeKey, r.type); }
    piece(r.fmt, *r.slot);
  };
  fileRow({O_fb, &t.fb, "BellMessage", "BellMessageType", 0, "-fb \"%s\" "});
  if (o.Has(O_v)) { p.Add("Voice", o.Val(O_v)); p.Add("VoiceType", 1); piece("-v \"%s\" ", o.Val(O_v)); }
  fileRow({O_fv, &t.fv, "Voice", "VoiceType", 0, "-fv \"%s\" "});
  fileRow({O_fm, &t.fm, "MailFile", nullptr, 0, "-fm \"%s\" "});
  fileRow({O_fc, &t.fc, "MailAtach", nullptr, 0, "-fc \"%s\" "});
  fileRow({O_ff, &t.ff, "FaxFile", nullptr, 0, "-ff \"%s\" "});
  if (o.Has(O_k)) { p.Add("SendOnly", 1); text += "-k "; }
  if (o.Has(O_id)) { p.Add("NotifyId", o.Val(O_id)); piece("-id %s ", o.Val(O_id)); }
  if (o.Has(O_h)) { p.Add("NodeName", o.Val(O_h)); piece("-h %s ", o.Val(O_h)); }
  if (o.Has(O_u)) { p.Add("UserInfoType", 0); p.Add("UserInfo", o.Val(O_u)); piece("-u \"%s\" ", o.Val(O_u)); }
  fileRow({O_uf, &t.uf, "UserInfo", "UserInfoType", 11, "-uf \"%s\" "});
  fileRow({O_fw, &t.fw, "WebFile", nullptr, 0, "-fw \"%s\" "});
  if (o.Has(O_i)) { p.Add("WebImageType", 0); p.Add("WebImageInfo", o.Val(O_i)); piece("-i \"%s\" ", o.Val(O_i)); }
  fileRow({O_fi, &t.fi, "WebImageInfo", "WebImageType", 11, "-fi \"%s\" "});
  fileRow({O_fa, &t.fa, "AffixFile", nullptr, 0, "-fa \"%s\" "});
  if (o.Has(O_s1)) { p.Add("BoardMsgType1", 0); p.Add("BoardMsg1", o.Val(O_s1)); piece("-s1 \"%s\" ", o.Val(O_s1)); }
  fileRow({O_fs1, &t.fs1, "BoardMsg1", "BoardMsgType1", 11, "-fs1 \"%s\" "});
  if (o.Has(O_s2)) { p.Add("BoardMsgType2", 0); p.Add("BoardMsg2", o.Val(O_s2)); piece("-s2 \"%s\" ", o.Val(O_s2)); }
  fileRow({O_fs2, &t.fs2, "BoardMsg2", "BoardMsgType2", 11, "-fs2 \"%s\" "});
  fileRow({O_fdm, &t.fdm, "DesktopMessengerFile", nullptr, 0, "-fdm \"%s\" "});
  fileRow({O_fdw, &t.fdw, "DesktopWAVFile", nullptr, 0, "-fdw \"%s\" "});
  fileRow({O_fdt, &t.fdt, "DesktopTalkMsgFile", nullptr, 0, "-fdt \"%s\" "});
  fileRow({O_fdc, &t.fdc, "DesktopCaptureFile", nullptr, 0, "-fdc \"%s\" "});
  fileRow({O_fdp, &t.fdp, "DesktopPlampMsgFile", nullptr, 0, "-fdp \"%s\" "});
  static const char* const kFrameKeys[8] = {"DesktopFrameFile1", "DesktopFrameFile2",
                                            "DesktopFrameFile3", "DesktopFrameFile4",
                                            "DesktopFrameFile5", "DesktopFrameFile6",
                                            "DesktopFrameFile7", "DesktopFrameFile8"};
  for (int k = 0; k < 8; ++k) {
    if (!o.Has(static_cast<Opt>(O_fr1 + k))) continue;
    p.Add(kFrameKeys[k], t.fr[k]);
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "-fr%d \"%%s\" ", k + 1);
    piece(fmt, t.fr[k]);
  }
  // O_rd and O_mc count only together with O_np; given alone, they add neither a pair nor log
  // text.
  if (o.Has(O_np)) {
    int32_t np = ReadNumber(o.Val(O_np));
    p.Add("NetParallel", np);
    pieceN("-np %ld ", np);
    if (o.Has(O_rd)) { p.Add("NetRandom", 1); text += "-rd "; }
    if (o.Has(O_mc)) { int32_t mc = ReadNumber(o.Val(O_mc)); p.Add("MaxNotifyToTel", mc); pieceN("-mc %ld ", mc); }
  }
  if (o.Has(O_pri)) { int32_t v = ReadNumber(o.Val(O_pri)); p.Add("MailPriority", v); pieceN("-pri %ld ", v); }
  if (o.Has(O_ap)) { int32_t v = ReadNumber(o.Val(O_ap)); p.Add("NotifyPriorty", v); pieceN("-ap %ld ", v); }
  if (o.Has(O_ev)) { p.Add("UseDialcmdEnv", t.envFlag); p.Add("DialcmdEnvFile", t.env); text += "-ev "; }
  if (o.Has(O_im)) { p.Add("ImMessageType", 1); p.Add("ImMessage", o.Val(O_im)); piece("-im \"%s\" ", o.Val(O_im)); }
  if (o.Has(O_fim)) { p.Add("ImMessageType", 0); p.Add("ImMessage", t.fim); piece("-im \"%s\" ", t.fim); }
  fileRow({O_fav, &t.fav, "ArbitraryVarFile", nullptr, 0, "-fav \"%s\" "});
  if (o.Has(O_nt)) {
    int32_t when = ParseNotifyTime(o.Val(O_nt));
    // A time that parses to -1 is not sent, though the log text still shows it as -1.
    if (when != -1) p.Add("NotifySpecifyTime", when);
    pieceN("-nt %ld ", when);
  }
  if (o.Has(O_sl)) { p.Add("SpeakLang", o.Val(O_sl)); piece("-sl %s ", o.Val(O_sl)); }
  std::string label = o.groupGiven ? o.groupId + "/" + net : net;
  if (o.groupGiven) p.Add("NetGrpId", o.groupId);
  text += "-ni " + label;
  // Eight characters hold a three-character group, the slash and a four-digit net, as in
  // "001/0002". The log text above has already taken the uncut label.
  label = label.substr(0, 8);

  char fmt4016[256] = "", msg4007[256] = "";
  KorvMsgLoad(4016, fmt4016, sizeof fmt4016);
  KorvMsgLoad(4007, msg4007, sizeof msg4007);
  char line[69];
  std::snprintf(line, sizeof line, fmt4016, label.c_str(), msg4007);
  // The first entry is logged under the caller's notify number and carries the new one, which
  // links the two; the full text is then logged under the new number.
  CmdLogMessage(54, o.notifyNumber, line, number);
  CmdLogMessage(30, number, text.c_str());
  return p.Count();
}

// Returns the answer of lib.net, where 0 is failure and the last error tells the caller why.
int RequestCommand::RequestNet(const std::string& net, RequestOptions& o) {
  RequestFileTable table;
  if (!PrepareNetFileTable(o, table)) {
    KorvSetLastError(0);  // a local failure: mapped to a system error
    return 0;
  }
  RequestPairs pairs;
  BuildNetRequestPairs(net, o, table, pairs);
  const auto& v = pairs.View();
  int answer = lib.net(ReadNumber(net), static_cast<int>(v.size()), v.data());
  // Kept in a variable because the deletions below may change the last error; it is set again
  // after them for the caller to map.
  uint32_t lastError = KorvGetLastError();
  if (answer == 0 && lastError == 0x20000008u) SayNetNotHeld(o, net);
  // On 0x20000002 the copies are left in place although the answer is 0.
  if (answer == 0 && lastError != 0x20000002u) {
    if (o.Has(O_d)) DeleteNetFileCopies(table);
    if (!table.fdc.empty())
      for (const std::string& f : SplitPlus(table.fdc)) ::unlink(f.c_str());
    if (!table.env.empty())
      for (const std::string& f : SplitPlus(table.env)) ::unlink(f.c_str());
    KorvSetLastError(lastError);
  }
  return answer;
}

}  // namespace dialcmd
