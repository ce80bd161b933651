// Users through the settings text file, each call made by the driver program
// in a process of its own, as the administration program makes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "dataimex/dataimex.h"
#include "dataimex/model.h"
#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/registry.h"
#include "korv/test/fixture.h"
#include "korv/test/nondefault.h"
#include "setimex_call.h"
#include "korvdat.h"
#include "korvuser.h"
#include "logcore.h"
#include "site_builder.h"
#include "strcipher.h"

namespace fs = std::filesystem;

namespace {

using setimex_test::Call;
using setimex_test::Key;

class UsersTest : public setimex_test::SetimexTest {
 protected:
  Call Export(const std::string& list, const fs::path& file, int reserved = 0, int overwrite = 0) {
    return Run({"export-users", list, file.string(), std::to_string(reserved), std::to_string(overwrite)});
  }
  Call Import(const fs::path& file, int overwrite, const std::string& list) {
    return Run({"import-users", file.string(), std::to_string(overwrite), list});
  }
  // The users as the class library reads them, passwords deciphered.
  static std::map<std::string, std::string> Users() {
    TKorvRegDat::Reset();
    TKorvUserGroupList list;
    list.Load(0);
    std::map<std::string, std::string> out;
    for (int i = 0; i < list.Count(); ++i)
      for (int j = 0; j < list.GetItem(i)->Count(); ++j) {
        TKorvNetUser* u = list.GetItem(i)->GetUser(j);
        std::string pin, agent;
        korv::strcipher::Decode(u->Password, pin);
        korv::strcipher::Decode(u->MsgHarborPass, agent);
        out[u->Name] = list.GetItem(i)->GroupName + "|" + u->Comment + "|" + pin + "|" + u->Telephone[0] + "|" +
                       u->MailAddress[0] + "|" + std::to_string(u->CalenderType) + u->CalenderRef + "|" + agent + "|" +
                       std::to_string(u->TelAnswer[0]) + std::to_string(u->TelAnswer[1]) + "|" + u->PokebellCorp;
      }
    return out;
  }
};

}  // namespace

TEST_F(UsersTest, UsersMoveIntoAnotherInstallation) {
  const fs::path out = File("users.txt");
  Call c = Export("*", out);
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_EQ(c.message, "(unchanged)");
  const std::string text = Utf8(out);
  EXPECT_EQ(text.rfind("ZV,'1.0,,f_user,Windows\r\n[ユーザ情報]\r\n;,ユーザ名,説明,", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n[CALENDARtaro]\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n[SCHEDULEtaro]\r\n"), std::string::npos);
  EXPECT_EQ(text.find(",1234,"), std::string::npos);  // taro's PIN is not in the clear
  EXPECT_NE(text.find("\r\nuserdef,taro,夜間当番,一般,~$~%~@~&"), std::string::npos);
  EXPECT_NE(ImExLog().find("1008-I: ユーザtaroのエクスポートに成功しました。"), std::string::npos);
  const auto usersA = Users();
  const std::string calA = korv::test::ReadFileBytes(Install() / "lib/calender/taro.tca");
  const std::string schA = korv::test::ReadFileBytes(Install() / "lib/schedule/taro.tsh");

  const fs::path b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  Key("Setting\\PokeBell\\Docomo5");  // the SMS carrier the users name
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  // Another transfer key: refused, nothing saved.
  const fs::path key = korv::strcipher::TransferKeyFile(), keep = Install().parent_path() / "transfer.keep";
  fs::rename(key, keep);
  ASSERT_EQ(KorvStrCipherEnsureTransferKey(), 0);
  const auto before = exim_test::Tree(b / "lib");
  c = Import(out, 1, "*");
  EXPECT_EQ(c.result, 0);
  EXPECT_NE(ImExLog().find("パスワードを復号できません"), std::string::npos);
  EXPECT_EQ(exim_test::Tree(b / "lib"), before);
  fs::remove(key);
  fs::rename(keep, key);

  c = Import(out, 1, "*");
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_EQ(c.message, "(unchanged)");
  EXPECT_NE(ImExLog().find("1003-I: ユーザsuzukiのインポートに成功しました。"), std::string::npos);
  auto usersB = Users();
  // B has no user group 営業: suzuki lands in the default group.
  ASSERT_TRUE(usersB.count("suzuki"));
  usersB["suzuki"].replace(0, usersB["suzuki"].find('|'), "営業");
  EXPECT_EQ(usersB, usersA);
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/calender/taro.tca"), calA);
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/schedule/taro.tsh"), schA);
  // B exports what A exported.
  const fs::path again = File("again.txt");
  ASSERT_EQ(Export("*", again).result, 1);
  // demo's empty SMS kind included: empty is no carrier of another name.
  EXPECT_EQ(Utf8(again), text);
  EXPECT_EQ(ImExLog().find("1026-W: ユーザdemoのSMS種類はその他として扱います。"), std::string::npos);
  EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
  TKorvRegDat::Reset();
}

TEST_F(UsersTest, RefusalsBeforeAnythingIsTouched) {
  const fs::path out = File("users.txt");
  // Reserved argument: nothing logged, buffer as it was.
  Call c = Export("*", out, 1, 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message, "(unchanged)");
  EXPECT_FALSE(fs::exists(out));
  ASSERT_EQ(Export("taro,hanako", out).result, 1);
  // Only 1 overwrites an export; the text goes to the buffer.
  c = Export("taro", out, 0, 2);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message, "1007-I: ファイル" + out.string() + "は既に存在しますが、上書き指定がありません。エクスポートを中止します。");
  EXPECT_EQ(Export("taro,TARO", out, 0, 1).result, 0);
  EXPECT_NE(ImExLog().find("同一名のユーザが２人以上存在します"), std::string::npos);
  c = Export("nobody", out, 0, 1);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message, "");
  EXPECT_NE(ImExLog().find("1016-E: ユーザnobodyは存在しません。"), std::string::npos);
  ASSERT_EQ(Export("taro,hanako", out, 0, 1).result, 1);

  // Imports into the same installation: existing users need the flag.
  const auto before = exim_test::Tree(Install() / "lib");
  c = Import(out, 0, "taro");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message, "(unchanged)");
  EXPECT_NE(ImExLog().find("ユーザtaroは既に存在しますが上書き指定がされていません。"), std::string::npos);
  EXPECT_EQ(exim_test::Tree(Install() / "lib"), before);

  // Hand-written records, each refused with nothing saved.
  const std::string head = "ZV,'1.0,,f_user,Windows\n[ユーザ情報]\n; comment\n";
  struct Case {
    const char* what;
    std::string file, list, log;
  };
  const Case cases[] = {
      {"wrong kind", "ZV,'1.0,,f_net,Windows\n", "*", "1011-E: ファイルの種類がユーザ情報ではありません。"},
      {"not in the file", head + "userdef,new1\n", "new2", "1012-E: ユーザnew2の情報は指定ファイル内に存在しません。"},
      {"21 bytes", head + "userdef,あいうえおかきくけこ1\n", "*", "のユーザ名が21文字以上指定されています"},
      {"forbidden character", head + "userdef,a=b\n", "*", "ユーザ名a=bの中に使用できない文字が含まれています。"},
      {"administrator elsewhere", head + "userdef,new1,,管理者\n", "*", "既に別に管理者が存在します"},
      {"other class", head + "userdef,new1,,係長\n", "*", "管理者、一般、空白以外の指定"},
      {"password of letters", head + "userdef,new1,,,12ab\n", "*", "パスワードに数字以外の文字"},
      {"password in use", head + "userdef,new1,,,1234\n", "*", "既に他のユーザによって使用されています"},
      {"same password twice", head + "userdef,new1,,,4444\nuserdef,new2,,,4444\n", "*", "同一パスワードをもつもの"},
      {"repeat 31", head + "userdef,new1,,,,,,,,,,31\n", "*", "電話発信繰り返し回数が1から30の範囲を超えています"},
      {"answer 1;;3", head + "userdef,new1" + std::string(21, ',') + "1;;3\n", "*", "留守番電話の指定が不正です"},
      {"certify 2", head + "userdef,new1" + std::string(23, ',') + "10,2\n", "*", "電話１の認証電話の設定が不正です"},
      {"29 February 2023", head + "userdef,new1,,,,有\n[CALENDARnew1]\nweekdef,休日,平日,平日,平日,平日,平日,平日\ndaydef,20230229,休日\n",
       "*", "2023年2月29日は不正な日付けです"},
      {"hour 24", head + "userdef,new1,,,,,有\n[SCHEDULEnew1]\n平日24時,○\n", "*", "平日24時は不正な指定です"},
      {"limit", head + "userdef,new1\n", "*", "ユーザ数が上限を超えています"},
  };
  for (const Case& k : cases) {
    if (std::string(k.what) == "limit") {
      ASSERT_TRUE(korv::test::EntryLimit("$UserMax", 0));
    }
    const fs::path f = File("in.txt");
    Put(f, k.file);
    c = Import(f, 1, k.list);
    EXPECT_EQ(c.result, 0) << k.what;
    EXPECT_NE(ImExLog().find(k.log), std::string::npos) << k.what << "\n" << ImExLog();
    EXPECT_EQ(exim_test::Tree(Install() / "lib"), before) << k.what;
  }
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "$UserMax"));

  // A record with the defaults of a short line, an unknown SMS kind, a
  // quoted telephone and 29 February of a leap year.
  Put(File("in.txt"), head + "userdef,new1,\"a, b\",一般,,有,@hanako,'0312,,,,3,,,Unknown,new1@localhost" +
                          std::string(7, ',') + "1;3\n[CALENDARnew1]\nweekdef,平日,平日,平日,平日,平日,平日,休日\n"
                          "daydef,20240229,休日\ndaydef,20240229,平日\n");
  c = Import(File("in.txt"), 0, "NEW1");
  ASSERT_EQ(c.result, 1) << ImExLog();
  EXPECT_NE(ImExLog().find("1026-W: ユーザNEW1のSMS種類はその他として扱います。"), std::string::npos);
  EXPECT_NE(ImExLog().find("1013-W: ユーザNEW1の、日付け指定が20240229の情報はファイル内に複数存在しています。"),
            std::string::npos);
  const std::string lib = Utf8(Install() / "lib/group/userlib.dat");
  const size_t at = lib.find("[NEW1]\r\n");
  ASSERT_NE(at, std::string::npos) << lib;
  const std::string sec = lib.substr(at, lib.find("\r\n[", at + 1) - at);
  for (const char* kv : {"Comment=a, b\r\n", "Telephone1=0312\r\n", "PokebellCorp=etc\r\n", "TelephoneRepeat=3\r\n",
                         "CalenderType=1\r\n", "ScheduleType=2\r\n", "ScheduleRef=hanako\r\n", "TelAnswerIndex1=1\r\n",
                         "TelAnswerIndex3=1\r\n", "TelAnswerIndex2=0\r\n", "TelWaitTime=10\r\n", "CertifyTel4=1\r\n"})
    EXPECT_NE(sec.find(kv), std::string::npos) << kv << "\n" << sec;
  EXPECT_EQ(korv::test::ReadFileBytes(Install() / "lib/calender/NEW1.tca"),
            "[WeekDay]\r\nWeekDay=0,0,0,0,0,0,1\r\n[Days]\r\n20240229=1\r\n");
}

TEST_F(UsersTest, QuilletAndRegistryRefusalsAndTheBufferBound) {
  const fs::path out = File("users.txt");
  ASSERT_TRUE(korv::test::UseProductModel(3));
  Call c = Export("*", out);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message, "1007-I: Quilletのデータはエクスポートできません。エクスポートを中止します。");
  c = Import(out, 1, "*");
  EXPECT_EQ(c.message, "1002-I: Quilletにはインポートできません。インポートを中止します。");
  EXPECT_FALSE(fs::exists(out));
  // Edition tokens of the head line.
  for (auto [model, token] : {std::pair{2u, "DWR"}, std::pair{4u, "KTB"}, std::pair{12u, "QX"}, std::pair{7u, ""}}) {
    ASSERT_TRUE(korv::test::UseProductModel(model));
    ASSERT_EQ(Export("taro", out, 0, 1).result, 1);
    EXPECT_EQ(Utf8(out).rfind(std::string(token) + ",'1.0,,f_user,Windows\r\n", 0), 0u) << model;
  }
  ASSERT_TRUE(korv::test::OwnProductText("VersionNumber", "3.1/SP2"));
  ASSERT_EQ(Export("taro", out, 0, 1).result, 1);
  EXPECT_EQ(Utf8(out).rfind(",'3.1,SP2,f_user,Windows\r\n", 0), 0u);
  // A registry value missing: refused; back, the next call succeeds.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "DefaultGroup"));
  c = Export("taro", out, 0, 1);
  EXPECT_EQ(c.message, "1007-I: レジストリ情報が取得できませんでした。エクスポートを中止します。");
  ASSERT_TRUE(korv::test::DefaultNotifyGroup("001"));
  EXPECT_EQ(Export("taro", out, 0, 1).result, 1);
  // A message longer than the buffer's 1,024 bytes is cut inside it.
  fs::path deep = Install().parent_path();
  for (int i = 0; i < 5; ++i) deep /= std::string(200, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path longFile = deep / "users.txt";
  korv::test::WriteFileBytes(longFile, "x");
  c = Export("taro", longFile, 0, 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.message.size(), 1023u);
  EXPECT_EQ(c.message.rfind("1007-I: ファイル" + Install().parent_path().string(), 0), 0u);
}

// The settings text file between the two libraries: setimex's export is read
// by dataimex's import of that kind, and dataimex's export by setimex.
TEST_F(UsersTest, DataimexReadsAndWritesTheSameFile) {
  const fs::path out = File("users.txt");
  ASSERT_EQ(Export("*", out).result, 1);
  ASSERT_EQ(Korv_Exim_Init(0), 0);
  EximContext* sys = Korv_Exim_Create(nullptr);
  EximContext* c = Korv_Exim_Create(nullptr);
  ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(sys), 0);
  ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(c), 0);
  Korv_Exim_SetOverwriteMode(c, 1);
  ASSERT_EQ(Korv_Exim_LoadFromOldUserCsv(c, out.c_str(), "*", 0), 0) << Korv_Exim_GetReasonPhrase(c);
  for (const char* name : {"taro", "hanako", "suzuki", "demo"}) {
    const korv::exim::UserInfo &a = sys->users.at(name), &b = c->users.at(name);
    EXPECT_EQ(b.isLoaded, 1) << name;
    EXPECT_EQ(a.szComment + "|" + a.szPassword + "|" + a.telInfo[0].szNumber + "|" + a.szMail1 + "|" +
                  std::to_string(a.calType) + a.szCalRef + "|" + a.szAgentPassword + "|" + std::to_string(a.iGroupIndex),
              b.szComment + "|" + b.szPassword + "|" + b.telInfo[0].szNumber + "|" + b.szMail1 + "|" +
                  std::to_string(b.calType) + b.szCalRef + "|" + b.szAgentPassword + "|" + std::to_string(b.iGroupIndex))
        << name;
  }
  EXPECT_EQ(c->userCalendars.at("taro"), sys->userCalendars.at("taro"));
  EXPECT_EQ(c->userSchedules.at("taro"), sys->userSchedules.at("taro"));
  // Names are matched exactly: "taro" does not take "taroko".
  Put(File("old.txt"), "QX,'00-00,,f_user,Windows\n[ユーザ情報]\nuserdef,taroko\nuserdef,new9,,,,,,'0312\n");
  EximContext* d = Korv_Exim_Create(nullptr);
  ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(d), 0);
  ASSERT_EQ(Korv_Exim_LoadFromOldUserCsv(d, File("old.txt").c_str(), "taro,new9", 1), 0) << Korv_Exim_GetReasonPhrase(d);
  EXPECT_EQ(d->users.count("taroko"), 0u);
  EXPECT_EQ(d->users.at("new9").telInfo[0].szNumber, "0312");
  EXPECT_EQ(d->users.at("new9").telInfo[0].bIsIP, 1);
  EXPECT_EQ(d->users.at("new9").telInfo[1].bIsIP, 0);
  EXPECT_EQ(d->users.at("new9").isNew, 1);
  // Refusals with their line and column.
  struct Case {
    const char* what;
    std::string line;
    int32_t code;
    std::string reason;
  };
  const Case cases[] = {
      {"four letters", "userdef,new1,,,12a4", 1017, "パスワードが四桁の数字ではありません"},
      {"other calendar text", "userdef,new1,,,,無", 1017, "カレンダー指定 列の値を解釈できません（"},
      {"answer 5", "userdef,new1" + std::string(21, ',') + "5", 1017, "留守電に使用する電話 列の値を解釈できません"},
      {"wait 0", "userdef,new1" + std::string(22, ',') + "0", 1017, "列の値が 1 以上 60 以下ではありません"},
      {"new administrator", "userdef,new1,,管理者", 1017, "新しいユーザ（new1）を管理者ユーザとして追加することはできません。"},
      {"existing without overwrite", "userdef,taro", 8998, "ユーザ taro はすでに存在します"},
      {"29 February 2023", "[CALENDARnew1]\nweekdef,休日,平日,平日,平日,平日,平日,平日\ndaydef,20230229,休日", 1017, "の 5 行 2 列目"},
      {"six days", "[CALENDARnew1]\nweekdef,休日,平日,平日,平日,平日,平日", 1017, "の 4 行 8 列目"},
      {"hour 24", "[SCHEDULEnew1]\n休日24時,×", 1017, "の 4 行 1 列目"},
  };
  for (const Case& k : cases) {
    Put(File("old.txt"), "QX,'00-00,,f_user,Windows\n[ユーザ情報]\n" + k.line + "\n");
    EximContext* e = Korv_Exim_Create(nullptr);
    ASSERT_EQ(Korv_Exim_LoadUsersFromSystem(e), 0);
    EXPECT_EQ(Korv_Exim_LoadFromOldUserCsv(e, File("old.txt").c_str(), "*", 0), k.code) << k.what;
    EXPECT_NE(std::string(Korv_Exim_GetReasonPhrase(e)).find(k.reason), std::string::npos)
        << k.what << ": " << Korv_Exim_GetReasonPhrase(e);
    Korv_Exim_Free(e);
  }
  // dataimex's export is imported by setimex into another installation,
  // once dataimex has ended (the two share the journal of their saves).
  const fs::path old = File("dataimex.txt");
  ASSERT_EQ(Korv_Exim_SaveUsersToOldCsv(sys, old.c_str(), "taro,hanako"), 0);
  EXPECT_EQ(Import(old, 1, "taro").result, 0);
  EXPECT_NE(ImExLog().find("1002-I: 他のインポート処理が実行中です。インポートを中止します。"), std::string::npos);
  EXPECT_EQ(Utf8(old).rfind("QX,'00-00,,f_user,Windows\r\n[ユーザ情報]\r\n;,ユーザ名", 0), 0u);
  Korv_Exim_Free(sys);
  Korv_Exim_Free(c);
  Korv_Exim_Free(d);
  Korv_Exim_Term();
  const auto usersA = Users();
  const fs::path b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  Key("Setting\\PokeBell\\Docomo5");
  ASSERT_EQ(Import(old, 0, "taro,hanako").result, 1) << ImExLog();
  const auto usersB = Users();
  EXPECT_EQ(usersB.at("taro"), usersA.at("taro"));
  EXPECT_EQ(usersB.at("hanako"), usersA.at("hanako"));
  EXPECT_EQ(korv::test::ReadFileBytes(b / "lib/schedule/taro.tsh"),
            korv::test::ReadFileBytes(Install() / "lib/schedule/taro.tsh"));
  EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
  TKorvRegDat::Reset();
}

// The keys a userdef line has no column for (the call language, the
// callback number, the mail login, the pager message, the IP telephone
// marks, the voice mail switches): kept by an import over the existing
// user, so that an export imported back changes nothing; named by the
// export, since a user made anew by the import takes the import's values.
TEST_F(UsersTest, KeysWithoutAColumnSurviveTheRoundTrip) {
  const std::string lib = (Install() / "lib/group/userlib.dat").string();
  Key("Setting\\PokeBell\\Docomo5");  // the SMS carrier taro names
  {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList list(lib);
    list.Load();
    TKorvNetUser* taro = list.FindNetUser("taro");
    ASSERT_TRUE(taro);
    taro->Lang = "en";
    taro->CallbackNumber = "0398765432";
    taro->MailUser = "taro-pop";
    ASSERT_EQ(korv::strcipher::Encode("mail-pw", taro->MailPassword), 0);
    taro->PokebellMessage = "至急連絡";
    taro->PokebellMessageType = 1;
    taro->VMailUse = false;
    taro->VMailbox = 3;
    list.Save();
  }
  auto record = [&](const std::string& file) {
    std::map<std::string, std::string> out;
    for (const auto& k : korv::profile::KeyNames(file, "taro")) out[k] = korv::profile::ReadString(file, "taro", k, "");
    return out;
  };
  const auto before = record(lib);
  ASSERT_EQ(before.at("Lang"), "en");
  const fs::path out = File("taro.txt");
  ASSERT_EQ(Export("taro", out).result, 1) << ImExLog();
  EXPECT_NE(ImExLog().find("1027-W: ユーザtaroの"), std::string::npos) << ImExLog();
  for (const char* key : {"CallbackNumber", "Lang", "MailUser", "MailPassword", "PokebellMessage", "PokebellMessageType",
                          "VMailUse", "VMailbox", "IsIPphone2"})
    EXPECT_NE(ImExLog().find(key, ImExLog().find("1027-W: ユーザtaroの")), std::string::npos) << key;
  EXPECT_EQ(Utf8(out).find("mail-pw"), std::string::npos);

  // Back into A over taro: every key as it was.
  ASSERT_EQ(Import(out, 1, "taro").result, 1) << ImExLog();
  EXPECT_EQ(record(lib), before);
  {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList list(lib);
    list.Load();
    TKorvNetUser* u = list.FindNetUser("taro");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Lang, "en");
    EXPECT_EQ(u->CallbackNumber, "0398765432");
    EXPECT_EQ(u->PokebellMessageType, 1);
    EXPECT_FALSE(u->VMailUse);
  }
  // The file's own columns still win: a changed comment lands, the rest stays.
  std::string text = Utf8(out);
  text.replace(text.find("夜間当番"), std::string("夜間当番").size(), "日勤");
  Put(out, text);
  ASSERT_EQ(Import(out, 1, "taro").result, 1) << ImExLog();
  auto changed = before;
  changed["Comment"] = "日勤";
  EXPECT_EQ(record(lib), changed);

  // Into B, where taro is new: the import's values for what the file lacks.
  const fs::path b = Install().parent_path() / "KorvaneB";
  ASSERT_TRUE(korv::test::KorvinitCreate(b));
  Key("Setting\\PokeBell\\Docomo5");
  EXPECT_TRUE(korv::test::InstallationFolderAt(b));
  ASSERT_EQ(Import(out, 0, "taro").result, 1) << ImExLog();
  const auto inB = record((b / "lib/group/userlib.dat").string());
  EXPECT_EQ(inB.count("Lang"), 0u);
  EXPECT_EQ(inB.at("CallbackNumber"), "");
  EXPECT_EQ(inB.at("PokebellMessageType"), "2");
  EXPECT_EQ(inB.at("VMailUse"), "1");
  EXPECT_EQ(inB.at("Comment"), "日勤");
  EXPECT_TRUE(korv::test::InstallationFolderAt(Install()));
  TKorvRegDat::Reset();
}

// A userdef line shorter than the file's columns carries only its columns:
// over an existing user the others keep their values, a number column given
// empty keeps the stored number (never an empty key), a text given empty is
// cleared; the mail password, which the file has no column for, stays. A
// new user's empty repeat counts are 1. The service's copy takes the result.
TEST_F(UsersTest, AShortLineChangesOnlyItsColumns) {
  const std::string lib = (Install() / "lib/group/userlib.dat").string();
  Key("Setting\\PokeBell\\Docomo5");
  {
    TKorvRegDat::Reset();
    TKorvStoreTurn turn(kUserRecord);  // loaded and saved as one writer
    TKorvNetUserList list(lib);
    list.Load();
    TKorvNetUser* taro = list.FindNetUser("taro");
    ASSERT_TRUE(taro);
    taro->PokebellNumber = "09011112222";
    taro->TelephoneRepeat = 3;
    taro->PokebellRepeatNumber = 4;
    ASSERT_EQ(korv::strcipher::Encode("mail-pw", taro->MailPassword), 0);
    list.Save();
  }
  auto record = [&](const std::string& file, const std::string& user) {
    std::map<std::string, std::string> out;
    for (const auto& k : korv::profile::KeyNames(file, user)) out[k] = korv::profile::ReadString(file, user, k, "");
    return out;
  };
  const auto before = record(lib, "taro");
  ASSERT_FALSE(before.at("MailAddress1").empty());
  const std::string head = "ZV,'1.0,,f_user,Windows\n[ユーザ情報]\n;,ユーザ名,説明,ユーザ区分\n";
  struct Row {
    const char* what;
    std::string line;
    std::map<std::string, std::string> changed;  // over what taro had
  };
  const Row rows[] = {
      // Columns 5 to 7 given empty: the PIN stays (a secret), the own
      // calendar and schedule go (empty is "none", as the export writes it).
      {"eight of 28 columns: only those change",
       "userdef,taro,短い行,一般,,,,0311112222",
       {{"Comment", "短い行"}, {"Telephone1", "0311112222"}, {"CalenderType", "0"}, {"ScheduleType", "0"}}},
      {"the repeat counts given empty keep their numbers, a text given empty is cleared",
       "userdef,taro,短い行,一般,,,,0311112222,,,,,,,",
       {{"Comment", "短い行"}, {"Telephone1", "0311112222"}, {"CalenderType", "0"}, {"ScheduleType", "0"},
        {"Telephone2", ""}, {"Telephone3", ""}, {"Telephone4", ""}, {"PokebellNumber", ""}, {"PokebellCorp", ""}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path in = File("short.txt");
    Put(in, head + r.line + "\n");
    ASSERT_EQ(Import(in, 1, "taro").result, 1) << ImExLog();
    auto want = before;
    for (const auto& [k, v] : r.changed) want[k] = v;
    EXPECT_EQ(record(lib, "taro"), want);
    const auto copy = record((Install() / "service/lib/group/userlib.dat").string(), "taro");
    EXPECT_EQ(copy.at("Comment"), "短い行");
    EXPECT_EQ(copy.at("TelephoneRepeat"), "3");
  }
  // A new user from a line with empty repeat columns: 1 and 1.
  const fs::path in = File("new.txt");
  Put(in, head + "userdef,jiro,新人,一般,,,,0322223333,,,,,,,\n");
  ASSERT_EQ(Import(in, 0, "jiro").result, 1) << ImExLog();
  const auto jiro = record(lib, "jiro");
  EXPECT_EQ(jiro.at("TelephoneRepeat"), "1");
  EXPECT_EQ(jiro.at("PokebellRepeatNumber"), "1");
  EXPECT_EQ(jiro.at("TelWaitTime"), "10");
  EXPECT_EQ(jiro.at("CertifyTel1"), "1");
  EXPECT_EQ(jiro.at("PokebellCorp"), "");
  TKorvRegDat::Reset();
}
