// Result messages and the three logs of the command library.
#include <cstdarg>
#include <cstdio>
#include <map>
#include <thread>

#include "cmdex.h"
#include "korv/codec.h"
#include "korv/registry.h"
#include "korvmail/boxes.h"
#include "korvmail/tempfile.h"
#include "logcore.h"

namespace korv::cmdex {

namespace {

struct Entry {
  const char* text;
  bool protocol;  // else the debug log
};

const std::map<int, Entry>& Table() {
  static const std::map<int, Entry> t = {
      {1, {"ﾌｧｲﾙ名の指定がありません", true}},
      {2, {"区分の指定がありません。", true}},
      {5, {"ﾌｧｲﾙのｵｰﾌﾟﾝに失敗しました。", true}},
      {6, {"ﾌｧｲﾙの読み込みに失敗しました。", true}},
      {7, {"コマンド実行は抑止されています。", false}},
      {8, {"レジストリのオープンに失敗しました。", false}},
      {9, {"レジストリ情報の取得に失敗しました。", false}},
      {10, {"パス名の取得に失敗しました。", false}},
      {11, {"ＷＡＶファイルの再生に失敗しました。", false}},
      {12, {"コマンドの実行に失敗しました。", false}},
      {13, {"ＷＡＶファイルを再生しました。", false}},
      {14, {"コマンドを実行しました。", false}},
      {15, {"コマンド実行が許可されていません。", true}},
      {16, {"一時ファイルの作成に失敗しました。", false}},
      {17, {"一時ファイルを作成しました。", false}},
      {18, {"一時ファイルへのコピーに失敗しました。", false}},
      {19, {"ＦＡＸ番号が誤っています。", false}},
      {20, {"ＦＡＸ送信を行いました。", false}},
      {21, {"ＦＡＸ送信に失敗しました。", false}},
      {22, {"ＮＩＦＴＹの設定がありません。", false}},
      {23, {"送信ファイルの定義がありません。", false}},
      {24, {"変数の指定が誤っています。", false}},
      {25, {"メールヘッダー情報：", false}},
      {26, {"自動読み上げを行いました。", false}},
      {27, {"自動読み上げに失敗しました。", false}},
      {28, {"Messengerサービスに通知しました。", false}},
      {29, {"Messengerサービス通知に失敗しました。", false}},
      {30, {"パスワードが誤っています。", false}},
      {31, {"実行できないコマンドです。コマンド名：", true}},
      {32, {"メモリの確保に失敗しました。", false}},
      {33, {"ファイル名の変更に失敗しました。", false}},
  };
  return t;
}

void Write(const char* log, const char* file, const std::string& line) {
  KorvLogHandle h = LogOpen(log, file);
  if (!h) return;
  LogPut(h, line.c_str());
  LogClose(h);
}

std::string ThreadLine(const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "[%d] ", static_cast<int>(::gettid()));
  return head + text;
}

std::string VFormat(const char* format, va_list ap, size_t limit) {
  std::vector<char> buf(limit + 1);
  std::vsnprintf(buf.data(), buf.size(), format, ap);
  return std::string(buf.data(), codec::CutUtf8(buf.data(), limit));
}

}  // namespace

std::string MessageText(int code) {
  auto it = Table().find(code);
  return it == Table().end() ? std::string() : it->second.text;
}

void Report(int code, const std::vector<std::string>& details) {
  auto it = Table().find(code);
  if (it == Table().end()) return;
  std::string line = it->second.text;
  for (size_t i = 0; i < details.size() && i < 4; ++i) line += details[i];
  if (it->second.protocol) Write("Protocolhdr", "Prctlhdr.log", line);
  else Write("System", "prtcldbg.log", ThreadLine(line));
}

void Debug(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = VFormat(format, ap, 2047);
  va_end(ap);
  Write("System", "prtcldbg.log", ThreadLine(text));
}

void RecvNotify(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = VFormat(format, ap, 2047);
  va_end(ap);
  Write("AgentRecvNotify", "agentrev.log", text);
}

std::string HeaderResultText(const std::string& name, const std::string& value, const std::string& detail, long rc) {
  std::string line = name;
  if (name == "_$ZoradOzerez_Execution") line += " (" + value + ")";
  else line += "[" + value + "]";
  if (!detail.empty()) line += "   " + detail;
  if (rc != 0) line += "  return code = " + std::to_string(rc);
  if (line.size() > 4095) line.resize(codec::CutUtf8(line, 4095));
  return line;
}

void HeaderResult(const std::string& name, const std::string& value, const std::string& detail, long rc) {
  Write("Protocolhdr", "Prctlhdr.log", HeaderResultText(name, value, detail, rc));
}

std::optional<std::string> InstallPath() { return mail::InstallFolder(); }

std::string NetworkDatPath() {
  auto inst = InstallPath();
  if (!inst) {
    Report(10);
    return {};
  }
  return *inst + "/service/lib/Network/network.dat";
}

std::string CommandString() { return mail::RegString("mail\\Config", "CommandString").value_or(""); }

std::string PermissionFile() {
  auto inst = InstallPath();
  return inst ? *inst + "/program/korvane.ini" : std::string();
}

std::optional<std::string> TempFolder() { return mail::TempFolder(); }

std::string LineText(std::string_view raw) { return codec::TextFileToUtf8(raw); }

}  // namespace korv::cmdex
