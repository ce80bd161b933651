// The console's request to the sending server to stop calling out a
// message's net: a request file made from the agent's template
// ("Notifycn.txt", or "Notifycn_u.txt" for a UNIX sender, in the agent's
// Data folder) and sent with sendnotify to the sender's message catcher. No
// Qt: the window hands over a record and shows the text that comes back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korv::desktop {

class TKorvDeskTopMsg;

// Everything the sending needs, copied out of the message and the settings
// (the window's data may go while it runs).
struct TKorvCancelcmd {
  std::string UserName;       // AdminUserName
  std::string Password;       // AdminPassword: the notification's cancel key
  std::string SequenceNo;     // NotifySequenceNo
  std::string Sender;         // host, optionally ":" and a port
  std::string OwnPort;        // the console's NetworkPort as decimal text
  std::string SenderMachine;  // the sending machine (the message's section), for the result text
  bool Unix = false;          // Sender_Unix
};

// The record for a message that allows cancelling from this PC; nullopt
// (nothing to do) for a message that does not.
std::optional<TKorvCancelcmd> MakeCancelcmd(const TKorvDeskTopMsg& msg, int networkPort);

// The text for "~CancelcmdCommandParam~": -n "<number>" for a UNIX sender,
// else -u "<user>" -p "<key>" -seq "<number>". nullopt when a value it
// carries holds '"', CR or LF (it would change the request's lines).
// withPassword false leaves the key's place empty, for the log.
std::optional<std::string> CancelCommandParam(const TKorvCancelcmd& c, bool withPassword = true);

// The sender as host and port text: "host", "host:port" or "[v6]:port";
// false when it is not of that form (a port 1 to 65535 in digits).
bool SplitSender(const std::string& sender, std::string& host, std::string& port);

// The template's lines with every "~ComputerName~", "~IPaddress~",
// "~OwnPort~" and "~CancelcmdCommandParam~" replaced (left to right,
// replaced text not scanned again).
std::string FillCancelTemplate(const std::string& templ, const std::string& computer, const std::string& address,
                               const std::string& ownPort, const std::string& param);

// The sending on the calling thread: request file in the agent's Temp
// folder (entered in the trash list), template filled, sent. The text to
// show the user, or nullopt when nothing is to be shown (no record, no
// template, no request file, an exception: logged only).
std::optional<std::string> CancelNet(const TKorvCancelcmd* record);

// The command's thread: CancelNet on a thread of its own, not waited for;
// show gets the text on that thread (the box it shows is the thread's to
// wait for). False, logged, when the thread could not be started.
bool StartCancelNetThread(std::unique_ptr<TKorvCancelcmd> record,
                          std::function<void(const std::string& text)> show);

}  // namespace korv::desktop
