// The TP1000 call-out (type 34): the first device generation reads the
// message out as a letter, the second runs the call-out voice script.
#include "korv/filemode.h"
#include "linedaemon/tpcallout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commiolib.h"
#include "groupinfolib.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "korvusnt/usnt.h"
#include "linedaemon/callstart.h"
#include "linedaemon/daemon.h"
#include "linedaemon/letter.h"
#include "linedaemon/modem.h"
#include "linedaemon/nstk.h"
#include "linedaemon/script.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mediatext/mediatext.h"
#include "regreadlib.h"
#include "userinfolib.h"

namespace korv::linedaemon {

namespace {

constexpr char kDle = 16;
constexpr char kEtx = 3;

// Reports the ring that came while dialling, keeping the request block.
void ReportRing() {
  LdState& d = Dm();
  const KorvMrb copy = d.dm_mrb;
  d.dm_ringset_no = 1;
  mdmn_tp_ring_report();
  d.dm_mrb = copy;
}

}  // namespace

int TpDialFailed(int r, const std::function<int(int)>& reply) {
  LdState& d = Dm();
  const int c = d.dm_mderr;
  const bool ring = c == kRcRing1 || c == kRcRing2;
  if (!ring) {
    reply(r);
  } else if (c == kRcRing1) {
    mdmn_tp_ring1();
  }
  if (ring && r == -1) {
    for (;;) {
      std::string rc;
      if (bel_tp_getrc(d.dm_mdfd, rc, 10) != 0) {
        // The request still gets its one answer.
        reply(-1);
        if (d.dm_mderr == kRcRing2) mdmn_tp_ring2();
        return -1;
      }
      const int code = bel_modem_rcode(rc);
      if (code == kRcCmdBusy || code == kRcError1 || code == kRcError2) {
        if (d.dm_calling == 1) ReportRing();
        reply(code);
        if (d.dm_mderr == kRcRing2) mdmn_tp_ring2();
        return -1;
      }
      if (code == kRcRingLost) {
        d.dm_mderr = 0;
        d.dm_dialing = 0;
        d.dm_calling = 0;
        continue;
      }
      if (code == kRcConnect) return 1;
      d.dm_mderr = code > 0 ? code : -1;
      reply(d.dm_mderr);
      return -1;
    }
  }
  if (ring) {
    if (r == 1) ReportRing();
    // Every other result of a ringing dial is answered too.
    reply(r);
  }
  if (d.dm_mderr == kRcRing2) mdmn_tp_ring2();
  return -1;
}

int belmscsnd_tp(int ch, const std::string& listIn) {
  static const char* fn = "belmscsnd";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  Log("%s:start mrb_id[%04d]", fn, m.mrb_id);
  std::string list = listIn;
  if (list.empty()) {
    const std::string name = IniString("ROOT\\Setting\\CustomFile\\LetterTP", "CustomFileName", "", 520);
    list = name.empty() ? std::string() : InstFile(name);
  }
  Log("%s:send-file[%s]", fn, list.c_str());
  FILE* report = nullptr;
  std::string reportPath;
  const bool keepReport = KORRegGetDword("Config", "SaveTextTP", 0, REGREAD_HKEY_LOCAL_MACHINE) != 0;
  {
    reportPath = korv::path::Join(TempFolder(), "TPSXXXXXX");
    (void)korv::files::MkDir(TempFolder());  // the standard folder, when missing
    const int fd = ::mkstemp(reportPath.data());
    if (fd < 0) {
      Log("%s:GetTempFileName() error.%d", fn, errno);
      reportPath.clear();
    } else if (!(report = ::fdopen(fd, "wb"))) {
      Log("%s:fopen(%s) error.errno=%d", fn, reportPath.c_str(), errno);
      ::close(fd);
    } else {
      Log("%s:Send-Data Report [%s]", fn, reportPath.c_str());
    }
  }
  auto closeReport = [&] {
    if (report) std::fclose(report);
    report = nullptr;
    if (!keepReport && !reportPath.empty()) ::unlink(reportPath.c_str());
  };
  auto send = [&](const std::string& utf8) {
    if (report) {
      const std::string b = korv::codec::TextToCp932(utf8);
      std::fwrite(b.data(), 1, b.size(), report);
    }
    return bel_nifty_write(ch, utf8);
  };
  int result = 0;
  int fileError = 0;
  auto set = bel_letter_trans_init(Letter());
  std::vector<std::string> names;
  for (size_t start = 0;;) {
    const size_t p = list.find('+', start);
    names.push_back(list.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  for (int round = 0; round <= Set().TpRepeatCount && result == 0 && fileError == 0; ++round) {
    for (const auto& name : names) {
      const std::string path = !name.empty() && name[0] == '/' ? name : InstFile(name);
      // The letter: UTF-8 or CP932.
      std::vector<std::string> letter;
      if (!ReadTextLines(path, letter, 1024)) {
        Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
        fileError = errno == ENOENT ? 220 : 219;
        // The device reads a notice in place of the letter.
        if (send(MsgText(fileError == 220 ? 7101 : 7100) + "\r\n") != 0) {
          Log("%s:bel_nifty_write error.errno=%d", fn, errno);
          result = 202;
          d.dm_callin_busy = 1;
        }
        break;
      }
      size_t left = 0;
      for (const std::string& line : letter) {
        if (result != 0) break;
        std::string text;
        if (!line.empty()) {
          std::string u = line;
          if (u.compare(0, 4, "SUB:") == 0) u = "Subject:" + u.substr(4);
          std::string a, b, c;
          set->SetMode(KORV_VARMODE_BODY);
          if (bel_letter_trans2(u, a, Letter(), set.get()) != 0) a = u;
          bel_letter_speech_filter(a, b);
          if (bel_letter_trans2(b, c, Letter(), set.get()) != 0) c = b;
          // The device speaks CP932: a character it lacks is left out.
          size_t n = 0;
          text = korv::mediatext::ForVoice(c, -1, {}, &n);
          left += n;
        }
        if (send(text + "\r\n") != 0) {
          Log("%s:bel_nifty_write error.errno=%d", fn, errno);
          result = 202;
          d.dm_callin_busy = 1;
        }
      }
      // Counted once a letter, not once a repetition.
      if (round == 0 && left != 0)
        korv::mediatext::LogLeftOut(m.mrb_nstkid, "音声メッセージ[" + std::filesystem::path(path).filename().string() + "]",
                                    left);
      if (result != 0) break;
    }
  }
  if (result == 0) {
    Log("<DLE><ETX>");
    const std::string end{kDle, kEtx};
    if (report) std::fwrite(end.data(), 1, end.size(), report);
    if (bel_modem_write_raw(ch, end, fn) != 0) result = 202;
  }
  if (result == 0) {
    int kind = 10;
    bool connected = false;
    for (;;) {
      std::string rc;
      if (bel_modem_getrc_allrtn(ch, rc, kind) != 0) {
        result = 203;
        break;
      }
      const int n = bel_modem_rcode(rc);
      if (n == kRcOk) {
        d.dm_callin_busy = 0;
        break;
      }
      if (n == kRcConnect) {
        mdmn_put_modem_status(1, 0, nullptr);
        connected = true;
        kind = 11;
        continue;
      }
      if (n == kRcError1) {
        if (!connected) result = 8;
        else if (Cfg().TpRedial) {
          result = 3;
          d.dm_callin_busy = 1;
        }
        break;
      }
      if (n == kRcNoDialtone || n == kRcError2) result = 6;
      else if (n == kRcBusy) result = 7;
      else if (n == kRcCmdError || n == kRcCmdBusy) {
        SleepMs(5000);
        result = n;
      } else if (n == kRcPwError) result = 101;
      else result = 203;
      break;
    }
    if (result == 0) {
      closeReport();
      if (fileError) {
        d.dm_mderr = fileError;
        return -1;
      }
      d.dm_mderr = 0;
      return 0;
    }
    closeReport();
    d.dm_mderr = result;
    return -1;
  }
  Log("<DLE><ETX>");
  if (bel_modem_write_raw(ch, std::string{kDle, kEtx}, fn) != 0) Log("%s:bel_nifty_write() error.%d", fn, errno);
  SleepMs(5000);
  if (bel_tp_recovery(ch) != 0 || bel_tp_init2(Dm().dm_mdfd, 0) != 0) result = 222;
  closeReport();
  d.dm_mderr = result;
  return -1;
}

int mdmn_tp() {
  static const char* fn = "mdmn_tp";
  LdState& d = Dm();
  KorvMrb& m = d.dm_mrb;
  const std::string timeText = TimeOf(m);
  if (!IsTpLine()) {
    d.dm_callin_busy = 0;
    d.dm_mderr = 217;
    mdmn_tel_errp(217);
    return -1;
  }
  if (d.dm_mdfd < 0 && mdmn_tp_reopen() != 0) {
    d.dm_mderr = 231;
    mdmn_tel_errp(231);
    return -1;
  }
  auto user = std::make_unique<KorUserProperty>();
  std::memset(user.get(), 0, sizeof *user);
  std::string number, password, voice;
  int chosen = -1;  // the user's number position, when the number is a user's
  const bool direct = m.mrb_direct != 0;
  if (direct && m.mrb_ns_status == KORV_MRB_DEST_INDIRECT) {
    const std::string name = FieldText(m.mrb_dest.indirect.UserId, sizeof m.mrb_dest.indirect.UserId);
    if (!RequestUser(name, *user, fn)) return -1;
    int sel = m.mrb_dest.indirect.MediaIndex;
    if (sel < 0 || sel > 3) {
      sel = 3;
      for (int i = 2; i >= 0; --i)
        if (user->Telephone[i][0]) sel = i;
      m.mrb_dest.indirect.MediaIndex = sel;
    }
    chosen = sel;
    number = user->Telephone[sel];
    password = user->Password;
  } else if (direct) {
    const std::string dest = FieldText(m.mrb_dest.direct.u.Tel.Number, sizeof m.mrb_dest.direct.u.Tel.Number);
    const size_t colon = dest.find(':');
    number = dest.substr(0, colon);
    const std::string key = colon == std::string::npos ? std::string() : dest.substr(colon + 1);
    if (!key.empty()) {
      korv::usnt::ReceptionUser ru;
      if (korv::usnt::Lookup(key, ru) && !KORGetUserProperty(ru.userName.c_str(), user.get()))
        std::memset(user.get(), 0, sizeof *user);
    }
    password = key;
  } else {
    auto prop = std::make_unique<KorGroupProperty>();
    auto entry = std::make_unique<KorGroupEntry>();
    if (!RequestGroupEntry(m, KOR_GRPKIND_TEL, *prop, *entry, fn)) return DestinationUnknown();
    if (!RequestUser(entry->Dest, *user, fn)) return -1;
    const int sel = m.mrb_mediaindex;
    if (sel >= 0 && sel <= 3) {
      chosen = sel;
      number = user->Telephone[sel];
    }
    password = user->Password;
    voice = prop->Voice;
  }
  if (chosen >= 0 && (user->TelAnswerIndex == chosen + 1 || user->TelAnswer[chosen])) password.clear();
  const int notifyId = RequestVoiceAndId(m, voice);
  Log("%s:Dial start. No=[%s], NSTKID=[%d] TIME=[%s]", fn, number.c_str(), m.mrb_nstkid, timeText.c_str());
  if (!OpenCallOut(m, voice, notifyId, fn)) return -1;
  if (CallOutRefused(number, 9)) return -1;
  const bool firstGen = d.dm_tp_model == 1;
  for (int retry = 0;;) {
    if (firstGen) {
      if (bel_modem_dialtp(number, password.c_str()) != 0) {
        mdmn_tel_errp(d.dm_mderr);
        return -1;
      }
    } else {
      const int r = bel_tp_dialb(number);
      if (r != 0 && TpDialFailed(r, [](int code) { return mdmn_tel_errp(code); }) != 1) return -1;
    }
    d.dm_dialing = 1;
    d.dm_calling = 1;
    d.dm_callin_busy = 0;
    if (!firstGen) mdmn_put_modem_status(1, 0, nullptr);
    CallLetter(m, number, *user, user->UserName);
    if (chosen >= 0) {
      if (user->TelAnswerIndex == chosen + 1) SleepMs(user->TelWaitTime * 1000L);
      if (user->TelAnswer[chosen]) SleepMs(user->TelWaitTime * 1000L);
    }
    if (!firstGen) break;
    if (belmscsnd_tp(d.dm_mdfd, voice) == 0) {
      m.mrb_outcall = d.dm_calling;
      AnswerDone(m, "mdmn_tp:ATD normal ended.", fn);
      ClearChain(&d.dm_callchain);
      if (mdmn_nstk_cntchk() != 0) {
        Log("%s:mdmn_nstk_cntchk error", fn);
        d.dm_fatal = 1;
        d.dm_calling = 0;
        return -1;
      }
      d.dm_calling = 0;
      return 0;
    }
    if (d.dm_mderr != kRcBusy) {
      mdmn_tel_errp(d.dm_mderr);
      return -1;
    }
    if (Set().DRetry == 0) {
      Log("%s:dretry = 0", fn);
      mdmn_tel_errp(d.dm_mderr);
      return -1;
    }
    if (++retry > Set().DRetry) {
      mdmn_tel_errp(d.dm_mderr);
      return -1;
    }
    Log("%s:Dial retry start.sleep(%d)", fn, Cfg().dretrytime);
    SleepMs(Cfg().dretrytime * 1000L);
  }
  ScriptClear();
  ScriptContext& sc = Sc();
  sc.sc_mode = direct ? 3 : 1;
  sc.sc_nstkid = m.mrb_nstkid;
  d.dm_dialnumber = number;
  d.dm_inscript = 1;
  const char* scriptUser = m.mrb_ns_status == KORV_MRB_DEST_DIRECT || !user->UserName[0] ? nullptr : user->UserName;
  if (bel_script(Set().Script_Callout, scriptUser, password.c_str()) != 0) Log("%s:bel_script error.", fn);
  d.dm_inscript = 0;
  d.dm_dialnumber.clear();
  d.dm_calling = 0;
  return 0;
}

}  // namespace korv::linedaemon
