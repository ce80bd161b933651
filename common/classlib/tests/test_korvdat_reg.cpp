// Registry storage and installation data.
#include "classlib_test_support.h"
#include "korv/registry.h"
#include "korv/test/nondefault.h"
#include "korvdat.h"

using namespace classlib_test;

namespace {

const std::string kRoot(korv::reg::kProductRoot);

std::unique_ptr<korv::reg::Key> Key(const std::string& sub) {
  std::unique_ptr<korv::reg::Key> k;
  EXPECT_EQ(korv::reg::Key::Create(kRoot + "\\" + sub, k), korv::reg::Status::Ok);
  return k;
}

class RegTest : public ClassLibTest {};

}  // namespace

TEST_F(RegTest, InstallationDataAndFolders) {
  ASSERT_TRUE(korv::test::ChangeDefaultValue("ProductsInfo", "ProductName", "Korvane 監視"));
  TKorvRegDat dat;
  EXPECT_TRUE(TKorvRegDat::IsLoaded());
  EXPECT_EQ(TKorvRegDat::GetInstallDir(), Install().string());
  EXPECT_EQ(TKorvRegDat::GetProductName(), "Korvane 監視");
  EXPECT_EQ(TKorvRegDat::GetProductModel(), 1);
  struct Case {
    std::string (*get)();
    const char* tail;
  } cases[] = {
      {&TKorvRegDat::GetProgramDir, "program"},
      {&TKorvRegDat::GetLibDir, "lib"},
      {&TKorvRegDat::GetGroupDir, "lib/group"},
      {&TKorvRegDat::GetCalenderDir, "lib/calender"},
      {&TKorvRegDat::GetScheduleDir, "lib/schedule"},
      {&TKorvRegDat::GetNetMonDir, "lib/NetMon"},
      {&TKorvRegDat::GetMailChkDir, "lib/mailchk"},
      {&TKorvRegDat::GetNetworkDir, "lib/Network"},
      {&TKorvRegDat::GetServiceCalenderDir, "service/lib/calender"},
      {&TKorvRegDat::GetServiceScheduleDir, "service/lib/schedule"},
      {&TKorvRegDat::GetServiceGroupDir, "service/lib/group"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.get(), (Install() / c.tail).string());
}

TEST_F(RegTest, LoadKeepsDefaultsForOptionalValues) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductClassification"));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ConsolierUsedBak"));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("ProductsInfo", "ConsolierUsed", 1u));
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "Copyright"));
  ASSERT_TRUE(korv::test::UseProductModel(4));
  TKorvRegDat dat;
  EXPECT_EQ(TKorvRegDat::GetProductModel(), 4);
  EXPECT_EQ(TKorvRegDat::GetProductClassification(), 1);
  EXPECT_EQ(TKorvRegDat::GetConsolierUsed(), 1);
  EXPECT_EQ(TKorvRegDat::GetConsolierUsedBak(), 0);
  EXPECT_EQ(TKorvRegDat::GetCopyright(), "");
  EXPECT_EQ(TKorvRegDat::GetKinewatchPath(), "");

  // Read once per process: a later object does not look at the registry.
  ASSERT_TRUE(korv::test::UseProductModel(9));
  TKorvRegDat second;
  EXPECT_EQ(TKorvRegDat::GetProductModel(), 4);
  second.Load();  // an explicit Load reads again
  EXPECT_EQ(TKorvRegDat::GetProductModel(), 9);
}

TEST_F(RegTest, LoadFailuresFollowTheMessageRule) {
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductModel"));
  EXPECT_EQ(ErrorOf([] { TKorvRegDat d; }),
            std::string(kKorvRegReadErrorPrefix) + "Failed to get data for 'ProductModel'");

  TKorvRegDat::Reset();
  ASSERT_TRUE(korv::test::RemoveDefaultKey("0100"));
  EXPECT_EQ(ErrorOf([] { TKorvRegDat d; }),
            "レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\0100\\PathNameが開けません")
      << "the inner message alone, without the prefix";
  TKorvRegDat::Reset();
  EXPECT_THROW(TKorvRegDat::GetGroupDir(), TKorvException) << "no folder below the file system's root";
}

TEST_F(RegTest, CapacityLimits) {
  TKorvMax fresh;
  EXPECT_EQ(fresh.UserMax, 300);
  EXPECT_EQ(fresh.POP3MonGroupMax, 64);
  fresh.Load();  // no Setting key: nothing changes
  EXPECT_EQ(fresh.UserMax, 300);

  auto setting = Key("Setting");
  // The installation sets every limit; the defaults are those of absent values.
  for (const char* name : {"$UserMax", "$UserGroupMax", "$NetGroupMax", "$UserTotalMax"}) setting->DeleteValue(name);
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "$NetIDMax", 20u));
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "$UserMax", "500"));  // wrong type: ignored
  TKorvMax m;
  m.Load();
  EXPECT_EQ(m.NetIDMax, 20);
  EXPECT_EQ(m.UserMax, 300);
  EXPECT_EQ(m.POP3MonGroupMax, 64);
  EXPECT_EQ(m.UserGroupMax + m.NetGroupMax + m.UserTotalMax, 0);
}

TEST_F(RegTest, SingleValueReaders) {
  EXPECT_EQ(ReadConverterCorp(), 1);  // the installation's
  // Removed on purpose, to see the reader's default: it writes nothing.
  ASSERT_TRUE(korv::test::RemoveDefaultValue("Setting", "ConverterCorp"));
  EXPECT_EQ(ReadConverterCorp(), 1);
  EXPECT_FALSE(Key("Setting")->HasValue("ConverterCorp")) << "absent: nothing written";
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "ConverterCorp", 7u));
  EXPECT_EQ(ReadConverterCorp(), 1);
  uint32_t v = 0;
  EXPECT_EQ(Key("Setting")->GetDword("ConverterCorp", v), korv::reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "ConverterCorp", 3u));
  EXPECT_EQ(ReadConverterCorp(), 3);

  std::string name;
  EXPECT_TRUE(ReadProductName(name));
  EXPECT_EQ(name, "Korvane");
  ASSERT_TRUE(korv::test::RemoveDefaultValue("ProductsInfo", "ProductName"));
  EXPECT_FALSE(ReadProductName(name));
  EXPECT_EQ(name, "");

  EXPECT_EQ(ReadAdminUserName(), "");
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Admin User Name", "管理者"));
  EXPECT_EQ(ReadAdminUserName(), "管理者");
  ASSERT_TRUE(korv::test::ChangeDefaultValue("Setting", "Admin User Name", 1u));
  EXPECT_THROW(ReadAdminUserName(), TKorvException);
  ASSERT_TRUE(korv::test::RemoveDefaultKey("Setting"));
  EXPECT_EQ(ErrorOf([] { ReadAdminUserName(); }),
            "レジストリキーSOFTWARE\\Vantora soft\\Korvane\\Korvane\\Settingが開けません");

  EXPECT_TRUE(HasAdminRights());  // the tests own their system root
}

TEST_F(RegTest, SecuritySuiteTests) {
  EXPECT_FALSE(IsSecuritySuiteInstalled());
  EXPECT_FALSE(IsSecuritySuiteClientInstalled());
  auto set = [](const std::string& key, const char* name, const char* value) {
    std::unique_ptr<korv::reg::Key> k;
    ASSERT_EQ(korv::reg::Key::Create("HKEY_LOCAL_MACHINE\\" + key, k), korv::reg::Status::Ok);
    k->SetString(name, value);
  };
  set("SOFTWARE\\Vantora soft\\QELOS-VX\\Bulwarkin", "Current Version", "2.0");
  EXPECT_FALSE(IsSecuritySuiteInstalled());
  set("SOFTWARE\\Vantora soft\\QELOS-VX\\Tallyfold", "Current Version", "");
  EXPECT_FALSE(IsSecuritySuiteInstalled());
  set("SOFTWARE\\Vantora soft\\QELOS-VX\\Tallyfold", "Current Version", "2.1");
  EXPECT_TRUE(IsSecuritySuiteInstalled());
  set("SOFTWARE\\VANTORA SOFT\\QELOS-ORBIT\\Client", "Install Directory", "/opt/orbit");
  EXPECT_TRUE(IsSecuritySuiteClientInstalled());
}

TEST_F(RegTest, RegistryClassesOpenReadAndWrite) {
  TKorvRegistry reg;
  EXPECT_EQ(ErrorOf([&] { reg.OpenKey("SOFTWARE\\Nowhere", false); }), "レジストリキーSOFTWARE\\Nowhereが開けません");
  EXPECT_FALSE(reg.IsOpen());
  reg.OpenKey(std::string(kKorvRootKey) + "\\Setting\\Test", true);
  EXPECT_TRUE(reg.IsOpen());
  TRegistryEx& r = *reg.Registry;
  r.WriteStringValue("Empty", "");
  r.WriteStringValue("Text", "値");
  r.WriteInteger("Num", -3);
  r.WriteBool("Flag", true);
  EXPECT_EQ(r.ReadString("Text"), "値");
  EXPECT_EQ(r.ReadString("Absent"), "") << "a missing string reads empty";
  EXPECT_EQ(r.ReadInteger("Num"), -3);
  EXPECT_TRUE(r.ReadBool("Flag"));
  EXPECT_EQ(ErrorOf([&] { r.ReadInteger("Text"); }), "Invalid data type for 'Text'");
  EXPECT_EQ(ErrorOf([&] { r.ReadInteger("Absent"); }), "Failed to get data for 'Absent'");
  EXPECT_EQ(ErrorOf([&] { r.ReadString("Num"); }), "Invalid data type for 'Num'");
  reg.CloseKey();

  korv::reg::Value raw;
  ASSERT_EQ(Key("Setting\\Test")->Query("Empty", raw), korv::reg::Status::Ok);
  EXPECT_EQ(raw.type, korv::reg::Type::Sz);
  EXPECT_EQ(raw.data, std::vector<uint8_t>{0}) << "the empty text is one zero byte";
  ASSERT_EQ(Key("Setting\\Test")->Query("Text", raw), korv::reg::Status::Ok);
  EXPECT_EQ(raw.data.back(), 0);

  reg.OpenKeyReadOnly(std::string(kKorvRootKey) + "\\Setting\\Test");
  EXPECT_THROW(reg.Registry->WriteInteger("Num", 1), ERegistryException);
  EXPECT_EQ(reg.Registry->ReadInteger("Num"), -3);
}
