// wcfileio run as the agent service runs it, on an installation made by
// korvinit create: replies compared byte for byte; the files it may reach
// held to the installation folder (in a tmpfs, with links, bind mounts and
// the system root inside it); a store killed halfway leaves the old file.
#include <algorithm>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/install.h"
#include "korv/jis.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"
#include "webcore/replycap.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

constexpr const char* kSubject = "_%Korvane_WEBCONSOLE_Message ファイル";

std::vector<std::string> Header(const std::string& code) {
  return {std::string("Subject: ") + kSubject, "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
          "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt"};
}

// The reply's header as the product writes it, in CP932.
std::string ReplyHeader(const std::string& code) {
  const std::vector<std::string> lines = {std::string("Subject: Re: ") + kSubject,
                                          "From: " + TKorvMemMsgFile::GetOwnAddress(),
                                          "To: web@example.org",
                                          "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                          "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_5",
                                          "_%Korvane_WEBCONSOLE_RECEIVE: r5.txt",
                                          ""};
  std::string out;
  for (const auto& l : lines) out += korv::codec::TextToCp932(l) + "\r\n";
  return out;
}

// Every file below a folder with its bytes (links as their targets' names).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = ReadFileBytes(it->path());
    else
      out[rel] = "<dir>";
  }
  return out;
}

class Wcfileio : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Run(const std::string& program, const std::string& code, const std::vector<std::string>& body,
             const std::vector<std::string>& prefix = {}) {
    return korv::test::RunWebProgram(Install(), program, korv::test::WebRequestText(Header(code), body), "wcreq.txt",
                                     prefix);
  }
  WebRun Get(const std::string& name) { return Run("wcfileio", "GetFile", {"InFile=" + name}); }
};

TEST_F(Wcfileio, RepliesByteForByte) {
  fs::create_directories(Install() / "notes" / "sub");
  const std::string sjis = korv::codec::TextToCp932("日本語の行");
  const std::string longLine(5000, 'x');
  WriteFileBytes(Install() / "notes" / "sub" / "a.txt", "one\r\n\r\n" + sjis + "\r\nlast");
  WriteFileBytes(Install() / "notes" / "long.txt", longLine + "\n" + "ab" + std::string(1, '\0') + "cd\nz\n");
  WriteFileBytes(Install() / "notes" / "empty.txt", "");
  const std::string missing = (Install() / "notes/none.txt").string();
  struct Row {
    std::string name, body;
  } rows[] = {
      {"notes\\sub\\a.txt", "one\r\n\r\n" + sjis + "\r\nlast\r\n"},
      {"notes/sub/../sub/a.txt", "one\r\n\r\n" + sjis + "\r\nlast\r\n"},
      {"notes\\long.txt", std::string(4095, 'x') + "\r\n" + std::string(905, 'x') + "\r\nab\r\nz\r\n"},
      {"notes\\empty.txt", ""},
      {"notes\\none.txt", "KorvWBH-Error_001 File Not Found." + missing + "\r\n"},
      {"notes", "KorvWBH-Error_001 File Not Found." + (Install() / "notes").string() + "\r\n"},
  };
  for (const auto& row : rows) {
    const WebRun run = Get(row.name);
    ASSERT_EQ(run.exitCode, 0) << row.name;
    ASSERT_EQ(run.replies.size(), 1u) << row.name;
    EXPECT_EQ(run.Reply(), ReplyHeader("GetFile") + row.body) << row.name;
    EXPECT_FALSE(fs::exists(run.requestPath));
    EXPECT_TRUE(run.Logged("ファイル入力が完了しました"));
  }
}

// A file written on Linux (UTF-8, with or without its byte-order mark) and
// one of the old platform (CP932) are read as written: the reply carries
// their text, in CP932 where CP932 holds it, else in UTF-8. A file named
// with characters CP932 lacks is found by that name in a UTF-8 request.
TEST_F(Wcfileio, Utf8AndCp932FilesAreReadAsWritten) {
  fs::create_directories(Install() / "notes" / "data");
  const std::string jp = "ディスク警報\r\nCドライブ残り5%\r\n";
  const std::string latin = "relevé café 5 €\r\n";
  WriteFileBytes(Install() / "notes" / "data" / "u8.txt", jp);
  WriteFileBytes(Install() / "notes" / "data" / "bom.txt", std::string(korv::codec::kUtf8Bom) + jp);
  WriteFileBytes(Install() / "notes" / "data" / "sj.txt", korv::codec::TextToCp932(jp));
  WriteFileBytes(Install() / "notes" / "data" / "latin.txt", latin);
  WriteFileBytes(Install() / "notes" / "data" / "𠮷野家.txt", "𠮷野家の帳簿\r\n");
  struct Row {
    std::string name, body;
    bool utf8;  // the reply is UTF-8 (else CP932)
  } rows[] = {
      {"notes\\data\\u8.txt", jp, false},
      {"notes\\data\\bom.txt", jp, false},
      {"notes\\data\\sj.txt", jp, false},
      {"notes\\data\\latin.txt", latin, true},
      {"notes\\data\\𠮷野家.txt", "𠮷野家の帳簿\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The request as a UTF-8 file, as one written on Linux is.
    std::string request;
    for (const auto& l : Header("GetFile")) request += l + "\r\n";
    request += "\r\nInFile=" + row.name + "\r\n";
    const WebRun run = korv::test::RunWebProgram(Install(), "wcfileio", request);
    ASSERT_EQ(run.exitCode, 0);
    const std::string reply = run.Reply();
    const std::string header = ReplyHeader("GetFile");
    const std::string text = row.utf8 ? reply : korv::codec::TextFromCp932(reply);
    EXPECT_EQ(text, korv::codec::TextFromCp932(header) + row.body);
    EXPECT_EQ(korv::codec::IsValidUtf8(reply) && !korv::codec::FitsCp932(text), row.utf8);
    EXPECT_EQ(text.find(korv::codec::kCp932Replacement), std::string::npos);
  }
  // Stored back by PutFile: a file replaced keeps its form (UTF-8 stays
  // UTF-8, with its byte-order mark when it had one; CP932 stays CP932; LF
  // line ends stay LF), so what GetFile gave comes back byte for byte; a
  // new file is CP932 where CP932 holds it, else UTF-8 after the mark.
  std::string head;
  for (const auto& l : Header("PutFile")) head += l + "\r\n";
  WriteFileBytes(Install() / "notes" / "data" / "lf.txt", "ディスク警報\nOK\n");
  struct Put {
    std::string name, text, stored;
  } puts[] = {
      {"u8.txt", jp, jp},
      {"bom.txt", jp, std::string(korv::codec::kUtf8Bom) + jp},
      {"sj.txt", "警報解除\r\n", korv::codec::TextToCp932("警報解除\r\n")},
      {"latin.txt", "relevé 6 €\r\n", "relevé 6 €\r\n"},
      {"lf.txt", "ディスク警報\r\nOK\r\n", "ディスク警報\nOK\n"},
      {"new-jp.txt", "警報\r\n", korv::codec::TextToCp932("警報\r\n")},
      {"new-latin.txt", "€\r\n", std::string(korv::codec::kUtf8Bom) + "€\r\n"},
  };
  for (const Put& p : puts) {
    SCOPED_TRACE(p.name);
    const fs::path file = Install() / "notes" / "data" / p.name;
    std::string text = p.text;
    if (text.size() >= 2) text.resize(text.size() - 2);
    std::string lines;
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find("\r\n", at), text.size());
      lines += text.substr(at, end - at) + "\r\n";
      at = end + 2;
    }
    const WebRun stored = korv::test::RunWebProgram(Install(), "wcfileio", head + "\r\nInFile=notes\\data\\" + p.name + "\r\n" + lines);
    ASSERT_EQ(stored.exitCode, 0) << ::testing::PrintToString(stored.logLines);
    EXPECT_EQ(ReadFileBytes(file), p.stored);
  }
}

TEST_F(Wcfileio, ReplyStopsAtTheLimitAtALineEnd) {
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKey("\\" + std::string(kKorvRootKey) + "\\Config", true));
  reg.WriteInteger("WebReplyMaxBytes", 25);
  reg.CloseKey();
  fs::create_directories(Install() / "notes");
  WriteFileBytes(Install() / "notes" / "big.txt", "0123456789\r\nabcdefghij\r\nKLMNOPQRST\r\n");
  const WebRun run = Get("notes\\big.txt");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Reply(), ReplyHeader("GetFile") + "0123456789\r\nabcdefghij\r\nKorvWBH-Error_102 Reply Truncated." +
                            (Install() / "notes/big.txt").string() + "\r\n");
  EXPECT_TRUE(run.Logged("返信の上限のため24バイトで打ち切りました：File[" + (Install() / "notes/big.txt").string() + "]"));
}

// A log over the reply limit (4 MiB as installed): the reply says where it
// was cut, and the text sent back from it is refused whole.
TEST_F(Wcfileio, ACutReplySaysSoAndCannotBeStoredBack) {
  fs::create_directories(Install() / "log");
  std::string log;
  for (int i = 0; log.size() < 6u * 1024 * 1024; ++i) log += "2026/01/01 00:00:00 line " + std::to_string(i) + "\r\n";
  const fs::path file = Install() / "log" / "big.log";
  WriteFileBytes(file, log);
  const WebRun run = Get("log\\big.log");
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string reply = run.Reply();
  const std::string cut = "KorvWBH-Error_102 Reply Truncated." + file.string() + "\r\n";
  ASSERT_GT(reply.size(), cut.size());
  EXPECT_EQ(reply.substr(reply.size() - cut.size()), cut);
  const std::string body = reply.substr(ReplyHeader("GetFile").size(), reply.size() - ReplyHeader("GetFile").size() - cut.size());
  EXPECT_LE(body.size(), korv::webcore::kDefaultReplyMaxBytes);
  EXPECT_EQ(log.compare(0, body.size(), body), 0);  // whole lines from the top

  // The console sends back what it was shown, the mark included.
  std::vector<std::string> lines = {"InFile=log\\big.log"};
  for (size_t pos = ReplyHeader("GetFile").size(); pos < reply.size();) {
    const size_t end = reply.find("\r\n", pos);
    lines.push_back(korv::codec::TextFromCp932(reply.substr(pos, end - pos)));
    pos = end + 2;
  }
  const WebRun put = Run("wcfileio", "PutFile", lines);
  EXPECT_EQ(put.exitCode, 255);
  EXPECT_TRUE(put.replies.empty());
  EXPECT_TRUE(put.Logged("ファイルフォーマットが不正(切り詰められた返信)です。行[" + std::to_string(lines.size() - 1) + "]"))
      << ::testing::PrintToString(put.logLines);
  EXPECT_EQ(ReadFileBytes(file), log);
}

TEST_F(Wcfileio, PutFileStoresTheLinesAndAnswersWithThem) {
  fs::create_directories(Install() / "notes" / "memo");
  WriteFileBytes(Install() / "notes" / "memo" / "m.txt", "old\r\n");
  const WebRun run = Run("wcfileio", "PutFile", {"InFile=notes\\memo\\m.txt", "first", "", "第三行", "\tfourth"});
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.logLines);
  const std::string stored = "first\r\n\r\n" + korv::codec::TextToCp932("第三行") + "\r\n\tfourth\r\n";
  EXPECT_EQ(ReadFileBytes(Install() / "notes" / "memo" / "m.txt"), stored);
  EXPECT_EQ(run.Reply(), ReplyHeader("PutFile") + stored);
  EXPECT_TRUE(run.Logged("ファイルの出力が終了しました。ファイル＝" + (Install() / "notes/memo/m.txt").string()));
  // No content lines: the file is emptied.
  const WebRun empty = Run("wcfileio", "PutFile", {"InFile=notes\\memo\\m.txt"});
  ASSERT_EQ(empty.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(Install() / "notes" / "memo" / "m.txt"), "");
  EXPECT_EQ(empty.Reply(), ReplyHeader("PutFile"));
}

TEST_F(Wcfileio, RefusedRequestsFailWithoutReply) {
  fs::create_directories(Install() / "notes");
  WriteFileBytes(Install() / "notes" / "keep.txt", "keep\r\n");
  WriteFileBytes(Install() / "notes" / "run.sh", "#!/bin/sh\r\n");
  fs::permissions(Install() / "notes" / "run.sh", fs::perms::owner_all);
  struct Row {
    std::vector<std::string> body;
    std::string log;
  } rows[] = {
      {{"InFile="}, "パラメタが誤っています。パラメタ[InFile]"},
      {{"Other=1", "InFile=notes\\keep.txt"}, "ファイルフォーマットが不正(パラメタなし)です。"},
      {{"InFile=notes\\nofolder\\x.txt", "a"}, "ファイルのオープンに失敗しました"},
      {{"InFile=..\\x.txt", "a"}, "ファイルのオープンに失敗しました"},
      {{"InFile=program\\korvane.ini", "a"}, "ファイルのオープンに失敗しました"},
      {{"InFile=program\\new.txt", "a"}, "ファイルのオープンに失敗しました"},
      {{"InFile=notes\\run.sh", "echo"}, "ファイルのオープンに失敗しました"},
      {{"InFile=notes\\keep.txt", std::string("bell\x07")}, "ファイルフォーマットが不正(テキスト以外)です。"},
  };
  const auto before = Tree(Install() / "notes");
  const auto programBefore = Tree(Install() / "program");
  for (const auto& row : rows) {
    const WebRun run = Run("wcfileio", "PutFile", row.body);
    EXPECT_EQ(run.exitCode, 255) << row.log;
    EXPECT_TRUE(run.replies.empty()) << row.log;
    EXPECT_TRUE(run.Logged(row.log)) << row.log << ::testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines.back(), "ファイル入出力が失敗しました");
  }
  EXPECT_EQ(Tree(Install() / "notes"), before);
  EXPECT_EQ(Tree(Install() / "program"), programBefore);
  EXPECT_FALSE(fs::exists(Install().parent_path() / "x.txt"));
  // Other codes: no reply, success.
  const WebRun other = Run("wcfileio", "getfile", {"InFile=notes\\keep.txt"});
  EXPECT_EQ(other.exitCode, 0);
  EXPECT_TRUE(other.replies.empty());
  EXPECT_FALSE(fs::exists(other.requestPath));
}

// Nothing below a program folder (the desktop agent's command permissions
// in Consolier/Program among them, any letter case) and nothing of the
// line daemon's command definitions is written, however the name is
// spelled; the files and the registry are as before.
TEST_F(Wcfileio, PutFileNeverWritesProgramFoldersOrCommandDefinitions) {
  // An operator's command definitions, and a program folder in other letters.
  fs::create_directories(Install() / "service" / "lib" / "Command");
  WriteFileBytes(Install() / "service" / "lib" / "Command" / "cmddef.ini", "[c1]\r\nCommand=/bin/true\r\n");
  fs::create_directories(Install() / "notes" / "PROGRAM");
  fs::create_directories(Install() / "notes" / "programs");
  std::vector<std::string> refused = {
      "Consolier\\Program\\korvane.ini",     "Consolier\\Program\\new.txt",
      "notes\\..\\Consolier\\Program\\x.ini",  "notes\\PROGRAM\\x.ini",
      "Program\\x.ini",                      "service\\lib\\Command\\cmddef.ini",
      "service/lib/Command/new.ini",         "service\\lib\\.\\Command\\cmddef.ini",
      "V3\\bin\\x.txt",                      "v3\\BIN\\x.txt",
      "V3\\etc\\..\\bin\\x.txt",
  };
  // Every program folder the installation names, and a folder below one.
  for (const std::string& folder : korv::install::ProgramFolders()) {
    std::string name = folder;
    for (char& c : name)
      if (c == '/') c = '\\';
    refused.push_back(name + "\\x.txt");
    refused.push_back(name + "\\sub\\x.txt");
    fs::create_directories(Install() / folder / "sub");
  }
  const fs::path regBefore = inst_->Base() / "before.reg", regAfter = inst_->Base() / "after.reg";
  ASSERT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE", regBefore.string()), korv::reg::Status::Ok);
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const char* folder : {"Consolier", "notes", "lib", "service", "program", "V3"}) before[folder] = Tree(Install() / folder);
  for (const std::string& name : refused) {
    const WebRun run = Run("wcfileio", "PutFile", {"InFile=" + name, "[x]", "Command=/bin/sh -c evil"});
    EXPECT_EQ(run.exitCode, 255) << name;
    EXPECT_TRUE(run.replies.empty()) << name;
    EXPECT_TRUE(run.Logged("ファイルのオープンに失敗しました")) << name << ::testing::PrintToString(run.logLines);
  }
  for (const auto& [folder, tree] : before) EXPECT_EQ(Tree(Install() / folder), tree) << folder;
  ASSERT_EQ(korv::reg::ExportReg("HKEY_LOCAL_MACHINE\\SOFTWARE", regAfter.string()), korv::reg::Status::Ok);
  EXPECT_EQ(ReadFileBytes(regAfter), ReadFileBytes(regBefore));
  // A folder that only begins like one is an ordinary target.
  const WebRun ok = Run("wcfileio", "PutFile", {"InFile=notes\\programs\\a.txt", "kept"});
  ASSERT_EQ(ok.exitCode, 0) << ::testing::PrintToString(ok.logLines);
  EXPECT_EQ(ReadFileBytes(Install() / "notes" / "programs" / "a.txt"), "kept\r\n");
}

// A user stored through UEntry (the console's own user store): GetFile and
// ReadFile of the user file, and of its service copy, carry the passwords
// masked as UList shows them, never their stored ciphers; PutFile refuses
// every file a store program owns or the service copies to run (the
// command table of the line daemon among them), and each stays as it was.
TEST_F(Wcfileio, FileCommandsMaskStoredPasswordsAndKeepEveryStoresRule) {
  const WebRun entry = korv::test::RunWebProgram(
      Install(), "wcuser",
      korv::test::WebRequestText(Header("UEntry"), {"[Common]", "UserName=ops", "Password=Pw#Secret9",
                                                    "MailPassword=Mail#Secret8", "MailAddress1=ops@example.org"}));
  ASSERT_EQ(entry.exitCode, 0) << ::testing::PrintToString(entry.logLines);
  const fs::path userlib = Install() / "lib" / "group" / "userlib.dat";
  const std::string stored = ReadFileBytes(userlib);
  ASSERT_NE(stored.find("[ops]"), std::string::npos) << stored;
  auto storedValue = [&](const std::string& key) {
    const size_t at = stored.find("\n" + key + "=", stored.find("[ops]"));
    return stored.substr(at + key.size() + 2, stored.find('\r', at + 1) - at - key.size() - 2);
  };
  const std::string pwCipher = storedValue("Password"), mailCipher = storedValue("MailPassword");
  ASSERT_GE(pwCipher.size(), 7u);
  fs::create_directories(Install() / "service" / "lib" / "group");
  WriteFileBytes(Install() / "service" / "lib" / "group" / "userlib.dat", stored);
  for (const char* name : {"lib\\group\\userlib.dat", "service\\lib\\group\\userlib.dat"}) {
    SCOPED_TRACE(name);
    const WebRun get = Get(name);
    ASSERT_EQ(get.exitCode, 0);
    const std::string text = get.Reply();
    EXPECT_NE(text.find("Password=********\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MailPassword=********\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MailAddress1=ops@example.org\r\n"), std::string::npos) << text;
    const WebRun read = Run("wcfilein", "ReadFile", {std::string("InFile=") + name});
    ASSERT_EQ(read.exitCode, 0);
    std::string joined;
    const std::string r = read.Reply();
    for (size_t at = r.find("\r\n\r\n") + 4; at < r.size();) {
      const size_t end = r.find("\r\n", at);
      joined += r.substr(at, end - at);
      at = end + 2;
    }
    const std::optional<std::string> got = korv::codec::Base64Decode(joined);
    ASSERT_TRUE(got) << joined;
    const std::string decoded = *got;
    EXPECT_NE(decoded.find("Password=********"), std::string::npos) << decoded;
    for (const std::string& leak : {pwCipher, mailCipher, std::string("Pw#Secret9"), std::string("Mail#Secret8")}) {
      EXPECT_EQ(text.find(leak), std::string::npos) << leak;
      EXPECT_EQ(decoded.find(leak), std::string::npos) << leak;
    }
  }

  fs::create_directories(Install() / "lib" / "Command");
  WriteFileBytes(Install() / "lib" / "Command" / "cmddef1.ini", "[Command]\r\nCommand0=/bin/true\r\n");
  std::map<std::string, std::string> before;
  for (const char* folder : {"lib", "data", "service"})
    for (const auto& [rel, bytes] : Tree(Install() / folder)) before[std::string(folder) + "/" + rel] = bytes;
  for (const char* name : {"lib\\Command\\cmddef1.ini", "lib\\group\\userlib.dat", "LIB\\group\\new.dat",
                           "lib\\new.txt", "data\\Template\\webmonfil.dat", "service\\lib\\group\\userlib.dat",
                           "MCONF\\x.txt"}) {
    SCOPED_TRACE(name);
    const WebRun put = Run("wcfileio", "PutFile", {std::string("InFile=") + name, "[Command]",
                                                   "Command0=/bin/sh -c \"echo from-console\""});
    EXPECT_EQ(put.exitCode, 255);
    EXPECT_TRUE(put.replies.empty());
    EXPECT_TRUE(put.Logged("ファイルのオープンに失敗しました")) << ::testing::PrintToString(put.logLines);
    EXPECT_TRUE(std::any_of(put.logLines.begin(), put.logLines.end(),
                            [](const std::string& l) { return l.find("PutFile では書き換えません") != std::string::npos; }))
        << ::testing::PrintToString(put.logLines);
  }
  std::map<std::string, std::string> after;
  for (const char* folder : {"lib", "data", "service"})
    for (const auto& [rel, bytes] : Tree(Install() / folder)) after[std::string(folder) + "/" + rel] = bytes;
  EXPECT_EQ(after, before);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

TEST_F(Wcfileio, PutFileKilledMidWriteLeavesTheOldFile) {
  fs::create_directories(Install() / "notes");
  const fs::path target = Install() / "notes" / "big.txt";
  WriteFileBytes(target, "the old text\r\n");
  std::vector<std::string> body = {"InFile=notes\\big.txt"};
  for (int i = 0; i < 2000; ++i) body.push_back("line " + std::to_string(i) + std::string(200, 'y'));
  // Killed once the new text is written but not yet synced, and once it is
  // synced but not yet in place: the old file stays, the new text lies in a
  // temporary file beside it.
  uintmax_t stored = 0;
  for (size_t i = 1; i < body.size(); ++i) stored += body[i].size() + 2;
  for (const std::string inject : {"fsync:signal=SIGKILL", "renameat:signal=SIGKILL"}) {
    const WebRun run = Run("wcfileio", "PutFile", body, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                          "inject=" + inject});
    EXPECT_EQ(run.exitCode, 128 + SIGKILL) << inject;
    EXPECT_EQ(ReadFileBytes(target), "the old text\r\n") << inject;
    EXPECT_TRUE(run.replies.empty());
    bool temp = false;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      if (e.path().filename().string().rfind(".big.txt.put", 0) == 0) {
        temp = true;
        EXPECT_EQ(fs::file_size(e.path()), stored) << inject;
      }
    EXPECT_TRUE(temp) << inject;
  }
  // The next store of the file removes what the killed ones left; a
  // temporary file of a store still running (this process) stays.
  const fs::path running = target.parent_path() / (".big.txt.put" + std::to_string(::getpid()) + "_0");
  WriteFileBytes(running, "in hand\r\n");
  const WebRun next = Run("wcfileio", "PutFile", {"InFile=notes\\big.txt", "new"});
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(target), "new\r\n");
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    if (e.path() != running) {
      EXPECT_EQ(e.path().filename().string().rfind(".big.txt.put", 0), std::string::npos) << e.path();
    }
  }
  EXPECT_TRUE(fs::exists(running));
  fs::remove(running);
  WriteFileBytes(target, "the old text\r\n");
  // The address sanitizer's runtime probes memory through writes of its own
  // and stops when they fail: the injected full disk would end it, not us.
  if (kAddressSanitized) GTEST_SKIP() << "full-disk case: every write fails, the sanitizer runtime's own too";
  // A write that fails (a full disk): logged, the old file whole, no
  // temporary file left.
  const WebRun full = Run("wcfileio", "PutFile", body, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                         "inject=write:error=ENOSPC"});
  EXPECT_EQ(full.exitCode, 255);
  EXPECT_EQ(ReadFileBytes(target), "the old text\r\n");
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_EQ(e.path().filename().string().rfind(".big.txt.put", 0), std::string::npos) << e.path();
}

// Links, bind mounts, climbing and drive names, and the system root put
// inside the installation folder: nothing outside is read, listed or written.
class Containment : public Wcfileio {
 protected:
  void SetUp() override {
    Wcfileio::SetUp();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no mount namespace";
    // The installation in a tmpfs of its own, made afresh there.
    ASSERT_EQ(::mount("tmpfs", Install().c_str(), "tmpfs", 0, "size=64m"), 0);
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    outside_ = Base() / "outside";
    fs::create_directories(outside_ / "deep");
    WriteFileBytes(outside_ / "secret.txt", "SECRET\r\n");
    WriteFileBytes(outside_ / "deep" / "d.txt", "DEEP\r\n");
    fs::create_directories(Install() / "notes" / "bound");
    ASSERT_EQ(::mount(outside_.c_str(), (Install() / "notes" / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    fs::create_symlink(outside_ / "secret.txt", Install() / "notes" / "link.txt");
    fs::create_symlink(outside_, Install() / "notes" / "linkdir");
    WriteFileBytes(Install() / "notes" / "ok.txt", "OK\r\n");
    // A system root inside the folder, with the registry's files.
    inner_ = Install() / "notes" / "sysroot";
    fs::copy(SysRoot(), inner_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    oldRoot_ = SysRoot();
    ::setenv("KORVANE_SYSROOT", inner_.c_str(), 1);
  }
  void TearDown() override {
    if (!oldRoot_.empty()) ::setenv("KORVANE_SYSROOT", oldRoot_.c_str(), 1);
    ::umount2((Install() / "notes" / "bound").c_str(), MNT_DETACH);
    ::umount2(Install().c_str(), MNT_DETACH);
    Wcfileio::TearDown();
  }
  std::string SysFile() {
    for (const auto& e : fs::recursive_directory_iterator(inner_))
      if (e.is_regular_file()) return fs::relative(e.path(), Install()).string();
    return {};
  }
  fs::path Base() { return Install().parent_path(); }
  fs::path outside_, inner_, oldRoot_;
};

TEST_F(Containment, NothingOutsideIsReadListedOrWritten) {
  const std::string sys = SysFile();
  ASSERT_FALSE(sys.empty());
  std::string sysWin = sys;
  for (char& c : sysWin)
    if (c == '/') c = '\\';
  const std::vector<std::string> names = {
      "notes\\link.txt",      "notes\\linkdir\\secret.txt", "notes\\bound\\secret.txt", "notes\\bound\\deep\\d.txt",
      "..\\outside\\secret.txt", "notes\\..\\..\\outside\\secret.txt", (outside_ / "secret.txt").string(),
      "C:\\outside\\secret.txt", "\\\\host\\share\\secret.txt", sysWin, sys};
  const auto outsideBefore = Tree(outside_);
  for (const auto& name : names) {
    const WebRun get = Get(name);
    ASSERT_EQ(get.exitCode, 0) << name;
    const std::string reply = get.Reply();
    EXPECT_NE(reply.find("KorvWBH-Error_001 File Not Found."), std::string::npos) << name;
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << name;
    EXPECT_EQ(reply.find("DEEP"), std::string::npos) << name;

    const WebRun read = Run("wcfilein", "ReadFile", {"InFile=" + name});
    EXPECT_EQ(read.exitCode, 255) << name;
    ASSERT_EQ(read.replies.size(), 1u) << name;
    EXPECT_NE(read.Reply().find("KorvWBH-Error_001 File Not Found." + korv::codec::TextToCp932(name)),
              std::string::npos)
        << name;

    const WebRun put = Run("wcfileio", "PutFile", {"InFile=" + name, "WRITTEN"});
    EXPECT_EQ(put.exitCode, 255) << name;
    EXPECT_TRUE(put.Logged("ファイルのオープンに失敗しました")) << name;
  }
  for (const std::string& path : std::vector<std::string>{"notes\\bound", "notes\\linkdir", "..", "C:\\", outside_.string(), "notes\\sysroot",
                                 "/"}) {
    // Refused by name, never listed as an empty folder.
    const WebRun list = Run("wcvolume", "FileList", {"Path=" + path});
    EXPECT_EQ(list.exitCode, 255) << path;
    EXPECT_NE(list.Reply().find("KorvWBH-Error_105 Outside The Installation.\r\n"), std::string::npos) << path;
    EXPECT_EQ(list.Reply().find("Count="), std::string::npos) << path;
    EXPECT_EQ(list.Reply().find("secret"), std::string::npos) << path;
  }
  EXPECT_TRUE(Tree(outside_) == outsideBefore);
  for (const auto& [name, bytes] : Tree(inner_)) EXPECT_EQ(bytes.find("WRITTEN"), std::string::npos) << name;
  // The control row: a plain file beside them is served.
  const WebRun ok = Get("notes\\ok.txt");
  EXPECT_EQ(ok.Reply(), ReplyHeader("GetFile") + "OK\r\n");
}

}  // namespace
