// The network-monitor requests of wcnetmon.
#include "handlers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <set>

#include "korv/path.h"
#include "korv/text.h"
#include "korv/codec.h"
#include "korv/trustedlib.h"
#include "korvdat.h"
#include "korvfilewrite.h"
#include "netdat.h"
#include "korvmsgfile.h"
#include "nmonreply.h"
#include "webcore/rules.h"
#include "webcore/keptrequest.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcnetmon {

using namespace korv::webcore;

namespace {

// Used for the log line of ReloadNetMonHosts when the settings cannot be read.
const std::string kNetMonKey = std::string(kKorvRootKey) + "\\Setting\\NetMon";

std::string Trim(std::string_view s) { return korv::text::TrimControls(s); }

// The error_code form does not throw: a path that cannot be examined counts as not there.
bool fs_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string Folder() { return TKorvRegDat::GetNetMonDir(); }
std::string InFolder(std::string_view name) { return KorvJoinPath(Folder(), std::string(name)); }

// Runs a handler's steps; a failure is logged and answers false.
template <class F>
bool Guard(TKorvWebContext& ctx, F&& body) {
  // The body's own objects are destroyed before the catch block runs, so turns, locks and claimed
  // names are already given up when the failure is logged.
  try {
    return body();
  } catch (const std::exception& e) {
    // A refusal by the store is dealt with by RefusedByStore; every other exception leaves its
    // text in the log.
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(e.what());
    return false;
  }
}

void LoadList(TKorvNMonGroupList& list) { list.LoadSettings(); }

// Reads the list again from the store instead of taking the caller's, so the reply shows what was
// really saved. Failures leave as exceptions; the return value is always true.
bool SaveListReply(TKorvWebContext& ctx, const std::string& updatedKey = "") {
  TKorvNMonGroupList list(Folder());
  LoadList(list);
  TKorvMemMsgFile reply(ctx.ReplyPath);
  StartReply(ctx, reply);
  ListToReply(list, reply);
  if (!updatedKey.empty()) reply.WriteString("SYSTEM", "UpdateNmonKey", updatedKey);
  reply.Save();
  return true;
}

// A group section a request names: four digits, or empty where allowed.
bool SectionParam(TKorvWebContext& ctx, const std::string& value, bool allowEmpty) {
  // The section becomes part of file names such as CAL0001_o.cal, so it is checked before any path
  // is built. An empty value is allowed where it means a new group (NMSet) or the shared files
  // (NMCList, NMSList); NMDelete needs a section.
  if ((allowEmpty && value.empty()) || IsNMonSectionName(value)) return true;
  RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + value + "]");
  return false;
}

// The first of the names that is a plain file of the folder; a name that
// is there but is a link or a folder is refused.
std::string FirstPlain(const std::vector<std::pair<std::string, std::string>>& candidates) {
  // The order of the candidates is the order of preference. A name that is simply absent is passed
  // over, and an empty result leaves the caller to choose what happens then.
  for (const auto& [folder, name] : candidates) {
    if (IsPlainFileIn(folder, name)) return KorvJoinPath(folder, name);
    if (!IsUsableName(folder, name))
      throw TKorvException("ファイル名が不正です。ファイル名[" + name + "]");
  }
  return {};
}

// Claims folder/name by creating it: true when this call made it, false
// when something of that name is there (a link included).
bool ClaimNewFile(const std::string& folder, const std::string& name) {
  const std::string path = KorvJoinPath(folder, name);
  int err = 0;
  if (KorvClaimNewFile(path, &err)) return true;
  // Only EEXIST means that the name is taken. Any other error has to throw, or the draw would go
  // on trying names in a folder where none can be made.
  if (err == EEXIST) return false;
  throw TKorvException("ファイルを作成できません。ファイル名[" + path + "] コード[" + std::to_string(err) + "]");
}

}  // namespace

// Also stands beside RegisterNetMonProperty in the command table: that handler writes no reply,
// and the branch for NMPropertySet here answers with the list.
bool CollectNetMonInfo(TKorvWebContext& ctx) {
  return Guard(ctx, [&] {
    const std::string& code = ctx.Request->Request;
    TKorvNMonGroupList list(Folder());
    LoadList(list);
    if (code == "NMList" || code == "NMPropertySet") {
      TKorvMemMsgFile reply(ctx.ReplyPath);
      StartReply(ctx, reply);
      ListToReply(list, reply);
      reply.Save();
    } else if (code == "NMHost") {
      TKorvNMonItemList first, second;
      // The flag tells the loader which of the two kinds of host file it reads: false for
      // hosts_o.dat, true for hosts_p.dat.
      LoadHostListFile(first, InFolder("hosts_o.dat"), false);
      LoadHostListFile(second, InFolder("hosts_p.dat"), true);
      TKorvSegmentList segments;
      segments.Load();
      TKorvMemMsgFile reply(ctx.ReplyPath);
      reply.WriteHeader(*ctx.Request, "");
      HostsToReply(first, reply, "HOSTList_O");
      // Segment names belong to the node manager's hosts, whose file is there.
      if (fs_exists(InFolder("hosts_o.dat"))) SegmentsToReply(segments, reply);
      HostsToReply(second, reply, "HOSTList_P");
      reply.Save();
    } else if (code == "NMHList") {
      const std::vector<std::string> held = LoadHeldHosts();
      TKorvMemMsgFile reply(ctx.ReplyPath);
      reply.WriteHeader(*ctx.Request, "");
      // Count comes first and the entries are numbered from 0: two held hosts give Count=2, Entry0
      // and Entry1.
      reply.WriteString("NETMONHOLD", "Count", std::to_string(held.size()));
      for (size_t i = 0; i < held.size(); ++i)
        reply.WriteString("NETMONHOLD", "Entry" + std::to_string(i), held[i]);
      reply.Save();
    } else {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + code + "]");
      return false;
    }
    ctx.CompletionText = "ネットワーク監視情報の収集が完了しました";
    return true;
  });
}

// Stores one group. A key names the group to change, and a key that is not in the list starts a
// group of that section; an empty key draws a free section, which the reply hands back as
// UpdateNmonKey.
bool RegisterNetMonGroup(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  return Guard(ctx, [&] {
    // Loaded, laid over and saved in one turn; a group open in its
    // settings window is refused.
    TKorvStoreTurn turn(kNetMonRecord);
    TKorvNMonGroupList list(Folder());
    LoadList(list);
    // The monitor kind decides both the data file and the file suffix, so it is taken once from
    // the loaded list and used throughout.
    const bool firstKind = list.NetMonType == 0;
    const std::string dataFile = list.GetFileName();
    TKorvMemIniFile request(ctx.RequestPath, false, kRequestOrigin);
    const std::string key = Trim(request.ReadString("NetMon", "Key", ""));
    if (!SectionParam(ctx, key, true)) return false;
    // A new group has no section yet and so nothing to claim; its names are protected by the draw
    // below.
    if (!key.empty()) turn.Claim(NMonRecordId(firstKind, key));
    TKorvNMonGroup group;
    // The stored group has to be loaded before the request is laid over it, or keys missing from
    // the request would lose their values.
    if (!key.empty() && list.FindByName(key)) LoadGroup(group, dataFile, key);
    group.Section = key;
    GroupFromRequest(group, request);
    // A new group: a free section whose own files are not there either.
    const std::string folder = Folder();
    const char* o = firstKind ? "_o" : "_p";
    // The data file's lock is held from the draw to the store (the settings
    // program draws its sections under the same lock), and the group's
    // calendar and schedule names are claimed by creating them: two stores
    // at once never take one section.
    std::optional<TKorvMemIniFile> hold;
    std::vector<std::string> claimed;
    // Runs on every way out, exceptions included, and removes claimed files that are still empty.
    // It holds references, so it sees the names assigned after the draw. Being declared after the
    // data file's lock, it is destroyed first, so the names are given up while the lock is still
    // held.
    struct DropClaims {
      const std::string& folder;
      std::vector<std::string>& names;
      ~DropClaims() {
        for (const std::string& n : names) KorvDropIfEmpty(KorvJoinPath(folder, n));
      }
    } drop{folder, claimed};
    if (group.Section.empty()) {
      hold.emplace(dataFile);
      std::vector<std::string> sections;
      hold->ReadSections(sections);
      std::set<std::string> taken(sections.begin(), sections.end());
      // Sections known from the list loaded earlier count as taken too, not only those now in the
      // data file.
      for (int i = 0; i < list.Count(); ++i) taken.insert(list.GetItem(i)->Section);
      // The first function turns a number into a name; the second answers true when that name is
      // taken and another must be drawn.
      group.Section = KorvDrawFreeName(
          [](int n) {
            char buf[8];
            // The remainder keeps the name at four digits, the form SectionParam accepts: 12345
            // gives 2346 and 9999 gives 0000.
            std::snprintf(buf, sizeof buf, "%04d", n % 9999);
            return std::string(buf);
          },
          [&](const std::string& s) {
            const std::string cal = "CAL" + s + o + ".cal", sch = "SCH" + s + o + ".sch";
            if (taken.count(s) || !IsUsableName(folder, cal) || !IsUsableName(folder, sch)) return true;
            if (!ClaimNewFile(folder, cal)) return true;
            // The calendar file was made a moment ago and is not in the claimed list yet, so it
            // has to be deleted here or it would stay behind without a group.
            if (!ClaimNewFile(folder, sch)) {
              DeleteIn(folder, cal);
              return true;
            }
            // Set only once both files are this call's own, so the clean-up cannot touch files
            // that belong to another group.
            claimed = {cal, sch};
            return false;
          });
    }
    // Checked for a section given by the request as well, since that one did not pass through the
    // draw. A link or folder of that name stops the run before anything is saved.
    for (const std::string& name : {"CAL" + group.Section + o + ".cal", "SCH" + group.Section + o + ".sch"})
      if (!IsUsableName(folder, name)) throw TKorvException("ファイル名が不正です。ファイル名[" + name + "]");
    group.Save(dataFile, firstKind);
    ctx.Log->Printf("ネット監視定義(%s)を登録しました。", group.Section.c_str());
    NoteServiceStart(ctx);  // the network monitor reads its groups at its start
    SaveListReply(ctx, group.Section);
    ctx.CompletionText = "ネットワーク監視情報の登録が完了しました";
    return true;
  });
}

// Rebuilds one host file and answers with what it then holds. Kind 0, which is also the default
// for an empty HostType, needs the OVW library; kind 1 does not.
bool ReloadNetMonHosts(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  return Guard(ctx, [&] {
    const std::string text = Trim(ctx.Request->GetParam("HostType"));
    int kind = 0;
    // Text that is no number throws here, and Guard logs it. ReplyHostError reads the same
    // parameter again to tell this case apart.
    if (!text.empty()) kind = KorvStrToInt(text);
    std::string file, section, name;
    if (kind == 0) {
      file = "hosts_o.dat", section = "HOSTList_O", name = "OV";
    } else if (kind == 1) {
      file = "hosts_p.dat", section = "HOSTList_P", name = "Hosts";
    } else {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + text + "]");
      return false;
    }
    if (kind == 0) {
      TKorvNMonGroupList list(Folder());
      try {
        list.LoadSettings();
      } catch (const std::exception&) {
        ctx.Log->Printf("レジストリキー%sが開けません", kNetMonKey.c_str());
        return false;
      }
      // Only the configured library: nothing is looked up by name alone.
      std::string why;
      // The library is loaded only to see that it can be, and is closed again at once. With no
      // path configured nothing is tried, so the reason stays empty and just the "not found" line
      // is logged.
      void* lib = list.NetMonOVW_DLLpath.empty()
                      ? nullptr
                      : korv::LoadTrustedLibrary(KorvJoinPath(list.NetMonOVW_DLLpath, "OVW.DLL"), &why);
      if (!lib) {
        if (!why.empty()) ctx.Log->Put(why);
        ctx.Log->Put("Ovw.DLLが見つかりません");
        return false;
      }
      ::dlclose(lib);
    }
    TKorvNMonItemList hosts;
    // Held until the handler returns, so the rebuild and the reading back belong to one turn.
    TKorvStoreTurn turn(kNetMonRecord);
    // Kind 1 rebuilds from the system's hosts list.
    SaveNetMonListViaTemp(hosts, kind == 1 ? "/etc/hosts" : "", InFolder(file), kind, nullptr);
    // The reply is meant to show the file as stored, so it is read back. Without a file, the list
    // goes out as the rebuild left it.
    if (fs_exists(InFolder(file))) LoadHostListFile(hosts, InFolder(file), kind != 0);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    HostsToReply(hosts, reply, section);
    if (kind == 0) {
      TKorvSegmentList segments;
      segments.Load();
      SegmentsToReply(segments, reply);
    }
    reply.Save();
    ctx.CompletionText = "ネットワーク監視可能ホスト情報の再読み込みが完了しました。ホスト種別：" + name;
    return true;
  });
}

bool ReplyHostError(TKorvWebContext& ctx) {
  // A kind that is no number never reached the rebuild: no answer.
  const std::string text = Trim(ctx.Request->GetParam("HostType"));
  int kind = 0;
  // An empty HostType counts as kind 0 here too and does get the error line.
  if (!text.empty() && !KorvTryStrToInt(text, kind)) return false;
  TKorvMemMsgFile reply(ctx.ReplyPath);
  reply.WriteHeader(*ctx.Request, "");
  reply.AddLine("KorvWBH-Error_101 Host Data Not Found.");
  reply.Save();
  const std::string finalName = FinalReplyName(ctx.ReplyPath);
  // This function gives the reply its final name itself. RENAME_NOREPLACE makes the call fail when
  // a file of that name exists, instead of replacing it.
  if (::renameat2(AT_FDCWD, ctx.ReplyPath.c_str(), AT_FDCWD, finalName.c_str(), RENAME_NOREPLACE) != 0)
    ctx.Log->Printf("ファイル %s の名前を %s に変更できません。コード[%d]", ctx.ReplyPath.c_str(), finalName.c_str(),
                    errno);
  return true;
}

bool CollectNetMonCalender(TKorvWebContext& ctx) {
  return Guard(ctx, [&] {
    const std::string section = ctx.Request->GetParam("NmonItem");
    if (!SectionParam(ctx, section, true)) return false;
    TKorvNMonGroupList list(Folder());
    LoadList(list);
    const std::string o = list.NetMonType == 0 ? "_o" : "_p";
    std::vector<std::pair<std::string, std::string>> names;
    // Section 0003 with monitor kind 0 looks for CAL0003_o.cal first, then for calnet.000, then
    // for calgrp.000 in the calendar folder. Without a section only the two shared files are
    // tried.
    if (!section.empty()) names.emplace_back(Folder(), "CAL" + section + o + ".cal");
    names.emplace_back(Folder(), "calnet.000");
    names.emplace_back(TKorvRegDat::GetCalenderDir(), "calgrp.000");
    std::string path = FirstPlain(names);
    // When none of them is a plain file, the load is still given the path of the last one.
    if (path.empty()) path = KorvJoinPath(TKorvRegDat::GetCalenderDir(), "calgrp.000");
    TKorvCalender cal;
    cal.LoadFromFile(path);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    cal.WriteToReply(reply, section);
    reply.Save();
    ctx.CompletionText = "ネットワーク監視カレンダー情報の収集が完了しました";
    return true;
  });
}

bool CollectNetMonSchedule(TKorvWebContext& ctx) {
  return Guard(ctx, [&] {
    const std::string section = ctx.Request->GetParam("NmonItem");
    if (!SectionParam(ctx, section, true)) return false;
    TKorvNMonGroupList list(Folder());
    LoadList(list);
    const std::string o = list.NetMonType == 0 ? "_o" : "_p";
    std::vector<std::pair<std::string, std::string>> names;
    if (!section.empty()) names.emplace_back(Folder(), "SCH" + section + o + ".sch");
    // Unlike the calendar, the schedule has no further file outside the monitor's folder to fall
    // back on.
    names.emplace_back(Folder(), "schnet.000");
    const std::string path = FirstPlain(names);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    if (!path.empty()) {
      TKorvMonSchedule sch;
      sch.LoadFromFile(path);
      reply.WriteHeader(*ctx.Request, "");
      ScheduleToReply(sch, reply, section);
    } else {
      // A missing schedule is an answer, not a failure: the console gets the error line with the
      // section, and the request counts as served.
      ctx.Log->Printf("スケジュール情報：%sは定義されていません", section.c_str());
      reply.WriteHeader(*ctx.Request, "");
      reply.AddLine("KorvWBH-Error_100 Schedule Data Not Found." + section);
    }
    reply.Save();
    ctx.CompletionText = "ネットワーク監視スケジュール情報の収集が完了しました";
    return true;
  });
}

bool DeleteNetMonGroup(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  return Guard(ctx, [&] {
    const std::string section = ctx.Request->GetParam("NmonItem");
    // An empty section is refused here, since a deletion has no shared file to fall back on.
    if (!SectionParam(ctx, section, false)) return false;
    {
      TKorvNMonGroupList list(Folder());
      LoadList(list);
      if (list.FindByName(section)) CheckStoredNames(list.GetFileName(), section);
      // A file that stays stops the deletion before the section goes.
      auto saved = TKorvNMonGroupList::ErrorMessage;
      // ErrorMessage belongs to the class, not to this list. It is swapped for one that throws, so
      // DeleteGroup stops at the first error it reports, and it has to be put back on both ways
      // out, or later users of the class would get the throwing one.
      TKorvNMonGroupList::ErrorMessage = [](const std::string& text) { throw TKorvException(text); };
      try {
        list.DeleteGroup(section);
      } catch (...) {
        TKorvNMonGroupList::ErrorMessage = saved;
        throw;
      }
      TKorvNMonGroupList::ErrorMessage = saved;
    }
    NoteServiceStart(ctx);
    SaveListReply(ctx);
    ctx.CompletionText = "ネットワーク監視情報の削除が完了しました。キー：" + section;
    return true;
  });
}

bool CopyNetMonGroup(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  return Guard(ctx, [&] {
    const std::string from = ctx.Request->GetParam("OldNmonID");
    const std::string to = ctx.Request->GetParam("NewNmonID");
    // The new id is free text, not a four-digit section, so it is checked as text: not empty and
    // within the limit of 2047. The reason is added to the message only when TextFault gave one;
    // an empty id has none.
    if (const std::string f = korv::webcore::TextFault(to, 2047); !f.empty() || to.empty()) {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが誤っています。パラメタ[" + to + "]" + (f.empty() ? "" : ": " + f));
      return false;
    }
    TKorvNMonGroupList list(Folder());
    LoadList(list);
    // The request names groups by id, while the files belong to sections. Each id is therefore
    // looked up first, and the names stored for its section are checked before the copy.
    if (const TKorvNMonGrpVItem* source = list.FindById(from)) CheckStoredNames(list.GetFileName(), source->Section);
    if (const TKorvNMonGrpVItem* target = list.FindById(to)) CheckStoredNames(list.GetFileName(), target->Section);
    list.CopyGroup(from, to);
    NoteServiceStart(ctx);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    StartReply(ctx, reply);
    // The reply is written from the same list object CopyGroup worked on; it is not loaded again
    // as in SaveListReply.
    ListToReply(list, reply);
    reply.Save();
    ctx.CompletionText = "ネットワーク監視情報のコピーが完了しました。コピー元：" + from + "，コピー先：" + to;
    return true;
  });
}

bool RegisterNetMonProperty(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  return Guard(ctx, [&] {
    TKorvStoreTurn turn(kNetMonPropRecord);
    turn.Claim("");
    TKorvNMonGroupList list(Folder());
    // The stored settings first: a key the request leaves out keeps its
    // value (the monitor kind also picks the file the groups are watched from).
    if (TRegistryEx().KeyExists(std::string(kKorvRootKey) + "\\Setting\\NetMon")) list.LoadSettings();
    // A null pointer means that the request has no such section; the stored file is then left
    // alone.
    std::unique_ptr<TKorvCalender> cal;
    std::unique_ptr<TKorvMonSchedule> sch;
    {
      // The whole request is read and checked before the first save, so a bad date or value throws
      // while the settings and both files are still untouched.
      TKorvMemIniFile request(ctx.RequestPath, false, kRequestOrigin);
      SettingsFromRequest(list, request);
      std::vector<std::string> sections;
      request.ReadSections(sections);
      for (const std::string& s : sections) {
        // Section names match in any case, and the name is passed on as the request spells it.
        if (korv::text::EqualNoCase(s, "Calender")) {
          cal = std::make_unique<TKorvCalender>();
          cal->ReadFromRequest(request, s);
          cal->CheckDates();
        } else if (korv::text::EqualNoCase(s, "Schedule")) {
          sch = std::make_unique<TKorvMonSchedule>();
          ScheduleFromRequest(*sch, request, s);
        }
      }
    }
    // Both names are checked before the settings are saved, whether or not the request carries a
    // calendar or schedule, so a link or folder there cannot stop the run halfway.
    for (const char* name : {"calnet.000", "schnet.000"})
      if (!IsUsableName(Folder(), name)) throw TKorvException(std::string("ファイル名が不正です。ファイル名[") + name + "]");
    list.SaveSettings();
    if (cal) cal->SaveToFile(InFolder("calnet.000"));
    if (sch) sch->SaveToFile(InFolder("schnet.000"));
    // Logged here directly, because CollectNetMonInfo, which answers this code, sets
    // CompletionText to its own text about collecting.
    ctx.Log->Put("ネットワーク監視プロパティの登録が完了しました");
    NoteServiceStart(ctx);
    return true;
  });
}

void MaskKeptRequest(TKorvWebContext& ctx) {
  // NMSet is the request that carries group settings, so the others are kept as they came.
  if (ctx.Request->Request != "NMSet") return;
  // The group's secrets, as its key table marks them.
  korv::webcore::MaskRequestLines(ctx, [](const std::string& line) {
    // The line passes through every secret key in turn, each step working on the result of the one
    // before. A key newly marked Secret in the table is masked without a change here.
    std::string kept = line;
    for (const auto& k : NMonGroupKeys().All())
      if (k.Def.Secret) kept = korv::webcore::MaskKeyValue(kept, {k.Def.Key}, kPasswordMask);
    return kept;
  });
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "ネットワーク監視情報の収集/登録を開始します";
  p.FailureText = "ネットワーク監視情報の収集/登録が失敗しました";
  p.EndText = "【終了】";
  p.KeepRequest = MaskKeptRequest;
  // Codes that share CollectNetMonInfo are told apart again inside it, so a new code entered here
  // for that handler also needs a branch there, or it ends in the refusal. Only NMReloadHost has
  // an error answer of its own, and only NMPropertySet a second handler.
  p.Commands = {
      {"NMList", CollectNetMonInfo, nullptr, false, nullptr},
      {"NMHost", CollectNetMonInfo, nullptr, false, nullptr},
      {"NMHList", CollectNetMonInfo, nullptr, false, nullptr},
      {"NMCList", CollectNetMonCalender, nullptr, false, nullptr},
      {"NMSList", CollectNetMonSchedule, nullptr, false, nullptr},
      {"NMSet", RegisterNetMonGroup, nullptr, false, nullptr},
      {"NMReloadHost", ReloadNetMonHosts, nullptr, false, ReplyHostError},
      {"NMDelete", DeleteNetMonGroup, nullptr, false, nullptr},
      {"NMCopy", CopyNetMonGroup, nullptr, false, nullptr},
      {"NMPropertySet", RegisterNetMonProperty, CollectNetMonInfo, false, nullptr},
  };
  return p;
}

}  // namespace wcnetmon
