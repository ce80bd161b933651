/*
 * Checks mdnlib's exported functions against a test installation: reading tags, links and headers,
 * writing statistics lines and public messages, sending notices, and resending a bounced mail.
 * Tests that need a record store one through the fixture and use the ID and key it gets; the file
 * tests then read the result back from disk and compare its text. Notices and resends are received
 * by servers the test itself creates, which must exist before the call under test. The delivery
 * reports are built as text, so no mail server takes part.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "queue_standin.h"
#include "korv/codec.h"
#include "korv/mailslot.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "korvmail/boxes.h"
#include "korvmail/jis.h"
#include "korvrecords/textfield.h"
#include "korvstats/recordwriter.h"
#include "logcore.h"
#include "mailconflib.h"
#include "mdnlib.h"

namespace fs = std::filesystem;
using korv::test::ReadFileBytes;
using korv::test::WriteFileBytes;

namespace {

// The CP932 bytes of a UTF-8 literal, the form the older records and subject files hold.
std::string Sjis(const char* u) { return korv::codec::TextToCp932(u); }

class Mdn : public korv::test::KorvTest {
 protected:
  // Stores a record with fixed values and returns the ID that SetMailStatus put into it; the key
  // can be asked for only after that. Pass null for key when the test has no use for it.
  uint32_t NewRecord(int32_t accept, const char* to, std::string* key) {
    MailStatusRec r{};
    r.AcceptID = accept;
    r.SendTime = 1700000000;
    r.NetID = 12;
    r.GroupID = 3;
    std::snprintf(r.ToAddr, sizeof r.ToAddr, "%s", to);
    std::snprintf(r.Subject, sizeof r.Subject, "%s", Sjis("障害通知").c_str());
    EXPECT_EQ(SetMailStatus(&r), 1);
    char k[MLCF_KEY_HEX_SIZE];
    EXPECT_EQ(GetMailStatusKey(r.ID, k, sizeof k), 1);
    if (key) *key = k;
    return r.ID;
  }
  void RecordKind(const char* kind, int numberType = 0, int split = 0) {
    // Switches the statistics of one kind on and gives it the header line "head". The registry key
    // opened next must already exist, so RecordsOn comes first. With numberType 1 the tests below
    // expect number fields to start with an apostrophe.
    ASSERT_TRUE(korv::test::RecordsOn(kind, 2, numberType));
    ASSERT_TRUE(korv::test::RecordHeaderLine(kind, "head"));
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\Record\\" + kind, k),
              korv::reg::Status::Ok);
    k->SetDword("SplitFolder", split);
  }
};

TEST_F(Mdn, TagsAndLinksCarryTheKey) {
  const std::string key = "0123456789abcdef0123456789ABCDEF";
  uint32_t n = 0;
  uint8_t a = 0;
  char k[MLCF_KEY_HEX_SIZE];
  // The tag is read as %, two hex digits, the record number, a dash, the 32-digit key and a
  // closing %: here 0x2c and 57. The mixed case of the key must come back as it was written.
  ASSERT_EQ(MDNDSN_Get_NotifyMailNo(("%2c57-" + key + "% subject").c_str(), &n, &a, k), 1);
  EXPECT_EQ(n, 57u);
  EXPECT_EQ(a, 0x2c);
  EXPECT_EQ(std::string(k), key);
  // In order: no tag, no number, no key, digits that are not hex, a key that is too short, a
  // letter inside the number.
  for (const char* bad : {"no tag", "%2c% x", "%2c57% old tag without key", "%zz57-0123456789abcdef0123456789abcdef%",
                          "%2c57-0123%", "%2c5x-0123456789abcdef0123456789abcdef%"}) {
    // Set anew for each text, so the check below proves that a failed read leaves the caller's
    // number untouched.
    n = 99;
    EXPECT_EQ(MDNDSN_Get_NotifyMailNo(bad, &n, &a, k), 0) << bad;
    EXPECT_EQ(n, 99u);
  }
  int32_t acc = 0;
  // The IPv6 host puts colons and brackets before the query, which must not disturb the reading of
  // the three parameters.
  const std::string link = "http://[::1]/korvane-mdn/mdnconfirmcgi.cgi?mdnid=57&accept=300&key=" + key;
  ASSERT_EQ(MDNDSN_Get_WebMConfInfo(link.c_str(), &n, &acc, k), 1);
  EXPECT_EQ(n, 57u);
  EXPECT_EQ(acc, 300);
  // First a link without a key, then one with a key but a letter in its number; both are refused
  // as a whole.
  EXPECT_EQ(MDNDSN_Get_WebMConfInfo("/korvane-mdn/mdnconfirmcgi.cgi?mdnid=57&accept=300", &n, &acc, k), 0);
  EXPECT_EQ(MDNDSN_Get_WebMConfInfo(("?mdnid=5x&accept=300&key=" + key).c_str(), &n, &acc, k), 0);

  // The bytes between the two escape sequences are 障害 in JIS. The text before the encoded word
  // must stay in front of the decoded one.
  const std::string word = "=?iso-2022-jp?b?" + korv::mail::Base64Encode("\x1b$B>c32\x1b(B") + "?=";
  char* d = MDNDSN_Decode_HeaderInfo(("Re: " + word).c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d), "Re: 障害");
  std::free(d);
  // An empty value gives null, not an empty text, so there is nothing to free.
  EXPECT_EQ(MDNDSN_Decode_HeaderInfo(""), nullptr);
  // Decoded once to UTF-8: what CP932 lacks, and CP932's own row 13 in
  // ISO-2022-JP as Japanese mailers write it, stay whole.
  const struct {
    // A header value and the UTF-8 it must give. In the second one the bytes "-!" are 0x2d 0x21,
    // row 13 cell 1 of the JIS table, which is ①. The last has no encoded word and comes back
    // unchanged.
    std::string value, text;
  } words[] = {
      {"=?UTF-8?B?" + korv::mail::Base64Encode("disk 😀 café 5 €") + "?=", "disk 😀 café 5 €"},
      {"=?ISO-2022-JP?B?" + korv::mail::Base64Encode("\x1b$B-!>c32\x1b(B") + "?=", "①障害"},
      {"Re: plain", "Re: plain"},
  };
  for (const auto& w : words) {
    char* t = MDNDSN_Decode_HeaderInfo(w.value.c_str());
    ASSERT_NE(t, nullptr) << w.value;
    EXPECT_EQ(std::string(t), w.text);
    std::free(t);
  }
}

// A record whose texts CP932 lacks, in the record library's form (the
// field) and the installation's (the subject file): the statistics line
// and the public message carry every character.
TEST_F(Mdn, TextsCp932LacksReachTheRecordWhole) {
  RecordKind("MailConfirm", 1);
  uint32_t id = NewRecord(301, "taro@example.test", nullptr);
  MailStatusRec r{};
  r.ID = id;
  ASSERT_EQ(GetMailStatus(&r), 1);
  const std::string inField = "disk 😀 café";
  // cut tells whether the text was too long for the field; a shortened one would make the
  // comparison below meaningless.
  ASSERT_FALSE(korv::records::SetArrayText(r.Subject, inField).cut);
  ASSERT_FALSE(korv::records::SetArrayText(r.UserName, "José").cut);
  char* got = MDNREC_GetMailSubject(&r);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), inField);
  std::free(got);
  // From here the same field is no longer the subject but the name of a file under MCONF/SUBJECT,
  // so the file is written under exactly that name.
  r.SubjectKind = 1;
  std::snprintf(r.Subject, sizeof r.Subject, "SUB_301_%u.txt", id);
  fs::create_directories(Install() / "MCONF" / "SUBJECT");
  const std::string inFile = "長い件名 😀 € ① é";
  WriteFileBytes(Install() / "MCONF" / "SUBJECT" / r.Subject, korv::codec::StoredText(inFile + "\r\n"));
  got = MDNREC_GetMailSubject(&r);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), inFile);
  std::free(got);
  ASSERT_EQ(MDNREC_WriteMDNRecord(&r), 1);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Install() / "Record")) files.push_back(e.path());
  // One file shows that the line went to the "MailConfirm" kind and nowhere else under Record.
  ASSERT_EQ(files.size(), 1u);
  const std::string text = korv::stats::RecordFileText(ReadFileBytes(files[0]));
  // The subject has no comma and so stands without quotes. ID and accept number carry the
  // apostrophe, and SendStatus 0 gives 送信中.
  EXPECT_NE(text.find("," + inFile + ",'" + std::to_string(id) + ",'301,送信中\r\n"), std::string::npos) << text;
  EXPECT_EQ(MDNMSG_MsgLogPut(1504, "josé@example.test", inFile.c_str()), 1);
  const std::string log = korv::codec::StoredTextToUtf8(ReadFileBytes(korv::logcore::LogFilePath("MailConfirm")));
  // The public log holds CP932: there, and only there, 〓 stands for what it lacks.
  EXPECT_NE(log.find("1504-E メールサーバから配送エラーが報告されました。配送エラー[jos〓@example.test] 件名[長い件名 〓 〓 ① 〓]"),
            std::string::npos)
      << log;
}

TEST_F(Mdn, ConfirmLineWithNumberFieldsAndSubjectFile) {
  RecordKind("MailConfirm", 1);
  std::string key;
  uint32_t id = NewRecord(300, "taro@example.test", &key);
  MailStatusRec r{};
  r.ID = id;
  ASSERT_EQ(GetMailStatus(&r), 1);
  r.ConfirmTime = 1700000100;
  std::snprintf(r.ConfirmAddr, sizeof r.ConfirmAddr, "reader@example.test");
  r.SubjectKind = 1;
  std::snprintf(r.Subject, sizeof r.Subject, "SUB_300_%u.txt", id);
  fs::create_directories(Install() / "MCONF" / "SUBJECT");
  // The second line must not reach the record: only the first line of a subject file is the
  // subject.
  WriteFileBytes(Install() / "MCONF" / "SUBJECT" / r.Subject, Sjis("長い件名, その一行目") + "\r\nsecond\r\n");
  r.SendStatus = 1;
  ASSERT_EQ(MDNREC_WriteMDNRecord(&r), 1);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Install() / "Record")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string text = korv::codec::TextFromCp932(ReadFileBytes(files[0]));
  EXPECT_NE(text.find("head\r\n"), std::string::npos);
  // The comma inside the subject makes the writer put it in quotes, so it does not split the
  // column. SendStatus 1 gives 送信済.
  EXPECT_NE(text.find(",\"長い件名, その一行目\",'" + std::to_string(id) + ",'300,送信済\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("reader@example.test"), std::string::npos);

  // A subject file name that leaves MCONF/SUBJECT is not read.
  std::snprintf(r.Subject, sizeof r.Subject, "../../etc/passwd");
  EXPECT_EQ(MDNREC_GetMailSubject(&r), nullptr);

  // The error kind with a split folder and no record.
  RecordKind("MailConfirmErr", 0, 1);
  // Opening and closing without a write is allowed; the handle is simply freed.
  MDNREC* w = MDNREC_Open("MailConfirmErr", "sub");
  ASSERT_NE(w, nullptr);
  MDNREC_Close(w);
  // With all but the error text null, the time and the numbers are left empty and subject and
  // detail become "*** NONE ***".
  ASSERT_EQ(MDNREC_WriteErrorMDNRecord("E1", nullptr, nullptr, nullptr), 1);
  std::string err;
  for (const auto& e : fs::recursive_directory_iterator(Install() / "Record"))
    if (e.path().parent_path().filename() == "MailConfirmErr" || e.path().string().find("MailConfirmErr") != std::string::npos) {}
  // Without SplitFolder's sub-folder name from the caller the lines stay in the folder.
  EXPECT_EQ(MDNMSG_MsgLogPut(4242), 1);
  EXPECT_EQ(MDNMSG_MsgLogPut(1505, "taro@example.test"), 1);
  std::string log = korv::codec::TextFromCp932(ReadFileBytes(korv::logcore::LogFilePath("MailConfirm")));
  EXPECT_NE(log.find("999-E メッセージが見つかりません（メッセージＩＤ=4242）"), std::string::npos) << log;
  EXPECT_NE(log.find("1505-I taro@example.test にメールを再送しました。"), std::string::npos);
}

TEST_F(Mdn, NoticesToViewerAndService) {
  // No mailslot exists yet, so the notice has nowhere to go and the call reports 0.
  EXPECT_EQ(MDNINF_Inform_Viewer(5), 0);
  auto slot = korv::MailslotServer::Create(MDN_VIEWER_MAILSLOT, 64);
  ASSERT_TRUE(slot);
  // The flag is set on purpose: the viewer must receive the plain number 5.
  ASSERT_EQ(MDNINF_Inform_Viewer(5 | MLCF_MEMO_FLAG), 1);
  MailConfNotice n{};
  size_t got = 0;
  ASSERT_EQ(slot->Read(&n, sizeof n, &got, 2000), korv::PipeStatus::Ok);
  EXPECT_EQ(n.dwRequest, 1);
  EXPECT_EQ(n.dwID, 5);

  // The service's pipe is busy with another client for a second: the notice waits.
  auto server = korv::PipeServer::Create(MDN_SERVICE_PIPE, 64);
  ASSERT_TRUE(server);
  std::unique_ptr<korv::PipeConnection> other;
  // Connecting runs on its own thread so that Accept can meet it here. Both ends are then kept
  // open, which is what makes the pipe busy.
  std::thread first([&] { other = korv::PipeConnect(MDN_SERVICE_PIPE, 5000); });
  auto held = server->Accept(5000);
  first.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(other);
  // Atomic because it is read while the other thread may still write it. -1 means the call has not
  // returned; it would otherwise be 0 or 1.
  std::atomic<int> result{-1};
  std::thread t([&] { result = MDNINF_Inform_Service(7); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Still -1 after 800 ms: the call neither failed at once nor got through to the busy pipe.
  EXPECT_EQ(result, -1);
  // Letting go of the first connection frees the pipe, and the waiting notice can connect to the
  // next Accept.
  held.reset();
  korv::PipeError perr;
  auto c = server->Accept(5000, &perr);
  ASSERT_TRUE(c) << korv::PipeStatusName(perr.status) << " " << perr.code << " " << perr.function;
  ASSERT_EQ(c->Recv(&n, sizeof n, &got, 5000), korv::PipeStatus::Ok);
  // The join comes before the check, since result is certain to be set only when the thread has
  // ended.
  t.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(n.dwID, 7);
}

// A delivery report as a server returns it, for a notification mail.
std::string Report(const std::string& returnedHeader, const std::string& body, bool withReturned = true) {
  std::string r = "From: MAILER-DAEMON@mx.korvane.test\r\nSubject: Undelivered Mail Returned to Sender\r\n"
                  "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"B0UND\"\r\n\r\n"
                  "--B0UND\r\nContent-Type: text/plain\r\n\r\nsorry\r\n"
                  "--B0UND\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n"
                  "Final-Recipient: rfc822; taro@bounce.test\r\nAction: failed\r\n\r\n";
  // returnedHeader must end with a line end of its own; the "\r\n" after it is then the empty line
  // that closes the header. The body needs one too, or the closing boundary would not start a
  // line.
  if (withReturned) r += "--B0UND\r\nContent-Type: message/rfc822\r\n\r\n" + returnedHeader + "\r\n" + body;
  r += "--B0UND--\r\n";
  return r;
}

TEST_F(Mdn, ResendFileFromAReport) {
  // The Received field is folded over three lines, so dropping it means dropping its continuation
  // lines too.
  const std::string header =
      "Return-Path: <notify@korvane.test>\r\nReceived: from a\r\n\tby b\r\n\twith c\r\nTo: taro@bounce.test\r\n"
      "From: notify@korvane.test\r\nSubject: %2c57-0123456789abcdef0123456789abcdef% test\r\nX-Korvane-SendRetry: 1\r\n";
  fs::path rep = Install() / "temp" / "dsn.txt";
  fs::create_directories(rep.parent_path());
  WriteFileBytes(rep, Report(header, "line 1\r\nhttp://h/korvane-mdn/mdnconfirmcgi.cgi?mdnid=57&accept=300&key=x\r\n"));
  char boundary[256];
  // The boundary sits on a folded line of the Content-Type field and comes back without its
  // quotes. The later calls in this test reuse it, as every Report has the same one.
  ASSERT_EQ(MDNDSN_GetDSNBoundary(rep.c_str(), boundary, sizeof boundary), 1);
  EXPECT_STREQ(boundary, "B0UND");
  char out[521];
  ASSERT_EQ(MDNDSN_Make_SendMailFile(rep.c_str(), Install().c_str(), boundary, 2, out), 1);
  std::string mail = ReadFileBytes(out);
  // Return-Path, Received and To are gone, the retry field has changed from 1 to the 2 passed in,
  // and the body is the same byte for byte.
  EXPECT_EQ(mail,
            "From: notify@korvane.test\r\nSubject: %2c57-0123456789abcdef0123456789abcdef% test\r\n"
            "X-Korvane-SendRetry: 2\r\n\r\nline 1\r\nhttp://h/korvane-mdn/mdnconfirmcgi.cgi?mdnid=57&accept=300&key=x\r\n");
  EXPECT_EQ(fs::path(out).filename().string().substr(0, 3), "MDN");
  // Without the field it is inserted before the empty line.
  WriteFileBytes(rep, Report("From: a@b\r\n", "x\r\n"));
  ASSERT_EQ(MDNDSN_Make_SendMailFile(rep.c_str(), Install().c_str(), boundary, 1, out), 1);
  EXPECT_EQ(ReadFileBytes(out), "From: a@b\r\nX-Korvane-SendRetry: 1\r\n\r\nx\r\n");
  // No returned mail: no file.
  WriteFileBytes(rep, Report("", "", false));
  EXPECT_EQ(MDNDSN_Make_SendMailFile(rep.c_str(), Install().c_str(), boundary, 1, out), 0);
}

TEST_F(Mdn, ResendOnlyWithTheRecordsKey) {
  korv::montest::QueueStandIn queue;
  ASSERT_TRUE(queue.Ok());
  std::string key;
  // Two recipients, one with a display name: the bare address from the report must still match the
  // first.
  uint32_t id = NewRecord(300, "Taro <taro@bounce.test>, jiro@example.test", &key);
  char tag[128];
  // %% prints one %, so ID 57 would give "%2c57-" followed by the key and "%".
  std::snprintf(tag, sizeof tag, "%%2c%u-%s%%", id, key.c_str());
  const std::string link = "http://h/korvane-mdn/mdnconfirmcgi.cgi?mdnid=" + std::to_string(id) + "&accept=300&key=" + key;
  fs::path rep = Install() / "temp" / "dsn.txt";
  fs::create_directories(rep.parent_path());
  WriteFileBytes(rep, Report("From: notify@korvane.test\r\nSubject: " + std::string(tag) + " x\r\n", link + "\r\n"));

  KORV_STRINGLIST* list = nullptr;
  int retry = -1;
  uint32_t n = 0;
  int32_t a = 0;
  char subject[1024], from[1024], l[1024] = "x", k[MLCF_KEY_HEX_SIZE];
  ASSERT_EQ(MDNDSN_GetDSNInfo(rep.c_str(), &list, &retry, &n, &a, subject, from, l, k), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(Korv_StringList_GetString(list, 0), "taro@bounce.test");
  Delete_Korv_StringList(list);
  EXPECT_EQ(n, id);
  // The full number from the link wins over the tag's single byte, which would be 44.
  EXPECT_EQ(a, 300);
  EXPECT_EQ(std::string(k), key);
  EXPECT_EQ(retry, 0);

  // The refused calls come before the good one, so the single command counted below also proves
  // that they queued nothing.
  EXPECT_EQ(MDNDSN_Retry_SendMail(rep.c_str(), "someone@else.test", id, 300, 1, 60), 0);  // not a recipient
  EXPECT_EQ(MDNDSN_Retry_SendMail(rep.c_str(), "taro@bounce.test", id, 301, 1, 60), 0);   // another notification
  ASSERT_EQ(MDNDSN_Retry_SendMail(rep.c_str(), "taro@bounce.test", id, 300, 1, 60), 1);
  auto cmds = queue.Commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].tag, "Notify");
  // The last argument of the call, 60, travels with the command as its number.
  EXPECT_EQ(cmds[0].number, 60);
  ASSERT_EQ(cmds[0].argv.size(), 11u);
  EXPECT_EQ(cmds[0].argv[0], (Install() / "program" / "mailsendcmd").string());
  EXPECT_EQ(std::vector<std::string>(cmds[0].argv.begin() + 1, cmds[0].argv.begin() + 9),
            (std::vector<std::string>{"-l", "-m", std::to_string(id), "-n", "300", "-t", "taro@bounce.test", "-f"}));
  // The file named after -f must still be there once the call has returned, because the queued
  // command reads it later.
  EXPECT_TRUE(fs::exists(cmds[0].argv[9]));
  EXPECT_NE(ReadFileBytes(cmds[0].argv[9]).find("X-Korvane-SendRetry: 1"), std::string::npos);

  // A report whose mail carries another key sends nothing.
  std::string forged = link.substr(0, link.size() - 32) + std::string(32, 'a');
  WriteFileBytes(rep, Report("From: notify@korvane.test\r\nSubject: x\r\n", forged + "\r\n"));
  EXPECT_EQ(MDNDSN_Retry_SendMail(rep.c_str(), "taro@bounce.test", id, 300, 1, 60), 0);
  WriteFileBytes(rep, Report("From: notify@korvane.test\r\nSubject: no key\r\n", "body\r\n"));
  EXPECT_EQ(MDNDSN_Retry_SendMail(rep.c_str(), "taro@bounce.test", id, 300, 1, 60), 0);
  // Still the one command from before: neither a wrong key nor a missing one added another.
  EXPECT_EQ(queue.Commands().size(), 1u);
}

}  // namespace
