// The checks every web-console command program applies to what a request
// carries before it forms a path or stores anything. A request arrives only
// after the agent service checked the command password, yet every field is
// outside input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvkeys.h"

namespace korv::webcore {

// A net ID: four digits 0001 to 9998; "0000" and "9999" only when allowed.
bool IsValidNetId(std::string_view id, bool allow0000 = false, bool allow9999 = false);

// A file name in one of the forms the programs generate:
// <prefix><net>_<number>.<group> or <net><letters><number>.<group>, the
// number of two or of nine digits. The net and group are those given.
bool IsDetailName(std::string_view name, std::string_view prefix, std::string_view netId,
                  std::string_view groupId);
bool IsOwnFileName(std::string_view name, std::string_view letters, std::string_view netId,
                   std::string_view groupId);

// Every store of a person's text applies one rule, the key tables' (the
// stored form's bytes, KorvStoredSize: a character CP932 lacks is kept and
// counts two): no NUL, CR, LF or other control character but the tab, and
// at most maxBytes bytes. The fault for a person ("" when it may be stored):
// "制御文字があります", or "長すぎます(<max>バイトまで、<n>バイトあります)".
std::string TextFault(std::string_view text, size_t maxBytes);
bool IsStorableText(std::string_view text, size_t maxBytes);

// The same for a value of a record's key (korvkeys.h): its size is the
// key's (a key without size takes any length).
std::string ValueFault(const TKorvKeyDef& key, std::string_view text);
bool IsStorableValue(const TKorvKeyDef& key, std::string_view text);

// A command line: empty, or one that splits (double-quote rule) into a
// non-empty word vector without empty words.
bool IsCommandText(std::string_view text);

// The one file of the folder whose name equals name without regard to
// ASCII case (the exact name first); nullopt when there is none or the
// folder cannot be read. Only plain names are looked for.
std::optional<std::string> FindFileNoCase(const std::string& folder, std::string_view name);

// Whether folder/name exists as a regular file reached without a symbolic
// link (opened beneath the folder); false for links, folders, bad names.
bool IsPlainFileIn(const std::string& folder, std::string_view name);
// Whether folder/name can be used: absent, or a plain regular file.
bool IsUsableName(const std::string& folder, std::string_view name);

// Deletes folder/name by unlinkat in the folder opened beneath itself;
// 0, or the errno value (ENOENT when it was not there).
int DeleteIn(const std::string& folder, std::string_view name);

}  // namespace korv::webcore
