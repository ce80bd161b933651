// attachlib on mails with real attachments: a cabinet made by gcab, names
// and folders from the mail checked against the deposit root, the rewritten
// mail, statistics lines and the failure notices' commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "attachlib.h"
#include "base64lib.h"
#include "cablib.h"
#include "korv/codec.h"
#include "korvstats/recordwriter.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korvmail/jis.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

class Attach : public korv::test::KorvTest {
 protected:
  void SetUp() override {
    KorvTest::SetUp();
    dat_ = (Install() / "service/lib/Network/network.dat").string();
    fs::create_directories(Install() / "service/lib/Network");
    root_ = Install() / "deposit";
    fs::create_directories(root_);
    korv::profile::WriteString(dat_, "DepositoryServer", "RootDepositFolder", root_.string());
    std::unique_ptr<korv::reg::Key> k;
    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\RecvFile", k);
    k->SetDword("CycleType", 1);
    k->SetString("FolderPath", (Install() / "Record").string());
    k->SetString("PrefixName", "RecvFile");
    fs::create_directories(Install() / "Record");
    korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\RecvATTfile", k);
    k->SetDword("CycleType", 1);
    k->SetString("FolderPath", (Install() / "Record").string());
    k->SetString("PrefixName", "RecvATT");
  }
  static std::string Part(const std::string& name, const std::string& data) {
    return "--BB\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n" + korv::mail::Base64Encode(data) + "\r\n";
  }
  // A received mail with protocol lines in its text part and attachments.
  std::string Mail(const std::string& lines, const std::vector<std::pair<std::string, std::string>>& atts,
                   const std::string& name = "RM20250101_00001.txt") {
    std::string m = "From: pc01#10.1.2.3\r\nSubject: deposit\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\nContent-Type: text/plain\r\n\r\n" +
                    lines + "\r\n";
    for (const auto& [n, d] : atts) m += Part(n, d);
    m += "--BB--\r\n";
    const fs::path p = Install() / "in" / name;
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, m);
    return p.string();
  }
  std::string Records() {
    std::string all;
    for (const auto& e : fs::directory_iterator(Install() / "Record"))
      all += korv::codec::TextFromCp932(ReadFileBytes(e.path()));
    return all;
  }
  std::string dat_;
  fs::path root_;
};

TEST_F(Attach, ACabinetIsExpandedAndSavedBeneathTheRoot) {
  // The cabinet is made by gcab from three files.
  const fs::path src = Install() / "src";
  fs::create_directories(src);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(src / n, std::string("data of ") + n);
  auto gcab = korv::Process::Spawn({"gcab", "-c", "-n", (Install() / "pack.cab").string(), "a.txt", "b.txt", "c.txt"},
                                   [&] {
                                     korv::SpawnOptions o;
                                     o.workingDir = src;
                                     return o;
                                   }());
  ASSERT_TRUE(gcab);
  ASSERT_EQ(korv::test::EndCode(*gcab, 30000), 0);
  const std::string mail = Mail("_$BackupFileSaveDir_Original[~RootDepositFolder~\\pc01]\r\n_$Reply_DeleteFile[C:\\work]",
                                {{"pack.cab", ReadFileBytes(Install() / "pack.cab")}, {"../../evil.txt", "x"}});
  Save_Attachment(mail.c_str());
  for (const char* n : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(ReadFileBytes(root_ / "pc01" / n), std::string("data of ") + n) << n;
  EXPECT_FALSE(fs::exists(root_ / "pc01" / "pack.cab"));
  EXPECT_TRUE(fs::exists(root_ / "pc01" / "evil.txt"));
  EXPECT_FALSE(fs::exists(Install() / "evil.txt"));
  const std::string m = ReadFileBytes(mail);
  EXPECT_EQ(m.rfind("X-Attachment-Status: A2\r\nX-Attachment-File: \r\n\t\"", 0), 0u) << m;
  EXPECT_NE(m.find((root_ / "pc01" / "c.txt").string()), std::string::npos);
  const std::string rec = Records();
  EXPECT_NE(rec.find("○,pc01,C:\\work\\a.txt," + (root_ / "pc01" / "a.txt").string() + ",保存,ｽｷｯﾌﾟ,"), std::string::npos) << rec;
  // Nothing left in the temp folder.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Install() / "service/temp")) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
  // The deposit reply lists every saved file.
  bool reply = false;
  for (const auto& e : fs::directory_iterator(Install() / "mail/OutBox")) {
    const std::string t = ReadFileBytes(e.path());
    if (e.path().extension() == ".txt" && t.find("_$DeleteFile_Directory[C:\\work]") != std::string::npos) {
      reply = true;
      EXPECT_NE(t.find("Subject: _%Korvane_FGCREQUEST_Message\r\nTo: pc01#10.1.2.3\r\n"), std::string::npos) << t;
      EXPECT_NE(t.find("Delete_File : \"a.txt\",\"" + (root_ / "pc01" / "a.txt").string() + "\""), std::string::npos) << t;
    }
  }
  EXPECT_TRUE(reply);
}

TEST_F(Attach, FoldersOutsideTheRootAreRefusedAndAnnounced) {
  fs::create_directories(Install() / "outside");
  fs::create_symlink(Install() / "outside", root_ / "link");
  // The failure notice command records what it was given.
  const fs::path rec = Install() / "notice.rec";
  WriteFileBytes(Install() / "notice.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + rec.string() + "\necho >> " + rec.string() + "\n");
  ::chmod((Install() / "notice.sh").c_str(), 0755);
  korv::profile::WriteString(dat_, "DepositoryServer", "UseCommand", "1");
  korv::profile::WriteString(dat_, "DepositoryServer", "ExeCommandCount", "1");
  korv::profile::WriteString(dat_, "DepositoryServer", "ExeCommand0", (Install() / "notice.sh").string() + ",~ErrorReason~ \"~DepositFileName~\"");
  struct Case {
    const char* line;
  } cases[] = {{"_$AttFileSaveDir_Original[/etc/korvtest]"},
               {"_$AttFileSaveDir_Original[~RootDepositFolder~\\..\\up]"},
               {"_$AttFileSaveDir_Original[~RootDepositFolder~\\link\\x]"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string mail = Mail(c.line, {{"f.txt", "payload"}}, "RM_" + std::to_string(++n) + ".txt");
    Save_Attachment(mail.c_str());
    const std::string m = ReadFileBytes(mail);
    EXPECT_EQ(m.rfind("X-Attachment-Status: A0\r\n", 0), 0u) << m;
    EXPECT_NE(m.find(korv::codec::TextToCp932("ERROR : 保存先フォルダの作成に失敗(")), std::string::npos);
  }
  EXPECT_FALSE(fs::exists("/etc/korvtest"));
  EXPECT_FALSE(fs::exists(Install() / "up"));
  EXPECT_TRUE(fs::is_empty(Install() / "outside"));
  EXPECT_NE(Records().find("×,pc01,-,-,保存,ｽｷｯﾌﾟ,フォルダ作成失敗"), std::string::npos) << Records();
  ASSERT_TRUE(korv::test::WaitFor([&] {
    const std::string r = ReadFileBytes(rec);
    return std::count(r.begin(), r.end(), '\n') >= 3;
  }));
  EXPECT_NE(ReadFileBytes(rec).find("フォルダ作成失敗|-|"), std::string::npos) << ReadFileBytes(rec);
  // Without a root nothing named by a mail is saved.
  korv::profile::WriteString(dat_, "DepositoryServer", "RootDepositFolder", "");
  const std::string mail = Mail("_$AttFileSaveDir_Original[" + root_.string() + "\\late]", {{"f.txt", "p"}}, "RM_9.txt");
  Save_Attachment(mail.c_str());
  EXPECT_FALSE(fs::exists(root_ / "late"));
}

TEST_F(Attach, ExistingFilesAndUniqueNames) {
  fs::create_directories(root_ / "d");
  WriteFileBytes(root_ / "d" / "f.txt", "old");
  const std::string m1 = Mail("_$AttFileSaveDir_Original[~RootDepositFolder~\\d]", {{"f.txt", "new"}}, "RM_1.txt");
  Save_Attachment(m1.c_str());
  EXPECT_EQ(ReadFileBytes(root_ / "d" / "f.txt"), "old");
  EXPECT_NE(ReadFileBytes(m1).find(korv::codec::TextToCp932("ERROR : 添付ファイルは既に存在します。")), std::string::npos);
  EXPECT_NE(Records().find("ファイルが既に存在"), std::string::npos);
  const std::string m2 = Mail("_$AttFileSaveDir_OriginalOW[~RootDepositFolder~\\d]", {{"f.txt", "new"}}, "RM_2.txt");
  Save_Attachment(m2.c_str());
  EXPECT_EQ(ReadFileBytes(root_ / "d" / "f.txt"), "new");
  const std::string m3 = Mail("_$AttFileSaveDir_Unique[~RootDepositFolder~\\u]", {{"g.bin", "1"}, {"h.bin", "2"}}, "RM_3.txt");
  Save_Attachment(m3.c_str());
  int unique = 0;
  for (const auto& e : fs::directory_iterator(root_ / "u"))
    if (e.path().filename().string().rfind("A2_", 0) == 0 && e.path().extension() == ".bin") ++unique;
  EXPECT_EQ(unique, 2);
  // A mail without attachments stays as it was.
  const fs::path plain = Install() / "in" / "plain.txt";
  WriteFileBytes(plain, "From: a\r\nSubject: s\r\n\r\nbody\r\n");
  Save_Attachment(plain.c_str());
  EXPECT_EQ(ReadFileBytes(plain), "From: a\r\nSubject: s\r\n\r\nbody\r\n");
}

// A saved file whose name CP932 lacks is named whole in the mail's header
// lines (the mail then goes in UTF-8, its own text kept) and in the record;
// one CP932 holds leaves the mail in CP932.
TEST_F(Attach, ASavedNameCp932LacksIsNamedWhole) {
  struct Case {
    std::string file, mail;
    bool utf8;
  } cases[] = {{"café 😀.txt", "RM_w1.txt", true}, {"障害①.txt", "RM_w2.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The name as mailers send it: an encoded word.
    const std::string word = "=?UTF-8?B?" + korv::mail::Base64Encode(c.file) + "?=";
    const std::string mail = Mail(korv::codec::TextToCp932("_$AttFileSaveDir_Original[~RootDepositFolder~\\w]\r\n監視"),
                                  {{word, "data"}}, c.mail);
    Save_Attachment(mail.c_str());
    const fs::path saved = root_ / "w" / c.file;
    EXPECT_EQ(ReadFileBytes(saved), "data");
    const std::string raw = ReadFileBytes(mail);
    EXPECT_EQ(korv::codec::IsValidUtf8(raw), c.utf8) << raw;
    const std::string text = korv::codec::TextFileToUtf8(raw);
    EXPECT_NE(text.find("X-Attachment-File: \r\n\t\"" + saved.string() + "\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n監視\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("〓"), std::string::npos) << text;
  }
  std::string rec;
  for (const auto& e : fs::directory_iterator(Install() / "Record"))
    rec += korv::stats::RecordFileText(ReadFileBytes(e.path()));
  EXPECT_NE(rec.find((root_ / "w" / "café 😀.txt").string()), std::string::npos) << rec;
}

TEST(Base64Files, DecodeAndCabinetExpand) {
  const fs::path d = fs::temp_directory_path() / ("korvb64-" + std::to_string(::getpid()));
  fs::create_directories(d);
  WriteFileBytes(d / "in.b64", "aGVs\r\nbG8=\r\n");
  ASSERT_TRUE(FileDecodeBase64((d / "in.b64").c_str(), (d / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(d / "out"), "hello");
  WriteFileBytes(d / "bad.b64", "aGV*");
  EXPECT_FALSE(FileDecodeBase64((d / "bad.b64").c_str(), (d / "out2").c_str()));
  EXPECT_FALSE(CAB_Expand((d / "in.b64").c_str(), d.c_str()));
  fs::remove_all(d);
}

}  // namespace
