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
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

enum class TKorvKeyKind {
  Text,    // what people read: may be cut at a character boundary
  Path,    // a file or folder: stored exactly, never cut
  Name,    // a name that other records refer to (a user, a section): never cut
  Id,      // digits that identify a record: never cut
  Number,  // an integer in decimal
  Flag,    // 0 or 1
  Port,    // a serial port's number: stored as a number, "COM<n>" where people read it
};

struct TKorvKeyDef {
  std::string_view Key;
  TKorvKeyKind Kind;
  size_t Size = 0;      // stored bytes; 0: numbers and flags, or no bound of its own
  bool Secret = false;  // never logged or shown; kept in its stored (enciphered) form
  bool Console = true;  // carried by the web console's replies (and its requests, where it takes the record)
};

// The definitions of a table, whether they stand alone or each beside the
// member of the record it is bound to (TKorvFieldKey).
class TKorvKeyDefs {
 public:
  constexpr TKorvKeyDefs(std::span<const TKorvKeyDef> defs)
      : base_(defs.data()), size_(defs.size()), at_(&PlainAt) {}
  template <class Entry>
  constexpr TKorvKeyDefs(std::span<const Entry> entries)
      : base_(entries.data()), size_(entries.size()), at_(&EntryAt<Entry>) {}

  size_t size() const { return size_; }
  const TKorvKeyDef& operator[](size_t i) const { return at_(base_, i); }
  class iterator {
   public:
    iterator(const TKorvKeyDefs* d, size_t i) : d_(d), i_(i) {}
    const TKorvKeyDef& operator*() const { return (*d_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const TKorvKeyDefs* d_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  static const TKorvKeyDef& PlainAt(const void* base, size_t i) { return static_cast<const TKorvKeyDef*>(base)[i]; }
  template <class Entry>
  static const TKorvKeyDef& EntryAt(const void* base, size_t i) {
    return static_cast<const Entry*>(base)[i].Def;
  }
  const void* base_;
  size_t size_;
  const TKorvKeyDef& (*at_)(const void*, size_t);
};

class TKorvKeyTable {
 public:
  constexpr TKorvKeyTable(std::string_view record, TKorvKeyDefs keys) : Record(record), Keys(keys) {}
  template <size_t N>
  constexpr TKorvKeyTable(std::string_view record, const TKorvKeyDef (&keys)[N])
      : Record(record), Keys(std::span<const TKorvKeyDef>(keys)) {}

  // Compared without regard to ASCII case, as the INI readers compare keys.
  const TKorvKeyDef* Find(std::string_view key) const;
  // The key's size; a key not in the table raises std::out_of_range (a
  // table and its users that disagree are a fault of the build).
  size_t SizeOf(std::string_view key) const;

  std::string_view Record;  // the record in texts: "連絡網"
  TKorvKeyDefs Keys;
};

// Bytes of the text's CP932 form, a character CP932 lacks (or a byte that
// is no UTF-8) counting two.
size_t KorvStoredSize(std::string_view utf8);
// The longest prefix whose stored size is at most maxBytes, cut between
// characters.
std::string KorvCutStored(std::string_view utf8, size_t maxBytes);
// The same for a reader of a field of that size, which says a cut in its
// public log (KorvCutNotice): cut (may be null) tells whether the text was
// longer than the field.
std::string KorvCutStored(std::string_view utf8, size_t maxBytes, bool* cut);
// The public log line of a cut: "<where>の<field>は<size>バイトを超えるため、
// 文字の切れ目で切りました。" (where: the record or entry, may be empty).
std::string KorvCutNotice(std::string_view where, std::string_view field, size_t size);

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

// ---------------------------------------------------------------------------
// A record's keys bound to its members: one table per record, in the order
// the file stores them, read by its load, its save, its copy and by every
// other reader and writer of the record (the web console, the importers),
// so that a key added to the table is read and written everywhere.

// Where keys are read from, one at a time: a file's section, a request. A
// reader leaves the member as it is when the key is not there.
class TKorvKeyReader {
 public:
  virtual ~TKorvKeyReader() = default;
  virtual void Str(const TKorvKeyDef& def, std::string_view key, std::string& field) = 0;
  virtual void Num(const TKorvKeyDef& def, std::string_view key, int& field) = 0;
  virtual void Flag(const TKorvKeyDef& def, std::string_view key, bool& field) = 0;
};

// Where keys are written to: a file's section, a reply.
class TKorvKeyWriter {
 public:
  virtual ~TKorvKeyWriter() = default;
  virtual void Str(const TKorvKeyDef& def, std::string_view key, const std::string& value) = 0;
  virtual void Num(const TKorvKeyDef& def, std::string_view key, int value) = 0;
  virtual void Flag(const TKorvKeyDef& def, std::string_view key, bool value) = 0;
};

inline void KorvReadValue(TKorvKeyReader& in, const TKorvKeyDef& d, std::string_view key, std::string& f) {
  in.Str(d, key, f);
}
inline void KorvReadValue(TKorvKeyReader& in, const TKorvKeyDef& d, std::string_view key, int& f) {
  in.Num(d, key, f);
}
inline void KorvReadValue(TKorvKeyReader& in, const TKorvKeyDef& d, std::string_view key, bool& f) {
  in.Flag(d, key, f);
}
inline void KorvWriteValue(TKorvKeyWriter& out, const TKorvKeyDef& d, std::string_view key, const std::string& v) {
  out.Str(d, key, v);
}
inline void KorvWriteValue(TKorvKeyWriter& out, const TKorvKeyDef& d, std::string_view key, int v) {
  out.Num(d, key, v);
}
inline void KorvWriteValue(TKorvKeyWriter& out, const TKorvKeyDef& d, std::string_view key, bool v) {
  out.Flag(d, key, v);
}

// A key whose value is no plain member: a list under a count key, a member
// of a part. Read, Write and Copy do what the table does for a member.
template <class R>
struct TKorvFieldCustom {
  void (*Read)(R& record, const TKorvKeyDef& def, TKorvKeyReader& in);
  void (*Write)(const R& record, const TKorvKeyDef& def, TKorvKeyWriter& out);
  void (*Copy)(R& to, const R& from);
};

template <class R>
using TKorvField = std::variant<std::string R::*, int R::*, bool R::*, TKorvFieldCustom<R>>;

template <class R>
struct TKorvFieldKey {
  constexpr TKorvFieldKey(TKorvKeyDef def, TKorvField<R> field) : Def(def), Field(field) {}
  // A plain member's key, its kind taken from the member: a text, a number, a flag.
  constexpr TKorvFieldKey(std::string_view key, std::string R::*field) : Def{key, TKorvKeyKind::Text}, Field(field) {}
  constexpr TKorvFieldKey(std::string_view key, int R::*field) : Def{key, TKorvKeyKind::Number}, Field(field) {}
  constexpr TKorvFieldKey(std::string_view key, bool R::*field) : Def{key, TKorvKeyKind::Flag}, Field(field) {}

  TKorvKeyDef Def;
  TKorvField<R> Field;
};

// The member Inner of the part Outer of the record.
template <auto Outer, auto Inner, class R>
constexpr TKorvFieldCustom<R> KorvPartField() {
  return {[](R& r, const TKorvKeyDef& d, TKorvKeyReader& in) { KorvReadValue(in, d, d.Key, (r.*Outer).*Inner); },
          [](const R& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
            KorvWriteValue(out, d, d.Key, (r.*Outer).*Inner);
          },
          [](R& to, const R& from) { (to.*Outer).*Inner = (from.*Outer).*Inner; }};
}

// Keys compared as the INI readers compare them, without regard to ASCII case.
bool KorvSameKey(std::string_view a, std::string_view b);

// The values of the keys a test added to a table (AddForTest), by record object.
template <class R>
std::map<const R*, std::string>& KorvTestValues() {
  static std::map<const R*, std::string> values;
  return values;
}

// What a test's added key does with the value a reader finds, by key.
template <class R>
std::map<std::string, void (*)(R&, const std::string&), std::less<>>& KorvTestActions() {
  static std::map<std::string, void (*)(R&, const std::string&), std::less<>> actions;
  return actions;
}

template <class R>
class TKorvRecordKeys {
 public:
  using Keys = std::span<const TKorvFieldKey<R>>;
  TKorvRecordKeys(std::string_view record, std::initializer_list<TKorvFieldKey<R>> keys)
      : record_(record), keys_(keys), own_(keys_.size()) {}
  TKorvRecordKeys(std::string_view record, std::vector<TKorvFieldKey<R>> keys)
      : record_(record), keys_(std::move(keys)), own_(keys_.size()) {}

  Keys All() const { return keys_; }
  // The keys a test added after the table's own (none in a program): a
  // reader or writer of a block laid out its own way takes the table's keys
  // it holds by member (Of), then these.
  Keys Added() const { return Keys(keys_).subspan(own_); }
  // The key bound to the plain member; std::out_of_range when none is (the
  // table and its user disagree).
  template <class T>
  const TKorvFieldKey<R>& Of(T R::*member) const {
    for (const auto& k : keys_)
      if (const auto* m = std::get_if<T R::*>(&k.Field); m && *m == member) return k;
    throw std::out_of_range("a member without its key in the table of " + std::string(record_));
  }
  // The keys from first to last, both included; a name not in the table
  // raises std::out_of_range (the table and its user disagree).
  Keys Slice(std::string_view first, std::string_view last) const {
    const size_t a = IndexOf(first), b = IndexOf(last);
    if (b < a) throw std::out_of_range("keys " + std::string(first) + " to " + std::string(last));
    return Keys(keys_).subspan(a, b - a + 1);
  }
  // The keys from first to the end; those after key (none when it is the last).
  Keys From(std::string_view first) const { return Keys(keys_).subspan(IndexOf(first)); }
  Keys After(std::string_view key) const { return Keys(keys_).subspan(IndexOf(key) + 1); }
  const TKorvFieldKey<R>* Find(std::string_view key) const {
    for (const auto& k : keys_)
      if (KorvSameKey(k.Def.Key, key)) return &k;
    return nullptr;
  }
  // The sizes and kinds, for KorvCheckFits and its kin.
  TKorvKeyTable Table() const { return TKorvKeyTable(record_, TKorvKeyDefs(Keys(keys_))); }
  std::string_view Record() const { return record_; }

  // A text key after the table's own, read and written by every user of
  // the table: for the tests that show each of them takes a key added
  // once. Its value lives beside the record object (KorvTestValues); then,
  // when given, acts on a value a reader found, as a reader of a real key
  // would (KorvTestActions).
  void AddForTest(std::string_view key, void (*then)(R&, const std::string&) = nullptr) {
    if (then) KorvTestActions<R>()[std::string(key)] = then;
    keys_.push_back({{key, TKorvKeyKind::Text},
                     TKorvFieldCustom<R>{[](R& r, const TKorvKeyDef& d, TKorvKeyReader& in) {
                                           std::string& value = KorvTestValues<R>()[&r];
                                           in.Str(d, d.Key, value);
                                           const auto& actions = KorvTestActions<R>();
                                           if (auto a = actions.find(d.Key); a != actions.end() && !value.empty())
                                             a->second(r, value);
                                         },
                                         [](const R& r, const TKorvKeyDef& d, TKorvKeyWriter& out) {
                                           out.Str(d, d.Key, KorvTestValues<R>()[&r]);
                                         },
                                         [](R& to, const R& from) {
                                           KorvTestValues<R>()[&to] = KorvTestValues<R>()[&from];
                                         }}});
  }
  void RemoveForTest(std::string_view key) {
    std::erase_if(keys_, [&](const TKorvFieldKey<R>& k) { return KorvSameKey(k.Def.Key, key); });
    KorvTestValues<R>().clear();
    KorvTestActions<R>().erase(std::string(key));
  }

 private:
  size_t IndexOf(std::string_view key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (KorvSameKey(keys_[i].Def.Key, key)) return i;
    throw std::out_of_range("key " + std::string(key) + " is not in the table of " + std::string(record_));
  }
  std::string_view record_;
  std::vector<TKorvFieldKey<R>> keys_;
  size_t own_;
};

// A table made of runs of keys that several tables share.
template <class R>
std::vector<TKorvFieldKey<R>> KorvJoinKeys(std::initializer_list<std::vector<TKorvFieldKey<R>>> runs) {
  std::vector<TKorvFieldKey<R>> all;
  for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// One key, and the keys of a run in their order.
template <class R>
void KorvReadKey(const TKorvFieldKey<R>& k, TKorvKeyReader& in, R& r) {
  std::visit(
      [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), TKorvFieldCustom<R>>)
          field.Read(r, k.Def, in);
        else
          KorvReadValue(in, k.Def, k.Def.Key, r.*field);
      },
      k.Field);
}

template <class R>
void KorvWriteKey(const TKorvFieldKey<R>& k, TKorvKeyWriter& out, const R& r) {
  std::visit(
      [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), TKorvFieldCustom<R>>)
          field.Write(r, k.Def, out);
        else
          KorvWriteValue(out, k.Def, k.Def.Key, r.*field);
      },
      k.Field);
}

template <class R>
void KorvCopyKey(const TKorvFieldKey<R>& k, R& to, const R& from) {
  std::visit(
      [&](auto field) {
        if constexpr (std::is_same_v<decltype(field), TKorvFieldCustom<R>>)
          field.Copy(to, from);
        else
          to.*field = from.*field;
      },
      k.Field);
}

template <class R>
void KorvReadKeys(std::span<const TKorvFieldKey<R>> keys, TKorvKeyReader& in, R& r) {
  for (const TKorvFieldKey<R>& k : keys) KorvReadKey(k, in, r);
}

template <class R>
void KorvWriteKeys(std::span<const TKorvFieldKey<R>> keys, TKorvKeyWriter& out, const R& r) {
  for (const TKorvFieldKey<R>& k : keys) KorvWriteKey(k, out, r);
}

template <class R>
void KorvCopyKeys(std::span<const TKorvFieldKey<R>> keys, R& to, const R& from) {
  for (const TKorvFieldKey<R>& k : keys) KorvCopyKey(k, to, from);
}

// The keys of one section of an INI file, each behind Prefix ("Reach1_").
class TKorvMemIniFile;
class TKorvIniKeyReader final : public TKorvKeyReader {
 public:
  TKorvIniKeyReader(TKorvMemIniFile& ini, std::string_view section, std::string prefix = {})
      : ini_(ini), section_(section), prefix_(std::move(prefix)) {}
  void Str(const TKorvKeyDef& def, std::string_view key, std::string& field) override;
  void Num(const TKorvKeyDef& def, std::string_view key, int& field) override;
  void Flag(const TKorvKeyDef& def, std::string_view key, bool& field) override;

 private:
  std::string Key(std::string_view key) const { return prefix_ + std::string(key); }
  TKorvMemIniFile& ini_;
  std::string section_;
  std::string prefix_;
};

// The keys of one section of an INI file read through the platform's
// profile functions, each read on its own (a service's reader); a flag is
// on for any number but 0.
class TKorvProfileKeyReader final : public TKorvKeyReader {
 public:
  TKorvProfileKeyReader(std::string file, std::string section) : file_(std::move(file)), section_(std::move(section)) {}
  void Str(const TKorvKeyDef& def, std::string_view key, std::string& field) override;
  void Num(const TKorvKeyDef& def, std::string_view key, int& field) override;
  void Flag(const TKorvKeyDef& def, std::string_view key, bool& field) override;

 private:
  std::string file_;
  std::string section_;
};

class TKorvIniKeyWriter final : public TKorvKeyWriter {
 public:
  TKorvIniKeyWriter(TKorvMemIniFile& ini, std::string_view section, std::string prefix = {})
      : ini_(ini), section_(section), prefix_(std::move(prefix)) {}
  void Str(const TKorvKeyDef& def, std::string_view key, const std::string& value) override;
  void Num(const TKorvKeyDef& def, std::string_view key, int value) override;
  void Flag(const TKorvKeyDef& def, std::string_view key, bool value) override;

 private:
  std::string Key(std::string_view key) const { return prefix_ + std::string(key); }
  TKorvMemIniFile& ini_;
  std::string section_;
  std::string prefix_;
};
