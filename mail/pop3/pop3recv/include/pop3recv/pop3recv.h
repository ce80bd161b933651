// pop3recv: fetches the mail of the POP3 mail-monitor accounts into the
// temporary receive folder (MP_ files) for the mail monitor, one thread per
// account, remembering fetched mails in the history database.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "korvpop3/proglog.h"
#include "korvpop3/session.h"

namespace korv::pop3 {
class UidlDb;
}

namespace korv::pop3recv {

using korv::pop3::ProgramLog;

// Process-wide values, set once at start.
struct Process {
  std::string instPath, msgBoxPath, recvFolder, defFolder, statusFile, dbPath, calendarFolder;
  ProgramLog debugLog{"MailMon_Recv.log"};
  ProgramLog pop3Log{"MailMon_Pop3.log"};
  std::mutex statusMutex;
  std::mutex counterMutex;
  int counter = 0;  // mail file counter, 1..99999
  bool ipv6 = false;
};

// One account (a definition file of the POP3 kind).
struct MailMonParm {
  std::string defFile;
  std::string account, fileKey, mailAddress, server, user, password;
  int authMech = 0, port = 110, protocol = 0, verify = 1;
  std::string tenant, clientId, clientSecret;
  int deleteServerMail = 0, deleteServerMailDay = 3, apop = 0;
  int interval = 30, intervalType = 0;
  int useCalendar = 0, useSchedule = 0;
  std::string calendarFile, scheduleFile;
  int64_t lastMonitoringTime = 0;
  bool suppressed = false;
  std::atomic<bool> ended{false};
};

Process& P();

// Reads a definition; nullptr (after the log line naming the file) when it is incomplete.
std::unique_ptr<MailMonParm> ReadDefinition(const std::string& defFile);
// The interval in seconds.
int64_t IntervalSeconds(const MailMonParm& m);
// The first wait of an account thread in seconds.
int64_t FirstWait(int64_t now, int64_t last, int64_t interval);
// 1 to poll now, 0 when the calendar and schedule suppress it.
int Check_Notify_Schedule(const MailMonParm& m, const std::tm& local);
// Milliseconds until the first local midnight more than 600 s after now; -1 without a limit.
int64_t Calculate_WaitEndEventTime(std::time_t now);
// The account thread; 0 after the stop, -1 after a failure.
int AccountThread(MailMonParm& m);
// One round: 0, -2 failed round, -1 the thread ends.
// cause (may be null): on -2, what failed, for the operation log.
int Check_Mail(MailMonParm& m, korv::pop3::CPop3Session& s, korv::pop3::UidlDb& db, std::string* cause = nullptr);
// The program; the exit code.
int Run();

}  // namespace korv::pop3recv
