// wcfilein run as the agent service runs it, on an installation made by
// korvinit create: the reply's lines decoded by base64 -d give the file
// back; the reply limit; the answers for what it does not serve.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korv/test/webconsole.h"
#include "korvdat.h"
#include "korvmsgfile.h"

namespace {

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WebRun;
using korv::test::WriteFileBytes;

std::vector<std::string> Header(const std::string& code) {
  return {"Subject: 読込", "From: web@example.org", "To: korvane@example.org",
          "_%Korvane_WEBCONSOLE_REQUEST: " + code, "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9",
          "_%Korvane_WEBCONSOLE_RECEIVE: r9.txt"};
}

std::string ReplyHeader(const std::string& code) {
  const std::vector<std::string> lines = {"Subject: Re: 読込",
                                          "From: " + TKorvMemMsgFile::GetOwnAddress(),
                                          "To: web@example.org",
                                          "_%Korvane_WEBCONSOLE_REQUEST: " + code,
                                          "_%Korvane_WEBCONSOLE_EVENT: KorvaneWebConsole_9",
                                          "_%Korvane_WEBCONSOLE_RECEIVE: r9.txt",
                                          ""};
  std::string out;
  for (const auto& l : lines) out += korv::codec::TextToCp932(l) + "\r\n";
  return out;
}

// The reply body as base64 -d decodes it (line ends dropped first).
std::string Decoded(const std::string& body, const fs::path& work) {
  WriteFileBytes(work / "b64.txt", body);
  const std::string cmd = "tr -d '\\r\\n' < '" + (work / "b64.txt").string() + "' | base64 -d > '" +
                          (work / "out.bin").string() + "'";
  if (std::system(cmd.c_str()) != 0) return "<base64 -d failed>";
  return ReadFileBytes(work / "out.bin");
}

class Wcfilein : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    TKorvRegDat::Reset();
    ASSERT_TRUE(korv::test::KorvinitCreate(Install()));
    fs::create_directories(Install() / "lib" / "data");
  }
  void TearDown() override {
    TKorvRegDat::Reset();
    KorvTest::TearDown();
  }
  WebRun Read(const std::string& name, const std::string& code = "ReadFile") {
    return korv::test::RunWebProgram(Install(), "wcfilein",
                                     korv::test::WebRequestText(Header(code), {"InFile=" + name}));
  }
};

TEST_F(Wcfilein, LinesOf96BytesDecodeToTheFile) {
  std::mt19937 rng(7);
  for (size_t size : {size_t(1), size_t(2), size_t(95), size_t(96), size_t(97), size_t(960), size_t(100000)}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteFileBytes(Install() / "lib" / "data" / "f.bin", bytes);
    // Any code is served as ReadFile.
    const WebRun run = Read("lib\\data\\f.bin", size == 2 ? "Other" : "ReadFile");
    ASSERT_EQ(run.exitCode, 0) << size;
    ASSERT_EQ(run.replies.size(), 1u);
    const std::string reply = run.Reply();
    const std::string header = ReplyHeader(size == 2 ? "Other" : "ReadFile");
    ASSERT_EQ(reply.substr(0, header.size()), header);
    const std::string body = reply.substr(header.size());
    // ceil(n/96) lines, each but the last of 128 characters.
    size_t lines = 0, at = 0;
    while (at < body.size()) {
      const size_t end = body.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      ++lines;
      if (end + 2 < body.size()) EXPECT_EQ(end - at, 128u) << size;
      at = end + 2;
    }
    EXPECT_EQ(lines, (size + 95) / 96) << size;
    EXPECT_EQ(Decoded(body, Install().parent_path()), bytes) << size;
    EXPECT_TRUE(run.Logged("ファイルの入力が完了しました"));
  }
}

TEST_F(Wcfilein, NotServedFilesAreAnsweredWithTheNotFoundLine) {
  WriteFileBytes(Install() / "lib" / "data" / "empty.txt", "");
  struct Row {
    std::string name, log;
  } rows[] = {
      {"lib\\data\\none.txt", "ファイルが見つかりません。ファイル名[lib\\data\\none.txt]"},
      {"lib\\data", "ファイルが見つかりません。ファイル名[lib\\data]"},
      {"lib\\data\\empty.txt", "ファイルのエンコードに失敗：File[lib\\data\\empty.txt]"},
      {"..\\Korvane\\lib\\data\\none.txt", "ファイルが見つかりません。ファイル名[..\\Korvane\\lib\\data\\none.txt]"},
  };
  for (const auto& row : rows) {
    const WebRun run = Read(row.name);
    EXPECT_EQ(run.exitCode, 255) << row.name;
    ASSERT_EQ(run.replies.size(), 1u) << row.name;
    EXPECT_EQ(run.Reply(), ReplyHeader("ReadFile") + korv::codec::TextToCp932("KorvWBH-Error_001 File Not Found." +
                                                                               row.name + "\r\n"));
    EXPECT_TRUE(run.Logged(row.log)) << row.name;
    EXPECT_EQ(run.logLines.back(), "ファイルの入力に失敗しました");
    EXPECT_FALSE(fs::exists(run.requestPath));
  }
  // Without InFile: no reply at all.
  const WebRun none = korv::test::RunWebProgram(Install(), "wcfilein", korv::test::WebRequestText(Header("ReadFile"), {}));
  EXPECT_EQ(none.exitCode, 255);
  EXPECT_TRUE(none.replies.empty());
  EXPECT_TRUE(none.Logged("パラメタが誤っています。パラメタ[InFile]"));
}

TEST_F(Wcfilein, ReplyLimitCutsAtALineAndLogsIt) {
  TRegistryEx reg;
  ASSERT_TRUE(reg.OpenKey("\\" + std::string(kKorvRootKey) + "\\Config", true));
  reg.WriteInteger("WebReplyMaxBytes", 128 * 10);
  reg.CloseKey();
  std::string bytes(96 * 25, 'q');
  WriteFileBytes(Install() / "lib" / "data" / "big.txt", bytes);
  const WebRun run = Read("lib/data/big.txt");
  ASSERT_EQ(run.exitCode, 0);
  std::string body = run.Reply().substr(ReplyHeader("ReadFile").size());
  // The last line says where it was cut; the lines before it are whole.
  const std::string cut = "KorvWBH-Error_102 Reply Truncated.lib/data/big.txt\r\n";
  ASSERT_GE(body.size(), cut.size());
  EXPECT_EQ(body.substr(body.size() - cut.size()), cut);
  body.resize(body.size() - cut.size());
  EXPECT_EQ(Decoded(body, Install().parent_path()), bytes.substr(0, 960));
  EXPECT_TRUE(run.Logged("返信の上限のため960バイトで打ち切りました：File[lib/data/big.txt]"));
}

}  // namespace

namespace {

class FileProgramsCheck : public Wcfilein {};

// The missing parameter is found before the installation data are loaded:
// with data that cannot be loaded the run still names the parameter.
TEST_F(FileProgramsCheck, MissingInFileComesBeforeTheInstallationData) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductModel"));
  for (const std::string program : {"wcfilein", "wcfileio"}) {
    const WebRun run =
        korv::test::RunWebProgram(Install(), program, korv::test::WebRequestText(Header("GetFile"), {"InFile="}));
    EXPECT_EQ(run.exitCode, 255) << program;
    ASSERT_GE(run.logLines.size(), 2u);
    EXPECT_EQ(run.logLines[1], "パラメタが誤っています。パラメタ[InFile]") << program;
    // With the parameter the installation data fail the run.
    const WebRun with = korv::test::RunWebProgram(
        Install(), program, korv::test::WebRequestText(Header("GetFile"), {"InFile=lib\\x.txt"}));
    EXPECT_EQ(with.exitCode, 255) << program;
    EXPECT_FALSE(with.Logged("パラメタが誤っています。パラメタ[InFile]")) << program;
    EXPECT_TRUE(with.replies.empty());
  }
}

}  // namespace
