// Message variables of the line daemon: the letter context of the current
// notification, the variable set of the shared letter variables, the
// bounded in-place expander of voice, pager and command texts, the
// percent-sign variables of a request file, and the speech word filter.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvletter/letter.h"
#include "notifystacklib.h"

namespace korv::linedaemon {

// The notification whose texts are expanded. Contents come from the
// request block; their texts are kept whole as UTF-8 in texts.
struct LetterTransContext {
  int32_t id = 0;             // notify ID (mrb_id)
  time_t time = 0;            // notification time
  int32_t nstkid = 0;         // notification number
  std::string separator = "\r\n";
  bool hasContents = false;
  KorNotifyContents contents{};  // as the block holds it
  korv::letter::ContentTexts texts;  // the text fields whole, UTF-8
  std::string userName;          // up to 20 characters
  std::string userExplanation;   // up to 50 characters
  std::string groupId;
  std::vector<std::pair<std::string, std::string>> extra;

  // Takes the contents part of a request block, its texts also whole as UTF-8.
  void SetContents(const KorNotifyContents& wire);
  void ClearContents();
};

// The letter context of the current call (Part of the daemon state).
LetterTransContext& Letter();

// The user's name for ~UserName~: the record's field holds the UTF-8 name
// cut to 20 bytes, so when the field is the start of the name the record was
// found by (letter case aside), the rest of that name follows it; else the
// field as it is.
std::string WholeUserName(const char* field, std::string_view lookedUp);

using VarSetPtr = std::unique_ptr<korv::varconv::VarSet>;

// A variable set of every variable of the context; never null.
VarSetPtr bel_letter_trans_init(const LetterTransContext& ctx);
// Expands text with the set; 0, or -1 with an unchanged copy. Lines longer
// than 1,023 stored bytes are broken unless breakLongLines is false.
int bel_letter_trans2(const std::string& text, std::string& out, const LetterTransContext& ctx,
                      const korv::varconv::VarSet* set, bool breakLongLines = true);
// The in-place expander: the result is at most 1,023 stored bytes. 0.
int bel_letter_trans(const std::string& text, std::string& out, const LetterTransContext& ctx);
// "%key%" words from the section DialcmdEnv of the request file.
int bel_letter_dialcmdenv_trans(const std::string& text, std::string& out, const LetterTransContext& ctx);
// The speech word table applied to a text.
int bel_letter_speech_filter(const std::string& text, std::string& out);
// The letter message file, fax cover sheet and port custom file.
struct CustomFiles {
  std::string letter, faxCover, port;
};
CustomFiles bel_letter_custom_files(const std::string& letterDestination);

// One entry of the speech word table.
struct TalkWord {
  void* links[2];      // owned by the chain
  int32_t tw_kind;     // 0 delete, 1 change
  int32_t tw_wordlen;
  int32_t tw_repllen;
  // 256 stored (CP932) bytes as UTF-8: up to three bytes each.
  char tw_word[769];
  char tw_repl[769];
};

// Copies every variable of src into dst (varconvlib items); 1 when all
// that could be read were added.
int MergeVarList(const korv::varconv::VarSet& src, korv::varconv::VarSet& dst);

}  // namespace korv::linedaemon
