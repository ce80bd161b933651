// The check and the copies that the programs building a dialcmd line use,
// held against the real dialcmd: a line the check refuses is refused by
// dialcmd (exit 1, nothing handed over), a line it takes is handed over, and
// a line whose files were copied is taken whatever folder its files came
// from, the copies going with the request.
#include <gtest/gtest.h>
#include "korvrecords/textfield.h"
#include <sys/stat.h>

#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

#include "dialcmdline.h"
#include "korv/codec.h"
#include "korv/process.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvrecords/nrb.h"

namespace fs = std::filesystem;
using korv::test::BuiltProgram;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;
namespace dl = korv::dialcmdline;

namespace {

// The folders lie under Install(): temp_ holds files dialcmd takes as given, other_ is the folder
// whose files need copying first, and out_ is where the receiver stores records. The receiver is
// started only by the tests that hand requests over.
class DialcmdLine : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    const fs::path group = Install() / "lib" / "group" / "group.001";
    ASSERT_TRUE(korv::test::OwnGroupValue(group, "0001", "Count", "1"));
    out_ = Install() / "received";
    fs::create_directories(out_);
    temp_ = Install() / "temp";
    fs::create_directories(temp_);
    other_ = Install() / "data" / "mine";
    fs::create_directories(other_);
  }
  void TearDown() override {
    // A test that ended early leaves the receiver waiting for records that will not come, up to 20
    // s in its poll, so it is killed rather than waited for.
    if (receiver_ && receiver_->IsRunning()) {
      receiver_->Kill();
      receiver_->Wait(5000);
    }
    KorvTest::TearDown();
  }
  // The receiver exits after count records, so count must be the number of requests the test will
  // hand over. It writes the ready file once its pipe exists; waiting for that keeps dialcmd from
  // connecting too early.
  void StartReceiver(int count) {
    receiver_ = korv::Process::Spawn({BuiltProgram("nrb_receiver").string(), out_.string(), std::to_string(count)});
    ASSERT_TRUE(receiver_);
    ASSERT_TRUE(korv::test::WaitFor([&] { return fs::exists(out_ / "ready"); }));
  }
  // The first word is overwritten with the built program's path, so argv must not be empty. -1
  // (not started) and -2 (not ended within 30 s) stay apart from the exit codes 0 and 1 the tests
  // expect.
  int Run(std::vector<std::string> argv) {
    argv[0] = BuiltProgram("dialcmd").string();
    auto p = korv::Process::Spawn(argv);
    if (!p) return -1;
    auto st = p->Wait(30000);
    return st ? st->ShellCode() : -2;
  }
  // Counts rec0.bin, rec1.bin and so on up to the first gap. The receiver numbers without gaps and
  // renames each file from .tmp, so a counted record is complete.
  size_t Records() const {
    size_t n = 0;
    while (fs::exists(out_ / ("rec" + std::to_string(n) + ".bin"))) ++n;
    return n;
  }
  // The copy is bounded by both sizes; a short file leaves the rest of the record zero.
  KorvNrb Record(size_t i) const {
    const std::string bytes = ReadFileBytes(out_ / ("rec" + std::to_string(i) + ".bin"));
    KorvNrb n{};
    std::memcpy(&n, bytes.data(), std::min(bytes.size(), sizeof n));
    return n;
  }
  std::string In(const fs::path& folder, const std::string& name, const std::string& text = "text\r\n") {
    WriteFileBytes(folder / name, text);
    return (folder / name).string();
  }

  fs::path out_, temp_, other_;
  std::unique_ptr<korv::Process> receiver_;
};

// Each line is judged three ways: by the check with its files as given, by running dialcmd on the
// same words, and by the check with its files to be copied. The first two must agree, or a program
// would build lines that dialcmd then refuses.
TEST_F(DialcmdLine, TheCheckRefusesWhatDialcmdRefusesAndNamesIt) {
  const std::string mail = In(temp_, "m.txt");
  const std::string elsewhere = In(other_, "e.txt");
  using Words = std::vector<std::string>;
  struct Case {
    const char* title;
    Words words;
    int result;            // of the check, with files as given
    std::string subject;   // what the refusal names
    bool copiesHelp;       // taken when the files are copied at run time
  };
  const Case cases[] = {
      {"a mail request", {"-e", "a@example.com", "-fm", mail}, 0, "", true},
      {"a net request, the net last", {"-fm", mail, "-id", "0100", "0001"}, 0, "", true},
      {"an option dialcmd does not know", {"-e", "a@example.com", "-fm", mail, "-zz"}, 7, "-zz", false},
      {"an option without its value", {"-e", "a@example.com", "-fm"}, 7, "-fm", false},
      {"no destination", {"-fm", mail}, 7, "", false},
      {"two destinations", {"-e", "a@example.com", "-p", "1", "-fm", mail}, 16, "", false},
      {"a bad net", {"-fm", mail, "12345"}, 6, "12345", false},
      {"a mail without its text", {"-e", "a@example.com"}, 7, "", false},
      {"an address with a line break", {"-e", "a@example.com\r\nBcc: x@example.com", "-fm", mail}, 7, "-e", false},
      {"a file of another folder", {"-e", "a@example.com", "-fm", elsewhere}, 7, elsewhere, true},
      {"an attachment of another folder", {"-e", "a@example.com", "-fm", mail, "-fa", elsewhere}, 7, elsewhere, true},
      {"a name that climbs out", {"-e", "a@example.com", "-fm", temp_.string() + "/../data/mine/e.txt"}, 7,
       temp_.string() + "/../data/mine/e.txt", false},
  };
  // Only the lines the check takes reach the receiver, here the first two, so taken is 2 and the
  // receiver ends after the last of them.
  int taken = 0;
  for (const Case& c : cases) taken += c.result == 0 ? 1 : 0;
  StartReceiver(taken);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const dl::Verdict v = dl::Check(c.words, dl::Files::AsGiven);
    EXPECT_EQ(v.result, c.result) << v.reason;
    EXPECT_EQ(v.subject, c.subject);
    EXPECT_EQ(v.reason.empty(), c.result == 0);
    Words argv{"dialcmd"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const size_t before = Records();
    const int code = Run(argv);
    if (c.result == 0) {
      EXPECT_EQ(code, 0);
      // The receiver stores the record in its own process, so the file may appear only after
      // dialcmd has ended.
      EXPECT_TRUE(korv::test::WaitFor([&] { return Records() == before + 1; }));
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(Records(), before);
    }
    // Copying cures only a file's place: e.txt named directly passes, but the same file reached
    // through temp/../data/mine stays refused, and so does each fault in the other words.
    EXPECT_EQ(bool(dl::Check(c.words, dl::Files::CopiedAtRun)), c.copiesHelp) << c.title;
  }
}

// With copying the folder no longer matters, but the file must exist and must not be a folder. The
// refusal names the file as it was given.
TEST_F(DialcmdLine, FilesCopiedAtRunMustBeReadablePlainFiles) {
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {(other_ / "missing.txt").string(), "ファイルがありません"},
      {other_.string(), "通常のファイルではありません"},
      {In(other_, "ok.txt"), ""},
  };
  for (const Case& c : cases) {
    const dl::Verdict v = dl::Check({"-e", "a@example.com", "-fm", c.file}, dl::Files::CopiedAtRun);
    EXPECT_EQ(v.reason, c.reason) << c.file;
    if (!c.reason.empty()) EXPECT_EQ(v.subject, c.file);
  }
}

// A line naming files of any folder, made into the request's own copies:
// dialcmd takes it, each copy keeps its file's name and bytes, the net stays
// the last word, and the request deletes the copies, never the originals.
TEST_F(DialcmdLine, CopiesKeepNamesAndBytesAndDialcmdTakesThem) {
  const std::string text = In(other_, "障害.txt", korv::codec::TextToCp932("Subject: 障害\r\n\r\n本文\r\n"));
  // The length is given because the bytes are no text: four bytes and the five of " jpeg" make 9.
  const std::string picture = In(other_, "MD_gate_0001.jpg", std::string("\xff\xd8\xff\xe0 jpeg", 9));
  const std::string voice = In(other_, "v.tp", "spoken\r\n");
  // This file is never named on the line. It is the English variant of v.tp and must be copied
  // along with it.
  const std::string voiceEn = In(other_, "v.en.tp", "spoken in English\r\n");
  fs::create_directories(other_ / "sub");
  // Two files of one name, joined by + in one option, can keep that name only in separate folders.
  const std::string second = In(other_ / "sub", "障害.txt", "another with the same name\r\n");
  const std::string own = In(temp_, "own.txt", "made for the request\r\n");
  std::vector<std::string> argv{"dialcmd", "-fm", text + "+" + second, "-fa", picture, "-fv", voice,
                                "-fc",     own,  "0001"};
  dl::Copies copies;
  std::string error;
  // The last argument lists files already made for the request; own stays in the line as it is,
  // without a copy.
  ASSERT_TRUE(dl::MakeCopies(argv, temp_.string(), copies, error, {own})) << error;
  // The ten words become eleven because -d is put in right after the program, which moves the
  // others up by one: the -fm value from 2 to 3, -fa's to 5, -fv's to 7.
  ASSERT_EQ(argv.size(), 11u);
  EXPECT_EQ(argv[1], "-d");
  EXPECT_EQ(argv.back(), "0001");
  EXPECT_EQ(argv[8], "-fc");
  EXPECT_EQ(argv[9], own);
  const std::string mails = argv[3];
  const size_t plus = mails.find('+');
  ASSERT_NE(plus, std::string::npos);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {mails.substr(0, plus), text}, {mails.substr(plus + 1), second}, {argv[5], picture}, {argv[7], voice}};
  for (const auto& [copy, original] : pairs) {
    EXPECT_EQ(fs::path(copy).filename(), fs::path(original).filename());
    // A copy lies exactly one folder below temp_, as temp/<folder>/<name>.
    EXPECT_EQ(fs::path(copy).parent_path().parent_path(), temp_) << copy;
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(original)) << copy;
  }
  EXPECT_NE(fs::path(pairs[0].first).parent_path(), fs::path(pairs[1].first).parent_path());
  const fs::path voiceCopyEn = fs::path(argv[7]).parent_path() / "v.en.tp";
  EXPECT_EQ(ReadFileBytes(voiceCopyEn), ReadFileBytes(voiceEn));
  // The check takes the words without the program name. The line that named files of other folders
  // now passes with its files as given.
  EXPECT_TRUE(dl::Check(std::vector<std::string>(argv.begin() + 1, argv.end()), dl::Files::AsGiven));

  StartReceiver(1);
  ASSERT_EQ(Run(argv), 0);
  ASSERT_TRUE(korv::test::WaitFor([&] { return Records() == 1; }));
  const KorvNrb n = Record(0);
  // The record carries the path of the picture's copy, not of the original.
  EXPECT_EQ(korv::records::FieldText(n.nrb_contents.AffixFile), argv[5]);
  for (const std::string& f : {text, second, picture, voice, voiceEn}) EXPECT_TRUE(fs::exists(f)) << f;

  // Not taken: what is left of the copies goes.
  dl::RemoveCopies(copies);
  for (const std::string& f : copies.folders) EXPECT_FALSE(fs::exists(f)) << f;
}

// The first file is there and the second is missing, so the failure can come after a copy was
// already made. It must be undone as a whole: the words unchanged, no folders listed and nothing
// left in temp_, so that a caller can report the error and has nothing to remove.
TEST_F(DialcmdLine, ACopyThatFailsLeavesNothingAndTheLineAsItWas) {
  const std::string text = In(other_, "a.txt");
  const std::vector<std::string> before{"dialcmd", "-e", "a@example.com", "-fm", text, "-fa",
                                        (other_ / "gone.jpg").string()};
  std::vector<std::string> argv = before;
  dl::Copies copies;
  std::string error;
  EXPECT_FALSE(dl::MakeCopies(argv, temp_.string(), copies, error));
  EXPECT_NE(error.find("gone.jpg"), std::string::npos) << error;
  EXPECT_EQ(argv, before);
  EXPECT_TRUE(copies.folders.empty());
  for (const auto& e : fs::directory_iterator(temp_)) ADD_FAILURE() << "left: " << e.path();
}

// The program is known by the last part of its path, after either kind of slash, in any case and
// with or without .exe, but the name must match whole: dialcmdx is another program. -nif takes a
// file too, yet does not count among the options whose files are copied.
TEST(DialcmdLineWords, ProgramAndFileOptionsAsTheScanMatchesThem) {
  EXPECT_TRUE(dl::IsRequestProgram("/opt/korvane/bin/dialcmd"));
  EXPECT_TRUE(dl::IsRequestProgram("C:\\Korvane\\program\\DIALCMD.EXE"));
  EXPECT_FALSE(dl::IsRequestProgram("/usr/bin/dialcmdx"));
  for (const char* w : {"-fm", "-fa", "-fv", "-fdw", "+evf", "-fav"}) EXPECT_TRUE(dl::NamesFiles(w)) << w;
  for (const char* w : {"-e", "-m", "-id", "-nif", "0001", "-d"}) EXPECT_FALSE(dl::NamesFiles(w)) << w;
}

}  // namespace
