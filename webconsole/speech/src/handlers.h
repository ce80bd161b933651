// The speech requests of wcspeech, over the speech settings of the TP lines
// (registry key Zoradozerez, word file speechtalk.wrd in the system folder).
//
// SpeechSet checks every word before anything is stored: a word the word
// file could not hold as one line (CR, LF, two blanks in a row in a
// changed word, a line that would read as a section) is refused. The eight
// values go in one registry transaction, the word file is replaced whole.
#pragma once

#include <string>
#include <string_view>

#include "speechdata/talk.h"
#include "webcore/frame.h"

class TKorvMemIniFile;
class TKorvMemMsgFile;

namespace wcspeech {

// "word,reading" as the console sends it: exactly two items.
void FromCommaText(TKorvTalkChgWord& entry, std::string_view text);
std::string ToCommaText(const TKorvTalkChgWord& entry);

// The stored settings: every one of the eight values must be there.
void LoadSettings(TKorvTalk& talk);
// Defaults overlaid by the request; raises TKorvException naming the first
// value refused.
void ReadFromRequest(TKorvTalk& talk, TKorvMemIniFile& request);
void SaveSettings(TKorvTalk& talk);
void WriteToReply(const TKorvTalk& talk, TKorvMemMsgFile& reply);

bool CollectTalk(TKorvWebContext& ctx);
bool RegisterTalk(TKorvWebContext& ctx);

TKorvWebProgram Program();

}  // namespace wcspeech
