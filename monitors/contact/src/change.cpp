// Device states and input changes: public messages, input.dat, "Input"
// records and the commands the unit file configures for each change.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <algorithm>
#include <system_error>
#include <span>

#include "dialcmdline.h"
#include "korv/cmdline.h"
#include "korv/path.h"
#include "korv/process.h"
#include "korv/profile.h"
#include "korvcontact/protocol.h"
#include "korvcontact/service.h"
#include "korvcontact/texts.h"
#include "korvhelpers/korvhelpers.h"
#include "korvkeys.h"
#include "korvstats/recordwriter.h"

namespace korv::contact {

namespace {

// Section of the unit file that holds the switches read by LoadChangeCommands; the commands
// themselves sit in sections named after the change.
constexpr const char* kCommon = "Common";
// Commands longer than this are cut by LoadChangeCommands, and the cut is announced in the public
// log.
constexpr size_t kMaxCommandLine = 2047;

// Used for the debug log only; public messages take their word from StateWord.
const char* StateName(int s) { return s == 1 ? "Active" : s == 2 ? "Die" : "Unknown"; }

// Channel 0 stands for the unit itself and gives no prefix, so its keys are plain: channel 2 gives
// "CHN2-DetectActive", channel 0 gives "DetectActive".
std::string ChannelPrefix(int channel) { return channel > 0 ? "CHN" + std::to_string(channel) + "-" : ""; }

// Uses localtime_r with its own buffer, because the threads of several units can write their state
// lines at the same time.
std::tm LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

// One change on its way from the reporting thread to a worker. deviceJob selects which fields
// count: deviceState when set, input and inputState otherwise. Only the unit is held by pointer,
// so it has to outlive the worker.
struct ContactMonitor::CommandJob {
  Unit* unit = nullptr;
  std::string filePath;
  int channel = 0;
  int input = 0;
  int inputState = 0;
  bool deviceJob = false;
  int deviceState = 0;
  std::vector<std::string> commands;
  bool parallel = false;
};

// Announces a state and starts its commands. The caller has already stored newState and passes the
// state from before, since this method compares the two but does not store either. The very first
// call for a channel is announced only if notifyStart is set, even without a change; later calls
// need a real change.
void ContactMonitor::ApplyDeviceState(Unit& u, int channel, int oldState, int newState) {
  if (channel < 0 || channel >= kChannels) return;
  const std::string name = u.DisplayName(channel);
  if (oldState != newState) Debug("[%s] is <%s>. oldState<%s>", name.c_str(), StateName(newState), StateName(oldState));
  bool first;
  {
    // The flag is read and cleared in one locked step, so that only one thread can see the first
    // detection. The lock ends before messages and commands.
    std::lock_guard<std::mutex> l(u.stateMutex);
    first = u.firstDetection[channel];
    u.firstDetection[channel] = false;
  }
  // State 0 is neither announced nor given commands, but the call has already used up the first
  // detection.
  if (newState == 0) return;
  if ((first && u.notifyStart[channel]) || (!first && newState != oldState)) {
    Public(120, name.c_str(), StateWord(newState).c_str());
    if (newState == 1 || newState == 2) StartChangeCommands(u, channel, 0, 0, true, newState);
  }
}

// Compares the record's bits with the stored inputs and handles each difference, so a repeated
// report with the same value does nothing. A record without a readable value is dropped.
void ContactMonitor::ApplyInputReport(Unit& u, int channel, const std::string& record) {
  if (channel < 0 || channel >= kChannels) return;
  const auto value = RecordValue(record);
  if (!value) return;
  const std::string name = u.DisplayName(channel);
  // Held over the whole loop, so two reports of one unit cannot mix their comparisons, state lines
  // and records. ApplyDeviceState locks the same non-recursive mutex and must not be called from
  // inside.
  std::lock_guard<std::mutex> l(u.stateMutex);
  for (int n = 1; n <= kInputs; ++n) {
    // Input n is bit n-1. A value of 5 (binary 101) means inputs 1 and 3 are on and the others
    // off.
    const uint8_t state = ((*value >> (n - 1)) & 1) ? kInputOn : kInputOff;
    if (u.inputs[channel][n] == state) continue;
    u.inputs[channel][n] = state;
    Public(state == kInputOn ? 102 : 103, name.c_str(), n);
    StartChangeCommands(u, channel, n, state, false, 0);
    // Written once per changed input. If inputs 1 and 3 change in one report, the first line still
    // shows the old input 3 and the second shows both.
    WriteStateLine(u, channel);
    WriteRecord(u, channel, n, state == kInputOn);
  }
}

// The caller holds the unit's state lock.
void ContactMonitor::WriteStateLine(Unit& u, int channel) {
  std::vector<std::string> states;
  // The setting limits how many inputs the line shows, and kInputs keeps the loop inside the
  // array.
  const int count = std::min(settings_.maxRelayNo, kInputs);
  for (int n = 1; n <= count; ++n) states.push_back(u.inputs[channel][n] == kInputOn ? "1" : "0");
  const std::tm tm = LocalNow();
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  const std::string value =
      JoinCommaText({u.serial ? "1" : "0", JoinCommaText(states), date, time, u.comment[channel]});
  const std::string key = u.name + ":" + std::to_string(channel);
  korv::profile::WriteString(settings_.stateFile, "unit", key, value);
}

void ContactMonitor::WriteRecord(const Unit& u, int channel, int input, bool on) {
  // Channel 0 is recorded as an empty field, not as "0".
  const std::string fields[5] = {u.name, channel == 0 ? std::string() : std::to_string(channel), std::to_string(input),
                                 on ? "閉" : "開", u.comment[channel]};
  korv::stats::RecordWriteOptions o;
  o.settings = [](std::string_view kind) { return korv::stats::ReadRecordSettingsFromRegistry(kind); };
  o.log = debug_;
  korv::stats::Korv_Add_Record("Input", std::span<const std::string>(fields, 5), o);
}

// Picks the section for the change and collects its commands. A false return comes before any
// command is added, so the caller can go by the empty list alone. For a catch-all match it also
// changes job.input.
bool ContactMonitor::LoadChangeCommands(CommandJob& job) {
  const std::string& f = job.filePath;
  const std::string prefix = ChannelPrefix(job.channel);
  std::string section;
  if (job.deviceJob) {
    if (job.deviceState == 1) {
      if (korv::profile::ReadInt(f, kCommon, prefix + "DetectActive", 0) != 1) return false;
      section = prefix + "DetectActiveCmd";
    } else if (job.deviceState == 2) {
      if (korv::profile::ReadInt(f, kCommon, prefix + "DetectDie", 0) != 1) return false;
      section = prefix + "DetectDieCmd";
    } else {
      return false;
    }
  } else {
    // The Relay list is scanned to its end, because an exact entry wins over a catch-all wherever
    // it stands. A catch-all is 0 or any item that is not one to three digits; that limit also
    // keeps std::stoi in range.
    bool exact = false, any = false;
    for (const std::string& item : SplitCommaText(korv::profile::ReadString(f, kCommon, prefix + "Relay", ""))) {
      int n = 0;
      const bool number = !item.empty() && item.size() <= 3 && korv::helpers::IsDigitString(item);
      if (number) n = std::stoi(item);
      if (number && n == job.input) exact = true;
      else if (!number || n == 0) any = true;
    }
    if (!exact && !any) return false;
    // A catch-all match runs the commands of input 0, and later messages then show 0 as the input.
    // Input 3 of channel 2 going on reads "CHN2-Relay03-ON" when listed itself, "CHN2-Relay00-ON"
    // otherwise.
    if (!exact) job.input = 0;
    char buf[64];
    const char* onoff = job.inputState == kInputOn ? "ON" : "OFF";
    if (job.channel > 0) std::snprintf(buf, sizeof buf, "CHN%d-Relay%02d-%s", job.channel, job.input, onoff);
    else std::snprintf(buf, sizeof buf, "Relay%02d-%s", job.input, onoff);
    section = buf;
  }
  const int count = korv::profile::ReadInt(f, section, "Count", 0);
  // Numbers without a command are skipped, so gaps in the list do no harm; Count is followed up to
  // 999.
  for (int i = 1; i <= count && i <= 999; ++i) {
    const std::string key = "Command" + std::to_string(i);
    const std::string line = korv::profile::ReadString(f, section, key, "");
    if (line.empty()) continue;
    // The command's size counts its stored form, as the unit file holds it.
    bool cut = false;
    job.commands.push_back(KorvCutStored(line, kMaxCommandLine, &cut));
    if (cut) PublicText(KorvCutNotice("[" + (job.unit ? job.unit->name : std::string()) + "][" + section + "]", key, kMaxCommandLine));
  }
  job.parallel = korv::profile::ReadInt(f, section, "ExeParallel", 0) == 1;
  return true;
}

// Reads the commands on the calling thread and leaves running them to a worker, so the reader of
// the unit is not held up by them. It takes no unit lock itself, as ApplyInputReport calls it with
// stateMutex held.
void ContactMonitor::StartChangeCommands(Unit& u, int channel, int input, int inputState, bool deviceJob,
                                         int deviceState) {
  auto job = std::make_unique<CommandJob>();
  job->unit = &u;
  job->filePath = u.filePath;
  job->channel = channel;
  job->input = input;
  job->inputState = inputState;
  job->deviceJob = deviceJob;
  job->deviceState = deviceState;
  LoadChangeCommands(*job);
  // The monitor-wide setting overrides the section's ExeParallel: 0 there makes every job wait for
  // its commands.
  if (settings_.exeParallel == 0) job->parallel = false;
  if (job->commands.empty()) {
    if (deviceJob) Debug("nothing execute command. devState[%d]", deviceState);
    else Debug("nothing execute command. relay[%d]", input);
    return;
  }
  // Ownership passes through a raw pointer: the worker wraps it again as its first step, and if no
  // worker started it is deleted below.
  CommandJob* raw = job.release();
  const bool started = StartWorker([this, raw] {
    std::unique_ptr<CommandJob> j(raw);
    const int tid = static_cast<int>(::gettid());
    if (j->deviceJob) Debug("devstatus[%d] change. begin thread -> [%d].", j->deviceState, tid);
    else Debug("relay[%d] status change. begin thread -> [%d].", j->input, tid);
    RunChangeCommands(std::move(j));
  });
  if (!started) delete raw;
}

// Runs the job's commands in order. One that cannot be started is reported and the next is tried.
void ContactMonitor::RunChangeCommands(std::unique_ptr<CommandJob> job) {
  std::unique_lock<std::mutex> lock(commandLock_, std::defer_lock);
  // With exeParallel 0 the lock is held until the method returns, so the jobs of all units run one
  // after another.
  if (settings_.exeParallel == 0) lock.lock();
  const std::string name = job->unit->DisplayName(job->channel);
  const std::string stateWord = job->deviceJob ? StateWord(job->deviceState) : std::string();
  for (const std::string& line : job->commands) {
    std::vector<std::string> argv = korv::SplitCommandWords(line);
    if (!argv.empty()) argv[0] = korv::path::MapWindowsPath(argv[0]);
    // A notification request gets copies of the files it names (dialcmd
    // takes files from the temp folder only, and -d deletes what it names),
    // and its exit code says whether it was taken.
    const bool request = !argv.empty() && korv::dialcmdline::IsRequestProgram(argv[0]);
    korv::dialcmdline::Copies copies;
    korv::SpawnOptions opt;
    opt.group = korv::SpawnOptions::Group::NewSession;
    opt.stdinSpec = korv::StdioSpec::Null();
    opt.stdoutSpec = korv::StdioSpec::Null();
    opt.stderrSpec = korv::StdioSpec::Null();
    korv::SpawnError err;
    std::unique_ptr<korv::Process> p;
    std::string why;
    // An empty command or failed copies never reach Spawn; each sets an error code of its own and
    // takes the common failure path below.
    if (argv.empty()) {
      err.code = EINVAL;
    } else if (request && !korv::dialcmdline::MakeCopies(argv, korv::path::Join(InstallPath(), "temp"), copies, why)) {
      Debug("request files not copied. %s", why.c_str());
      err.code = EIO;
    } else {
      p = korv::Process::Spawn(argv, opt, &err);
    }
    if (!p) {
      // The process that would have used the copies does not exist, so they are removed here.
      korv::dialcmdline::RemoveCopies(copies);
      Debug("CreateProcess() error. [%d]", err.code);
      if (job->deviceJob) Public(118, name.c_str(), stateWord.c_str(), line.c_str(), err.code);
      else Public(110, name.c_str(), job->input, line.c_str(), err.code);
      continue;
    }
    Debug("command execution. [%s]", line.c_str());
    if (job->deviceJob) Public(117, name.c_str(), stateWord.c_str(), line.c_str());
    else Public(109, name.c_str(), job->input, line.c_str());
    // What a request that dialcmd did not take leaves is named in the public log.
    auto ended = [this, request, copies, line, name, stateWord, deviceJob = job->deviceJob,
                  input = job->input](int code) {
      // Exit code 0 means the request was taken, so its copies are left alone. The values are
      // captured by copy because in the parallel case this runs after the job is gone.
      if (!request || code == 0) return;
      korv::dialcmdline::RemoveCopies(copies);
      const std::string meaning = korv::dialcmdline::ExitText(code);
      if (deviceJob) Public(122, name.c_str(), stateWord.c_str(), line.c_str(), code, meaning.c_str());
      else Public(121, name.c_str(), input, line.c_str(), code, meaning.c_str());
    };
    if (!job->parallel) {
      const auto st = p->Wait(korv::kInfinite);
      if (!st) {
        Debug("WaitForSingleObject() error. [%d]", errno);
      } else {
        Debug("command complete.status=[%d]", st->ShellCode());
        ended(st->ShellCode());
      }
    } else if (request) {
      // Not waited for here; its end is told by a worker the monitor counts
      // (it waits for them when it stops).
      std::shared_ptr<korv::Process> child(std::move(p));
      // The shared pointer lets the worker keep the process after this loop has moved on; if no
      // worker starts, the process is detached.
      if (!StartWorker([child, ended] {
            const auto st = child->Wait(korv::kInfinite);
            if (st) ended(st->ShellCode());
          }))
        child->Detach();
    } else {
      // Not waited for, but reaped when it ends.
      std::shared_ptr<korv::Process> child(std::move(p));
      // std::thread throws when the system can give no more threads; the command is already
      // running then, so it is only detached.
      try {
        std::thread([child] { child->Wait(korv::kInfinite); }).detach();
      } catch (const std::system_error&) {
        child->Detach();
      }
    }
  }
  Debug("%s", "endthread.");
}

}  // namespace korv::contact
