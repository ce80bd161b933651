// Names of ~MailMonField:<name>~ gathered from texts and message files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korv/codec.h"
#include "korv/test/fixture.h"
#include "korvmailmon/fieldnames.h"

namespace korv::mailmon {
namespace {

using Names = std::vector<std::string>;

// Names are added once, in order of appearance and with case kept, so "Host" and "host" are two
// names. The length limit is 64: a name of 64 characters is taken, one of 65 is dropped whole, not
// cut.
TEST(FieldNames, FromText) {
  struct Case {
    std::string text;
    Names names;
  } cases[] = {
      {"~MailMonField:Host~ and ~MailMonField:Host~", {"Host"}},
      {"~MailMonField:~MailMonField:Node~", {}},  // empty name; the search goes on behind it ("MailMonField:Node" left)
      {"a ~MailMonField:~ b ~MailMonField:Node~", {"Node"}},
      {"~MailMonField:Open", {}},
      {"~MailMonField:" + std::string(64, 'n') + "~", {std::string(64, 'n')}},
      {"~MailMonField:" + std::string(65, 'n') + "~", {}},
      {"~MailMonField:Host~~MailMonField:host~~MailMonField:ホスト~", {"Host", "host", "ホスト"}},
  };
  for (const auto& c : cases) {
    // A fresh list per row, because the function adds to what the list already holds.
    Names n;
    GetFieldValueFromString(c.text, n);
    EXPECT_EQ(n, c.names) << c.text;
  }
}

class FieldFilesTest : public korv::test::KorvTest {};

TEST_F(FieldFilesTest, CollectionsReadFilesThenSettings) {
  const auto msg = SysRoot() / "msg.txt";
  korv::test::WriteFileBytes(msg, korv::codec::TextToCp932("件名\r\n\r\nノード ~MailMonField:Node~\r\n"));
  const auto tel = SysRoot() / "tel.txt";
  korv::test::WriteFileBytes(tel, "~MailMonField:Tel~\r\n");
  // The names tell where each was found: "User" and "Bell" stand in the settings strings
  // themselves, while "Tel" stands only in tel.txt and "Node" only in msg.txt.
  MailFieldSettings s;
  s.UseNet = true;
  s.NetUserInfoType = 0;
  s.NetUserInfo = "user ~MailMonField:User~";
  s.NetTelMsg = "~TelDir~/tel.txt";
  s.NetBellMsgType = 1;
  s.NetBellMsg = "~MailMonField:Bell~";
  s.NetDtopFrame[3] = "1,~MailMonField:Frame~.txt";
  s.UseMail = true;
  // The second file does not exist; it must be passed over without stopping the collection, as
  // "Arg" is still expected after it.
  s.MailEntries = {msg.string(), (SysRoot() / "missing.txt").string()};
  s.UseCommand = true;
  s.CommandEntries = {"/bin/echo,\"~MailMonField:Arg~\""};
  // The return mail is on but MailRetWeek is off, and the name in MailRetFile must not turn up in
  // either pass.
  s.MailReturn = true;
  s.MailRetWeek = false;
  s.MailRetFile = "~MailMonField:NotRead~";
  const auto expand = [&](const std::string& t) {
    std::string r = t;
    const std::string var = "~TelDir~";
    if (auto p = r.find(var); p != std::string::npos) r.replace(p, var.size(), SysRoot().string());
    return r;
  };
  Names n;
  CollectFieldNamesFirst(s, n, expand);
  EXPECT_EQ(n, (Names{"User", "Tel", "Bell", "Node", "Arg"}));
  // The second pass adds to the same list and keeps the earlier names in place; only the desktop
  // frame entry is new.
  CollectFieldNamesSecond(s, n);
  EXPECT_EQ(n, (Names{"User", "Tel", "Bell", "Node", "Arg", "Frame"}));
  // The entry is read as CSV: the first field becomes the quoted program, the second follows
  // without its quotes, and the third is ignored. In the next call the quotes belong to the
  // field's value, and the program is still quoted just once.
  EXPECT_EQ(FieldCommandLine("/bin/echo,\"a b\",third", nullptr), "\"/bin/echo\" a b");
  EXPECT_EQ(FieldCommandLine("\"\"\"/bin/x\"\"\"", nullptr), "\"/bin/x\"");
}

}  // namespace
}  // namespace korv::mailmon
