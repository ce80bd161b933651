// Host name alias list.
#include <sys/stat.h>

#include "hostalias.h"
#include "korv/registry.h"
#include "test_kvnotify_support.h"

using namespace classlib_test;

namespace {

class HostAliasTest : public ClassLibTest {
 protected:
  void SetName(const std::string& name) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting\\CustomFile\\AliasList", k),
              korv::reg::Status::Ok);
    k->SetString("CustomFileName", name);
  }
  std::string Entries(const std::string& fileUtf8) {
    WriteText(InstallPath("alias.txt"), fileUtf8);
    SetName("alias.txt");
    TKorvHostNameAliasList list;
    list.Load();
    std::string s;
    for (int i = 0; list.GetAlias(i); ++i) s += list.GetAlias(i)->HostName + "=" + list.GetAlias(i)->Alias + ";";
    return s;
  }
};

}  // namespace

TEST_F(HostAliasTest, LinesAsTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"#コメント\n\nsrv01,MailSrv\nsrv02\n", "srv01=MailSrv;srv02=;"},
      {"srv01,Mail server\n", "srv01=Mail;"},
      {"srv01,\"Mail server\"\r\n", "srv01=Mail server;"},
      {"srv01,別名,extra\r\n #not a comment\r\n", "srv01=別名;#not=a;"},
      {"", ""},
  };
  for (const auto& [file, expected] : cases) EXPECT_EQ(Entries(file), expected) << file;
}

TEST_F(HostAliasTest, MissingNameOrFileIsAnEmptyList) {
  {
    TKorvHostNameAliasList list;  // no key at all
    list.Load();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetAlias(0), nullptr);
  }
  SetName("absent.txt");
  TKorvHostNameAliasList list;
  list.Load();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(HostAliasTest, FailuresCarryTheirTexts) {
  SetName("../outside.txt");
  std::string msg = ErrorOf([] { TKorvHostNameAliasList list; });
  EXPECT_NE(msg.find("outside.txt"), std::string::npos) << msg;

  ::mkdir(InstallPath("dir.txt").c_str(), 0700);
  SetName("dir.txt");
  TKorvHostNameAliasList list;
  msg = ErrorOf([&] { list.Load(); });
  EXPECT_EQ(msg.rfind("ホスト別名定義ファイルの読み込みに失敗しました。詳細：", 0), 0u) << msg;
}
