// The console's start-up and daily deletion runs: desktrash for the trash
// list, then the administrator's extra clean-up command.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace korv::desktop {

// The daily state of the InBox watch.
struct TKorvRegularDel {
  std::tm lastCheck{};
  bool done = false;
};
// The local time; tests set another clock.
using DeskClock = std::function<std::tm()>;
std::tm DeskLocalNow();
// The clock the daily check reads (the local time unless set).
void SetDeskClock(DeskClock clock);
std::tm DeskNow();

// True once per calendar date, at the first check in the hour 23.
bool StartRegularDelFile(TKorvRegularDel& state, std::tm& now);
// Starts the agent's desktrash (daily: with "-r"); never waits for it.
void DelFileInTrash(bool daily);
// The vector of ProcessSetting KorFlDelCommand (words by the double-quote
// rule, %DeskTopAgentRoot% expanded in each word); empty when unset.
std::vector<std::string> KorFlDelCommand();
void ExecuteKorFlDel();

}  // namespace korv::desktop
