/*
 * Sends the machine a message came from an order to cancel its network notification. A caller
 * turns the received message into a record with MakeCancelcmd and gives it to
 * StartCancelNetThread, whose detached thread runs CancelNet and passes the resulting text to a
 * callback. CancelNet checks the sender and the values, converts them to CP932, fills a template
 * into a temporary file and sends that file. A value that cannot be quoted or encoded exactly
 * stops the send.
 */
#include "desktop/netcancel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "desktop/deskenv.h"
#include "desktop/desklog.h"
#include "desktop/deskmsg.h"
#include "desktop/desktrashlist.h"
#include "desktop/dtopregdat.h"
#include "deskshell.h"
#include "korv/codec.h"
#include "korv/path.h"
#include "sendnotify.h"

namespace korv::desktop {
namespace {

// Longest host SplitSender accepts, counting the brackets of an IPv6 address.
constexpr size_t kMaxHostPart = 259;

// Values are put between double quotes on one line of the request. A quote would end the value
// early, and a CR or LF would start a new line.
bool Quotable(const std::string& v) { return v.find_first_of("\"\r\n") == std::string::npos; }

bool Digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool HostChars(const std::string& h) {
  if (h.empty() || h.size() > kMaxHostPart) return false;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127 can
  // be in a plain char.
  for (unsigned char c : h)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

// write may take just part of the data, so done advances by what was accepted. EINTR is retried,
// and a return of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A name or address for the peer's CP932 request: as itself, or nothing.
std::optional<std::string> Cp932(const std::string& utf8) {
  std::string out;
  if (!codec::ExactToCp932(utf8, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<TKorvCancelcmd> MakeCancelcmd(const TKorvDeskTopMsg& msg, int networkPort) {
  // Without permission there is no record, so callers have to test the result before starting a
  // cancel.
  if (!msg.CancelPermitted) return std::nullopt;
  TKorvCancelcmd c;
  c.UserName = msg.AdminUserName;
  c.Password = msg.AdminPassword;
  c.SequenceNo = msg.NotifySequenceNo;
  c.Sender = msg.Sender;
  c.OwnPort = std::to_string(networkPort);
  c.SenderMachine = msg.Section;
  c.Unix = msg.Sender_Unix;
  return c;
}

// Gives -n "00012" for a Unix sender and otherwise -u "admin" -p "pw" -seq "00012". With
// withPassword false the -p value is empty, which is the form written to the log. The user name
// and password are not checked for a Unix sender because they are not used there.
std::optional<std::string> CancelCommandParam(const TKorvCancelcmd& c, bool withPassword) {
  if (!Quotable(c.SequenceNo)) return std::nullopt;
  if (c.Unix) return "-n \"" + c.SequenceNo + "\"";
  if (!Quotable(c.UserName) || !Quotable(c.Password)) return std::nullopt;
  return "-u \"" + c.UserName + "\" -p \"" + (withPassword ? c.Password : std::string()) + "\" -seq \"" +
         c.SequenceNo + "\"";
}

// Splits srv1:39000 into srv1 and 39000, and [::1]:39000 into [::1] and 39000, with the brackets
// kept. The port may be missing, but a colon with nothing after it is refused. Both outputs are
// cleared first and filled on success alone.
bool SplitSender(const std::string& sender, std::string& host, std::string& port) {
  host.clear();
  port.clear();
  std::string h, p;
  if (!sender.empty() && sender.front() == '[') {
    const size_t close = sender.find(']');
    // close < 2 refuses "[]", which has no address inside.
    if (close == std::string::npos || close < 2) return false;
    h = sender.substr(0, close + 1);
    const std::string inner = sender.substr(1, close - 1);
    for (unsigned char ch : inner)
      if (!(std::isxdigit(ch) || ch == ':' || ch == '.')) return false;
    if (close + 1 < sender.size()) {
      if (sender[close + 1] != ':') return false;
      p = sender.substr(close + 2);
      if (p.empty()) return false;
    }
  } else {
    // The first colon splits, so an IPv6 address needs its brackets: fe80::1 would give the port
    // ":1", which is not all digits.
    const size_t colon = sender.find(':');
    h = sender.substr(0, colon);
    if (colon != std::string::npos) {
      p = sender.substr(colon + 1);
      if (p.empty()) return false;
    }
    if (!HostChars(h)) return false;
  }
  if (h.size() > kMaxHostPart) return false;
  // The length is tested before stoi, which therefore sees at most five digits and cannot
  // overflow. 65535 passes; 0 and 65536 do not.
  if (!p.empty() && (!Digits(p) || p.size() > 5 || std::stoi(p) < 1 || std::stoi(p) > 65535)) return false;
  host = h;
  port = p;
  return true;
}

std::string FillCancelTemplate(const std::string& templ, const std::string& computer, const std::string& address,
                               const std::string& ownPort, const std::string& param) {
  std::string out;
  size_t at = 0;
  while (at < templ.size()) {
    size_t nl = templ.find('\n', at);
    // The line keeps its own line end, so the template's CR LF or LF comes out unchanged. A last
    // line without one runs to the end of the text.
    const size_t end = nl == std::string::npos ? templ.size() : nl + 1;
    std::string line = templ.substr(at, end - at);
    line = ReplaceAll(line, "~ComputerName~", computer);
    line = ReplaceAll(line, "~IPaddress~", address);
    line = ReplaceAll(line, "~OwnPort~", ownPort);
    line = ReplaceAll(line, "~CancelcmdCommandParam~", param);
    out += line;
    at = end;
  }
  return out;
}

// An empty result means there is nothing to show: no record, no request file, no template, or an
// exception. A refused or failed send returns the failure text instead.
std::optional<std::string> CancelNet(const TKorvCancelcmd* c) {
  char tag[32];
  std::snprintf(tag, sizeof tag, "CancelNet[%u]", static_cast<unsigned>(::gettid()));
  DtpDebugLog("%s: Start", tag);
  if (!c) {
    DtpDebugLog("%s: cancelcmd == NULL", tag);
    DtpDebugLog("%s: End", tag);
    return std::nullopt;
  }
  std::optional<std::string> result;
  std::string request;
  try {
    const std::string inst = TKorvDtopRegDat::GetInstallDir();
    std::string pattern = path::Join(path::Join(inst, "Temp"), "dtpXXXXXX");
    // mkstemp writes the final name into pattern, so request is copied from it afterwards. An
    // empty install path skips the call, which would otherwise use a relative Temp folder; errno
    // says nothing then, hence the ENOENT in the log.
    const int fd = inst.empty() ? -1 : ::mkstemp(pattern.data());
    if (fd < 0) {
      DtpErrorLog("%s: Failure in creating the request file(%d)", tag, inst.empty() ? ENOENT : errno);
      DtpDebugLog("%s: End", tag);
      return std::nullopt;
    }
    request = pattern;
    // Put on the trash list before anything is written, so a request left behind by a crash is
    // still listed for deletion. A failure here is logged and the send goes on.
    if (!KorDtpTrashFile(request.c_str(), 3)) DtpDebugLog("%s: failure in registing %s", tag, request.c_str());

    DtpDebugLog("%s: Send to %s", tag, c->Sender.c_str());
    std::string host, port;
    const bool senderOk = SplitSender(c->Sender, host, port);
    const auto param = CancelCommandParam(*c);
    const auto logged = CancelCommandParam(*c, false);
    DtpDebugLog("%s: cmdarg=%s", tag, logged ? logged->c_str() : "(refused)");
    std::string computer, address;
    GetLocalHostName(computer);
    GetLocalIPAddress(address);
    DtpDebugLog("%s: MachineName=%s, OwnIPAddr=%s", tag, computer.c_str(), address.c_str());

    const std::string ok = c->SenderMachine + " へ連絡網発信の取り消し指示を送信しました";
    const std::string failed = c->SenderMachine + " へ連絡網発信の取り消し指示の送信に失敗しました";
    const std::string templ = path::Join(path::Join(inst, "Data"), c->Unix ? "Notifycn_u.txt" : "Notifycn.txt");
    std::ifstream in(templ, std::ios::binary);
    if (!in) {
      DtpDebugLog("%s: %s does not exist.", tag, templ.c_str());
      ::close(fd);
      DeleteOrTrashFile(request, tag);
      DtpDebugLog("%s: End", tag);
      return std::nullopt;
    }
    const auto cpComputer = Cp932(computer), cpAddress = Cp932(address), cpPort = Cp932(c->OwnPort);
    const auto cpParam = param ? Cp932(*param) : std::nullopt;
    if (!senderOk || !param || !cpComputer || !cpAddress || !cpPort || !cpParam) {
      // A value that would add or break a line, a sender that is no address,
      // or a name the peer's CP932 request cannot carry as itself: nothing goes.
      DtpErrorLog("%s: Failure in sending(%s)", tag,
                  !senderOk ? "sender is not host[:port]"
                  : !param  ? "value holds a quote or line end"
                            : "a name or value has a character CP932 lacks");
      ::close(fd);
      result = failed;
    } else {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string filled = FillCancelTemplate(text, *cpComputer, *cpAddress, *cpPort, *cpParam);
      // fsync runs after a complete write and also catches errors the system reports late. The
      // file is closed before it is sent.
      const bool written = WriteAll(fd, filled) && ::fsync(fd) == 0;
      ::close(fd);
      if (!written) {
        DtpErrorLog("%s: Failure in writing %s(%d)", tag, request.c_str(), errno);
        result = failed;
      } else {
        DtpDebugLog("%s: sendnotify start", tag);
        const int r = KormSendn_To_MessCatch(host.c_str(), request.c_str(), 0, 1, port.c_str());
        if (r == 0) {
          DtpDebugLog("%s: Succeed in sending", tag);
          result = ok;
        } else {
          DtpDebugLog("%s: Failure in sending(%d)", tag, r);
          result = failed;
        }
      }
    }
    std::error_code ec;
    // The file may already be gone by now, so it is deleted only if its name still exists.
    if (std::filesystem::exists(std::filesystem::symlink_status(request, ec))) DeleteOrTrashFile(request, tag);
  } catch (const std::exception& e) {
    DtpErrorLog("%s: Error occured(%s)", tag, e.what());
    // Drops a text that was already set, so an exception after the send shows nothing to the user.
    result.reset();
  } catch (...) {
    DtpErrorLog("%s: Unknown error occured", tag);
    result.reset();
  }
  DtpDebugLog("%s: End", tag);
  return result;
}

// Returns true once the thread runs, which says nothing about the send. show is called on the
// detached thread, so what it captures must live long enough without a join, and an exception
// leaving it would end the process. The record is used up even when false is returned.
bool StartCancelNetThread(std::unique_ptr<TKorvCancelcmd> record, std::function<void(const std::string& text)> show) {
  const char* fn = "mnuCancelNetClick";
  try {
    std::thread t([rec = std::move(record), show = std::move(show)]() mutable {
      const auto text = CancelNet(rec.get());
      // Frees the record, password included, before the callback runs, however long that takes.
      rec.reset();
      if (text && show) show(*text);
    });
    t.detach();
    DtpDebugLog("%s: succeed in CreateThread", fn);
    return true;
  } catch (const std::system_error& e) {
    DtpErrorLog("%s: failed in CreateThread(%u)", fn, static_cast<unsigned>(e.code().value()));
  } catch (const std::exception& e) {
    DtpErrorLog("%s: Error(%s)", fn, e.what());
  } catch (...) {
    DtpErrorLog("%s: Unknown error occured", fn);
  }
  return false;
}

}  // namespace korv::desktop
