#include <pwd.h>
#include <unistd.h>

#include "korv/camgx/net.h"

namespace korv::camgx {

namespace {
std::string MachineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
std::string UserName() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return {};
}
}  // namespace

std::string GxClient::LogonText(const std::string& machine, const std::string& user) {
  return "\"\\\\" + machine + "\" \"" + user + "\" \"WIN32\"";
}

bool GxClient::Connect(const std::string& name, int timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kDefaultReplyMs;
  if (!net_->Connect(name, timeoutMs)) {
    TakeError(*net_);
    return false;
  }
  const std::string user = UserName();
  if (user.empty()) {
    // No account to log on with: no file of any server's.
    SetError(LibCode(501), "GxClient::Connect");
    net_->Disconnect();
    return false;
  }
  const std::string text = LogonText(MachineName(), user);
  buf_.Empty();
  buf_.Write(text.c_str(), text.size() + 1, 0);
  buf_.header = MsgHeader{};
  buf_.header.cls = kLogon;
  if (!net_->SendMessage(buf_) || !net_->ReceiveMessage(buf_, timeoutMs)) {
    TakeError(*net_);
    net_->Disconnect();
    return false;
  }
  open_ = true;
  ClearError();
  return true;
}

bool GxClient::SendRequest(int32_t code, GxBuffer& data, int timeoutMs) {
  data.header = MsgHeader{};
  data.header.code = code;
  data.header.cls = kRequest;
  if (!net_->SendMessage(data) || !net_->ReceiveMessage(buf_, timeoutMs)) {
    TakeError(*net_);
    return false;
  }
  if (buf_.header.status != 0) {
    SetError(static_cast<uint32_t>(buf_.header.status));
    return false;
  }
  ClearError();
  return true;
}

bool GxClient::RequestData(int32_t code, GxBuffer& reply, int timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kDefaultReplyMs;
  buf_.Empty();
  buf_.header = MsgHeader{};
  buf_.header.code = code;
  buf_.header.cls = kQuery;
  if (!net_->SendMessage(buf_) || !net_->ReceiveMessage(reply, timeoutMs)) {
    TakeError(*net_);
    return false;
  }
  if (reply.header.status != 0) {
    SetError(static_cast<uint32_t>(reply.header.status));
    return false;
  }
  ClearError();
  return true;
}

void GxClient::Disconnect() {
  // No goodbye after a transport failure: the stream may be mid-message.
  if (open_ && net_->ErrorCode() == 0) {
    GxBuffer bye(0);
    bye.header.cls = kGoodbye;
    net_->SendMessage(bye);
  }
  open_ = false;
  net_->Disconnect();
}

}  // namespace korv::camgx
