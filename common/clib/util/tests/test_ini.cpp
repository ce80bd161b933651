// INI documents in memory: reading, writing, round trips through files that
// an independent tool (iconv) encodes and decodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "clibutil/qu.h"
#include "korv/codec.h"
#include "korv/test/fixture.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

// Frees the C handle when the pointer goes out of scope. A failed ASSERT returns from the test
// early, and the document is released on that path too.
struct IniDeleter {
  void operator()(QU_INI* i) const { QU_Ini_Free(i); }
};
using IniPtr = std::unique_ptr<QU_INI, IniDeleter>;

using Entries = std::set<std::tuple<std::string, std::string, std::string>>;

// Flattens a document into (section, key, value) triples. The set ignores order, so two equal
// results prove equal content only; the order tests further down compare the saved text instead.
Entries AllEntries(const QU_INI* ini) {
  Entries out;
  QU_Ini_Enum(
      ini,
      [](const char* s, const char* k, const char* v, const char*, void* ctx) {
        // The enumeration also calls back for each section it enters, with a null key. Those calls
        // must be skipped, because a std::string can't be built from null; a section without keys
        // therefore leaves no trace in the result.
        if (k) static_cast<Entries*>(ctx)->insert({s, k, v});
        // Zero lets the enumeration go on; another value would end it early and leave the set
        // incomplete.
        return 0;
      },
      &out);
  return out;
}

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

class QuIni : public korv::test::KorvTest {
 protected:
  fs::path Dir() const { return SysRoot(); }
};

TEST_F(QuIni, ReadsLinesUnchanged) {
  const fs::path p = Dir() / "a.ini";
  // The three line ends CRLF, LF and a lone CR are mixed on purpose, and the last line has none,
  // so that each must be taken as a break without swallowing the next line.
  WriteFileBytes(p,
                 "; comment\r\n"
                 "k=v\r\n"
                 "\r\n"
                 "[S]\r\n"
                 "x = 1\r\n"
                 "no equals sign\n"
                 "dup=first\r"
                 "dup=second\n"
                 "eq=a=b\r\n"
                 "[ Spaced ]\n"
                 "[bad] tail=1\n"
                 "last=no line end");
  IniPtr ini(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(ini.get(), p.c_str()), E_OK);
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "", "k"), "v");
  // Blanks next to the equals sign belong to the key and the value: "x = 1" splits into "x " and "
  // 1", and a lookup of "x" finds nothing.
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "S", "x "), " 1");
  EXPECT_EQ(QU_Ini_GetValueEx(ini.get(), "S", "x"), nullptr);
  EXPECT_EQ(QU_Ini_GetValueEx(ini.get(), "s", "x "), nullptr);  // names keep their case
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "S", "dup"), "second");
  // Only the first equals sign splits the line, so "eq=a=b" keeps "a=b" as its value.
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "S", "eq"), "a=b");
  // A header line has to end in its bracket. "[bad] tail=1" goes on after it, so it's read as a
  // key in the section still open, which is " Spaced " with both its blanks.
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), " Spaced ", "[bad] tail"), "1");
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), " Spaced ", "last"), "no line end");
  // The six are "k", "x ", "dup", "eq", "[bad] tail" and "last". The repeated "dup" counts once,
  // and the comment, the empty line and the line without an equals sign add nothing.
  EXPECT_EQ(AllEntries(ini.get()).size(), 6u);
}

// Files of every size arrive whole: one short of, at and past the sizes the
// reader reads at a time, and one of several of them.
TEST_F(QuIni, FilesOfAnySizeLoadWhole) {
  for (const size_t size : {size_t(0), size_t(4095), size_t(4096), size_t(4097), size_t(12289), size_t(300000)}) {
    std::string text = "[S]\n";
    for (int i = 0; text.size() < size; ++i) text += "k" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
    // This entry stands at the very end without a line break, so finding it shows that the tail of
    // the file arrived.
    text += "last=end";
    const fs::path p = Dir() / ("size" + std::to_string(size) + ".ini");
    WriteFileBytes(p, text);
    IniPtr ini(QU_Ini_Create());
    ASSERT_EQ(QU_Ini_LoadFromFile(ini.get(), p.c_str()), E_OK) << size;
    EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "S", "last"), "end") << size;
    // For size 0 the text already holds the 4 bytes of the header, the loop adds no line, and "k0"
    // must be absent. The other sizes all write "k0" with its 40 characters.
    EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "S", "k0"), size > 5 ? std::string(40, 'x').c_str() : nullptr) << size;
  }
}

TEST_F(QuIni, AZeroByteEndsTheLineSoASaveReadsBackTheSame) {
  const fs::path p = Dir() / "zero.ini";
  // Without the cut, "[=x]\0tail" was the key "[" with the value "x]", which
  // a save wrote as the header line "[=x]".
  static const char kText[] = "[S]\r\n[=x]\0tail\r\nk=v\0w\r\nb\0=1\r\n";
  // The length is passed explicitly because the text has zero bytes inside, where a C string would
  // end. The 1 taken off is the literal's own terminator.
  WriteFileBytes(p, std::string(kText, sizeof kText - 1));
  IniPtr ini(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(ini.get(), p.c_str()), E_OK);
  // With each line cut at its zero byte, "[=x]" is a header for the section "=x", "k=v" is its one
  // entry, and "b" has no equals sign left and is dropped. "[S]" holds no keys, so it doesn't show
  // in the triples.
  EXPECT_EQ(AllEntries(ini.get()), (Entries{{"=x", "k", "v"}}));
  const fs::path out = Dir() / "zero-out.ini";
  ASSERT_EQ(QU_Ini_SaveToFile(ini.get(), out.c_str()), E_OK);
  IniPtr back(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(back.get(), out.c_str()), E_OK);
  EXPECT_EQ(AllEntries(back.get()), AllEntries(ini.get()));
}

TEST_F(QuIni, JapaneseTextRoundTripsThroughCp932Files) {
  const fs::path src = Dir() / "src.utf8";
  const fs::path p = Dir() / "jp.ini";
  // "[規則]\r\n名前=警報 ①\r\n" written as CP932 by iconv.
  WriteFileBytes(src, "[\xe8\xa6\x8f\xe5\x89\x87]\r\n\xe5\x90\x8d\xe5\x89\x8d=\xe8\xad\xa6\xe5\xa0\xb1 \xe2\x91\xa0\r\n");
  // iconv writes the CP932 file, so the reader is checked against bytes that the library didn't
  // produce itself. The test needs iconv on the path of the shell.
  ASSERT_EQ(Shell("iconv -f UTF-8 -t CP932 " + src.string() + " > " + p.string()), 0);
  IniPtr ini(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(ini.get(), p.c_str()), E_OK);
  // Lookups use UTF-8 although the file is CP932: the document takes and gives UTF-8, and loading
  // and saving convert.
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "\xe8\xa6\x8f\xe5\x89\x87", "\xe5\x90\x8d\xe5\x89\x8d"),
               "\xe8\xad\xa6\xe5\xa0\xb1 \xe2\x91\xa0");
  // Characters whose second CP932 byte is ']' or a backslash.
  ASSERT_EQ(QU_Ini_SetValueEx(ini.get(), "\xe3\x82\xbe", "k", "\xe8\xa1\xa8"), E_OK);  // "ゾ", "表"

  const fs::path out = Dir() / "out.ini";
  ASSERT_EQ(QU_Ini_SaveToFile(ini.get(), out.c_str()), E_OK);
  const fs::path decoded = Dir() / "out.utf8";
  ASSERT_EQ(Shell("iconv -f CP932 -t UTF-8 " + out.string() + " > " + decoded.string()), 0);
  std::string text = ReadFileBytes(decoded);
  EXPECT_NE(text.find("[\xe8\xa6\x8f\xe5\x89\x87]\r\n\xe5\x90\x8d\xe5\x89\x8d=\xe8\xad\xa6\xe5\xa0\xb1 \xe2\x91\xa0\r\n"),
            std::string::npos)
      << text;
  // "ゾ" is 83 5D in CP932, so its header line ends in the bytes 5D 5D. Code that looked for the
  // closing bracket byte by byte would stop inside the character and cut the name.
  EXPECT_NE(text.find("[\xe3\x82\xbe]\r\nk=\xe8\xa1\xa8\r\n"), std::string::npos) << text;

  IniPtr back(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(back.get(), out.c_str()), E_OK);
  EXPECT_EQ(AllEntries(back.get()), AllEntries(ini.get()));
}

TEST_F(QuIni, SaveAndLoadKeepEverySectionIncludingTheUnnamedOne) {
  IniPtr ini(QU_Ini_Create());
  // Sixty sections of five keys make the 300 entries expected below. Since k stays under 10, s *
  // 10 + k gives each entry its own number (section 3, key 4 holds "value 34"), so a value filed
  // under the wrong section or key would show.
  for (int s = 0; s < 60; ++s) {
    std::string sec = s == 0 ? "" : "Section" + std::to_string(s);
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(QU_Ini_SetValueEx(ini.get(), sec.c_str(), ("Key" + std::to_string(k)).c_str(),
                                  ("value " + std::to_string(s * 10 + k)).c_str()),
                E_OK);
    }
  }
  const fs::path p = Dir() / "many.ini";
  ASSERT_EQ(QU_Ini_SaveToFile(ini.get(), p.c_str()), E_OK);
  IniPtr back(QU_Ini_Create());
  ASSERT_EQ(QU_Ini_LoadFromFile(back.get(), p.c_str()), E_OK);
  EXPECT_EQ(AllEntries(back.get()), AllEntries(ini.get()));
  EXPECT_EQ(AllEntries(back.get()).size(), 300u);
  // Loading adds to what the document holds.
  ASSERT_EQ(QU_Ini_SetValueEx(back.get(), "Extra", "e", "1"), E_OK);
  // The same file is loaded again into a document that has gained a section. "Extra" must survive,
  // which it wouldn't if a load cleared the document first.
  ASSERT_EQ(QU_Ini_LoadFromFile(back.get(), p.c_str()), E_OK);
  EXPECT_STREQ(QU_Ini_GetValueEx(back.get(), "Extra", "e"), "1");
}

TEST_F(QuIni, ValuesThatWouldReadBackDifferentlyAreRefused) {
  IniPtr ini(QU_Ini_Create());
  // Written out as it is, this value would break its line and start a new section on the next
  // load. The cases below fail for like reasons: "k=v" would split at its own equals sign, ";k"
  // would be read as a comment, and a line break would tear the section header.
  EXPECT_EQ(QU_Ini_SetValueEx(ini.get(), "S", "k", "a\r\n[Injected]\r\nx=1"), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ini_SetValueEx(ini.get(), "S", "k=v", "1"), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ini_SetValueEx(ini.get(), "S", ";k", "1"), E_INVALID_ARGS);
  EXPECT_EQ(QU_Ini_SetValueEx(ini.get(), "S\n", "k", "1"), E_INVALID_ARGS);
  // In a value these characters do no harm, since the line is split at its first equals sign and a
  // semicolon opens a comment only at the start of a line.
  EXPECT_EQ(QU_Ini_SetValueEx(ini.get(), "S", "k", "a=b; c"), E_OK);
  // The refused call must leave nothing behind, not even the section it tried to bring in.
  EXPECT_EQ(QU_Ini_SelectSection(ini.get(), "Injected"), E_NOT_FOUND);
}

TEST_F(QuIni, SelectionNumbersAndKeyWalk) {
  IniPtr ini(QU_Ini_Create());
  int v = 0;
  // Calls that take no section name work on the selected section. With none selected they answer
  // E_INVALID_OPERATION, which keeps a missing selection apart from a missing key (E_NOT_FOUND).
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "n", &v), E_INVALID_OPERATION);
  EXPECT_EQ(QU_Ini_SetValue(ini.get(), "n", "1"), E_INVALID_OPERATION);
  char key[8];
  EXPECT_EQ(QU_Ini_FirstKey(ini.get(), key, sizeof key), E_INVALID_OPERATION);
  EXPECT_EQ(QU_Ini_SelectSection(ini.get(), "S"), E_NOT_FOUND);

  // The call names its section and creates it, so the selection that failed just above now
  // succeeds.
  ASSERT_EQ(QU_Ini_SetIntEx(ini.get(), "S", "n", -42), E_OK);
  ASSERT_EQ(QU_Ini_SelectSection(ini.get(), "S"), E_OK);
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "n", &v), E_OK);
  EXPECT_EQ(v, -42);
  ASSERT_EQ(QU_Ini_SetValue(ini.get(), "text", "abc"), E_OK);
  ASSERT_EQ(QU_Ini_SetValue(ini.get(), "padded", " 7 "), E_OK);
  ASSERT_EQ(QU_Ini_SetValue(ini.get(), "a_rather_long_key", "x"), E_OK);
  ASSERT_EQ(QU_Ini_SetInt(ini.get(), "big", 2147483647), E_OK);
  // 99999999999 is a well-formed number but larger than the int limit of 2147483647. It's stored
  // as text without complaint, and only reading it as an int reports E_OUT_OF_RANGE, where "text"
  // gives E_BAD_DATA.
  ASSERT_EQ(QU_Ini_SetValue(ini.get(), "huge", "99999999999"), E_OK);
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "text", &v), E_BAD_DATA);
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "absent", &v), E_NOT_FOUND);
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "padded", &v), E_OK);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(QU_Ini_GetIntEx(ini.get(), "S", "big", &v), E_OK);
  EXPECT_EQ(v, 2147483647);
  EXPECT_EQ(QU_Ini_GetIntEx(ini.get(), "S", "huge", &v), E_OUT_OF_RANGE);
  EXPECT_EQ(QU_Ini_GetIntEx(ini.get(), "T", "n", &v), E_NOT_FOUND);

  // The walk visits each key once; a key too long for the buffer is
  // reported and the walk goes on with the next.
  std::set<std::string> seen;
  int truncated = 0;
  // The loop runs until E_NOT_FOUND rather than while E_OK, because a key that doesn't fit returns
  // E_BUF_NOT_ENOUGH and the walk has to continue past it.
  for (int rc = QU_Ini_FirstKey(ini.get(), key, sizeof key); rc != E_NOT_FOUND;
       rc = QU_Ini_NextKey(ini.get(), key, sizeof key)) {
    if (rc == E_BUF_NOT_ENOUGH) {
      ++truncated;
      // The 8-byte buffer holds seven characters and the terminator, so "a_rather_long_key"
      // arrives cut but still terminated.
      EXPECT_STREQ(key, "a_rathe");
      continue;
    }
    // Leaves the test on an unexpected code, which would otherwise keep the loop running.
    ASSERT_EQ(rc, E_OK);
    seen.insert(key);
  }
  EXPECT_EQ(truncated, 1);
  EXPECT_EQ(seen, (std::set<std::string>{"n", "text", "padded", "big", "huge"}));

  EXPECT_EQ(QU_Ini_DeleteSection(ini.get(), "S"), E_OK);
  // Deleting the selected section also clears the selection, so this is E_INVALID_OPERATION and
  // not E_NOT_FOUND.
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "n", &v), E_INVALID_OPERATION);
  EXPECT_EQ(QU_Ini_DeleteSection(ini.get(), "S"), E_NOT_FOUND);
}

TEST_F(QuIni, EnumStopsAtTheFirstNonZeroAnswer) {
  IniPtr ini(QU_Ini_Create());
  for (const char* s : {"A", "B", "C"}) QU_Ini_SetValueEx(ini.get(), s, "k", "v");
  struct Ctx {
    int sections = 0, keys = 0;
    std::string lineEnd;
  } ctx;
  int rc = QU_Ini_Enum(
      ini.get(),
      [](const char*, const char* k, const char*, const char* le, void* c) {
        auto* x = static_cast<Ctx*>(c);
        x->lineEnd = le;
        // A null key marks the start of a section. "A" makes the count 1 and goes on to its key;
        // "B" makes it 2 and answers 77, so the key of "B" and all of "C" are never visited. That
        // leaves one key counted, and 77 comes back as the result of the enumeration.
        if (!k) return ++x->sections == 2 ? 77 : 0;
        ++x->keys;
        return 0;
      },
      &ctx);
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(ctx.sections, 2);
  EXPECT_EQ(ctx.keys, 1);
  EXPECT_EQ(ctx.lineEnd, "\r\n");
}

TEST_F(QuIni, FileErrorsAndReplacingAFile) {
  IniPtr ini(QU_Ini_Create());
  EXPECT_EQ(QU_Ini_LoadFromFile(ini.get(), (Dir() / "missing.ini").c_str()), E_FILE_NOT_FOUND);
  // A directory can be found but not read as a file, hence a different code from the missing file
  // above.
  EXPECT_EQ(QU_Ini_LoadFromFile(ini.get(), Dir().c_str()), E_IOERROR);
  QU_Ini_SetValueEx(ini.get(), "S", "k", "new");
  // Saving doesn't create missing parent directories.
  EXPECT_EQ(QU_Ini_SaveToFile(ini.get(), (Dir() / "no" / "such" / "dir.ini").c_str()), E_IOERROR);

  const fs::path p = Dir() / "keep.ini";
  WriteFileBytes(p, "[S]\r\nk=old\r\nother=1\r\n");
  // A mode unlike the usual default, so the check after the save can tell kept permissions from
  // those of a newly made file.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_EQ(QU_Ini_SaveToFile(ini.get(), p.c_str()), E_OK);
  // "other=1" is gone because the file was never loaded into this document: a save replaces the
  // whole file and merges nothing.
  EXPECT_EQ(ReadFileBytes(p), "[S]\r\nk=new\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The search text ends in a dot, so "keep.ini" itself doesn't match and only names such as
  // "keep.ini.x" count as leftovers.
  for (const auto& e : fs::directory_iterator(Dir()))
    EXPECT_EQ(e.path().filename().string().find("keep.ini."), std::string::npos) << "temporary file left";

  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  ASSERT_EQ(QU_Ini_SaveToStream(ini.get(), mem), E_OK);
  // The stream sets buf and len when it's flushed or closed, so the close must come before they
  // are read. The buffer then belongs to the caller, who frees it.
  std::fclose(mem);
  EXPECT_EQ(std::string(buf, len), "[S]\r\nk=new\r\n");
  std::free(buf);
}

}  // namespace

// Deleting "k" from "a" must spare both the other key of "a" and the key of the same name in "b".
// A missing key and a missing section give the same code, while a null document has its own.
TEST(QuIniDeleteKey, RemovesOneKeyOfOneSection) {
  QU_INI* ini = QU_Ini_Create();
  ASSERT_NE(ini, nullptr);
  ASSERT_EQ(QU_Ini_SetValueEx(ini, "a", "k", "1"), 0);
  ASSERT_EQ(QU_Ini_SetValueEx(ini, "a", "j", "2"), 0);
  ASSERT_EQ(QU_Ini_SetValueEx(ini, "b", "k", "3"), 0);
  EXPECT_EQ(QU_Ini_DeleteKey(ini, "a", "k"), 0);
  EXPECT_EQ(QU_Ini_GetValueEx(ini, "a", "k"), nullptr);
  EXPECT_STREQ(QU_Ini_GetValueEx(ini, "a", "j"), "2");
  EXPECT_STREQ(QU_Ini_GetValueEx(ini, "b", "k"), "3");
  EXPECT_EQ(QU_Ini_DeleteKey(ini, "a", "k"), 1003);
  EXPECT_EQ(QU_Ini_DeleteKey(ini, "c", "k"), 1003);
  EXPECT_EQ(QU_Ini_DeleteKey(nullptr, "a", "k"), 9001);
  QU_Ini_Free(ini);
}

namespace {

// The section headers of what a save writes, in order.
std::vector<std::string> SavedHeaders(const QU_INI* ini) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  QU_Ini_SaveToStream(ini, f);
  std::fclose(f);
  std::vector<std::string> out;
  std::string text(buf, len);
  std::free(buf);
  // Walks the text line by line and counts on each saved line ending in CRLF, since pos moves on
  // from the result of find without a test for npos.
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find("\r\n", pos);
    std::string line = text.substr(pos, eol - pos);
    // Strips the two brackets: "[A]" has size 3, so one character is taken from index 1. The
    // unnamed section has no header line and so never appears in the result.
    if (!line.empty() && line[0] == '[') out.push_back(line.substr(1, line.size() - 2));
    pos = eol + 2;
  }
  return out;
}

TEST(QuIniSections, TextLoadAndTheSectionWalkFollowTheSaveOrder) {
  IniPtr ini(QU_Ini_Create());
  char name[16];
  EXPECT_EQ(QU_Ini_FirstSection(ini.get(), name, sizeof name), E_NOT_FOUND);
  // The document is empty, so the first step found no section and the walk has no position to go
  // on from. That is a wrong call here, not the end of a walk.
  EXPECT_EQ(QU_Ini_NextSection(ini.get(), name, sizeof name), E_INVALID_OPERATION);

  // A key before any section goes into the unnamed one, walked first; a
  // second load merges; the last line without a break is kept.
  ASSERT_EQ(QU_Ini_LoadFromText(ini.get(), "top=1\r\n[B]\r\nx=1\n[A]\rk = v \r\n;c=1\r\nnoequals\r\n"), E_OK);
  // The second "[B]" joins the section from the first load, so "x" and "y" are found together
  // below.
  ASSERT_EQ(QU_Ini_LoadFromText(ini.get(), "[B]\r\ny=2\r\n[日本]\r\nz=3"), E_OK);
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "A", "k "), " v ");
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "B", "x"), "1");
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "B", "y"), "2");
  EXPECT_EQ(QU_Ini_GetValueEx(ini.get(), "A", ";c"), nullptr);
  EXPECT_STREQ(QU_Ini_GetValueEx(ini.get(), "日本", "z"), "3");

  std::vector<std::string> walked;
  for (int rc = QU_Ini_FirstSection(ini.get(), name, sizeof name); rc != E_NOT_FOUND;
       rc = QU_Ini_NextSection(ini.get(), name, sizeof name)) {
    ASSERT_EQ(rc, E_OK);
    walked.push_back(name);
    // The walk selects: the selected section's keys answer.
    char key[16];
    // Each of the four sections holds at least one key, so E_OK can be expected for all of them.
    EXPECT_EQ(QU_Ini_FirstKey(ini.get(), key, sizeof key), E_OK) << name;
  }
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_EQ(walked[0], "");
  // The unnamed section is left out of the comparison because a save writes no header for it.
  std::vector<std::string> named(walked.begin() + 1, walked.end());
  std::vector<std::string> saved;
  // The save writes CP932 while the walk gives UTF-8, so the headers are decoded before the two
  // lists are compared.
  for (const auto& h : SavedHeaders(ini.get())) saved.push_back(korv::codec::TextFromCp932(h));
  EXPECT_EQ(named, saved);
  // At the end nothing is selected.
  int v = 0;
  // "x" does exist in "B"; the call fails only because walking past the last section cleared the
  // selection.
  EXPECT_EQ(QU_Ini_GetInt(ini.get(), "x", &v), E_INVALID_OPERATION);

  // A null buffer only moves; a short one gets the name cut and 1002.
  ASSERT_EQ(QU_Ini_FirstSection(ini.get(), nullptr, 0), E_OK);
  ASSERT_EQ(QU_Ini_NextSection(ini.get(), nullptr, 0), E_OK);
  char tiny[2];
  // Two bytes hold one character and the terminator. The unnamed section needs only the
  // terminator, so it can't be cut.
  int rc = QU_Ini_FirstSection(ini.get(), tiny, sizeof tiny);
  EXPECT_EQ(rc, E_OK);  // the unnamed section fits
  rc = QU_Ini_NextSection(ini.get(), tiny, sizeof tiny);
  EXPECT_TRUE(rc == E_OK || rc == E_BUF_NOT_ENOUGH);
  EXPECT_LE(std::strlen(tiny), 1u);
  // A buffer of size 0 is refused since not even the terminator fits; only a null buffer means
  // that the name isn't wanted.
  EXPECT_EQ(QU_Ini_FirstSection(ini.get(), name, 0), E_INVALID_ARGS);

  // A deleted section drops out of the walk.
  ASSERT_EQ(QU_Ini_DeleteSection(ini.get(), "B"), E_OK);
  walked.clear();
  for (int r = QU_Ini_FirstSection(ini.get(), name, sizeof name); r != E_NOT_FOUND;
       r = QU_Ini_NextSection(ini.get(), name, sizeof name))
    walked.push_back(name);
  EXPECT_EQ(walked.size(), 3u);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "B"), 0);
}

// Saves keep the document's order: a group file loaded as
// [Settings] [0002] [0001] is written back so, a new net after them.
TEST(QuIniOrder, SectionsAndKeysKeepTheirDocumentOrder) {
  // Each case loads text, applies change to the document and expects saved, byte for byte.
  struct Case {
    const char* what;
    const char* text;
    std::function<void(QU_INI*)> change;
    const char* saved;
  };
  const std::vector<Case> cases = {
      {"loaded as it stands", "[Settings]\r\nTitle=t\r\n[0002]\r\nCount=0\r\n[0001]\r\nCount=1\r\n", [](QU_INI*) {},
       "[Settings]\r\nTitle=t\r\n[0002]\r\nCount=0\r\n[0001]\r\nCount=1\r\n"},
      {"a new section and key after the others, a changed value in its place",
       "[Settings]\r\nTitle=t\r\nCalenderType=0\r\n[0001]\r\nCount=1\r\n",
       [](QU_INI* ini) {
         // "0003" is new and goes behind "0001". "Title" keeps its place and takes the new value,
         // and "ScheduleType" goes to the end of its own section, not to the end of the document.
         QU_Ini_SetValueEx(ini, "0003", "Count", "0");
         QU_Ini_SetValueEx(ini, "Settings", "Title", "u");
         QU_Ini_SetValueEx(ini, "Settings", "ScheduleType", "0");
       },
       "[Settings]\r\nTitle=u\r\nCalenderType=0\r\nScheduleType=0\r\n[0001]\r\nCount=1\r\n[0003]\r\nCount=0\r\n"},
      {"a section named twice merges where it first stood", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[A]\r\nz=3\r\n",
       [](QU_INI*) {}, "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\n"},
      {"a deleted and re-added section or key goes to the end", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n",
       [](QU_INI* ini) {
         // Deleting gives up the old place, so the new "A" lands behind "B", without the "y" that
         // nobody added again. In "B", "w" is added before "z" and therefore comes first.
         QU_Ini_DeleteSection(ini, "A");
         QU_Ini_SetValueEx(ini, "A", "x", "1");
         QU_Ini_DeleteKey(ini, "B", "z");
         QU_Ini_SetValueEx(ini, "B", "w", "4");
         QU_Ini_SetValueEx(ini, "B", "z", "3");
       },
       "[B]\r\nw=4\r\nz=3\r\n[A]\r\nx=1\r\n"},
      {"the unnamed section first", "[A]\r\nx=1\r\n", [](QU_INI* ini) { QU_Ini_SetValueEx(ini, "", "top", "1"); },
       "top=1\r\n[A]\r\nx=1\r\n"},
  };
  for (const auto& c : cases) {
    IniPtr ini(QU_Ini_Create());
    ASSERT_EQ(QU_Ini_LoadFromText(ini.get(), c.text), E_OK) << c.what;
    c.change(ini.get());
    char* buf = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&buf, &len);
    ASSERT_EQ(QU_Ini_SaveToStream(ini.get(), mem), E_OK);
    std::fclose(mem);
    EXPECT_EQ(std::string(buf, len), c.saved) << c.what;
    std::free(buf);
    // The walks give the same order as the save.
    std::string walked;
    char name[32], key[32];
    // Rebuilds the saved text from the two walks. The outer step selects the section that the key
    // walk and QU_Ini_GetValue then read, and running through the keys must not disturb the outer
    // walk's position.
    for (int r = QU_Ini_FirstSection(ini.get(), name, sizeof name); r == E_OK;
         r = QU_Ini_NextSection(ini.get(), name, sizeof name)) {
      // The unnamed section gives an empty name and gets no header line, as in the save.
      if (*name) walked += std::string("[") + name + "]\r\n";
      for (int k = QU_Ini_FirstKey(ini.get(), key, sizeof key); k == E_OK; k = QU_Ini_NextKey(ini.get(), key, sizeof key))
        walked += std::string(key) + "=" + QU_Ini_GetValue(ini.get(), key) + "\r\n";
    }
    EXPECT_EQ(walked, c.saved) << c.what;
  }
}

}  // namespace
