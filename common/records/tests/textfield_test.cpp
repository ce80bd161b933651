// The stored form of the request records' text fields.
#include "korvrecords/textfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "korv/codec.h"
#include "korvrecords/mrb.h"
#include "korvrecords/nrb.h"

namespace {

using korv::records::FieldText;
using korv::records::SetFieldName;
using korv::records::SetFieldText;
using korv::records::StoredFieldBytes;
using korv::records::TextField;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What CP932 holds exactly is stored as CP932, byte for byte what earlier
// builds wrote; anything else as the mark and UTF-8. Both read back whole.
TEST(TextField, CP932WhereItHoldsTheTextElseUtf8AfterTheMark) {
  struct Case {
    const char* text;
    bool cp932;
  } cases[] = {
      {"", true},
      {"disk full /var", true},
      {"障害 髙 ① ㈱ Ⅰ ｱｲｳ", true},   // NEC and IBM extensions, half-width kana
      {"café", false},
      {"20€", false},
      {"😀", false},
      {"障害 é", false},
      {"\xEF\xBB\xBF" "after a mark of its own", false},
      {"〜", false},  // CP932 spells the wave dash only as its twin
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextField<521> f{};
    ASSERT_TRUE(SetFieldText(f, c.text));
    EXPECT_EQ(FieldText(f), c.text);
    std::string cp;
    if (c.cp932) {
      ASSERT_TRUE(korv::codec::ExactToCp932(c.text, cp));
      EXPECT_EQ(StoredFieldBytes(f), cp);
    } else {
      EXPECT_EQ(StoredFieldBytes(f), std::string(kBom) + c.text);
    }
    EXPECT_EQ(korv::records::FieldStoredSize(c.text), StoredFieldBytes(f).size());
  }
}

// A record an earlier build wrote holds CP932 bytes, some not even
// characters: it reads as it always did, and nothing past its zero or its
// end is read.
TEST(TextField, RecordsOfEarlierBuildsReadAsBefore) {
  auto nrb = std::make_unique<KorvNrb>();
  std::memset(nrb.get(), 0, sizeof *nrb);
  char* bytes = reinterpret_cast<char*>(nrb.get());
  const std::string cp = "\x8F\xE1\x8A\x51 \x87\x40";  // 障害 ①
  std::memcpy(bytes + offsetof(KorvNrb, nrb_hostname), cp.data(), cp.size());
  EXPECT_EQ(FieldText(nrb->nrb_hostname), "障害 ①");
  // A field filled to its end (no zero) stops there.
  std::memset(bytes + offsetof(KorvNrb, nrb_groupid), '7', sizeof nrb->nrb_groupid);
  EXPECT_EQ(FieldText(nrb->nrb_groupid), "777777");
  // A byte CP932 has no character for reads as U+FFFD (the mark 〓
  // belongs to a CP932 medium's writer alone).
  std::memcpy(bytes + offsetof(KorvNrb, nrb_filter), "a\xFF" "b", 3);
  EXPECT_EQ(FieldText(nrb->nrb_filter), "a\uFFFD" "b");
  // After the mark, the UTF-8 as it stands.
  std::memcpy(bytes + offsetof(KorvNrb, nrb_filter), "\xEF\xBB\xBF" "x\xC3\xA9", 6);
  EXPECT_EQ(FieldText(nrb->nrb_filter), "xé");
  // A damaged or foreign record's bytes that are no UTF-8 after the mark
  // (no writer puts them there) read as U+FFFD: the text is UTF-8.
  std::memcpy(bytes + offsetof(KorvNrb, nrb_filter), "\xEF\xBB\xBF" "x\xBB\xBF\xFE\xC3\xA9", 10);
  EXPECT_EQ(FieldText(nrb->nrb_filter), "x\uFFFD\uFFFD\uFFFDé");
}

// A text past its field is cut at a character boundary to the field's limit
// in the stored form, keeping the longest head either form holds; a name
// is refused whole and the field stays as it was.
TEST(TextField, ATextIsCutAtACharacterANameIsRefused) {
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {Repeat("あ", 300), Repeat("あ", 260)},                     // CP932: 520 bytes
      {Repeat("é", 300), Repeat("é", 258)},                       // 3 + 516
      {Repeat("あ", 200) + "é", Repeat("あ", 200) + "é"},          // 3 + 602 > 520: UTF-8 head ...
      {Repeat("😀", 200), Repeat("😀", 129)},                     // 3 + 516
      {"é" + std::string(600, 'x'), "é" + std::string(515, 'x')},
  };
  cases[2].kept = Repeat("あ", 200);  // ... is shorter than the CP932 head before the é: 400 bytes
  for (const Case& c : cases) {
    TextField<521> f{};
    const korv::records::FieldPut put = SetFieldText(f, c.text);
    EXPECT_TRUE(put.cut);
    EXPECT_LE(put.bytes, 520u);
    EXPECT_EQ(FieldText(f), c.kept) << c.text.substr(0, 12);
    EXPECT_EQ(korv::records::FieldHead(c.text, 520), c.kept);
  }
  TextField<524, 520> name{};
  ASSERT_TRUE(SetFieldName(name, "/srv/café/Korvane/temp/msg.txt"));
  const std::string tooLong = "/srv/" + std::string(513, 'p') + "é";  // 520 bytes, 523 stored
  EXPECT_FALSE(SetFieldName(name, tooLong));
  EXPECT_EQ(FieldText(name), "/srv/café/Korvane/temp/msg.txt");
  EXPECT_FALSE(SetFieldName(name, std::string("a\0b", 3))) << "a zero would end the name";
  EXPECT_FALSE(SetFieldName(name, "a\xFF")) << "not UTF-8";
  // A limit below the field's own counts (a net's group ID holds three digits).
  TextField<6> group{};
  EXPECT_FALSE(SetFieldName(group, "0012", 3));
  EXPECT_TRUE(SetFieldName(group, "001", 3));
}

// Bytes that are no UTF-8 are read as CP932 (what a caller of an earlier
// form hands in); the rest of the field is zero, so records that carry the
// same texts are alike byte for byte.
TEST(TextField, BytesThatAreNoUtf8AreReadAsCp932AndTheRestOfTheFieldIsZero) {
  KorNotifyIndirect a{}, b{};
  ASSERT_TRUE(SetFieldText(a.UserId, std::string(20, 'z')));
  const korv::records::FieldPut put = SetFieldText(a.UserId, "\x8E\x52\x93\x63");  // 山田 in CP932
  EXPECT_TRUE(put.readAsCp932);
  EXPECT_FALSE(put.cut);
  EXPECT_EQ(FieldText(a.UserId), "山田");
  ASSERT_TRUE(SetFieldText(b.UserId, "山田"));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The field's bytes are the record's: no pointer to them can be taken, no
// text made from them, and the record keeps its layout.
template <class T>
concept Addressable = requires(T& t) { &t; };
template <class T>
concept MakesText = requires(const T& t) { std::string(t); } || requires(const T& t) { std::string_view(t); };

TEST(TextField, NoPointerToTheBytesAndTheLayoutStays) {
  static_assert(!Addressable<TextField<521>>);
  static_assert(!MakesText<TextField<521>>);
  static_assert(!std::is_convertible_v<TextField<521>, const char*>);
  static_assert(sizeof(TextField<521>) == 521 && alignof(TextField<521>) == 1);
  static_assert(std::is_trivially_copyable_v<KorvMrb> && std::is_standard_layout_v<KorvMrb>);
  static_assert(sizeof(KorNotifyContents) == 20196);
  SUCCEED();
}

}  // namespace
