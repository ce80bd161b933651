// wcwebcheck: answers the web console's connection check: the request's
// WebAddr and ToAddr become the web server position and the own web
// position (key Setting\WebSvrPosition), which the notification service
// puts as the To: and From: lines of its notice mails to the web console.
// No reply mail is written. The agent service starts it with the path of
// the request file as its only argument.
//
// Exit code: 0 when both values were stored; 255 (-1) otherwise, with the
// cause in the debug log "KvInfDbg.log".
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korv/registry.h"
#include "korvdat.h"
#include "maillib.h"
#include "webcore/frame.h"
#include "webcore/storeguard.h"

namespace {

constexpr const char* kPositionKey = "SOFTWARE\\Vantora soft\\Korvane\\Korvane\\Setting\\WebSvrPosition";
constexpr size_t kAddressMax = 256;  // CP932 bytes

std::string Trimmed(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= 0x20) --e;
  return std::string(v.substr(b, e - b));
}

// One mail address as the mail parser reads a header ("a@b", "Name <a@b>").
bool IsMailAddress(const std::string& cp932) {
  // The parser skips a leading "name:" and splits at commas: such a value
  // would not be the address it shows.
  if (cp932.find_first_of(":,") != std::string::npos) return false;
  AA_ADDRESS_LIST* list = AA_AnalyzeAddress(cp932.c_str());
  const bool one = list && list->first && !list->first->next && list->first->address &&
                   std::string_view(list->first->address).find('@') != std::string_view::npos;
  AA_FreeMemory(list);
  return one;
}

// A station of the agent network: "<name>#<address>" or "<name>*<number>".
bool IsStationAddress(const std::string& v) {
  const size_t p = v.find_first_of("#*");
  if (p == std::string::npos || p == 0 || p + 1 == v.size()) return false;
  return v.find_first_of(" \t@") == std::string::npos;
}

// The value goes into a mail header line as it stands.
bool IsUsableAddress(const std::string& utf8) {
  for (unsigned char c : utf8)
    if (c < 0x20 || c == 0x7f) return false;
  std::string cp932;
  if (!korv::codec::ExactToCp932(utf8, cp932) || cp932.size() > kAddressMax) return false;
  const std::string t = Trimmed(cp932);
  return IsMailAddress(t) || IsStationAddress(t);
}

bool StorePositions(TKorvWebContext& ctx) {
  if (!korv::webcore::MayStore(ctx)) return false;
  const std::string web = ctx.Request->GetParam("WebAddr");
  const std::string to = ctx.Request->GetParam("ToAddr");
  for (const std::string* v : {&web, &to})
    if (Trimmed(*v).empty()) {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark, "パラメタが指定されていません");
      return false;
    }
  for (const auto& [name, v] : {std::pair<const char*, const std::string*>{"WebAddr", &web}, {"ToAddr", &to}})
    if (!IsUsableAddress(*v)) {
      RefuseWithReply(ctx, korv::webcore::kValueRefusedMark,
                      std::string("パラメタが誤っています。パラメタ[") + name + "]");
      return false;
    }
  try {
    // Both or neither: the notice mail never pairs a new server with an old sender.
    korv::reg::Transaction tx;
    if (tx.Begun() != korv::reg::Status::Ok) throw TKorvException(std::string("レジストリキー") + kPositionKey + "が開けません");
    TRegistryEx reg;
    if (!reg.OpenKey(std::string("\\") + kPositionKey, true)) {
      ctx.Log->Printf("レジストリキー%sが開けません", kPositionKey);
      return false;
    }
    reg.WriteStringValue("WebSvrPosition", web);
    reg.WriteStringValue("OwnWebPosition", to);
    reg.CloseKey();
    if (tx.Commit() != korv::reg::Status::Ok) throw TKorvException("'WebSvrPosition' の設定に失敗しました");
  } catch (const std::exception& e) {
    ctx.Log->Put(e.what());
    return false;
  }
  ctx.CompletionText = "Webサーバとの接続確認が完了しました";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TKorvWebProgram p;
  p.StartText = "Webサーバとの接続確認を開始します";
  p.FailureText = "Webサーバとの接続確認が失敗しました";
  p.Commands = {{"ConnectCheck", StorePositions, nullptr, true, nullptr, true}};  // the code is not examined
  return RunWebProgram(p, argc, argv);
}
