#include "msgtools/msgsend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "korv/codec.h"
#include "korvmail/msgfile.h"

namespace korv::msgtools {

std::string CheckSendConditions(const MessageDoc& d, bool scheduled) {
  if (Trim(d.recipient).empty()) return "宛先を入力してください";
  if (Trim(d.sender).empty()) return "送信者ｱﾄﾞﾚｽ設定をしてください";
  if (Trim(d.subject).empty()) return "件名を入力してください";
  if (scheduled && d.schedule.kind == 0) return "期日指定設定をしてください";
  const SendSchedule& s = d.schedule;
  if (scheduled && s.kind == 1 && !IsNotPast(s.year, s.month, s.day, s.hour, s.minute))
    return "過去の日付が指定されています。\n期日指定を設定し直してください。";
  return {};
}

std::string ConfirmText(const MessageDoc& d) {
  return "宛先：" + d.recipient + "\n" + "件名：" + d.subject + "\n" + "送信者アドレス：" + d.sender + "\n\n" +
         "で送信してもいいですか?";
}

std::string SendFileText(const MessageDoc& d, bool scheduled) {
  std::string out;
  if (scheduled) {
    const std::string line = d.schedule.Format();
    if (!line.empty()) out += line + "\r\n";
  }
  out += "To: " + d.recipient + "\r\n";
  out += "From: " + d.sender + "\r\n";
  out += "Subject: " + d.subject + "\r\n";
  out += "\r\n";
  out += ToCrLf(d.body);
  return out;
}

int CreateSendFile(const std::string& dir, const MessageDoc& doc, bool scheduled, std::string& path) {
  path.clear();
  std::string name = dir + "/kvmXXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  // The reserved name gets the whole text at once (written beside it and
  // renamed over it), so msgboxcmd never reads half a message; a failure
  // leaves no file behind.
  // msgboxcmd reads it as a message file: every character kept.
  if (!mail::WriteFileDurable(name, codec::MessageFileText(SendFileText(doc, scheduled)), 0600)) {
    const int e = errno ? errno : EIO;
    ::unlink(name.c_str());
    return e;
  }
  path = name;
  return 0;
}

std::vector<std::string> MailBoxCommandArgs(const std::string& programFolder, const std::string& sendFile,
                                            bool scheduled) {
  return {programFolder + "/msgboxcmd", "-f", sendFile, "-b", scheduled ? "OutWaiting" : "OutBox", "-d"};
}

}  // namespace korv::msgtools
