// A record's key table: each key's kind, its stored size and its secrecy,
// one table per record for every writer and reader of it (the record
// classes, the settings windows, the web console, the importers and
// exporters, the services' readers).
//
// Sizes count the stored form's bytes in CP932, whatever encoding the file
// is written in (a file that must hold a character CP932 lacks is written
// in UTF-8), a character CP932 lacks counting two bytes: so one text fits
// every file and every reader. A text is cut only at a character boundary;
// a path, a name or an identifier is never cut: it fits or is refused.
//
// A value longer than its key's size is refused by a writer with the key
// and the record named (KorvCheckFits); a reader never clears or drops it:
// it keeps it as stored, or fails with the key and the record named.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class TKorvKeyKind {
  Text,    // what people read: may be cut at a character boundary
  Path,    // a file or folder: stored exactly, never cut
  Name,    // a name that other records refer to (a user, a section): never cut
  Id,      // digits that identify a record: never cut
  Number,  // an integer in decimal
  Flag,    // 0 or 1
};

struct TKorvKeyDef {
  std::string_view Key;
  TKorvKeyKind Kind;
  size_t Size = 0;      // stored bytes; 0: numbers and flags, or no bound of its own
  bool Secret = false;  // never logged or shown; kept in its stored (enciphered) form
};

class TKorvKeyTable {
 public:
  constexpr TKorvKeyTable(std::string_view record, std::span<const TKorvKeyDef> keys)
      : Record(record), Keys(keys) {}

  // Compared without regard to ASCII case, as the INI readers compare keys.
  const TKorvKeyDef* Find(std::string_view key) const;
  // The key's size; a key not in the table raises std::out_of_range (a
  // table and its users that disagree are a fault of the build).
  size_t SizeOf(std::string_view key) const;

  std::string_view Record;  // the record in texts: "連絡網"
  std::span<const TKorvKeyDef> Keys;
};

// Bytes of the text's CP932 form, a character CP932 lacks (or a byte that
// is no UTF-8) counting two.
size_t KorvStoredSize(std::string_view utf8);
// The longest prefix whose stored size is at most maxBytes, cut between
// characters.
std::string KorvCutStored(std::string_view utf8, size_t maxBytes);

// Whether the value fits its key (a key without size: always).
bool KorvFits(const TKorvKeyDef& def, std::string_view value);
// "<record>[<id>]の<key>が長すぎます(<size>バイトまで、<n>バイトあります)".
std::string KorvTooLongText(const TKorvKeyTable& table, std::string_view id, const TKorvKeyDef& def,
                            std::string_view value);
// Raises TKorvException with KorvTooLongText when the value does not fit.
void KorvCheckFits(const TKorvKeyTable& table, std::string_view id, std::string_view key, std::string_view value);
// The first value that does not fit: its key and KorvTooLongText; nullopt
// when all do.
struct TKorvKeyValue {
  std::string_view Key;
  const std::string* Value;
};
struct TKorvTooLong {
  std::string Key;
  std::string Text;
};
std::optional<TKorvTooLong> KorvFirstTooLong(const TKorvKeyTable& table, std::string_view id,
                                             std::span<const TKorvKeyValue> values);
// A text cut to its key's size at a character boundary; a path, name or
// identifier that does not fit raises as KorvCheckFits does.
std::string KorvFitText(const TKorvKeyTable& table, std::string_view id, std::string_view key, std::string_view value);
