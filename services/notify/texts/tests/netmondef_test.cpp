/*
 * Checks how host-down notification settings are loaded, searched and turned into notification
 * contents. LoadNetMonDefinitions reads the file at DefFile into a list of pointers to groups,
 * each with its hosts, parents and one optional section per notification kind. The two Find
 * functions walk that list and can be resumed from an earlier hit. The drecb_contents builders
 * take one such section plus a request record and fill a KorNotifyContents. They read the request
 * only in its wire form, so the request contents must go through ContentsToWire before a builder
 * can see them.
 */
#include "korvnotify/netmondef.h"
#include "korv/test/recordfields.h"
#include "korvrecords/textfield.h"

#include "korvnotify/mrb.h"
#include "texts_fixture.h"

namespace korv::notify::testing {
namespace {

class NetMonDefTest : public TextsTest {
 protected:
  std::string DefFile() const { return (Install() / "service/lib/NetMon/netmon_o.dat").string(); }
  void CopyFixture() {
    // copy_file does not create missing folders, so the target's parent has to exist first.
    fs::create_directories(fs::path(DefFile()).parent_path());
    fs::copy_file(fs::path(KORV_TEXTS_FIXTURES) / "netmon_o.dat", DefFile(),
                  fs::copy_options::overwrite_existing);
  }
};

TEST_F(NetMonDefTest, ReadsTheHandWrittenDefinitionFile) {
  CopyFixture();
  auto list = LoadNetMonDefinitions(DefFile());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The list holds pointers, hence the double dereference; the reference is good only while the
  // list lives.
  const NetMonGroup& g = *(*list)[0];
  EXPECT_EQ(g.key, "本社サーバ群");
  EXPECT_EQ(g.ID, "G001");
  EXPECT_EQ(g.Comment, "本社のサーバ");
  EXPECT_EQ(g.Zone, 3);
  // A section pointer is null when the group has no such section. Checking all eight first makes a
  // missing one end the test here instead of crashing on a dereference below.
  ASSERT_TRUE(g.tel && g.bell && g.mail && g.catcher && g.net && g.fax && g.command && g.plamp);
  EXPECT_EQ(g.tel->TelNo, "0312345678");
  // The loader keeps a Windows path exactly as written; mapping to a local path happens later, in
  // the contents builders.
  EXPECT_EQ(g.tel->TelMessage, "C:\\Korvane\\lib\\voice\\down.txt");
  EXPECT_EQ(g.tel->TelMessageType, 0);
  EXPECT_EQ(g.bell->BellMessage, "サーバ停止");
  EXPECT_EQ(g.bell->BellMsgType, 1);
  EXPECT_EQ(g.bell->BellCorp, "docomo");
  EXPECT_EQ(g.mail->MailAddr, "ops@example.com");
  EXPECT_EQ(g.catcher->CatcherAddress, "10.0.0.20");
  EXPECT_EQ(g.catcher->CatcherNo, "0312340000");
  EXPECT_EQ(g.net->NetID, "0002");
  EXPECT_EQ(g.net->NetTelMsg, "ネット電話");
  EXPECT_EQ(g.net->NetNoNofifyID, 1);
  EXPECT_EQ(g.net->NetCatchFile, "");
  EXPECT_EQ(g.fax->FaxNo, "0355556666");
  EXPECT_EQ(g.command->Command, "notify.exe ~node~");
  EXPECT_EQ(g.command->CommandType, 2);
  EXPECT_EQ(g.plamp->RelayNo, "1:3");
  EXPECT_EQ(g.plamp->PLampAutoOff, 1);
  EXPECT_EQ(g.plamp->PLampInterval, 30);
  EXPECT_EQ(g.plamp->PLampComNo, 2);
  EXPECT_EQ(g.plamp->PLampAddr, "lamp01");
  EXPECT_EQ(g.plamp->PLampType, 2);
  EXPECT_EQ(g.plamp->PLampPass, "ENCPASS");
  EXPECT_EQ(g.plamp->PLampUseConverter, 1);
  EXPECT_EQ(g.plamp->PLampChannelNo, 4);
  EXPECT_EQ(g.plamp->PLampRelayCorp, 2);
  EXPECT_EQ(g.FilterString, "web,db");
  EXPECT_EQ(g.FilterCondition, 0);
  EXPECT_EQ(g.CheckKorvAlive, 1);

  // Host keys begin with "Host" exactly ("Hosts1" is one, "host1" and "Hos" are not).
  ASSERT_EQ(g.hosts.size(), 3u);
  EXPECT_EQ(g.hosts[0].name, "web01");
  EXPECT_EQ(g.hosts[0].address, "10.0.0.1");
  // This is the value's fourth comma-separated part; a host entry without it gets an empty string.
  EXPECT_EQ(g.hosts[0].fourth, "");
  EXPECT_EQ(g.hosts[1].name, "db01");
  EXPECT_EQ(g.hosts[1].address, "10.0.0.2");
  EXPECT_EQ(g.hosts[1].fourth, "rack3");
  EXPECT_EQ(g.hosts[2].name, "メール01");
  // A host with a name but no address is still listed.
  EXPECT_EQ(g.hosts[2].address, "");
  // ParentCount 2: ParentNode0 and 1, never 2.
  ASSERT_EQ(g.parents.size(), 2u);
  EXPECT_EQ(g.parents[1].name, "router2");
  EXPECT_EQ(g.parents[1].address, "10.0.0.253");

  // The second group: defaults, and the lamp keys its switches leave out.
  const NetMonGroup& b = *(*list)[1];
  EXPECT_EQ(b.key, "支社");
  EXPECT_FALSE(b.tel || b.bell || b.mail || b.catcher || b.net || b.fax || b.command);
  ASSERT_TRUE(b.plamp);
  EXPECT_EQ(b.plamp->RelayNo, "1");
  EXPECT_EQ(b.plamp->PLampOn, 0);
  EXPECT_EQ(b.plamp->PLampAutoOff, 0);
  EXPECT_EQ(b.plamp->PLampInterval, 60);
  EXPECT_EQ(b.plamp->PLampAddr, "");
  EXPECT_EQ(b.FilterCondition, 1);
  EXPECT_TRUE(b.parents.empty());
}

TEST_F(NetMonDefTest, LookupsByNameAndAddress) {
  CopyFixture();
  auto list = LoadNetMonDefinitions(DefFile());
  ASSERT_TRUE(list);
  // The lookups return pointers into the list, so identity with these raw pointers shows which
  // group was hit. The list must outlive them.
  const NetMonGroup* first = (*list)[0].get();
  const NetMonGroup* second = (*list)[1].get();
  // The file's "web01" is found as "Web01", so case is ignored. Passing the previous hit continues
  // the search behind it: first, then second, then null at the end.
  EXPECT_EQ(FindNetMonGroupByHostName(*list, "Web01"), first);
  EXPECT_EQ(FindNetMonGroupByHostName(*list, "Web01", first), second);
  EXPECT_EQ(FindNetMonGroupByHostName(*list, "Web01", second), nullptr);
  EXPECT_EQ(FindNetMonGroupByHostName(*list, "メール01"), first);
  EXPECT_EQ(FindNetMonGroupByHostName(*list, "ignored"), nullptr);
  const NetMonHost* host = nullptr;
  // A null start searches from the first group. The optional last argument receives the host that
  // matched, and each further hit overwrites it.
  EXPECT_EQ(FindNetMonGroupByAddress(*list, "10.0.0.2", nullptr, &host), first);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name, "db01");
  EXPECT_EQ(FindNetMonGroupByAddress(*list, "10.0.0.2", first, &host), second);
  EXPECT_EQ(host->name, "branch");
  EXPECT_EQ(FindNetMonGroupByAddress(*list, "10.0.0.20"), nullptr);
}

TEST_F(NetMonDefTest, OversizedHostValuesAndMissingFiles) {
  // Host0 is too long to be read at all, while Host1 can be read but has parts that exceed their
  // own limits: the name is cut from 300 to 256 characters and the fourth part from 40 to 31.
  std::string text = "[g]\r\nHost0=" + std::string(5000, 'h') + ",10.0.0.1\r\nHost1=" +
                     std::string(300, 'n') + ",10.0.0.2,c," + std::string(40, 'r') + "\r\n";
  fs::create_directories(fs::path(DefFile()).parent_path());
  korv::test::WriteFileBytes(DefFile(), text);
  auto list = LoadNetMonDefinitions(DefFile());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const NetMonGroup& g = *(*list)[0];
  // The unreadable Host0 still takes its place as an empty entry, so Host1 stays at index 1.
  ASSERT_EQ(g.hosts.size(), 2u);
  EXPECT_EQ(g.hosts[0].name, "");  // filled the read buffer: not taken
  EXPECT_EQ(g.hosts[0].address, "");
  EXPECT_EQ(g.hosts[1].name, std::string(256, 'n'));
  EXPECT_EQ(g.hosts[1].address, "10.0.0.2");
  EXPECT_EQ(g.hosts[1].fourth, std::string(31, 'r'));

  // A missing file counts as "no groups" and gives an empty list, whereas a path that cannot be
  // read as a file gives no list. Callers can tell the two apart.
  auto none = LoadNetMonDefinitions((Install() / "service/lib/NetMon/netmon_p.dat").string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(LoadNetMonDefinitions((Install() / "service/lib").string()));  // a folder
}

// Contents of host-down notifications: the request's texts first, the
// group's otherwise; temporary requests get copies of every named file.
TEST_F(NetMonDefTest, ContentsBuilders) {
  // Each file has its own text, so the content of a copy shows which source it was made from.
  fs::path req = Install() / "temp/req.txt";
  fs::path a = Install() / "lib/a.txt";
  fs::path b = Install() / "lib/b.txt";
  WriteCp932(req, "request voice");
  WriteCp932(a, "group a");
  WriteCp932(b, "group b");
  auto nrb = std::make_unique<KorvNrb>();
  // Zeroing makes every field not set below read as empty and every flag as 0.
  std::memset(nrb.get(), 0, sizeof *nrb);
  auto rc = std::make_unique<KorNotifyContents>();
  std::memset(rc.get(), 0, sizeof *rc);
  (void)korv::records::SetFieldText(rc->Voice, req.c_str());
  rc->VoiceType = 0;
  (void)korv::records::SetFieldText(rc->NotifyId, "0042");
  // The builders see this encoded form, not rc itself, so every later change to rc has to be
  // encoded again.
  ASSERT_TRUE(ContentsToWire(*rc, nrb->nrb_contents));
  nrb->nrb_hascontents = 1;
  // With this flag set the builders copy the named files and mark the fields as temporary; with 0
  // they pass the names on.
  nrb->nrb_delfiles = 1;

  // The trailing type 0 means the text names a file; type 1, used further down, means it is the
  // message itself.
  NetMonTel tel{"03", a.string(), 0};
  NetMonBell bell{"090", a.string() + "+" + b.string(), "corp", 0};
  NetMonMail mail{"x@example.com", b.string()};
  NetMonCatcher catcher{"10.0.0.1", "", "", "C:\\nowhere\\missing.txt"};

  auto out = std::make_unique<KorNotifyContents>();
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(drecb_contents_tel(&tel, *nrb, *out), 1);
  EXPECT_EQ(out->VoiceTemp, 1);
  EXPECT_EQ(fs::path(korv::records::FieldText(out->Voice)).parent_path(), Install() / "temp");
  // req.txt already lies in temp, so the folder check alone would also pass for the original. The
  // differing name together with equal content proves a copy.
  EXPECT_NE(korv::records::FieldText(out->Voice), req.string());
  EXPECT_EQ(ReadCp932(korv::records::FieldText(out->Voice)), "request voice");

  ASSERT_EQ(drecb_contents_bell(&bell, *nrb, *out), 1);  // the group's list, copied
  // Each file of the "+" list is copied on its own and the new names are joined with "+" again, so
  // both halves must be readable.
  std::string list = korv::records::FieldText(out->BellMessage);
  size_t plus = list.find('+');
  ASSERT_NE(plus, std::string::npos);
  EXPECT_EQ(ReadCp932(list.substr(0, plus)), "group a");
  EXPECT_EQ(ReadCp932(list.substr(plus + 1)), "group b");
  EXPECT_EQ(out->BellMessageTemp, 1);

  EXPECT_EQ(drecb_contents_catcher(&catcher, *nrb, *out), 0);  // nothing to copy: fails

  // Without temporary files the names are kept (a Windows path mapped).
  nrb->nrb_delfiles = 0;
  // Clears the fields and temporary flags left by the calls above, so the checks below see only
  // what the next calls write.
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(drecb_contents_catcher(&catcher, *nrb, *out), 1);
  // The drive is dropped and the backslashes become slashes. The file need not exist here, because
  // nothing is copied.
  EXPECT_EQ(korv::records::FieldText(out->MailAtach), "/nowhere/missing.txt");
  EXPECT_EQ(out->MailAtachTemp, 0);
  ASSERT_EQ(drecb_contents_mail(&mail, *nrb, *out), 1);
  EXPECT_EQ(korv::records::FieldText(out->MailFile), b.string());
  NetMonTel textTel{"03", "サーバが停止しました", 1};
  // An empty request voice lets the group's text through; without encoding again the builder would
  // still find the old file name.
  korv::test::FieldBytes(rc->Voice)[0] = '\0';
  ASSERT_TRUE(ContentsToWire(*rc, nrb->nrb_contents));
  ASSERT_EQ(drecb_contents_tel(&textTel, *nrb, *out), 1);
  // The definition's text is stored whole (CP932 holds it: as CP932).
  EXPECT_EQ(korv::records::FieldText(out->Voice), "サーバが停止しました");
  EXPECT_EQ(out->VoiceType, 1);
  // A missing section is no error: the call succeeds and the field stays empty.
  ASSERT_EQ(drecb_contents_fax(nullptr, *nrb, *out), 1);
  EXPECT_EQ(korv::records::FieldText(out->FaxFile), "");

  // The net builder: the request's contents, then the group's net texts
  // where the request has none, and the no-notification-ID flag.
  (void)korv::records::SetFieldText(rc->Voice, req.c_str());
  ASSERT_TRUE(ContentsToWire(*rc, nrb->nrb_contents));
  nrb->nrb_delfiles = 1;
  // Only the voice is set in the request, so this voice text must lose while the bell text and
  // mail file are taken over.
  NetMonNet net{"0002", "ネット電話", "ネットベル", a.string(), "", 1, 1, 1};
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(drecb_contents_net(&net, *nrb, *out), 1);
  EXPECT_EQ(korv::records::FieldText(out->NotifyId), "0042");
  EXPECT_NE(korv::records::FieldText(out->Voice), req.string());
  EXPECT_EQ(ReadCp932(korv::records::FieldText(out->Voice)), "request voice");
  EXPECT_EQ(korv::records::FieldText(out->BellMessage), "ネットベル");
  EXPECT_EQ(out->BellMessageType, 1);
  EXPECT_EQ(ReadCp932(korv::records::FieldText(out->MailFile)), "group a");
  EXPECT_EQ(out->MailFileTemp, 1);
  // An empty file name is simply left empty, unlike a named file that is missing, which makes
  // copying fail.
  EXPECT_EQ(korv::records::FieldText(out->MailAtach), "");
  EXPECT_EQ(out->NoNotifyId, 1);
}

// A definition's text longer than the field is cut in its stored (CP932)
// form at a character boundary.
TEST_F(NetMonDefTest, GroupTextIsStoredAsCp932WithinTheLimit) {
  auto nrb = std::make_unique<KorvNrb>();
  std::memset(nrb.get(), 0, sizeof *nrb);
  std::string longText;
  // The character takes 3 bytes in UTF-8 and 2 in CP932, so 300 of them need 600 bytes. The field
  // keeps 520, which is 260 characters or 260 * 3 = 780 bytes of UTF-8.
  for (int i = 0; i < 300; ++i) longText += "停";
  NetMonTel tel{"03", longText, 1};
  auto out = std::make_unique<KorNotifyContents>();
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(drecb_contents_tel(&tel, *nrb, *out), 1);
  // The raw bytes are needed to measure the limit, since FieldText returns the text converted to
  // UTF-8.
  const std::string stored(korv::records::StoredFieldBytes(out->Voice));
  EXPECT_EQ(stored.size(), 520u);
  std::string back;
  ASSERT_TRUE(korv::codec::TryToUtf8(stored, korv::codec::Codepage::Cp932, back));
  EXPECT_EQ(back, longText.substr(0, 260 * 3));
}

}  // namespace
}  // namespace korv::notify::testing
