#include "ctline.h"

#include <cstdarg>
#include <cstring>
#include <thread>

#include "cmdqueue.h"
#include "deskcmdqueue.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korv/registry.h"
#include "korvhelpers/korvhelpers.h"
#include "korvstats/korvrecord.h"
#include "korvusnt/usnt.h"
#include "pbdetect/commands.h"
#include "voiceboard.h"

namespace korv::pbdetect {

namespace {

constexpr const char* kMask = "****";
const std::string kCtLineKey = std::string(korv::reg::kProductRoot) + "\\Setting\\CTLine";

int32_t I32(const uint8_t* r, size_t off) {
  int32_t v;
  std::memcpy(&v, r + off, 4);
  return v;
}

std::string RegString(const korv::reg::Key& k, const char* name, const std::string& def) {
  std::string v;
  return k.GetString(name, v) == korv::reg::Status::Ok ? v : def;
}

int RegInt(const korv::reg::Key& k, const char* name, int def) {
  uint32_t v = 0;
  return k.GetDword(name, v) == korv::reg::Status::Ok ? static_cast<int>(v) : def;
}

}  // namespace

CCtLine::~CCtLine() {
  Stop();
  Join();
  if (dev_ > 0 && ctx_.board && ctx_.board->close) ctx_.board->close(dev_);
}

void CCtLine::Log(int level, const char* fmt, ...) {
  if (level > ctx_.dbg->Level()) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  LogFormat(ctx_.dbg, level, "%s", buf);
}

void CCtLine::Load() {
  // Options of the card file for this channel.
  korv::helpers::CKorvProfile card(ctx_.installPath + "/data/ModemInf/CTcard");
  const std::string section = "BDA_CHATTR_" + key_;
  primaryRing_ = card.GetInt(section, "UsePrimaryRing", -1);
  pbDialIn_ = card.GetInt(section, "UsePBDialIn", -1);
  ringCount_ = card.GetInt(section, "RingCount", -1);
  pbdiWidth_ = card.GetInt(section, "PBDIWidth", -1);
  std::unique_ptr<korv::reg::Key> k;
  if (korv::reg::Key::Open(kCtLineKey + "\\" + key_, k) != korv::reg::Status::Ok) return;
  lineNumber_ = RegString(*k, "LineNumber", "");
  deviceType_ = RegString(*k, "DeviceType", "APC0");
  useReverse_ = RegInt(*k, "UseReverse", 1);
  endSign_ = RegString(*k, "MessageEndSign", "##");
  timeoutStart_ = RegInt(*k, "TimeOut_Start", 30);
  timeoutFinal_ = RegInt(*k, "TimeOut_Final", 1);
  enable_ = RegInt(*k, "Enable", 1) != 0;
  passwordUsed_ = RegInt(*k, "PasswordUsed", 0) == 1;
  startGuidance_ = RegString(*k, "StartGuidance", "");
  playStart_ = RegInt(*k, "PLayStartGuidance", 0) != 0 && !startGuidance_.empty();
  endGuidance_ = RegString(*k, "EndGuidance", "");
  playEnd_ = RegInt(*k, "PLayEndtGuidance", 0) != 0 && !endGuidance_.empty();
  sendPb_ = RegInt(*k, "SendPBSignal", 0) == 1;
  pbSignal_ = RegString(*k, "PBSignalKind", "");
  kind_ = RegString(*k, "Pokebellclassification", "");
  if (kind_.empty()) {
    std::unique_ptr<korv::reg::Key> pk;
    kind_ = korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\PokeBell", pk) ==
                    korv::reg::Status::Ok
                ? RegString(*pk, "DefaultUse", "Docomo6")
                : "Docomo6";
  }
  execute_ = RegInt(*k, "ExecuteCommand", 0) == 1;
  const int n = RegInt(*k, "CommandEntryCount", 0);
  for (int i = 0; i < n && i < 1000; ++i) {
    const std::string c = RegString(*k, ("Command" + std::to_string(i)).c_str(), "");
    if (!c.empty()) commands_.push_back(c);
  }
}

bool CCtLine::Start() {
  Board& b = *ctx_.board;
  device_ = deviceType_ + key_;
  uint32_t err = 0;
  for (int i = 0; i < 3 && dev_ <= 0; ++i) {
    dev_ = b.loaded ? b.open(device_.c_str(), 2) : -1;
    if (dev_ <= 0) {
      err = b.loaded ? b.getlasterror(0) : static_cast<uint32_t>(BD_ERR_NODEVICE);
      Log(1, "bd_open() error. code=%d", static_cast<int>(err));
    }
  }
  if (dev_ <= 0) {
    LogFormatResource(ctx_.pub, 101, key_.c_str(), static_cast<int>(err));
    return false;
  }
  uint8_t info[BD_CHINFO_SIZE] = {};
  std::memcpy(info, &dev_, 4);
  int type = 0;
  if (b.getchinfo(info) == 1) type = info[12];
  if (type < 1 || type > 3) Log(1, "bd_getchinfo() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
  if (type == 1) {
    uint8_t p[BD_PARAMETER_SIZE] = {};
    const int32_t kind = 0x130001;
    std::memcpy(p + 12, &kind, 4);
    if (b.getparameter(dev_, p) == 1) {
      p[16] = useReverse_ == 1 ? 1 : 0xFF;
      if (primaryRing_ >= 0) p[56] = static_cast<uint8_t>(primaryRing_);
      if (pbDialIn_ >= 0) p[57] = static_cast<uint8_t>(pbDialIn_);
      if (ringCount_ >= 0) p[58] = static_cast<uint8_t>(ringCount_);
      if (pbdiWidth_ >= 0) {
        const int16_t w = static_cast<int16_t>(pbdiWidth_);
        std::memcpy(p + 64, &w, 2);
      }
      int16_t w = 0;
      std::memcpy(&w, p + 64, 2);
      Log(1, "UsePrimaryRing(%d) UsePBDialIn(%d) RingCount(%d) PBDIWidth(%d)", p[56], p[57], p[58], w);
      if (b.setparameter(dev_, p) != 1)
        Log(1, "bd_setparameter() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
    }
  }
  uint8_t sig[BD_SIGDETECT_SIZE] = {1};
  if (b.signaldetectctrl(dev_, sig) != 1)
    Log(1, "bd_signaldetectctrl() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
  if (ctx_.auxMonitor > 0 && std::atoi(key_.c_str()) == ctx_.auxMonitor) {
    uint8_t bus[BD_BUSCONNECT_SIZE] = {1, 1, 0, 0};
    if (b.busconnect(dev_, bus) == 1) {
      int16_t slot = 0;
      std::memcpy(&slot, bus + 2, 2);
      if (slot >= 0) {
        uint8_t con[BD_BUSCONNECT_SIZE] = {2, 4, 0, 0};
        std::memcpy(con + 2, &slot, 2);
        b.busconnect(dev_, con);
      }
    }
  }
  thread_ = std::thread([this] { Thread(); });
  return true;
}

void CCtLine::Join() {
  if (thread_.joinable()) thread_.join();
}

void CCtLine::Hook(int action) {
  uint8_t rec[BD_HOOK_SIZE] = {};
  std::memcpy(rec, &action, 4);
  if (ctx_.board->hook(dev_, rec) != 1)
    Log(1, "bd_hook() error. code=%d", static_cast<int>(ctx_.board->getlasterror(dev_)));
}

void CCtLine::OnHook() {
  Hook(2);
  state_ = 4;
}

void CCtLine::SendDigits() {
  if (!sendPb_ || pbSignal_.empty()) return;
  const std::string d = pbSignal_.substr(0, 50);
  Log(1, "bd_sendsignal(). DTMF=[%s]", d.c_str());
  uint8_t rec[BD_SENDSIGNAL_SIZE] = {2};
  const int16_t n = static_cast<int16_t>(d.size());
  std::memcpy(rec + 6, &n, 2);
  std::memcpy(rec + 8, d.data(), d.size());
  if (ctx_.board->sendsignal(dev_, rec) != 1)
    Log(1, "bd_sendsignal() error. code=%d", static_cast<int>(ctx_.board->getlasterror(dev_)));
}

void CCtLine::PlayGuidance(const std::string& path, bool end) {
  uint8_t play[BD_PLAY_SIZE] = {};
  std::memcpy(play, path.data(), std::min<size_t>(path.size(), 259));
  uint8_t cond[BD_PLAYCOND_SIZE] = {};
  cond[0] = 1;
  const char* stops = "0123456789#*";
  const int16_t n = 12;
  std::memcpy(cond + 10, &n, 2);
  std::memcpy(cond + 16, stops, 12);
  if (ctx_.board->playwav(dev_, play, cond) != 1) {
    Log(1, "bd_playwav() error. code=%d", static_cast<int>(ctx_.board->getlasterror(dev_)));
    return;
  }
  const int rc = I32(cond, 4);
  if (rc == 0) {
    guidance_ = true;
  } else if (rc == 1) {
    if (!endSeen_ && !end) SendDigits();
  } else if (rc == 2 || rc == 3) {
    int16_t cnt = 0;
    std::memcpy(&cnt, cond + 12, 2);
    Feed(std::string(reinterpret_cast<char*>(cond + 32), static_cast<size_t>(std::clamp<int16_t>(cnt, 0, 64))));
  } else {
    Log(1, "bd_playwav() ended warninng. rc=%d", rc);
  }
}

void CCtLine::Feed(const std::string& digits) {
  for (char d : digits) {
    const bool wasComplete = collector_.Complete();
    const bool done = collector_.Add(d, endSign_);
    if (collector_.Digits().size() % 50 == 0) Log(2, "DTMF code total %zu received...", collector_.Digits().size());
    if (!done || wasComplete) continue;
    Log(1, "EndSign=[%s] received.", endSign_.c_str());
    Log(1, "DTMF code total %zu received.", collector_.Digits().size());
    if (playEnd_) {
      Log(1, "Detect DTMF end sign..., after PlayEndWavFile.");
      endSeen_ = true;
      PlayGuidance(endGuidance_, true);
    }
    if (!guidance_) {
      Log(1, "Detect DTMF end sign..., after %d sec ONHOOK", timeoutFinal_);
      OnHook();
    }
  }
}

void CCtLine::ReadCaller(const uint8_t* ev) {
  calling_.clear();
  callingPadded_.clear();
  const int calledLen = std::clamp<int>(static_cast<int8_t>(ev[160]), 0, 64);
  if (calledLen > 0) {
    called_.assign(reinterpret_cast<const char*>(ev + 164), static_cast<size_t>(calledLen));
    Log(1, "CalledPartyNumber=[%s]", called_.c_str());
  } else {
    called_.clear();
  }
  const int callingLen = std::clamp<int>(static_cast<int8_t>(ev[88]), 0, 64);
  if (callingLen > 0) {
    calling_.assign(reinterpret_cast<const char*>(ev + 92), static_cast<size_t>(callingLen));
    Log(1, "CallingPartyNumber=[%s]", calling_.c_str());
    if (calling_.size() > 3) {
      callingPadded_ = calling_;
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", std::atoi(calling_.c_str()));
      callingPadded_ = buf;
    }
    return;
  }
  if (ev[304] == 0) {
    calling_ = "ナンバーディスプレイ未契約";
    Log(1, "CallingPartyNumber reject.");
    return;
  }
  const int code = I32(ev, 312);
  Log(1, "CallingPartyNumber reject. reason code=0x%02x", code);
  struct Reason {
    int code;
    const char* log;
    const char* text;
  };
  static const Reason kReasons[] = {
      {0, "Not support.(ISDN)", "(サービス提供不可(ISDN))"},
      {1, "User unset.(ISDN)", "(非通知設定(ISDN))"},
      {2, "Service competition.(ISDN)", "(サービス競合(ISDN))"},
      {3, "Pay phone.(ISDN)", "(公衆電話(ISDN))"},
      {67, "Pay phone.", "(公衆電話)"},
      {79, "Not support.", "(サービス提供不可)"},
      {80, "User unset.", "(非通知設定)"},
      {83, "Service competition.", "(サービス競合)"},
  };
  calling_ = "非通知";
  const char* logText = "";
  for (const Reason& r : kReasons)
    if (r.code == code) {
      logText = r.log;
      calling_ += r.text;
    }
  Log(1, "Reason=[%s]", logText);
}

std::string CCtLine::Convert(const std::string& number, bool calling) const {
  korv::helpers::CKorvProfile conv(ctx_.convertTable);
  if (calling) return conv.GetString("CTCard", number.empty() ? "-" : number, number);
  const std::string own = called_.empty() ? lineNumber_ : called_;
  const std::string key = called_.empty() ? "CalledNumber" : called_;
  return conv.GetString("CTCard", key, own);
}

void CCtLine::Process() {
  const std::string& all = collector_.Digits();
  std::string code = all;
  password_.clear();
  if (passwordUsed_) {
    password_ = all.substr(0, std::min<size_t>(4, all.size()));
    if (password_.size() < 4) password_.insert(0, 4 - password_.size(), '0');
    code = all.size() > 4 ? all.substr(4) : std::string();
  }
  // The raw digits, the password part masked.
  const std::string shown = passwordUsed_ ? std::string(kMask) + code : all;
  for (size_t i = 0; i < shown.size() || i == 0; i += 50) {
    Log(1, "DTMF=[%s]", shown.substr(i, 50).c_str());
    if (shown.empty()) break;
  }
  const std::string message = korv::codec::TextFromCp932(DecodeMessage(table_, code));
  Log(1, "Message=[%s]", message.c_str());
  RunCommands(message, code);
}

void CCtLine::RunCommands(const std::string& message, const std::string& code) {
  CallValues v;
  v.message = message;
  v.code = code;
  v.password = password_;
  v.calling = callingPadded_.empty() ? std::string() : calling_;
  v.callingPadded = callingPadded_;
  v.called = called_.empty() ? lineNumber_ : called_;
  if (!callingPadded_.empty()) v.convCalling = Convert(calling_, true);
  v.convCalled = Convert(called_, false);
  v.now = std::time(nullptr);
  LogFormatResource(ctx_.pub, 103, key_.c_str(), message.c_str());
  CKorvRecord rec("PBsignal");
  rec.AddField(v.called);
  rec.AddField(calling_);
  rec.AddField(key_);
  rec.AddField(password_.empty() ? std::string() : kMask);
  rec.AddField(message);
  if (rec.WriteRecord() != 1)
    Log(1, "PBsignal record error. %s code=%d", rec.FailedStep().c_str(), rec.FailedError());
  if (!execute_) return;
  if (passwordUsed_) {
    korv::usnt::ReceptionUser user;
    if (!korv::usnt::Lookup(password_, user)) {
      Log(1, "Password refused: no reception user. Commands not executed. CH=%s", key_.c_str());
      return;
    }
    Log(1, "Password accepted. User[%s]", user.userName.c_str());
  }
  for (const auto& entry : commands_) {
    const auto argv = BuildCommand(entry, v);
    const std::string shown = CommandText(BuildCommand(entry, v, true));
    if (argv.empty()) continue;
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    if (DeskCmd_MakeCommandExecuteFile("CommandExecution", args.data(), 1)) {
      Log(1, "Cmd Entry(dtp). Cmd[%s]", shown.c_str());
    } else if (MkCmd_MakeCommandExecuteFile("CommandExecution", args.data(), 1, 0)) {
      Log(1, "Cmd Entry(service). Cmd[%s]", shown.c_str());
    } else {
      Log(1, "Cmd Entry Error. Code[%d], Cmd[%s]", errno, shown.c_str());
      LogFormatResource(ctx_.pub, 105, key_.c_str(), shown.c_str());
      continue;
    }
    LogFormatResource(ctx_.pub, 104, key_.c_str(), shown.c_str());
  }
}

void CCtLine::Thread() {
  Board& b = *ctx_.board;
  // The pager table of the line's kind, once.
  std::unique_ptr<korv::reg::Key> pk;
  if (korv::reg::Key::Open(std::string(korv::reg::kProductRoot) + "\\Setting\\PokeBell\\" + kind_, pk) ==
      korv::reg::Status::Ok) {
    std::string file = RegString(*pk, "FreeWordCodeFile", "");
    for (char& c : file)
      if (c == '\\') c = '/';
    std::string why;
    if (!file.empty() && !LoadPagerTable(file[0] == '/' ? file : korv::path::Join(ctx_.installPath, file), table_,
                                         &why))
      Log(1, "Pager code table error. %s", why.c_str());
  }
  Log(1, "CH=%s wait event...", key_.c_str());
  password_.clear();
  while (!stop_) {
    const int n = b.select(1, &dev_, 1000);
    if (state_ == 3 && timeoutStart_ > 0 &&
        std::chrono::steady_clock::now() - last_ > std::chrono::seconds(timeoutStart_)) {
      Log(1, "No responce... timeover(%d sec)..., OnHook.", timeoutStart_);
      OnHook();
    }
    for (int i = 0; i < n; ++i) {
      uint8_t ev[BD_EVENT_SIZE] = {};
      std::memcpy(ev, &dev_, 4);
      const int32_t any = BD_EV_ANY;
      std::memcpy(ev + 4, &any, 4);
      if (b.geteventinfo(ev) != 1) break;
      const uint32_t type = static_cast<uint32_t>(I32(ev, 4));
      if (type == BD_EV_INCOMING) {
        Log(1, "Ringing...");
        state_ = 1;
        ReadCaller(ev);
        LogFormatResource(ctx_.pub, 102, key_.c_str(), calling_.c_str(),
                          (called_.empty() ? lineNumber_ : called_).c_str());
        uint8_t ans[BD_ANSWER_SIZE] = {1};
        if (b.answer(dev_, ans) == 1) {
          state_ = 2;
          Touch();
        } else {
          Log(1, "bd_answer() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
        }
      } else if (type == BD_EV_CONNECTED) {
        endSeen_ = guidance_ = false;
        if (state_ == 2) {
          Log(1, "Connected...");
          if (ctx_.dtmfMonitor > 0 && std::atoi(key_.c_str()) == ctx_.dtmfMonitor) {
            const std::string path = ctx_.installPath + "/data/" + deviceType_ + key_ + ".wav";
            uint8_t rec[BD_PLAY_SIZE] = {};
            std::memcpy(rec, path.data(), std::min<size_t>(path.size(), 259));
            uint8_t zero[BD_PLAYCOND_SIZE] = {};
            if (b.recwav(dev_, rec, zero) != 1)
              Log(1, "bd_recwav() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
          }
          collector_.Clear();
          state_ = 3;
          Touch();
        }
        if (timeoutStart_ > 0) {
          if (playStart_) {
            PlayGuidance(startGuidance_, false);
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            SendDigits();
          }
        } else {
          OnHook();
          std::this_thread::sleep_for(std::chrono::milliseconds(1000));
          password_.clear();
          RunCommands("", "");
        }
      } else if (type == BD_EV_DTMF) {
        Touch();
        const int cnt = std::clamp(I32(ev, 16), 0, 64);
        Feed(std::string(reinterpret_cast<char*>(ev + 32), static_cast<size_t>(cnt)));
      } else if (type == BD_EV_COMPLETE) {
        const uint32_t fc = static_cast<uint32_t>(I32(ev, 16));
        if (fc == BD_FC_PLAYWAV) {
          if (guidance_) {
            int16_t cnt = 0;
            std::memcpy(&cnt, ev + 44, 2);
            const std::string got(reinterpret_cast<char*>(ev + 64), static_cast<size_t>(std::clamp<int16_t>(cnt, 0, 64)));
            Log(1, "bd_playwav() completed. rc=%d lasterror=%d", I32(ev, 20), I32(ev, 24));
            Log(1, "bd_playwav() VOICETERM. rc=%d recvlen=%d recv=[%s]", I32(ev, 36), cnt, got.c_str());
            if (!endSeen_ && I32(ev, 36) == 1) SendDigits();
            if (endSeen_) {
              Log(1, "ONHOOK");
              OnHook();
            }
          }
          endSeen_ = guidance_ = false;
        } else if (fc == BD_FC_ANSWER && state_ == 2) {
          Log(1, "bd_answer() completed.");
        }
      } else if (type == BD_EV_IDLE) {
        Log(1, "Disconnected. Line status is IDLE.");
        // A call that was connected: its message, also when the end sign
        // or the time-out already put the line on-hook.
        const bool enough = passwordUsed_ ? (collector_.Digits().size() >= 4 || collector_.Complete())
                                          : !collector_.Digits().empty();
        if ((state_ == 3 || state_ == 4) && enough) Process();
        collector_.Clear();
        password_.clear();
        endSeen_ = guidance_ = false;
        state_ = 0;
      } else {
        Log(2, "received event. type=[%d]", static_cast<int>(type));
      }
    }
    uint8_t st[BD_STATUS_SIZE] = {};
    if (b.getstatus(dev_, st) != 1) Log(1, "bd_getstatus() error. code=%d", static_cast<int>(b.getlasterror(dev_)));
  }
  Log(1, "terminated...");
}

}  // namespace korv::pbdetect
