/*
 * Fills an installation made by korvinit with a known set of users, groups, a net, calendars and
 * schedules, and reads a folder back as a map for comparison. BuildSite holds the store turns
 * while it writes, and the records refer to each other by name, so file names and types must agree
 * across its blocks. Net items go through AddItem, which turns one line of comma text into an item
 * of the right kind. Tree is independent of the rest and only reads.
 */
#include "site_builder.h"

#include <fstream>
#include <stdexcept>
#include <map>
#include <sstream>

#include "cascdat.h"
#include "envdata/option.h"
#include "korvdat.h"
#include "korvstore.h"
#include "korvuser.h"
#include "netdat.h"
#include "strcipher.h"

namespace exim_test {

namespace fs = std::filesystem;

namespace {

// The result can be turned back with korv::strcipher::Decode, which is how the tests compare
// passwords between installations.
std::string Cipher(const std::string& plain) {
  std::string out;
  korv::strcipher::Encode(plain, out);
  return out;
}


}  // namespace

// The second field picks the item class: "taro,0" makes kind 0, and ",256,..." makes kind 256 with
// an empty first field. The net's FileName is handed to Read, so set it before adding items.
void AddItem(TKorvNet& net, const std::string& line) {
  auto fields = KorvSplitCommaText(line);
  auto item = TKorvNet::CreateItem(std::stoi(fields.at(1)));
  try {
    item->Read(net.FileName, fields);
  } catch (const std::exception& e) {
    // Adds the text of the line to the error, since many similar lines are added in a row.
    throw std::runtime_error("item line [" + line + "]: " + e.what());
  }
  net.Add(std::move(item));
}

// Expects the "demo" user and group 001 that korvinit leaves, and changes them in place.
void BuildSite(const fs::path& install) {
  TKorvRegDat::Reset();
  // Every record loaded and saved in its turn, as the settings windows save them.
  TKorvStoreTurn env(kEnvRecord), users(kUserRecord), nets(kNetRecord);
  {
    // The environment settings as the settings window saves them.
    TKorvOption option;
    option.Load();
    option.Save();
  }
  const std::string groupDir = (install / "lib" / "group").string();
  const std::string calDir = (install / "lib" / "calender").string();
  const std::string schDir = (install / "lib" / "schedule").string();

  // Users of the standard group in userlib.dat, and a second group in its own file.
  {
    // Hides the store turn of the same name, which stays held until the function returns.
    TKorvNetUserList users(groupDir + "/userlib.dat");
    users.Load();
    auto taro = std::make_unique<TKorvNetUser>();
    taro->Name = "taro";
    taro->Comment = "夜間当番";
    taro->Password = Cipher("1234");
    taro->Telephone[0] = "0312345678";
    taro->IsIPphone[1] = true;
    taro->Telephone[1] = "sip:taro@127.0.0.1";
    taro->TelAnswer[0] = true;
    taro->MailAddress[0] = "taro@localhost";
    taro->PokebellCorp = "Docomo5";
    taro->MsgHarborPass = Cipher("agentpw");
    // Type 1 means definitions of his own, so taro.tca and taro.tsh are written below. hanako has
    // type 2 and borrows his calendar by name.
    taro->CalenderType = 1;
    taro->ScheduleType = 1;
    users.Add(std::move(taro));
    auto hanako = std::make_unique<TKorvNetUser>();
    hanako->Name = "hanako";
    hanako->Password = Cipher("5678");
    hanako->CalenderType = 2;
    hanako->CalenderRef = "taro";
    hanako->PokebellCorp = "Docomo5";
    users.Add(std::move(hanako));
    for (int i = 0; i < users.Count(); ++i)
      if (users.GetUser(i)->Name == "demo") {
        // The passwords 1234, 5678 and 0000 must differ, because Korv_Exim_ValidateUsers refuses
        // one shared by two users.
        users.GetUser(i)->Password = Cipher("0000");
        // Points at a user the list owns, so it is set while the list is alive and before Save.
        users.Admin = users.GetUser(i);
      }
    users.Save();
    TKorvCalender cal;
    // The week starts on Sunday: the first and last entries make Sunday and Saturday days off.
    cal.WeekDayOff = {true, false, false, false, false, false, true};
    auto day = std::make_unique<TKorvHoliday>(2024, 1, 1);
    day->IsHoliday = true;
    cal.Add(std::move(day));
    cal.SaveToFile(calDir + "/taro.tca");
    TKorvSchedule sch;
    sch.Set(9, 0, korv::DayType::WorkingDay, true);
    sch.Set(23, 12, korv::DayType::DayOff, true);
    sch.SaveToFile(schDir + "/taro.tsh");
  }
  {
    TKorvMemIniFile grp(groupDir + "/usergrp.dat");
    grp.BeginUpdate();
    grp.WriteString("$GroupProperty", "AdminGrp", "標準のユーザグループ");
    grp.WriteString("標準のユーザグループ", "FileName", "userlib.dat");
    // The group's section and the $UserFile entry must both name the file that the sales list is
    // saved to below.
    grp.WriteString("営業", "FileName", "userlib.001");
    grp.WriteString("$UserFile", "suzuki", "userlib.001");
    grp.UpdateFile();
    TKorvNetUserList sales(groupDir + "/userlib.001");
    auto suzuki = std::make_unique<TKorvNetUser>();
    suzuki->Name = "suzuki";
    suzuki->PokebellCorp = "Docomo5";
    suzuki->MailAddress[0] = "suzuki@localhost";
    sales.Add(std::move(suzuki));
    sales.Save();
  }

  // Group 001 (made by korvinit) gains a calendar; net 0002 holds every kind.
  TKorvStoreTurn turn115(kNetGroupRecord);  // loaded and saved as one writer
  TKorvGroup g1("001");
  // Loaded first so that saving changes the calendar type and keeps the group's other settings.
  g1.LoadSettings(groupDir);
  g1.CalenderType = 1;
  g1.SaveSettings(groupDir);
  TKorvCalender gcal;
  gcal.WeekDayOff = {true, false, false, false, false, false, false};
  gcal.SaveToFile(calDir + "/calgrp.001");

  // The item of kind 257 below names these two files in its text.
  TKorvSchedule itemSch;
  itemSch.Set(3, 9, korv::DayType::WorkingDay, true);
  itemSch.SaveToFile(schDir + "/0002_P000000011.001");
  TKorvCalender itemCal;
  itemCal.SaveToFile(calDir + "/0002_P000000011.001");

  TKorvNet net("001");
  net.FileName = groupDir + "/group.001";
  net.NetId = "0002";
  net.Comment = "全媒体";
  net.ReNotify = 3;
  // Type 2 with "0001" borrows the calendar of net 0001 in the same group.
  net.CalenderType = 2;
  net.CalenderRef = "0001";
  net.CmdInit = "start";
  AddItem(net, "taro,0");
  AddItem(net, "hanako,2");
  AddItem(net, ",256,\"夜間 処理\",backup,0,1,");
  // The quotes keep "2,5" together as one field; without them every later field would move by one.
  AddItem(net, ",257,回転灯,2,\"2,5\",1,1,127.0.0.1,0," + Cipher("9999") +
                   ",1,0002_P000000011.001,1,0002_P000000011.001,1,30,,1,2,0,0,21000,1,admin,1:3:10");
  AddItem(net, ",258,ウェブ,msg.txt,,1,0,0,,0,,1,EOD");
  AddItem(net, ",259,掲示板,1,0,0,127.0.0.1,35000,,,1,0,,0,,0,\"1,0,こんにちは,1,10,0,0,1,0,0,2\",\"0,0,,1,10,0,0,1,0,0,2\"");
  AddItem(net, ",260,デスクトップ,,0,,0,,0");
  AddItem(net, ",261,確認,5,2,,0,1,0,1,0001,本文,,0");
  AddItem(net, ",262,メール班,,0,,0,,0");
  AddItem(net, ",264,SIP,,0,,0,,0");
  net.Save();
  TKorvRegDat::Reset();
}

std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a missing folder gives an empty map instead of an exception, and an error
  // on the way ends the walk with the files found so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // Tests also look while a save replaces files: a name listed may be
    // gone by now, so the name is made without asking the file system,
    // and a file that cannot be opened any more is not in the tree.
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Keys are relative to the folder, so trees of two installations can be compared directly.
    out[it->path().lexically_relative(folder).string()] = ss.str();
  }
  return out;
}

}  // namespace exim_test
