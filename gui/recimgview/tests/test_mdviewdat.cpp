// The picture tree from picture folders and from a statistics file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "korv/recimgview/mdviewdat.h"
#include "korv/test/fixture.h"
#include "korvdat.h"
#include "korv/codec.h"
#include "korvstats/recordwriter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Parse has three outcomes: 0 for a picture of the asked kind, -1 for a name that does not fit,
// and a throw for a name of the right shape whose date or time cannot exist. The table covers the
// first two, the lines after the loop the third. "MD" gives -1 even when "MD" is asked for; such
// names belong to ParseFlat.
TEST(RecImgData, PictureNameGrammar) {
  struct Case {
    const char* text;
    const char* kind;
    int result;
    const char* host;
    int index;
    bool encoded;
    int burst;
    const char* annotation;
  } cases[] = {
      {"/p/MO_HOSTA_CAM01_GATE_20040430_230924_0034148_01.$jpg", "MO", 0, "HOSTA", 1, true, 1, ""},
      {"/p/RD_H_C_P_20261219_000000_0000001_12.jpg,動体検知,5", "RD", 0, "H", 12, false, 5, "動体検知"},
      {"/p/RD_H_C_P_20261219_000000_0000001_12.jpg", "MO", -1, "", 1, false, 1, ""},
      {"/p/MD_H_C_P_20261219_000000_0000001_12.jpg", "MD", -1, "", 1, false, 1, ""},
      {"/p/MO__H__C_P_20261219_101010_0000001_03.jpg,x,0", "MO", 0, "H", 3, false, 1, "x"},
      {"/p/MO_H_C_P_20261219_101010_0000001.jpg", "MO", -1, "H", 1, false, 1, ""},
      {"/p/MO_H_C_P_20261219_101010_0000001_02_extra.jpg", "MO", 0, "H", 2, false, 1, ""},
  };
  // Fields are compared after a -1 too. The name without an index still yields host "H", so fields
  // are stored before the end of the name is reached, and a caller must look at the result first.
  // Index and BurstCount then hold 1. Doubled underscores count as one separator, a field after
  // the index is ignored, and a count of 0 becomes 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh object for each case, so that the values expected after a -1 cannot be left over
    // from the case before.
    TKorvMDVFile f;
    EXPECT_EQ(f.Parse(c.text, c.kind), c.result);
    EXPECT_EQ(f.HostName, c.host);
    EXPECT_EQ(f.Index, c.index);
    EXPECT_EQ(f.Encoded, c.encoded);
    EXPECT_EQ(f.BurstCount, c.burst);
    EXPECT_EQ(f.Annotation, c.annotation);
  }
  TKorvMDVFile f;
  ASSERT_EQ(f.Parse("MO_H_C_P_20040430_230924_0034148_01.jpg", "MO"), 0);
  EXPECT_EQ(f.RecordDate, year_month_day(year(2004), month(4), day(30)));
  EXPECT_EQ(f.RecordTime, hours(23) + minutes(9) + seconds(24));
  // February 31 and hour 25 have the right number of digits, so they pass the shape check and fail
  // as values.
  EXPECT_THROW(f.Parse("MO_H_C_P_20040231_230924_0034148_01.jpg", "MO"), std::runtime_error);
  EXPECT_THROW(f.Parse("MO_H_C_P_20040430_250924_0034148_01.jpg", "MO"), std::runtime_error);
}

TEST(RecImgData, BurstsOfAStatisticsEntry) {
  // An entry is path, annotation and count. Its path names the last picture of the burst: sequence
  // 12 with index 3 of 3 means sequences 10, 11 and 12, so FirstSequence gives 10.
  const std::string entry = "/s/MO_H_C_P_20261219_101010_0000012_03.jpg,動体,3";
  EXPECT_EQ(TKorvMDVFileList::EntryCount(entry), 3);
  EXPECT_EQ(TKorvMDVFileList::EntryCount("/s/x.jpg,a"), 1);
  EXPECT_EQ(TKorvMDVFileList::EntryCount("/s/x.jpg,a,0"), 1);
  EXPECT_EQ(TKorvMDVFileList::FirstSequence(entry), 10);
  // BurstName swaps in the given index and sequence, padded to two and seven digits, and keeps the
  // annotation and count. It does not hold the index against the count: 10 is accepted for a burst
  // of 3.
  EXPECT_EQ(TKorvMDVFileList::BurstName(entry, 1, 10), "/s/MO_H_C_P_20261219_101010_0000010_01.jpg,動体,3");
  EXPECT_EQ(TKorvMDVFileList::BurstName(entry, 10, 19), "/s/MO_H_C_P_20261219_101010_0000019_10.jpg,動体,3");
  TKorvMDVFileList set("/s", "C", "MO");
  // The path comes in with the quotes of the statistics file; the loaded paths must be without
  // them.
  set.AddEntry("\"/s/MO_H_C_P_20261219_101010_0000012_03.jpg\"", "動体", "3");
  // The first flag reads the added entries instead of the folder, the second spreads each entry
  // into its burst. The pictures are worked out from the name, so none has to be on disk here.
  set.Load(true, true);
  ASSERT_EQ(set.Items.size(), 3u);
  EXPECT_EQ(set.Items[0]->Path, "/s/MO_H_C_P_20261219_101010_0000010_01.jpg");
  EXPECT_EQ(set.Items[2]->Index, 3);
  // Loading again replaces Items, as one item is left after three. Without spreading, that item
  // stands for the whole burst and carries its count of 3.
  set.Load(true, false);
  ASSERT_EQ(set.Items.size(), 1u);
  EXPECT_EQ(set.Items[0]->BurstCount, 3);
}

// A suite name of its own is needed because GoogleTest does not let TEST and TEST_F share one.
class RecImgFolders : public korv::test::KorvTest {};

TEST_F(RecImgFolders, FolderModeListsMachinesCamerasAndPictures) {
  const fs::path root = SysRoot().parent_path() / "images";
  const fs::path cam = root / "Motion" / "HOSTA" / "CAM01";
  fs::create_directories(cam);
  // A machine folder without any camera is still listed as a machine.
  fs::create_directories(root / "Motion" / "HOSTB");
  for (const char* n : {"MO_HOSTA_CAM01_GATE_20261219_101010_0000001_01.jpg",
                        "MO_HOSTA_CAM01_GATE_20261219_101011_0000002_01.$jpg",
                        "RD_HOSTA_CAM01_GATE_20261219_101010_0000001_01.jpg", "notes.txt", "MO_bad.jpg"})
    korv::test::WriteFileBytes(cam / n, "x");
  // The link's name is a valid one and its target a valid picture, so being a link is the one
  // thing that can keep it out.
  fs::create_symlink(cam / "MO_HOSTA_CAM01_GATE_20261219_101010_0000001_01.jpg",
                     cam / "MO_HOSTA_CAM01_GATE_20261219_101012_0000003_01.jpg");
  TKorvMDVMachineList list("MO", "監視画像");
  list.Load((root / "Motion").string(), false);
  ASSERT_EQ(list.Items.size(), 2u);
  // Directory iteration has no fixed order, so the names are compared as a set and HOSTA is looked
  // up by name below.
  std::set<std::string> machines;
  for (auto& m : list.Items) machines.insert(m->Name);
  EXPECT_EQ(machines, (std::set<std::string>{"HOSTA", "HOSTB"}));
  TKorvMDVMachine* a = list.Items[0]->Name == "HOSTA" ? list.Items[0].get() : list.Items[1].get();
  ASSERT_EQ(a->Items.size(), 1u);
  TKorvMDVFileList& set = *a->Items[0];
  // The third flag admits the enciphered pictures. MO_bad.jpg fits the kind but not the grammar
  // and is passed over without an error.
  set.Load(false, false, false);
  ASSERT_EQ(set.Items.size(), 1u);  // plain picture only; no link, no other kind
  EXPECT_EQ(set.Items[0]->Path, (cam / "MO_HOSTA_CAM01_GATE_20261219_101010_0000001_01.jpg").string());
  set.Load(false, false, true);
  EXPECT_EQ(set.Items.size(), 2u);  // and the enciphered one

  // Day 99 makes Parse throw instead of returning -1, so this one name fails the load of the whole
  // folder, unlike MO_bad.jpg.
  korv::test::WriteFileBytes(cam / "MO_HOSTA_CAM01_GATE_20261299_101010_0000001_01.jpg", "x");
  try {
    set.Load(false, false, true);
    FAIL();
  } catch (const TKorvException& e) {
    // rfind from position 0 tests for a prefix; the detail text after it is left open.
    EXPECT_EQ(e.Message().rfind("ログ情報の取得に失敗。\n詳細:", 0), 0u);
  }
  EXPECT_THROW(list.Load((root / "none").string(), false), TKorvException);
}

TEST_F(RecImgFolders, StatisticsModeReadsLinesOfTenFieldsOrMore) {
  // The statistics writers append each record in its own form: CP932
  // while CP932 holds it, else UTF-8 (a camera folder with é).
  const fs::path root = SysRoot().parent_path() / "images";
  const fs::path cam = root / "HOSTA" / "CAM01";
  const fs::path camB = root / "HOSTB" / "CAMé";
  fs::create_directories(cam);
  fs::create_directories(camB);
  // The picture itself is never written, just its folder, so a listed entry does not prove that
  // the picture exists.
  const std::string pic = (cam / "MO_HOSTA_CAM01_GATE_20261219_101010_0000003_03.jpg").string();
  const std::string picB = (camB / "MO_HOSTB_CAMé_GATE_20261219_101010_0000004_01.jpg").string();
  const std::string file = (SysRoot().parent_path() / "Camera.csv").string();
  std::string records;
  // The columns used are the machine (7th), picture (8th), annotation (9th) and count (11th). The
  // second record has ten fields, so it is kept without a count. The GONE record has enough fields
  // but yields no machine; its folder does not exist.
  for (const std::string& r : {std::string("日付,時刻,カメラ,a,b,c,マシン,画像,注釈,d,枚数\r\n"),
                               "2026/12/19,10:10:10,\"CAM01\",a,b,c,\"HOSTA\",\"" + pic + "\",動体検知,d,3\r\n",
                               "2026/12/19,10:10:11,CAM01,a,b,c,HOSTA," + pic + ",二回目,d\r\n",
                               "2026/12/19,10:10:12,CAM01,a,b,c,HOSTA," + pic + "\r\n",  // eight fields: left out
                               std::string("2026/12/19,10:10:13,CAM09,a,b,c,GONE,/nowhere/GONE/CAM09/x.jpg,x,d,1\r\n"),
                               "2026/12/19,10:10:14,CAMé,a,b,c,HOSTB," + picB + ",門 😀,d,1\r\n"})
    records += r;
  // The file in its one form, as the record writers leave it (UTF-8 after a mark: 😀).
  korv::test::WriteFileBytes(file, korv::codec::StoredText(records));
  TKorvMDVMachineList list("MO", "監視画像");
  list.Load(file, true);
  ASSERT_EQ(list.Items.size(), 2u);
  TKorvMDVMachine& m = *list.Items[0];
  EXPECT_EQ(m.Name, "HOSTA");
  // The list was made for "MO", yet a machine from a statistics file carries the kind "MD".
  EXPECT_EQ(m.Kind, "MD");
  // Load got just the statistics file, which lies outside the picture root, so the folders must
  // come from the picture paths in the records.
  EXPECT_EQ(m.FolderPath, (root / "HOSTA").string());
  ASSERT_EQ(m.Items.size(), 1u);
  TKorvMDVFileList& set = *m.Items[0];
  EXPECT_EQ(set.FolderPath, cam.string());
  // Both records name the same picture and both stay; entries are not merged by path.
  ASSERT_EQ(set.Entries.size(), 2u);
  EXPECT_EQ(set.Entries[0], pic + ",動体検知,3");
  TKorvMDVMachine& b = *list.Items[1];
  EXPECT_EQ(b.Name, "HOSTB");
  ASSERT_EQ(b.Items.size(), 1u);
  EXPECT_EQ(b.Items[0]->FolderPath, camB.string());
  ASSERT_EQ(b.Items[0]->Entries.size(), 1u);
  EXPECT_EQ(b.Items[0]->Entries[0], picB + ",門 😀,1");
  set.Load(true, true);
  // The first entry has a count of 3 and gives three items; the second has no count and gives one.
  EXPECT_EQ(set.Items.size(), 3u + 1u);
}

}  // namespace

// ParseFlat returns -1 for another kind or a missing field, but throws when the fields are there
// and a number, date or time in them is bad. The camera passes through a number: "03" becomes "3"
// and "x3" throws. The index must be a number to its end, so "2a" throws as well.
TEST(RecImgData, MotionMonitorPictureNames) {
  struct Case {
    const char* name;
    const char* kind;
    int result;  // 0, -1, or 9 for a throw
    const char* camera;
    const char* position;
    int index;
  } cases[] = {
      {"/m/MD_HOST1_03_Gate_20261219_101500_0042_0002.jpg", "MD", 0, "3", "Gate", 2},
      {"/c/CP_HOST1_12_Yard_20261219_235959_9998_0001.jpg", "CP", 0, "12", "Yard", 1},
      {"/m/CP_HOST1_03_Gate_20261219_101500_0042_0002.jpg", "MD", -1, "", "", 0},  // other kind
      {"/m/MO_HOST1_03_Gate_20261219_101500_0042_0002.jpg", "MD", -1, "", "", 0},
      {"/m/MD_HOST1_03_Gate_20261219_101500_0042.jpg", "MD", -1, "", "", 0},  // no index
      {"/m/MD_HOST1__Gate_20261219_101500_0042_0002.jpg", "MD", -1, "", "", 0},
      {"/m/MD_HOST1_x3_Gate_20261219_101500_0042_0002.jpg", "MD", 9, "", "", 0},
      {"/m/MD_HOST1_03_Gate_20261219_101500_0042_2a.jpg", "MD", 9, "", "", 0},
      {"/m/MD_HOST1_03_Gate_20260230_101500_0042_0002.jpg", "MD", 9, "", "", 0},
      {"/m/MD_HOST1_03_Gate_20261219_246000_0042_0002.jpg", "MD", 9, "", "", 0},
  };
  for (const Case& c : cases) {
    TKorvMDVFile f;
    if (c.result == 9) {
      EXPECT_THROW(f.ParseFlat(c.name, c.kind), std::exception) << c.name;
      continue;
    }
    ASSERT_EQ(f.ParseFlat(c.name, c.kind), c.result) << c.name;
    // For a rejected name the blanks in the table are fillers and are not compared.
    if (c.result != 0) continue;
    EXPECT_EQ(f.CameraName, c.camera);
    EXPECT_EQ(f.PositionName, c.position);
    EXPECT_EQ(f.Index, c.index);
    EXPECT_EQ(f.HostName, "HOST1");
  }
  TKorvMDVFile f;
  // Field widths are not fixed: one digit does for the camera, the random part and the index.
  ASSERT_EQ(f.ParseFlat("/m/MD_H_1_P_20261219_101502_0_1.jpg", "MD"), 0);
  EXPECT_EQ(f.RecordDate, std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(12), std::chrono::day(19)));
  EXPECT_EQ(f.RecordTime, std::chrono::seconds(10 * 3600 + 15 * 60 + 2));
}

TEST_F(RecImgFolders, FlatFolderOfTheOlderViewer) {
  const fs::path dir = SysRoot().parent_path() / "Motion";
  fs::create_directories(dir / "sub");
  // The indexes tell the files apart: the .bmp would show up as A3 and the picture in the
  // subfolder as A4, so the result also proves that LoadFlat does not descend.
  for (const char* n : {"MD_H_01_A_20261219_101500_1_0001.jpg", "MD_H_01_B_20261219_101501_1_0002.jpg",
                        "CP_H_01_A_20261219_101500_1_0001.jpg", "MD_H_01_A_20261219_101500_1_0003.bmp",
                        "notes.txt", "sub/MD_H_01_A_20261219_101500_1_0004.jpg"})
    korv::test::WriteFileBytes(dir / n, "x");
  TKorvMDVFileList md(dir.string(), "Motion", "MD");
  md.LoadFlat();
  std::set<std::string> got;
  for (auto& f : md.Items) got.insert(f->PositionName + std::to_string(f->Index));
  EXPECT_EQ(got, (std::set<std::string>{"A1", "B2"}));

  // The name has the right shape but no camera number, so ParseFlat throws and the load fails as a
  // whole, with the same message as Load.
  korv::test::WriteFileBytes(dir / "MD_H_zz_A_20261219_101500_1_0001.jpg", "x");
  try {
    md.LoadFlat();
    FAIL() << "a camera that is no number loads";
  } catch (const TKorvException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ログ情報の取得に失敗。\n詳細:", 0), 0u) << e.what();
  }
}
