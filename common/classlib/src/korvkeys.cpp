// Key tables: stored sizes counted in the CP932 form.
#include "korv/profile.h"
#include "korvkeys.h"

#include <stdexcept>

#include "korv/codec.h"
#include "korv/codecforms.h"
#include "korv/text.h"
#include "korvdat.h"

const TKorvKeyDef* TKorvKeyTable::Find(std::string_view key) const {
  for (const TKorvKeyDef& d : Keys)
    if (korv::text::EqualNoCase(d.Key, key)) return &d;
  return nullptr;
}

size_t TKorvKeyTable::SizeOf(std::string_view key) const {
  const TKorvKeyDef* d = Find(key);
  if (!d) throw std::out_of_range("key " + std::string(key) + " is not in the table of " + std::string(Record));
  return d->Size;
}

namespace {

// The stored size of one character (a UTF-8 sequence of n bytes).
size_t CharSize(std::string_view ch) {
  if (ch.size() == 1) return 1;
  std::string out;
  if (korv::codec::TryFromUtf8(ch, korv::codec::Codepage::Cp932, out)) return out.size();
  return 2;
}

size_t SequenceAt(std::string_view s, size_t at) {
  const size_t n = korv::codec::Utf8SequenceLength(s, at);
  return n == 0 ? 1 : n;
}

}  // namespace

size_t KorvStoredSize(std::string_view utf8) {
  // Most texts convert whole; only a text with a character CP932 lacks is
  // counted one character at a time.
  std::string whole;
  if (korv::codec::TryFromUtf8(utf8, korv::codec::Codepage::Cp932, whole)) return whole.size();
  size_t total = 0;
  for (size_t at = 0; at < utf8.size();) {
    const size_t n = SequenceAt(utf8, at);
    total += korv::codec::Utf8SequenceLength(utf8, at) == 0 ? 2 : CharSize(utf8.substr(at, n));
    at += n;
  }
  return total;
}

std::string KorvCutStored(std::string_view utf8, size_t maxBytes) {
  return korv::codec::HeadForCp932(utf8, maxBytes);
}

std::string KorvCutStored(std::string_view utf8, size_t maxBytes, bool* cut) {
  // Most texts are far within their field: no count needed.
  const bool fits = utf8.size() <= maxBytes / 2 || KorvStoredSize(utf8) <= maxBytes;
  if (cut) *cut = !fits;
  return fits ? std::string(utf8) : KorvCutStored(utf8, maxBytes);
}

std::string KorvCutNotice(std::string_view where, std::string_view field, size_t size) {
  std::string s(where);
  if (!s.empty()) s += "の";
  return s + std::string(field) + "は" + std::to_string(size) + "バイトを超えるため、文字の切れ目で切りました。";
}

bool KorvFits(const TKorvKeyDef& def, std::string_view value) {
  return def.Size == 0 || value.size() <= def.Size / 2 || KorvStoredSize(value) <= def.Size;
}

std::string KorvTooLongText(const TKorvKeyTable& table, std::string_view id, const TKorvKeyDef& def,
                            std::string_view value) {
  std::string s(table.Record);
  if (!id.empty()) s += "[" + std::string(id) + "]";
  return s + "の" + std::string(def.Key) + "が長すぎます(" + std::to_string(def.Size) + "バイトまで、" +
         std::to_string(KorvStoredSize(value)) + "バイトあります)";
}

void KorvCheckFits(const TKorvKeyTable& table, std::string_view id, std::string_view key, std::string_view value) {
  const TKorvKeyDef* d = table.Find(key);
  if (!d) throw std::out_of_range("key " + std::string(key) + " is not in the table of " + std::string(table.Record));
  if (!KorvFits(*d, value)) throw TKorvException(KorvTooLongText(table, id, *d, value));
}

std::optional<TKorvTooLong> KorvFirstTooLong(const TKorvKeyTable& table, std::string_view id,
                                             std::span<const TKorvKeyValue> values) {
  for (const TKorvKeyValue& v : values) {
    const TKorvKeyDef* d = table.Find(v.Key);
    if (!d) throw std::out_of_range("key " + std::string(v.Key) + " is not in the table of " + std::string(table.Record));
    if (!KorvFits(*d, *v.Value)) return TKorvTooLong{std::string(d->Key), KorvTooLongText(table, id, *d, *v.Value)};
  }
  return std::nullopt;
}

std::string KorvFitText(const TKorvKeyTable& table, std::string_view id, std::string_view key, std::string_view value) {
  const TKorvKeyDef* d = table.Find(key);
  if (!d) throw std::out_of_range("key " + std::string(key) + " is not in the table of " + std::string(table.Record));
  if (KorvFits(*d, value)) return std::string(value);
  if (d->Kind != TKorvKeyKind::Text) throw TKorvException(KorvTooLongText(table, id, *d, value));
  return KorvCutStored(value, d->Size);
}

bool KorvSameKey(std::string_view a, std::string_view b) { return korv::text::EqualNoCase(a, b); }

void TKorvIniKeyReader::Str(const TKorvKeyDef&, std::string_view key, std::string& field) {
  field = ini_.ReadString(section_, Key(key), field);
}
void TKorvIniKeyReader::Num(const TKorvKeyDef&, std::string_view key, int& field) {
  field = ini_.ReadInteger(section_, Key(key), field);
}
void TKorvIniKeyReader::Flag(const TKorvKeyDef&, std::string_view key, bool& field) {
  field = ini_.ReadBool(section_, Key(key), field);
}

void TKorvProfileKeyReader::Str(const TKorvKeyDef&, std::string_view key, std::string& field) {
  field = korv::profile::ReadString(file_, section_, key, field);
}
void TKorvProfileKeyReader::Num(const TKorvKeyDef&, std::string_view key, int& field) {
  field = korv::profile::ReadInt(file_, section_, key, field);
}
void TKorvProfileKeyReader::Flag(const TKorvKeyDef&, std::string_view key, bool& field) {
  field = korv::profile::ReadInt(file_, section_, key, field ? 1 : 0) != 0;
}

void TKorvIniKeyWriter::Str(const TKorvKeyDef&, std::string_view key, const std::string& value) {
  ini_.WriteString(section_, Key(key), value);
}
void TKorvIniKeyWriter::Num(const TKorvKeyDef&, std::string_view key, int value) {
  ini_.WriteInteger(section_, Key(key), value);
}
void TKorvIniKeyWriter::Flag(const TKorvKeyDef&, std::string_view key, bool value) {
  ini_.WriteBool(section_, Key(key), value);
}
