// Agent data over the line: answering a data call of a message agent and
// receiving its text into a mail file of the TempAgent box.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "korv/filemode.h"
#include "commiolib.h"
#include "korv/codec.h"
#include "korvmail/boxes.h"
#include "linedaemon/agent.h"
#include "linedaemon/modem.h"
#include "linedaemon/state.h"
#include "linedaemon/workers.h"
#include "mailnamelib.h"

namespace korv::linedaemon {

namespace {

// This wait starts anew for each byte, so it limits silence on the line, not the length of a
// transfer.
constexpr long kByteWaitMs = 90 * 1000;
constexpr size_t kBlock = 256;

// The received stream, byte by byte: leading "+" of the sender's modem,
// dot-stuffed lines, the end line ".", and the watched texts (end text and
// password at the start of a line, "NO CARRIER" anywhere).
class Reception {
 public:
  // None means keep reading, Data that the sender finished its text, Lost that the modem reported
  // the carrier gone.
  enum class End { None, Data, Lost };

  Reception(int fd, std::string eof, std::string password)
      : fd_(fd), eof_(std::move(eof)), password_(std::move(password)) {}

  // The filters run in a fixed order: leading "+", the rest of a skipped line, a dot at the start
  // of a line, then the watched texts. The caller stops feeding at the first result other than
  // None.
  End Feed(char b) {
    if (!started_) {
      // Dropped only until the first other byte: "++A+" stores "A+".
      if (b == '+') return End::None;
      started_ = true;
    }
    // After a password match the rest of that line is dropped with its newline. lineStart_ is set
    // again so that the next line can still match the end text or begin with a dot.
    if (skipping_) {
      if (b == '\n') {
        skipping_ = false;
        lineStart_ = true;
      }
      return End::None;
    }
    // A dot opening a line waits for the next byte: ".\r\n" ends the data, while "..\r\n" stores
    // ".\r\n". lineStart_ is still true here, so the byte after a dropped dot is matched as the
    // first of its line.
    if (dotHeld_) {
      if (b == '\r') return End::None;
      if (b == '\n') return end_ = End::Data;
      dotHeld_ = false;  // ".." stores one dot
    } else if (lineStart_ && held_.empty() && b == '.') {
      dotHeld_ = true;
      return End::None;
    }
    Match(b);
    lineStart_ = b == '\n';
    return end_;
  }

  bool certified() const { return certified_; }

  // Releases what is held and writes what is pending.
  bool Flush() {
    // These bytes were held back only because they could have begun a watched text. Once the
    // stream is over they are plain data.
    for (char c : held_) pending_ += c;
    held_.clear();
    return WritePending();
  }
  bool Append(const std::string& bytes) {
    pending_ += bytes;
    return WritePending();
  }
  bool ok() const { return ok_; }

 private:
  bool Applies(const std::string& text, bool lineOnly, bool atStart) const {
    return !text.empty() && (!lineOnly || atStart);
  }

  // Matches as the bytes arrive, holding back the longest tail that may still become a watched
  // text. With only "NO CARRIER" watched, "NO N" fits no longer: "N", "O" and the space are stored
  // in turn and the last "N" is held, so "NO NO CARRIER" is still recognised.
  void Match(char b) {
    std::string s = held_ + b;
    // Feed overwrites lineStart_ after each byte, so the place where the held bytes began has to
    // be remembered apart.
    bool atStart = held_.empty() ? lineStart_ : heldAtStart_;
    held_.clear();
    while (!s.empty()) {
      const struct {
        const std::string& text;
        bool lineOnly;
        int what;
      } texts[] = {{eof_, true, 1}, {password_, true, 2}, {kNoCarrier, false, 3}};
      bool prefix = false;
      for (const auto& t : texts) {
        if (!Applies(t.text, t.lineOnly, atStart)) continue;
        // A full match wins at once and its bytes are not stored. Where one applicable text is the
        // beginning of another, the longer one is therefore not reached.
        if (s == t.text) {
          if (t.what == 1) {
            end_ = End::Data;
          } else if (t.what == 2) {
            certified_ = true;
            skipping_ = true;
          } else {
            end_ = End::Lost;
            skipping_ = true;
          }
          return;
        }
        if (t.text.compare(0, s.size(), s) == 0) prefix = true;
      }
      if (prefix) {
        held_ = s;
        heldAtStart_ = atStart;
        return;
      }
      Store(s[0]);
      s.erase(0, 1);
      // With its first byte gone, the rest no longer begins the line, so the end text and the
      // password drop out of the comparison.
      atStart = false;
    }
  }

  void Store(char c) {
    pending_ += c;
    if (pending_.size() >= kBlock || c == '\n') WritePending();
  }

  // Handles short writes and EINTR. A failure clears ok_ for good and drops the pending bytes;
  // reception goes on, and belagent looks at ok() at the end.
  bool WritePending() {
    size_t off = 0;
    while (off < pending_.size()) {
      const ssize_t w = ::write(fd_, pending_.data() + off, pending_.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        break;
      }
      off += static_cast<size_t>(w);
    }
    pending_.clear();
    return ok_;
  }

  inline static const std::string kNoCarrier = "NO CARRIER";
  int fd_;
  std::string eof_, password_;
  std::string pending_, held_;
  bool started_ = false, lineStart_ = true, heldAtStart_ = false, dotHeld_ = false, skipping_ = false;
  bool certified_ = false, ok_ = true;
  End end_ = End::None;
};

}  // namespace

// Returns 0 for a complete mail, 1 for one broken off, 2 when the password was not seen, and 3
// when the file could not be opened or written. 3 outranks 2, and 2 outranks 1: a broken-off mail
// without the password gives 2.
int belagent(int ch, const std::string& path, const std::string& password) {
  static const char* fn = "belagent";
  const int fd = korv::files::OpenOrCreate(path.c_str(), korv::files::Kind::File, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Log("%s:fopen(%s) error.errno=%d", fn, path.c_str(), errno);
    return 3;
  }
  // The password is compared with the bytes as the sender sends them
  // (CP932): one CP932 cannot hold exactly matches nothing.
  std::string pw;
  if (!password.empty() && !korv::codec::ExactToCp932(password, pw))
    Log("%s:the network password holds a character CP932 cannot hold: nothing received is taken.", fn);
  Reception rx(fd, korv::codec::TextToCp932(Cfg().tcatch_eof), pw);
  // Reception took the password by value and keeps its own copy for matching.
  std::fill(pw.begin(), pw.end(), '\0');
  enum { Running, Eof, Lost, Timeout, Error } how = Running;
  while (how == Running) {
    // Modem power is checked before every byte, so a switched-off modem is noticed without first
    // waiting out the timeout.
    if (bel_modem_powerchk(ch) == 0) {
      Log("%s:ModemPower-OFF", fn);
      how = Error;
      break;
    }
    const int s = SelectLine(ch, kByteWaitMs, fn, true);
    if (s < 0) {
      how = Error;
      break;
    }
    if (s == 0) {
      Log("%s:select() timeout occured.", fn);
      how = Timeout;
      break;
    }
    unsigned char b = 0;
    const int r = ReadLineByte(ch, b);
    if (r != 1) {
      Log("%s:READ(%s) error.[%d][%s][%d]", fn, KORGetIOErrorName(ch), r, KORGetIOErrorFunc(ch),
          KORGetIOErrorCode(ch));
      how = Error;
      break;
    }
    switch (rx.Feed(static_cast<char>(b))) {
      case Reception::End::Data: how = Eof; break;
      case Reception::End::Lost: how = Lost; break;
      case Reception::End::None: break;
    }
  }
  // Must come before the trailer below, or held bytes of the mail would be missing in front of it.
  rx.Flush();
  int result = 0;
  if (how == Eof) {
    Log("%s:detect EOF. -> send [%s]", fn, "bye");
    // A failed "bye" is only logged; the text is already complete, so the result stays 0.
    if (bel_nifty_write(ch, "bye") != 0) Log("%s:bel_nifty_write error.errno=%d", fn, errno);
    Log("%s:sleep(%dsec)...", fn, Cfg().pc_ftpsleep);
    SleepMs(Cfg().pc_ftpsleep * 1000L);
  } else {
    // 662 covers modem power off as well as select and read errors. What arrived is kept, with the
    // reason appended as text.
    const int reason = how == Lost ? 660 : how == Timeout ? 661 : 662;
    rx.Append(korv::codec::TextToCp932(Fmt("\r\n----- %s -----\r\n", MsgText(664).c_str()) +
                                       Fmt("%s\r\n", MsgText(reason).c_str())));
    result = 1;
  }
  bool written = rx.ok() && ::fsync(fd) == 0;
  // close stands on the left of && so that it runs even when an earlier step failed.
  written = ::close(fd) == 0 && written;
  if (!written) {
    // A file that did not reach the disk whole is not handed on as a mail.
    Log("%s:fwrite(%s) error.errno=%d", fn, path.c_str(), errno);
    return 3;
  }
  if (!rx.certified()) {
    if (password.empty()) Log("%s:received data. No network password set: refused.", fn);
    else Log("%s:received data. Not Certificate !", fn);
    return 2;
  }
  return result;
}

// Returns -1 only when the answer command cannot be sent or its result code not read. A refused,
// failed or broken-off transfer still returns 0.
int bel_modem_agent(int ch) {
  static const char* fn = "bel_modem_agent";
  LdState& d = Dm();
  CONFIG& c = Cfg();
  const int flow = bel_modem_com_start(ch, 0);
  // In the second command S7=50 sets the wait for a carrier to 50 seconds and A answers the call.
  const std::string cmd =
      d.ModemType == kVoiceModem ? std::string("AT") + c.lcdon + c.pc_modemint : std::string("ATS7=50A");
  if (bel_modem_write(ch, cmd) != 0) {
    Log("%s:bel_modem_write error.", fn);
    bel_modem_dial_end();
    d.dm_ringcnt = 0;
    return -1;
  }
  std::string rc;
  if (bel_modem_getrc(ch, rc, 6) != 0) {
    Log("%s:bel_modem_getrc_noring error.", fn);
    bel_modem_put_escape2(ch);
    bel_modem_dial_end();
    d.dm_ringcnt = 0;
    return -1;
  }
  if (rc != "CONNECT") {
    Log("%s:AT command error.", fn);
  } else if (flow != 0) {
    // Answered, but the line cannot carry data: no transfer.
    d.dm_ringcnt = 0;
    d.dm_dataconn = 0;
    bel_modem_com_end(ch);
  } else {
    d.dm_dataconn = 1;
    // No password configured: the agent's data are taken off the line
    // and refused as an illegal message.
    std::string password = NetworkDatPassword();
    const std::string login = Fmt("L%d", d.dm_portno);
    // The box the agent service takes received agent mails from.
    const auto folder = korv::mail::BoxFolder("TempAgent");
    char file[520] = {};
    // A missing box is reported as 1005 through the same error path, and no reception is started.
    const int made = folder ? LF_CreateMailFileName(file, sizeof file, login.c_str(), folder->c_str()) : 1005;
    if (made != 0) {
      Log("%s:LF_CreateMailFileName() error.%d", fn, made);
    } else {
      const int r = belagent(ch, file, password);
      // Results 0, 1 and 2 are all handed on with their code; only a file that failed to be
      // written is deleted.
      if (r != 3) belagent_recv_file(file, r);
      else ::unlink(file);
    }
    std::fill(password.begin(), password.end(), '\0');
    bel_modem_put_escape2(ch);
    d.dm_dataconn = 0;
    bel_modem_com_end(ch);
  }
  // Reached whether or not a transfer took place; a failure here does not change the return value.
  if (bel_modem_ring_set2(ch, RingCount()) != 0) Log("%s:bel_modem_ring_set2 error.:%d", fn, errno);
  bel_modem_dial_end();
  return 0;
}

}  // namespace korv::linedaemon
