// The string-object editing entries, the case-blind Shift_JIS comparison and
// the array look-ups, and the character stepping checked against independent
// codecs: python3's cp932 / euc_jp / utf-8 and glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clibutil/qu.h"

namespace {

struct StrDeleter {
  void operator()(QU_STR* s) const { QU_Str_Free(s); }
};
using Str = std::unique_ptr<QU_STR, StrDeleter>;

std::string Text(const QU_STR* s) { return std::string(QU_Str_GetString(s), QU_Str_GetLength(s)); }

TEST(QuStrEdit, AttachOwnsTheHeapString) {
  char* heap = static_cast<char*>(std::malloc(4));
  std::memcpy(heap, "abc", 4);
  Str s(QU_Str_Attach(heap));
  ASSERT_TRUE(s);
  EXPECT_EQ(QU_Str_GetString(s.get()), heap);  // no copy
  EXPECT_EQ(QU_Str_Append(s.get(), "defghij"), E_OK);  // grows out of the attached buffer
  EXPECT_EQ(Text(s.get()), "abcdefghij");
  EXPECT_EQ(QU_Str_Attach(nullptr), nullptr);
  char* empty = static_cast<char*>(std::calloc(1, 1));
  Str e(QU_Str_Attach(empty));
  EXPECT_EQ(QU_Str_AppendChar(e.get(), 'x'), E_OK);
  EXPECT_EQ(Text(e.get()), "x");
}

TEST(QuStrEdit, RangesAndCharacters) {
  Str s(QU_Str_CreateFromString("hello world"));
  EXPECT_EQ(QU_Str_GetChar(s.get(), 4), 'o');
  EXPECT_EQ(QU_Str_GetChar(s.get(), 11), '\0');
  EXPECT_EQ(QU_Str_GetChar(nullptr, 0), '\0');
  char out[16];
  EXPECT_EQ(QU_Str_CopyRange(s.get(), 6, 11, out), E_OK);
  EXPECT_STREQ(out, "world");
  EXPECT_EQ(QU_Str_CopyRange(s.get(), 3, 3, out), E_OK);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(QU_Str_CopyRange(s.get(), 5, 4, out), E_INVALID_ARGS);
  EXPECT_EQ(QU_Str_CopyRange(s.get(), 11, 11, out), E_INVALID_ARGS);
  EXPECT_EQ(QU_Str_CopyRange(s.get(), 0, 12, out), E_INVALID_ARGS);
  EXPECT_EQ(QU_Str_CopyRange(nullptr, 0, 1, out), E_NULL_ARGS);
  Str empty(QU_Str_Create(0));
  EXPECT_EQ(QU_Str_CopyRange(empty.get(), 0, 0, out), E_INVALID_ARGS);  // nothing to copy out

  const char* src = "XYZ-rest";
  EXPECT_EQ(QU_Str_InsertEx(s.get(), 5, src, src + 3), E_OK);
  EXPECT_EQ(Text(s.get()), "helloXYZ world");
  EXPECT_EQ(QU_Str_Delete(s.get(), 5, 8), E_OK);
  EXPECT_EQ(Text(s.get()), "hello world");
  EXPECT_EQ(QU_Str_Replace(s.get(), 0, 5, "bye"), E_OK);
  EXPECT_EQ(Text(s.get()), "bye world");
  EXPECT_EQ(QU_Str_Delete(s.get(), 4, 99), E_INVALID_ARGS);
  EXPECT_EQ(Text(s.get()), "bye world");  // a failed edit changes nothing
  EXPECT_EQ(QU_Str_SetEx(s.get(), src, src + 3), E_OK);
  EXPECT_EQ(Text(s.get()), "XYZ");
  EXPECT_EQ(QU_Str_SetEx(s.get(), src, nullptr), E_OK);
  EXPECT_EQ(Text(s.get()), src);
  EXPECT_EQ(QU_Str_SetEx(nullptr, src, nullptr), E_NULL_ARGS);
}

TEST(QuStrEdit, ReplaceAll) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    int code;
    const char* result;
  };
  const Case cases[] = {
      {"aXa", "a", "aa", E_OK, "aaXaa"},  // inserted text is not searched again
      {"aaaa", "aa", "b", E_OK, "bb"},
      {"abc", "x", "y", E_OK, "abc"},
      {"abc", "", "y", E_INVALID_ARGS, "abc"},
      {"a.b.c", ".", "", E_OK, "abc"},
      {"\x95\x5c\x8e\xa6", "\\", "/", E_OK, "\x95/\x8e\xa6"},  // byte-wise, as documented
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Str s(QU_Str_CreateFromString(c.text));
    EXPECT_EQ(QU_Str_ReplaceAll(s.get(), c.pattern, c.replacement), c.code);
    EXPECT_EQ(Text(s.get()), c.result);
  }
  EXPECT_EQ(QU_Str_ReplaceAll(nullptr, "a", "b"), E_NULL_ARGS);
}

TEST(QuStrEdit, EndsLinesAndPrefixes) {
  EXPECT_EQ(QU_EndsWith("report.txt", ".txt"), 1);
  EXPECT_EQ(QU_EndsWith("txt", ".txt"), 0);
  EXPECT_EQ(QU_EndsWith("abc", ""), 1);
  EXPECT_EQ(QU_EndsWith(nullptr, "a"), E_NULL_ARGS);
  Str s(QU_Str_CreateFromString("one\r\ntwo\nthree"));
  EXPECT_EQ(QU_Str_StartsWith(s.get(), "one"), 1);
  EXPECT_EQ(QU_Str_StartsWith(s.get(), ""), 1);
  EXPECT_EQ(QU_Str_EndsWith(s.get(), "three"), 1);
  EXPECT_EQ(QU_Str_EndsWith(s.get(), "two"), 0);
  EXPECT_EQ(QU_Str_NextLineOffset(s.get(), 0), 5);
  EXPECT_EQ(QU_Str_NextLineOffset(s.get(), 5), 9);
  EXPECT_EQ(QU_Str_NextLineOffset(s.get(), 9), -1);
  EXPECT_EQ(QU_Str_NextLineOffsetEx(s.get(), 0, 4), -1);  // the LF of CR LF lies at the end
  EXPECT_EQ(QU_Str_NextLineOffsetEx(s.get(), 0, 6), 5);
  EXPECT_EQ(QU_Str_NextLineOffset(nullptr, 0), -1);
  EXPECT_EQ(std::string(QU_NextLine("a\nb")), "b");
}

TEST(QuMbCase, FullWidthAndAsciiLettersFoldOnly) {
  EXPECT_EQ(QU_Mb_StrICmpSjis("\x82\x60\x82\x61\x82\x62", "\x82\x81\x82\x82\x82\x83"), 0);  // ＡＢＣ / ａｂｃ
  EXPECT_EQ(QU_Mb_StrICmpSjis("ABC", "abc"), 0);
  EXPECT_NE(QU_Mb_StrCmpSjis("ABC", "abc", nullptr), 0);
  EXPECT_NE(QU_Mb_StrCmpSjis("\x82\x60", "\x82\x81", nullptr), 0);
  EXPECT_NE(QU_Mb_StrICmpSjis("\x82\xa0", "\x82\xa2"), 0);          // kana are never folded
  EXPECT_NE(QU_Mb_StrICmpSjis("\x83\x41", "\x83\x40"), 0);          // katakana A / small a
  EXPECT_NE(QU_Mb_StrICmpSjis("A", "\x82\x81"), 0);                 // widths never mix
  EXPECT_NE(QU_Mb_StrICmpSjis("[", "{"), 0);                        // only letters fold
  EXPECT_EQ(QU_Mb_StrNICmpSjis("ABCx", "abcy", 3), 0);
  EXPECT_NE(QU_Mb_StrNCmpSjis("ABCx", "abcy", 3), 0);
  EXPECT_EQ(QU_Mb_StrNCmpSjis("abcx", "abcy", 3), 0);
  const char* t = "x\x83\x5cLOG.txt";
  EXPECT_EQ(QU_Mb_StrIStrSjis(t, "log"), t + 3);
  EXPECT_EQ(QU_Mb_StrIStrSjis(t, "\\"), nullptr);  // the trail byte of ソ is no backslash
  EXPECT_EQ(QU_Mb_StrIStrSjis(t, ""), t);
  EXPECT_EQ(QU_Mb_CompareByteNoCase('Q', 'q'), 0);
  for (unsigned b = 0; b < 256; ++b) {
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(QU_Mb_IsSjisLeadByte(static_cast<unsigned char>(b)), lead ? 1 : 0) << b;
  }
}

struct Item {
  int key;
  char name[12];
};
int ByKey(const void* a, const void* b) {
  return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
}

TEST(QuAryLookup, SearchPointerBufferDetach) {
  QU_ARY* a = QU_Ary_Create(sizeof(Item), 0);
  ASSERT_NE(a, nullptr);
  for (int k : {40, 10, 30, 20, 50}) {
    Item it{k, {}};
    std::snprintf(it.name, sizeof it.name, "n%d", k);
    ASSERT_EQ(QU_Ary_Add(a, &it), E_OK);
  }
  ASSERT_EQ(QU_Ary_Sort(a, ByKey), E_OK);
  for (int i = 0; i < 5; ++i) {
    Item key{(i + 1) * 10, {}};
    EXPECT_EQ(QU_Ary_Search(a, &key, ByKey), i);
  }
  Item missing{35, {}};
  EXPECT_EQ(QU_Ary_Search(a, &missing, ByKey), -1);
  EXPECT_EQ(QU_Ary_Search(nullptr, &missing, ByKey), -E_NULL_ARGS);
  int foreign[8] = {};
  EXPECT_EQ(QU_Ary_Search(reinterpret_cast<QU_ARY*>(foreign), &missing, ByKey), -E_INVALID_ARGS);

  auto* p = static_cast<Item*>(QU_Ary_GetPtr(a, 2));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "n30");
  p->key = 31;  // the pointer reaches the stored item
  Item got{};
  ASSERT_EQ(QU_Ary_GetAt(a, 2, &got), E_OK);
  EXPECT_EQ(got.key, 31);
  EXPECT_EQ(QU_Ary_GetPtr(a, 5), nullptr);
  EXPECT_EQ(QU_Ary_GetBuffer(a), static_cast<void*>(static_cast<Item*>(QU_Ary_GetPtr(a, 0))));
  EXPECT_EQ(QU_Ary_GetBuffer(reinterpret_cast<QU_ARY*>(foreign)), nullptr);

  size_t count = 0;
  auto* items = static_cast<Item*>(QU_Ary_Detach(a, &count));
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(items[4].key, 50);
  std::free(items);
  EXPECT_EQ(QU_Ary_Detach(nullptr, &count), nullptr);
}

// ---- against independent codecs ---------------------------------------------

std::string RunPython(const std::string& script) {
  std::string cmd = "python3 -c '" + script + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> HexLines(const std::string& text) {
  std::vector<std::string> chars;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16));
    if (!bytes.empty()) chars.push_back(bytes);
  }
  return chars;
}

// Every character python3 knows in the code page, one per line in hex.
std::vector<std::string> PythonCharacters(const char* codec) {
  const std::string script = std::string("import sys\n") +
                             "codec = \"" + codec + "\"\n"
                             "out = []\n"
                             "if codec == \"utf-8\":\n"
                             "  cps = list(range(1, 0x800, 7)) + list(range(0x800, 0xd800, 97)) + list(range(0xe000, 0x10000, 89)) + list(range(0x10000, 0x110000, 4099))\n"
                             "  out = [chr(c).encode(codec) for c in cps]\n"
                             "else:\n"
                             "  for b in range(1, 256):\n"
                             "    try:\n"
                             "      bytes([b]).decode(codec)\n"
                             "      out.append(bytes([b]))\n"
                             "    except UnicodeDecodeError: pass\n"
                             "  for l in range(0x80, 0x100):\n"
                             "    for t in range(0x40, 0x100):\n"
                             "      try:\n"
                             "        if len(bytes([l, t]).decode(codec)) == 1: out.append(bytes([l, t]))\n"
                             "      except UnicodeDecodeError: pass\n"
                             "sys.stdout.write(\"\\n\".join(x.hex() for x in out))\n";
  return HexLines(RunPython(script));
}

// Walks the concatenation with QU_Mb_NextChar / QU_Mb_GetChar and checks
// that every character boundary is the codec's.
void ExpectSameBoundaries(const std::vector<std::string>& chars, int type) {
  std::string text;
  for (const auto& c : chars) text += c;
  const char* p = text.c_str();
  size_t i = 0;
  for (const auto& c : chars) {
    size_t len = 0;
    unsigned char bytes[4] = {};
    ASSERT_EQ(QU_Mb_GetChar(p, type, &len, bytes), E_OK) << "character " << i;
    ASSERT_EQ(len, c.size()) << "character " << i;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(bytes), len), c);
    p = QU_Mb_NextChar(p, type);
    ++i;
  }
  EXPECT_EQ(*p, '\0');
}

TEST(QuMbCodecs, Cp932BoundariesMatchPython) {
  auto all = PythonCharacters("cp932");
  ASSERT_GT(all.size(), 7000u) << "python3 with the cp932 codec is needed";
  // python3 also decodes the single bytes 0x80 and 0xFD-0xFF (vendor
  // extensions); they cannot begin a character here.
  std::vector<std::string> chars;
  for (const auto& c : all) {
    const unsigned char b = static_cast<unsigned char>(c[0]);
    if (c.size() == 1 && (b == 0x80 || b >= 0xFD)) {
      size_t len = 0;
      EXPECT_EQ(QU_Mb_GetChar(c.c_str(), QU_CODE_SJIS, &len, nullptr), E_BAD_DATA) << int(b);
      continue;
    }
    chars.push_back(c);
  }
  // IBM kanji (lead 0xFA-0xFC) are characters of two bytes, not cut in two.
  size_t ibm = 0;
  for (const auto& c : chars) ibm += (static_cast<unsigned char>(c[0]) >= 0xFA);
  EXPECT_GT(ibm, 300u);
  ExpectSameBoundaries(chars, QU_CODE_SJIS);
  ExpectSameBoundaries(chars, QU_CODE_SJIS2);
  // And no trail byte 0x5C is ever taken for a backslash.
  std::string text;
  for (const auto& c : chars)
    if (c.size() == 2 && c[1] == '\\') text += c;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(QU_Mb_FindString(text.c_str(), "\\", QU_CODE_SJIS), nullptr);
  EXPECT_EQ(QU_Mb_StrStrSjis(text.c_str(), "\\"), nullptr);
  EXPECT_EQ(QU_Mb_StrIStrSjis(text.c_str(), "\\"), nullptr);
}

TEST(QuMbCodecs, EucJpBoundariesMatchPython) {
  auto chars = PythonCharacters("euc_jp");
  ASSERT_GT(chars.size(), 6000u);
  ExpectSameBoundaries(chars, QU_CODE_EUCJP);
  // The three-byte JIS X 0212 form (0x8F) is not taken: bad data.
  size_t len = 0;
  EXPECT_EQ(QU_Mb_GetChar("\x8f\xb0\xa1", QU_CODE_EUCJP, &len, nullptr), E_BAD_DATA);
}

TEST(QuMbCodecs, Utf8BoundariesMatchPython) {
  auto chars = PythonCharacters("utf-8");
  ASSERT_GT(chars.size(), 500u);
  ExpectSameBoundaries(chars, QU_CODE_UTF8);
}

// iconv's view of a prefix: whether it converts without a cut or bad character.
bool IconvAccepts(const char* from, const std::string& bytes) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes;
  std::vector<char> out(in.size() * 4 + 16);
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  return r != static_cast<size_t>(-1) && il == 0;
}

std::string IconvFromUtf8(const char* to, const std::string& utf8) {
  iconv_t cd = ::iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = utf8;
  std::vector<char> out(in.size() * 4 + 16);
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  return std::string(out.data(), out.size() - ol);
}

TEST(QuMbCodecs, CutsLandOnBoundariesIconvAccepts) {
  // Backslash trails (表 ソ 能), IBM kanji (髙 﨑), NEC specials (① ㈱),
  // half-width katakana and ASCII.
  const std::string utf8 = "a表示ソ能\\髙﨑①㈱ｱｲ-z";
  struct Page {
    const char* iconvName;
    int type;
  };
  const Page pages[] = {{"CP932", QU_CODE_SJIS}, {"EUC-JP", QU_CODE_EUCJP}, {"UTF-8", QU_CODE_UTF8}};
  for (const auto& pg : pages) {
    SCOPED_TRACE(pg.iconvName);
    std::string text = pg.type == QU_CODE_EUCJP ? IconvFromUtf8("EUC-JP", "a表示ソ能\\ｱｲ-z")
                                                : IconvFromUtf8(pg.iconvName, utf8);
    ASSERT_FALSE(text.empty());
    for (size_t limit = 0; limit <= text.size() + 1; ++limit) {
      size_t fit = limit;
      ASSERT_EQ(QU_Mb_FitLength(text.c_str(), text.size(), &fit, pg.type), E_OK);
      ASSERT_LE(fit, limit);
      // The longest prefix within the limit that iconv converts whole.
      size_t expect = std::min(limit, text.size());
      while (expect > 0 && !IconvAccepts(pg.iconvName, text.substr(0, expect))) --expect;
      EXPECT_EQ(fit, expect) << "limit " << limit;
      Str s(QU_Str_CreateFromString(text.c_str()));
      ASSERT_EQ(QU_Str_Truncate(s.get(), limit, pg.type), E_OK);
      EXPECT_EQ(QU_Str_GetLength(s.get()), fit);
    }
    // Cut input: a text that ends inside a character never lets the
    // stepping functions pass its terminator.
    for (size_t cut = 1; cut <= text.size(); ++cut) {
      std::string part = text.substr(0, cut);
      const char* p = part.c_str();
      const char* end = p + part.size();
      while (*p) {
        p = QU_Mb_NextChar(p, pg.type);
        ASSERT_LE(p, end);
      }
    }
  }
}

TEST(QuMbCodecs, LeadByteBeforeTheTerminatorIsBadData) {
  for (int type : {QU_CODE_SJIS, QU_CODE_SJIS2}) {
    size_t len = 0;
    EXPECT_EQ(QU_Mb_GetChar("\x95", type, &len, nullptr), E_BAD_DATA);
    EXPECT_EQ(QU_Mb_GetChar("\xfb", type, &len, nullptr), E_BAD_DATA);
    const char* t = "x\x95";
    EXPECT_EQ(QU_Mb_NextChar(t + 1, type), t + 2);  // one byte: stops at the terminator
    EXPECT_EQ(QU_Mb_StrICmpSjis("x\x95", "x\x95"), 0);
  }
}

}  // namespace
