// The speech requests of wcspeech.
#include "clibutil/splitcstring.h"
#include "handlers.h"

#include <filesystem>

#include "korv/sysroot.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "webcore/rules.h"
#include "webcore/storeguard.h"
#include "webcore/storeturn.h"

namespace wcspeech {

namespace fs = std::filesystem;

namespace {

constexpr size_t kWordMax = 1024;

std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.erase(at, 1);
  return text;
}

struct Value {
  const char* Name;
  int TKorvTalk::*Field;
};
constexpr Value kValues[] = {{"VoiceType", &TKorvTalk::VoiceType},           {"RepeatCount", &TKorvTalk::RepeatCount},
                             {"Tone", &TKorvTalk::Tone},                     {"Volume", &TKorvTalk::Volume},
                             {"Speed", &TKorvTalk::Speed},                   {"Accent", &TKorvTalk::Accent},
                             {"RuleForNumeral", &TKorvTalk::RuleForNumeral}, {"UnvoicedVowel", &TKorvTalk::UnvoicedVowel}};
// The repeat count is the line daemon's (Setting\TpRepeatCount); the
// others stand in Zoradozerez.
bool InZoradozerez(const Value& v) { return v.Field != &TKorvTalk::RepeatCount; }

bool IsCtl(unsigned char c) { return c >= 1 && c <= 32; }

// The request's value refused, its key named (and why).
[[noreturn]] void Refuse(const std::string& key, std::string_view fault = {}) {
  korv::webcore::RefuseValue(std::string(kTalkReadErrorPrefix) + key +
                             (fault.empty() ? std::string() : ": " + std::string(fault)));
}

// A text the word file keeps as it is on one line, else the refusal.
void CheckLine(std::string_view w, const std::string& key) {
  if (const std::string f = korv::webcore::TextFault(w, kWordMax); !f.empty()) Refuse(key, f);
}
bool LooksLikeSection(std::string_view l) { return l.size() >= 2 && l.front() == '[' && l.back() == ']'; }

// A word every reader of the word file takes whole, else the refusal
// naming the request's key.
void CheckWord(std::string_view word, const std::string& key) {
  const std::string fault = SpeechWordFault(word);
  if (!fault.empty()) Refuse(key, fault);
}

constexpr std::string_view kAbsent = "\x01\x02";
bool HasKey(TKorvMemIniFile& ini, std::string_view section, std::string_view key) {
  return ini.ReadString(section, key, kAbsent) != kAbsent;
}

std::string SystemFolder() { return korv::SystemDir().string(); }

}  // namespace

void FromCommaText(TKorvTalkChgWord& entry, std::string_view t) {
  std::vector<std::string> items;
  clibutil::SplitCString(items, t, ',');
  // A comma at the very end adds one empty item (the list's own rule; the
  // shared splitter stops before it).
  size_t end = t.size();
  while (end > 0 && IsCtl(static_cast<unsigned char>(t[end - 1]))) --end;
  if (end > 0 && t[end - 1] == ',' && !items.empty()) items.emplace_back();
  if (items.size() != 2)
    throw TKorvException(std::string(kTalkReadErrorPrefix) + "ファイルフォーマットが不正です");
  entry.Word = items[0];
  entry.Reading = items[1];
}

std::string ToCommaText(const TKorvTalkChgWord& e) { return KorvCommaText({e.Word, e.Reading}); }

void LoadSettings(TKorvTalk& talk) {
  talk.FreeAll();
  talk.NotRead.clear();
  const std::string key = TKorvTalk::KeyPath();
  TRegistryEx r;
  if (!r.OpenKey(key, false))
    throw TKorvException(std::string(kTalkReadErrorPrefix) + "レジストリキー" + key + "が開けません");
  try {
    for (const Value& v : kValues)
      if (InZoradozerez(v)) talk.*v.Field = r.ReadInteger(v.Name);
  } catch (const std::exception& e) {
    r.CloseKey();
    throw TKorvException(std::string(kTalkReadErrorPrefix) + OneLine(e.what()));
  }
  r.CloseKey();
  {
    TRegistryEx setting;
    if (setting.OpenKeyReadOnly(TKorvTalk::RepeatKeyPath()) && setting.ValueExists(TKorvTalk::kRepeatValue))
      talk.RepeatCount = setting.ReadInteger(TKorvTalk::kRepeatValue);
  }
  ReadWordFile(talk.WordFile(), talk.NotRead, talk);
}

void ReadFromRequest(TKorvTalk& talk, TKorvMemIniFile& ini) {
  try {
    for (const Value& v : kValues) talk.*v.Field = ini.ReadInteger("Zoradozerez", v.Name, talk.*v.Field);
    // A list the request does not carry (no Count) keeps the stored one.
    if (HasKey(ini, "DeleteWord", "Count")) {
      talk.NotRead.clear();
      const int del = ini.ReadInteger("DeleteWord", "Count", 0);
      for (int i = 0; i < del; ++i) {
        const std::string key = "[DeleteWord] Entry" + std::to_string(i);
        std::string w = ini.ReadString("DeleteWord", "Entry" + std::to_string(i), "");
        CheckLine(w, key);
        if (LooksLikeSection(w)) Refuse(key);
        if (!w.empty()) CheckWord(w, key);
        talk.NotRead.push_back(std::move(w));
      }
    }
    if (HasKey(ini, "ChangeWord", "Count")) {
      talk.FreeAll();
      const int chg = ini.ReadInteger("ChangeWord", "Count", 0);
      for (int i = 0; i < chg; ++i) {
        const std::string key = "[ChangeWord] Entry" + std::to_string(i);
        const std::string t = ini.ReadString("ChangeWord", "Entry" + std::to_string(i), "");
        if (t.empty()) continue;
        auto e = std::make_unique<TKorvTalkChgWord>();
        try {
          FromCommaText(*e, t);
        } catch (const std::exception& x) {
          std::string why = OneLine(x.what());
          if (why.starts_with(kTalkReadErrorPrefix)) why.erase(0, kTalkReadErrorPrefix.size());
          Refuse(key, why);
        }
        // The file line is split at the first two blanks: the word may hold none.
        CheckLine(e->Word, key);
        CheckLine(e->Reading, key);
        if (e->Word.find("  ") != std::string::npos || LooksLikeSection(e->ToText())) Refuse(key);
        // The line daemon reads the word up to the first blank and the
        // reading up to the next: neither may hold one, and a word is needed.
        if (e->Word.empty()) Refuse(key, "読み替え前の文字列がありません");
        CheckWord(e->Word, key);
        if (!e->Reading.empty()) CheckWord(e->Reading, key);
        talk.Add(std::move(e));
      }
    }
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kTalkReadErrorPrefix) + OneLine(e.what()));
  }
}

void SaveSettings(TKorvTalk& talk) {
  // The settings window puts the word file in place; it is never made here,
  // and without it nothing is stored.
  if (!fs::is_regular_file(talk.WordFile()))
    throw TKorvException(std::string(kTalkWriteErrorPrefix) + "ファイルが見つかりません。ファイル名[" + talk.WordFile() + "]");
  talk.Save();
}

void WriteToReply(const TKorvTalk& talk, TKorvMemMsgFile& reply) {
  try {
    for (const Value& v : kValues) reply.WriteInteger("Zoradozerez", v.Name, talk.*v.Field);
    reply.WriteInteger("DeleteWord", "Count", static_cast<int>(talk.NotRead.size()));
    for (size_t i = 0; i < talk.NotRead.size(); ++i)
      reply.WriteString("DeleteWord", "Entry" + std::to_string(i), talk.NotRead[i]);
    reply.WriteInteger("ChangeWord", "Count", talk.Count());
    for (int i = 0; i < talk.Count(); ++i)
      reply.WriteString("ChangeWord", "Entry" + std::to_string(i), ToCommaText(*talk.Get(i)));
  } catch (const TKorvException&) {
    throw;
  } catch (const std::exception& e) {
    throw TKorvException(std::string(kTalkWriteErrorPrefix) + OneLine(e.what()));
  }
}

bool CollectTalk(TKorvWebContext& ctx) {
  const std::string folder = SystemFolder();
  if (folder.empty()) {
    ctx.Log->Printf("%s でエラーが発生しました.コード[%d]", "GetSystemDirectory", 2);
    return false;
  }
  try {
    TKorvTalk talk(folder);
    LoadSettings(talk);
    TKorvMemMsgFile reply(ctx.ReplyPath);
    reply.WriteHeader(*ctx.Request, "");
    WriteToReply(talk, reply);
    reply.Save();
  } catch (const std::exception& e) {
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "テキスト音声変換情報の収集が完了しました";
  return true;
}

bool RegisterTalk(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string folder = SystemFolder();
  if (folder.empty()) {
    ctx.Log->Printf("%s でエラーが発生しました.コード[%d]", "GetSystemDirectory", 2);
    return false;
  }
  try {
    // Loaded, laid over and saved in one turn; refused while the speech
    // settings window has them open.
    TKorvStoreTurn turn(kSpeechRecord);
    turn.Claim("");
    TKorvMemIniFile ini(ctx.RequestPath, false, kRequestOrigin);
    TKorvTalk talk(folder);
    // The stored settings first: a value or list the request leaves out
    // keeps what is stored (settings that cannot be read start from the
    // defaults, as before).
    try {
      talk.Load();
    } catch (const std::exception& e) {
      ctx.Log->Put(OneLine(e.what()));
      TKorvTalk fresh(folder);
      talk.FreeAll();
      talk.NotRead.clear();
      for (const Value& v : kValues) talk.*v.Field = fresh.*v.Field;
    }
    ReadFromRequest(talk, ini);
    SaveSettings(talk);
  } catch (const std::exception& e) {
    if (korv::webcore::RefusedByStore(ctx, e)) return false;
    ctx.Log->Put(OneLine(e.what()));
    return false;
  }
  ctx.CompletionText = "テキスト音声変換情報の登録が完了しました";
  return true;
}

TKorvWebProgram Program() {
  TKorvWebProgram p;
  p.StartText = "テキスト音声変換情報の収集/登録を開始します";
  p.FailureText = "テキスト音声変換情報の収集/登録が失敗しました";
  p.Commands = {
      {"TalkList", CollectTalk, nullptr, false, nullptr},
      {"SpeechSet", RegisterTalk, CollectTalk, false, nullptr},
  };
  return p;
}

}  // namespace wcspeech
