// Export and import of registry files (REGEDIT4 text in CP932, or UTF-8
// after a byte-order mark).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/synctrace.h"

namespace fs = std::filesystem;
using korv::reg::Key;
using korv::reg::Status;
using korv::reg::Type;
using korv::reg::Value;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// Checks the export and import of registry files from both ends. Tests fill the key named here
// through Key, export it to a file and compare that file with fixed bytes or with text decoded by
// iconv; others build files by hand and import them. Round trips take a Dump, delete the tree,
// import the file and compare a second Dump, so a lost value, type or order shows as a text
// difference. Failing imports are held to leave the Dump of the whole hive unchanged and to name
// the line at fault.
const std::string kBase = "HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest";

// Adds no terminator: the bytes are exactly the view's length. A literal whose closing zero must
// count is therefore passed as a string_view with an explicit length.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. A failure is recorded with the path, and the test runs on.
std::unique_ptr<Key> MustCreate(const std::string& path) {
  std::unique_ptr<Key> k;
  EXPECT_EQ(Key::Create(path, k), Status::Ok) << path;
  return k;
}

// Everything below a key, in enumeration order, as text for comparing.
std::string Dump(const std::string& path) {
  std::unique_ptr<Key> k;
  // A missing key becomes a text of its own instead of a failure, so a test can compare against it
  // to prove that a tree is gone.
  if (Key::Open(path, k) != Status::Ok) return "<no key " + path + ">\n";
  std::string out = "[" + k->Path() + "]\n";
  for (const auto& n : k->ValueNames()) {
    Value v;
    EXPECT_EQ(k->Query(n, v), Status::Ok);
    // Room for one formatted byte: a space, two hex digits and the closing zero.
    char buf[4];
    // The type goes in as a number, so types without a name in Type can be compared too.
    out += "  " + n + " type " + std::to_string(static_cast<uint32_t>(v.type)) + ":";
    for (uint8_t b : v.data) {
      std::snprintf(buf, sizeof buf, " %02x", b);
      out += buf;
    }
    out += "\n";
  }
  // Recursion follows the values, so a key's own values come before its subkeys, and a change in
  // the order of either alters the text.
  for (const auto& s : k->SubKeys()) out += Dump(path + "\\" + s);
  return out;
}

// Runs a command line of fixed text (paths come from the fixture).
int RunCommand(const std::string& cmd, std::string& out) {
  FILE* p = ::popen(cmd.c_str(), "r");
  // Cannot be mistaken for success, since callers compare the result with 0.
  if (!p) return -1;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status from pclose, not a plain exit code; only its being 0 or not is
  // meaningful to the callers. Only standard output was collected.
  return ::pclose(p);
}

// The file decoded by the iconv tool, independent of our own conversion.
std::string DecodeCp932WithTool(const fs::path& file) {
  std::string out;
  // iconv exits with an error on bytes that are not valid CP932, so this also checks the encoding
  // of the whole file.
  EXPECT_EQ(RunCommand("iconv -f CP932 -t UTF-8 '" + file.string() + "'", out), 0) << "not CP932: " << file;
  return out;
}

// Each value calls for a different written form, and the order of creation is the order
// ExportWritesStandardFormsInCp932 expects in the file. A failed ASSERT here leaves only this
// function, not the test that called it.
void FillSample() {
  auto k = MustCreate(kBase);
  ASSERT_EQ(k->SetString("", "既定値"), Status::Ok);
  ASSERT_EQ(k->SetString("Path", "C:\\Korvane\\\"q\""), Status::Ok);
  ASSERT_EQ(k->SetDword("Count", 42), Status::Ok);
  ASSERT_EQ(k->SetBinary("Bin", {0x01, 0xff}), Status::Ok);
  // 表 is 95 5C in CP932, so its second byte equals a backslash. Code that handled the text byte by
  // byte would take it for an escape or a separator.
  ASSERT_EQ(k->SetString("Exp", "%A%\\表", Type::ExpandSz), Status::Ok);
  ASSERT_EQ(k->SetMultiString("Multi", {"a", "日本"}), Status::Ok);
  ASSERT_EQ(k->Set("Q", {Type::Qword, {1, 0, 0, 0, 0, 0, 0, 0}}), Status::Ok);
  ASSERT_EQ(k->Set("N", {Type::None, {}}), Status::Ok);
  // Has no closing zero. A quoted string could not show that, so the export has to fall back to
  // hex(1) to keep the data exact.
  ASSERT_EQ(k->Set("NoZero", {Type::Sz, Bytes("ab")}), Status::Ok);
  ASSERT_EQ(k->SetString("Line", "a\r\nソ"), Status::Ok);  // cannot stand in one quoted line
  // Two bytes are too few for the dword: form, so this must come out as hex(4):01,02 with its odd
  // length kept.
  ASSERT_EQ(k->Set("Short", {Type::Dword, {1, 2}}), Status::Ok);
  auto sub = MustCreate(kBase + "\\日本語");
  ASSERT_EQ(sub->SetString("名前", "ソ表\\"), Status::Ok);  // trail bytes 0x5C
}

// Gives the tests a place for their files next to the fixture's system root rather than inside it.
class RegistryFileTest : public korv::test::KorvTest {
 protected:
  fs::path File(const std::string& name) const { return SysRoot().parent_path() / name; }
};

TEST_F(RegistryFileTest, ExportWritesStandardFormsInCp932) {
  FillSample();
  const fs::path file = File("out.reg");
  ASSERT_EQ(korv::reg::ExportReg(kBase, file.string()), Status::Ok);

  const std::string raw = ReadFileBytes(file);
  // rfind with position 0 can match only at the start, so this is a prefix test; the same idiom is
  // used throughout these tests.
  ASSERT_EQ(raw.rfind("REGEDIT4\r\n\r\n", 0), 0u);
  // Works on the raw bytes, as the line ends are part of the format. The i > 0 test keeps a
  // leading LF from reading before the string.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at byte " << i;
    }
  }
  EXPECT_NE(raw.find("\x93\xfa\x96\x7b\x8c\xea"), std::string::npos) << "日本語 in CP932";

  // Compared after decoding to UTF-8, so quoted text appears as characters, while hex data is
  // plain ASCII and still shows the stored CP932 bytes. ソ, for example, stands as 83,5c in Line.
  const std::string expected =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest]\r\n"
      "@=\"既定値\"\r\n"
      R"("Path"="C:\\Korvane\\\"q\"")" "\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Bin\"=hex:01,ff\r\n"
      // Text in hex is CP932 bytes, as a REGEDIT4 reader takes it.
      "\"Exp\"=hex(2):25,41,25,5c,95,5c,00\r\n"
      "\"Multi\"=hex(7):61,00,93,fa,96,7b,00,00\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"N\"=hex(0):\r\n"
      "\"NoZero\"=hex(1):61,62\r\n"
      "\"Line\"=hex(1):61,0d,0a,83,5c,00\r\n"
      "\"Short\"=hex(4):01,02\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\日本語]\r\n"
      R"("名前"="ソ表\\")" "\r\n"
      "\r\n";
  EXPECT_EQ(DecodeCp932WithTool(file), expected);
}

// Runs the export in a separate program so that its system calls can be traced, then judges from
// the recorded calls whether the file was durably in place.
TEST_F(RegistryFileTest, ExportIsStoredBeforeItReturns) {
  FillSample();
  const fs::path file = File("out.reg");
  // The order matters: the first pass creates out.reg, and the second finds it there and has to
  // replace it. The flag itself only labels the trace.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "over an earlier file" : "a new file");
    // Starts as a failure, so a trace that never sets it cannot pass for a clean exit.
    int rc = -1;
    const auto calls = korv::test::TraceStoreCalls(
        "'" + korv::test::BuiltProgram("korv_store_probe").string() + "' regexport '" + kBase + "' '" + file.string() + "'",
        File("strace.log"), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(korv::test::DurablyReplaced(calls, file)) << ::testing::PrintToString(calls);
  }
}

TEST_F(RegistryFileTest, LongHexValuesWrapWithContinuation) {
  std::vector<uint8_t> data(300);
  // The cast wraps at 256, so bytes 256 to 299 repeat 00 to 2b and all byte values occur.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  auto k = MustCreate(kBase);
  ASSERT_EQ(k->SetBinary("Long", data), Status::Ok);
  const fs::path file = File("long.reg");
  ASSERT_EQ(korv::reg::ExportReg(kBase, file.string()), Status::Ok);
  const std::string text = ReadFileBytes(file);

  std::vector<std::string> lines;
  // Splits at CR LF and drops the line ends. An empty entry marks a blank line, which the loop
  // below uses as the end of the value.
  for (size_t pos = 0, nl; (nl = text.find("\r\n", pos)) != std::string::npos; pos = nl + 2)
    lines.push_back(text.substr(pos, nl - pos));
  // Guards the fixed index below: entries 0 to 2 are the header, a blank line and the key, so the
  // value starts at entry 3.
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[3].rfind("\"Long\"=hex:00,01,", 0), 0u);
  size_t continued = 0;
  // Stopping at an empty line also keeps back() from being called on an empty string.
  for (size_t i = 3; i < lines.size() && !lines[i].empty(); ++i) {
    EXPECT_LE(lines[i].size(), 80u) << lines[i];
    if (i > 3) {
      EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
    }
    if (lines[i].back() == '\\') ++continued;
  }
  // 300 bytes take 899 characters with their commas. At 80 a line that needs at least 12 lines, of
  // which 11 are continued, so 10 is a loose lower bound.
  EXPECT_GE(continued, 10u);

  const std::string before = Dump(kBase);
  ASSERT_EQ(Key::DeleteTree(kBase), Status::Ok);
  std::string err;
  ASSERT_EQ(korv::reg::ImportReg(file.string(), &err), Status::Ok) << err;
  EXPECT_EQ(Dump(kBase), before);
}

TEST_F(RegistryFileTest, ExportImportRoundTripIsExact) {
  FillSample();
  // The backslash splits this into the key Odd]Name and a subkey whose name has quotes. On import
  // the key line must not end at the first closing bracket.
  auto k = MustCreate(kBase + "\\Odd]Name\\\"quoted\"");
  // A value really named @ must be written in quotes, because a bare @ stands for the default
  // value. The next line sets that default to an empty text, which must survive as a value and not
  // vanish.
  ASSERT_EQ(k->SetString("@", "a value named @"), Status::Ok);
  ASSERT_EQ(k->SetString("", ""), Status::Ok);
  MustCreate(kBase + "\\Empty\\Deeper");
  std::vector<uint8_t> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(MustCreate(kBase + "\\Empty")->SetBinary("big", big), Status::Ok);

  const std::string before = Dump(kBase);
  const fs::path first = File("first.reg");
  ASSERT_EQ(korv::reg::ExportReg(kBase, first.string()), Status::Ok);

  // Without this the old data would still be there, and the import could pass without restoring
  // anything.
  ASSERT_EQ(Key::DeleteTree(kBase), Status::Ok);
  ASSERT_EQ(Dump(kBase), "<no key " + kBase + ">\n");
  std::string err;
  ASSERT_EQ(korv::reg::ImportReg(first.string(), &err), Status::Ok) << err;
  EXPECT_EQ(Dump(kBase), before);

  // Importing onto the same data changes nothing; a second export is identical.
  ASSERT_EQ(korv::reg::ImportReg(first.string(), &err), Status::Ok) << err;
  EXPECT_EQ(Dump(kBase), before);
  const fs::path second = File("second.reg");
  ASSERT_EQ(korv::reg::ExportReg(kBase, second.string()), Status::Ok);
  // Byte equality also shows that the import kept the order of keys and values, since a Dump of
  // the same content is not the only thing compared.
  EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(first));
}

TEST_F(RegistryFileTest, ImportReadsFilesInEveryAcceptedForm) {
  // Text data in hex is CP932 in a REGEDIT4 file and UTF-16LE in a version
  // 5.00 file, whatever encoding the file itself has.
  struct Format {
    const char* header;
    const char* multi;  // "a", "日"
    const char* exp;    // "%A%"
    const char* line;   // "a\r\nソ"
  };
  // Both rows hold the same texts. 日 is 93 fa in CP932 and U+65E5, so e5,65, in UTF-16LE; each
  // closing zero takes one byte in the first row and two in the second.
  const Format formats[] = {
      {"REGEDIT4", "61,00,93,fa,00,00", "25,41,25,00", "61,0d,0a,83,5c,00"},
      {"Windows Registry Editor Version 5.00", "61,00,00,00,e5,65,00,00,00,00", "25,00,41,00,25,00,00,00",
       "61,00,0d,00,0a,00,bd,30,00,00"},
  };
  struct Encoding {
    const char* what;
    std::string command;  // turns utf8.txt into the file to import
  };
  // The two BOM cases write the mark with printf first and append the text after it, as iconv adds
  // no mark when the target is UTF-16LE. Each encoding is run with both headers, so a version 5.00
  // file in CP932 is covered too.
  const Encoding encodings[] = {
      {"CP932, CR LF", "sed 's/$/\\r/' '%in' | iconv -f UTF-8 -t CP932 > '%out'"},
      {"CP932, LF", "iconv -f UTF-8 -t CP932 '%in' > '%out'"},
      {"UTF-8 with BOM", "printf '\\357\\273\\277' > '%out' && cat '%in' >> '%out'"},
      {"UTF-16LE with BOM", "printf '\\377\\376' > '%out' && iconv -f UTF-8 -t UTF-16LE '%in' >> '%out'"},
  };
  // The text creates Gone and later deletes it, sets Drop and removes it again, and deletes a key
  // and a value that never existed, which must not be an error. Target is reached through the
  // short hive name and lower case letters.
  for (const Format& f : formats) {
    // Written as UTF-8 here; each case encodes it with the iconv tool.
    const std::string text = std::string(f.header) +
                             "\n"
                             "\n"
                             "; a comment\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\Gone]\n"
                             "\"x\"=\"1\"\n"
                             "[hklm\\software\\regtest\\Target]\n"
                             "@=\"既定\"\n"
                             "\"Text\" = \"C:\\\\表\\\\\\\"x\\\"\"\n"
                             "\"Small\"=dword:2A\n"
                             "\"Bytes\"=HEX:0A,0b,\\\n"
                             "   c,  FF,\\\n"
                             "  10\n"
                             "\"Multi\"=hex(7):" + f.multi + "\n"
                             "\"Exp\"=hex(2):" + f.exp + "\n"
                             "\"Line\"=hex(1):" + f.line + "\n"
                             "\"Escaped\"=\"x\\ny\\r\"\n"
                             "\"Empty\"=hex:\n"
                             "\"Typed\"=hex(ABCD):01\n"
                             "\"Drop\"=\"soon\"\n"
                             "\"Drop\"=-\n"
                             "\"NeverThere\"=-\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\Gone]\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\NeverThere]\n";
    const fs::path in = File("utf8.txt");
    WriteFileBytes(in, text);
    for (const Encoding& c : encodings) {
      SCOPED_TRACE(std::string(f.header) + ", " + c.what);
      // The result is ignored because on the first pass there may be nothing to delete. Later
      // passes need it, or values from the case before would hide a failed import.
      Key::DeleteTree(kBase);
      const fs::path out = File("in.reg");
      std::string cmd = c.command, ignored;
      // Each placeholder is replaced until none is left, as the BOM commands name the output file
      // twice.
      for (size_t p; (p = cmd.find("%in")) != std::string::npos;) cmd.replace(p, 3, in.string());
      for (size_t p; (p = cmd.find("%out")) != std::string::npos;) cmd.replace(p, 4, out.string());
      ASSERT_EQ(RunCommand(cmd, ignored), 0) << cmd;

      std::string err;
      ASSERT_EQ(korv::reg::ImportReg(out.string(), &err), Status::Ok) << err;
      EXPECT_FALSE(Key::Exists(kBase + "\\Gone"));
      std::unique_ptr<Key> k;
      ASSERT_EQ(Key::Open(kBase + "\\Target", k), Status::Ok);
      EXPECT_EQ(k->Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\Target");
      // Values are listed in the order the file first sets them, with the default under an empty
      // name. Drop and NeverThere must leave no trace.
      EXPECT_EQ(k->ValueNames(), (std::vector<std::string>{"", "Text", "Small", "Bytes", "Multi", "Exp", "Line",
                                                           "Escaped", "Empty", "Typed"}));
      std::string s;
      EXPECT_EQ(k->GetString("", s), Status::Ok);
      EXPECT_EQ(s, "既定");
      Value v;
      ASSERT_EQ(k->Query("Text", v), Status::Ok);
      EXPECT_EQ(v.type, Type::Sz);
      // The data is UTF-8 in the registry whatever the file used. The 11 bytes are 3 for C:\, 3
      // for 表, 1 for the backslash, 3 for the quoted x and 1 for the closing zero.
      EXPECT_EQ(v.data, Bytes(std::string_view("C:\\表\\\"x\"\0", 11)));
      uint32_t d = 0;
      EXPECT_EQ(k->GetDword("Small", d), Status::Ok);
      EXPECT_EQ(d, 42u);
      ASSERT_EQ(k->Query("Bytes", v), Status::Ok);
      EXPECT_EQ(v.type, Type::Binary);
      // Comes from three joined lines: a single digit c reads as 0c, spaces between bytes are
      // skipped, and upper and lower case are equal.
      EXPECT_EQ(v.data, (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0xff, 0x10}));
      std::vector<std::string> m;
      EXPECT_EQ(k->GetMultiString("Multi", m), Status::Ok);
      EXPECT_EQ(m, (std::vector<std::string>{"a", "日"}));
      ASSERT_EQ(k->Query("Exp", v), Status::Ok);
      EXPECT_EQ(v.type, Type::ExpandSz);
      EXPECT_EQ(v.data, Bytes(std::string_view("%A%\0", 4)));
      ASSERT_EQ(k->Query("Line", v), Status::Ok);
      EXPECT_EQ(v.type, Type::Sz);
      // Seven bytes: a, CR, LF, three for ソ in UTF-8 and the closing zero. Both hex forms have to
      // arrive at the same data.
      EXPECT_EQ(v.data, Bytes(std::string_view("a\r\nソ\0", 7)));
      EXPECT_EQ(k->GetString("Escaped", s), Status::Ok);
      EXPECT_EQ(s, "x\ny\r");
      ASSERT_EQ(k->Query("Empty", v), Status::Ok);
      EXPECT_TRUE(v.data.empty());
      ASSERT_EQ(k->Query("Typed", v), Status::Ok);
      // The number in hex(ABCD) is itself hexadecimal and is kept as the type, even though it has
      // no name in Type.
      EXPECT_EQ(static_cast<uint32_t>(v.type), 0xabcdu);
      EXPECT_EQ(v.data, std::vector<uint8_t>{1});
    }
  }
}

TEST_F(RegistryFileTest, BrokenImportChangesNothingAndNamesTheLine) {
  auto k = MustCreate(kBase);
  ASSERT_EQ(k->SetString("keep", "original"), Status::Ok);
  MustCreate(kBase + "\\Sub")->SetDword("d", 7);
  // Takes the whole hive, not just kBase, so that a key wrongly created elsewhere, such as HKLM\a
  // from one of the cases, would be noticed.
  const std::string before = Dump("HKLM");

  // Each file first makes valid changes, then fails on the line named.
  const std::string good =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest]\r\n"
      "\"keep\"=\"changed\"\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\Sub]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\New]\r\n"
      "\"n\"=dword:00000001\r\n";
  struct Case {
    const char* what;
    std::string tail;
    int line;
  };
  const Case cases[] = {
      {"garbage line", "garbage\r\n", 8},
      {"unterminated name", "\"name=\"x\"\r\n", 8},
      {"unterminated text", "\"name\"=\"x\r\n", 8},
      {"unknown escape", "\"name\"=\"a\\qb\"\r\n", 8},
      {"hex(2) text not CP932", "\"name\"=hex(2):81,20,00\r\n", 8},
      {"hex(7) text cut in a character", "\"name\"=hex(7):61,00,82\r\n", 8},
      {"text after quote", "\"name\"=\"a\" b\r\n", 8},
      {"missing equals", "\"name\" \"a\"\r\n", 8},
      {"dword too long", "\"name\"=dword:123456789\r\n", 8},
      {"dword not hex", "\"name\"=dword:12g4\r\n", 8},
      {"dword empty", "\"name\"=dword:\r\n", 8},
      {"bad hex byte", "\"name\"=hex:01,0g\r\n", 8},
      {"hex byte too long", "\"name\"=hex:001\r\n", 8},
      {"empty hex byte", "\"name\"=hex:01,,02\r\n", 8},
      {"bad hex type", "\"name\"=hex(zz):01\r\n", 8},
      {"hex type not closed", "\"name\"=hex(2:01\r\n", 8},
      {"hex without colon", "\"name\"=hex 01\r\n", 8},
      {"unknown data", "\"name\"=word:1\r\n", 8},
      {"bad byte on continued line", "\"name\"=hex:01,\\\r\n  02,\\\r\n  xx\r\n", 8},
      {"continued to end of file", "\"name\"=hex:01,\\\r\n", 8},
      {"continued onto a blank line", "\"name\"=hex:01,\\\r\n\r\n\"later\"=\"x\"\r\n", 8},
      {"unknown hive", "[HKEY_NOWHERE\\x]\r\n", 8},
      {"empty key part", "[HKLM\\a\\\\b]\r\n", 8},
      {"key without bracket", "[HKLM\\a\r\n", 8},
      {"delete a hive", "[-HKEY_LOCAL_MACHINE]\r\n", 8},
      {"value after deleted key", "[-HKLM\\SOFTWARE\\RegTest\\New]\r\n\"v\"=\"1\"\r\n", 9},
      {"not CP932", "\"name\"=\"\x81\x20\"\r\n", 8},
      {"lone lead byte", "\"name\"=\"\x82\"\r\n", 8},
  };
  const fs::path file = File("broken.reg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(file, good + c.tail);
    std::string err;
    EXPECT_EQ(korv::reg::ImportReg(file.string(), &err), Status::BadArg);
    EXPECT_EQ(err.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << err;
    EXPECT_EQ(Dump("HKLM"), before);
  }

  // The strings with zero bytes are given their length, or they would end at the first zero. In
  // the last one the final G lacks its second byte.
  const std::pair<const char*, std::string> headers[] = {
      {"no header", "[HKLM\\SOFTWARE\\RegTest]\r\n\"keep\"=\"x\"\r\n"},
      {"other header", "REGEDIT5\r\n\r\n[HKLM\\SOFTWARE\\RegTest]\r\n"},
      {"empty file", ""},
      {"binary junk", std::string("\0\1\2\3\xff", 5)},
      {"UTF-16 cut in half", std::string("\xff\xfeR\0E\0G", 7)},
  };
  for (const auto& [what, content] : headers) {
    SCOPED_TRACE(what);
    WriteFileBytes(file, content);
    std::string err;
    EXPECT_EQ(korv::reg::ImportReg(file.string(), &err), Status::BadArg);
    EXPECT_EQ(err.rfind("line 1:", 0), 0u) << err;
    EXPECT_EQ(Dump("HKLM"), before);
  }

  // Text in hex of a version 5.00 file must be whole UTF-16LE.
  const std::pair<const char*, std::string> unicode[] = {
      {"odd number of bytes", "\"name\"=hex(2):25,00,41\r\n"},
      {"lone surrogate", "\"name\"=hex(7):00,d8,00,00\r\n"},
      {"odd hex(1)", "\"name\"=hex(1):61\r\n"},
  };
  for (const auto& [what, line] : unicode) {
    SCOPED_TRACE(what);
    WriteFileBytes(file, "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\SOFTWARE\\RegTest]\r\n\"keep\"=\"x\"\r\n" +
                             line);
    std::string err;
    EXPECT_EQ(korv::reg::ImportReg(file.string(), &err), Status::BadArg);
    EXPECT_EQ(err.rfind("line 5:", 0), 0u) << err;
    EXPECT_EQ(Dump("HKLM"), before);
  }

  // A UTF-8 file (marked by its BOM) must hold valid UTF-8.
  WriteFileBytes(file, "\xef\xbb\xbfREGEDIT4\n\n[HKLM\\SOFTWARE\\RegTest]\n\"keep\"=\"\xc3\x28\"\n");
  std::string err;
  EXPECT_EQ(korv::reg::ImportReg(file.string(), &err), Status::BadArg);
  EXPECT_EQ(err.rfind("line 4:", 0), 0u) << err;
  EXPECT_EQ(Dump("HKLM"), before);

  // A file that cannot be found has a status of its own, apart from the BadArg for bad content,
  // and the message names the file instead of a line.
  EXPECT_EQ(korv::reg::ImportReg(File("missing.reg").string(), &err), Status::NotFound);
  EXPECT_NE(err.find("missing.reg"), std::string::npos) << err;
}

TEST_F(RegistryFileTest, ExportCarriesEveryTextAndLeavesOutOnlyControlNames) {
  auto k = MustCreate(kBase);
  ASSERT_EQ(k->SetString("ok", "x"), Status::Ok);
  std::string err;
  // Three failures are told apart: a key that does not exist, a hive name that is unknown, and a
  // target directory that is missing.
  EXPECT_EQ(korv::reg::ExportReg(kBase + "\\Missing", File("a.reg").string(), &err), Status::NotFound);
  EXPECT_NE(err.find("Missing"), std::string::npos) << err;
  EXPECT_EQ(korv::reg::ExportReg("HKEY_BAD\\x", File("a.reg").string(), &err), Status::BadArg);
  EXPECT_EQ(korv::reg::ExportReg(kBase, (File("no such dir") / "a.reg").string(), &err), Status::Io);
  EXPECT_NE(err.find("no such dir"), std::string::npos) << err;

  // A name or text CP932 cannot carry as itself turns the whole file into
  // UTF-8 after the byte-order mark, a version 5.00 file; only a name with
  // control characters (which has no form in any .reg file) is left out and
  // named.
  ASSERT_EQ(k->SetString("two\nlines", "x"), Status::Ok);
  ASSERT_EQ(k->SetString("Emoji", "😀"), Status::Ok);                      // not in CP932
  ASSERT_EQ(k->SetString("Sign", "¬"), Status::Ok);                        // reads back as another character
  ASSERT_EQ(k->SetString("Wave", "〜", Type::ExpandSz), Status::Ok);        // likewise, in hex
  ASSERT_EQ(k->SetMultiString("List", {"a", "😀"}), Status::Ok);
  ASSERT_EQ(k->SetString("MsgFile", "/srv/café/Browser-café.txt"), Status::Ok);
  ASSERT_EQ(k->SetString("after", "日本"), Status::Ok);
  MustCreate(kBase + "\\😀\\below")->SetString("v", "1");
  MustCreate(kBase + "\\Fine")->SetDword("d", 5);
  const fs::path file = File("a.reg");
  // BadArg does not mean that no file was written here: the export is complete except for the item
  // named in the message, and the checks below read it.
  EXPECT_EQ(korv::reg::ExportReg(kBase, file.string(), &err), Status::BadArg);
  // The line feed in the name is shown as \x0a, so the message stays on one line.
  EXPECT_NE(err.find("two\\x0alines"), std::string::npos) << err;
  EXPECT_NE(err.find("1 item(s)"), std::string::npos) << err;
  const std::string raw = ReadFileBytes(file);
  ASSERT_EQ(raw.rfind("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n", 0), 0u) << raw;
  // Hex texts in UTF-16LE, as a version 5.00 file holds them: the wave dash.
  EXPECT_NE(raw.find("\"Wave\"=hex(2):1c,30,00,00\r\n"), std::string::npos) << raw;
  for (const char* line : {"\"Emoji\"=\"😀\"\r\n", "\"Sign\"=\"¬\"\r\n", "\"MsgFile\"=\"/srv/café/Browser-café.txt\"\r\n",
                           "\"after\"=\"日本\"\r\n", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\😀\\below]\r\n"})
    EXPECT_NE(raw.find(line), std::string::npos) << line;

  // Read back whole: every value but the one left out, as it was.
  const std::string before = Dump(kBase);
  // The file lacks this value, so it is removed from the registry as well to get the state the
  // import should produce.
  ASSERT_EQ(k->DeleteValue("two\nlines"), Status::Ok);
  const std::string want = Dump(kBase);
  ASSERT_EQ(Key::DeleteTree(kBase), Status::Ok);
  ASSERT_EQ(korv::reg::ImportReg(file.string(), &err), Status::Ok) << err;
  EXPECT_EQ(Dump(kBase), want);
  // Shows that the left-out value was really part of the first Dump, so the comparison above did
  // not pass merely because there was nothing to leave out.
  EXPECT_NE(before, want);

  // A file CP932 can hold stays CP932, as older readers take it.
  ASSERT_EQ(korv::reg::ExportReg(kBase + "\\Fine", File("c.reg").string(), &err), Status::Ok) << err;
  EXPECT_EQ(DecodeCp932WithTool(File("c.reg")),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegTest\\Fine]\r\n\"d\"=dword:00000005\r\n\r\n");

  // A key whose own name cannot be written gives no file at all.
  MustCreate(kBase + "\\bad\x01name");
  // The old content makes it visible whether the failing export touches an existing file.
  WriteFileBytes(File("b.reg"), "old");
  // The same status as for a partial export, but here the root of the export is the item that
  // cannot be written, so nothing is left to store and the earlier file must stay.
  EXPECT_EQ(korv::reg::ExportReg(kBase + "\\bad\x01name", File("b.reg").string(), &err), Status::BadArg);
  EXPECT_EQ(ReadFileBytes(File("b.reg")), "old");
  // The final dot in the patterns lets a.reg and b.reg themselves pass and catches only names that
  // go on after it.
  for (const auto& e : fs::directory_iterator(SysRoot().parent_path())) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n.find("a.reg.") == std::string::npos && n.find("b.reg.") == std::string::npos)
        << "temporary file left: " << n;
  }
}

}  // namespace
