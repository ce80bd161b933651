// The HTML picture list: the shipped template with its two marker lines
// replaced by script arrays naming the listed pictures.
#pragma once

#include <string>
#include <vector>

// A script string literal: the text in double quotes with \ " < > & '
// U+2028 U+2029, control and other non-ASCII characters escaped, so a
// picture or folder name can never end the string, the script or the page.
std::string LogListJsString(const std::string& utf8);

// aMsgList[k] = new Array("address","position","date","time");
std::string MakeLogListEntry(int k, const std::string& address, const std::string& position, const std::string& date,
                             const std::string& time);

struct TKorvLogListLayout {
  int width = 120, rectCnt = 5, dispCnt = 20;
};

// The page's lines: every template line copied, a line that is exactly
// "<#AMSGLIST>" replaced by the array, one exactly "<#LISTENV>" by the layout.
std::vector<std::string> FillLogListTemplate(const std::vector<std::string>& templateLines,
                                             const std::vector<std::string>& entries, const TKorvLogListLayout& layout);

// The page's layout and browser as the older viewer keeps them: integers
// LogListWidth, LogListRectCnt, LogListDispCnt, LogListBrowser and the string
// LogListBrowserExe of the product root's Camera\Setting key.
struct TKorvLogListValues {
  TKorvLogListLayout layout;
  int browser = 0;  // 1: pictures are copied beside the page
  std::string browserExe;  // empty: the desktop's default browser
};
inline constexpr char kLogListSettingKey[] = "Camera\\Setting";
// Reads in that order and stops quietly at the first value that cannot be
// read: what is left keeps its default (120, 5, 20, 0, empty).
TKorvLogListValues LoadCameraLogListValues();
// Writes the five values, making the key when missing; false on a failure.
bool SaveCameraLogListValues(const TKorvLogListValues& v);

