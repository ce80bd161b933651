#include "korvmailmon/logs.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "korv/codec.h"
#include "korv/sync.h"
#include "korvstats/korvrecord.h"
#include "logcore.h"

namespace korv::mailmon {

namespace {

struct DebugLogState {
  std::mutex mutex;
  KorvLogHandle log = nullptr;
};

DebugLogState& DebugState() {
  static DebugLogState s;
  return s;
}

struct MessageText {
  int number;
  const char* text;
};

constexpr MessageText kMessages[] = {
    {1800, "1800-I : メール監視を開始します。"},
    {1801, "1801-I : メール監視を終了します。"},
    {1802, "1802-I : <%d>[%s] メールを受信しました。通知を開始します。"},
    {1803, "1803-I : <%d>[%s] 受信メール情報：標題[%s],差出人[%s]"},
    {1804, "1804-I : <%d>[%s] メール監視の通知は抑止されています。"},
    {1805, "1805-I : <%d>[%s] メール監視の通知抑止時間帯です。"},
    {1806, "1806-I : <%d>[%s] メール監視の通知が完了しました。"},
    {1807, "1807-E : <%d>[%s] メール監視の通知が失敗しました。"},
    {1808, "1808-I : <%d>[%s] 該当するフィルタリング条件が見つかりました。フィルタリング[%s]"},
    {1809, "1809-I : <%d>[%s] 該当するフィルタリング条件は見つかりません。"},
    {1810, "1810-I : <%d>[%s][%s] %sに発信しました。"},
    {1811, "1811-E : <%d>[%s][%s] %sへの発信ができませんでした。"},
    {1812, "1812-I : <%d>[%s][%s] メールを返信しました。"},
    {1813, "1813-E : <%d>[%s][%s] メールを返信できませんでした。"},
    {1814, "1814-I : <%d>[%s][%s] メール返信抑止時間帯です。"},
    {1815, "1815-I : <%d>[%s][%s] メールを転送しました。"},
    {1816, "1816-E : <%d>[%s][%s] メールを転送できませんでした。"},
    {1817, "1817-I : <%d>[%s][%s] メール転送抑止時間帯です。"},
    {1818, "1818-I : <%d>[%s][%s] メールを読み上げました。"},
    {1819, "1819-E : <%d>[%s][%s] メールの読み上げができませんでした。"},
    {1820, "1820-I : <%d>[%s][%s] サウンドを再生しました。"},
    {1821, "1821-E : <%d>[%s][%s] サウンドの再生ができませんでした。"},
    {1822, "1822-I : <%d>[%s][%s] コマンドを実行しました。実行コマンド[%s]"},
    {1823, "1823-E : <%d>[%s][%s] コマンドを実行できませんでした。実行コマンド[%s]"},
    {1824, "1824-E : <%d>[%s] 受信メールはパスワードが不一致です。標題[%s], 差出人[%s]"},
    {1825, "1825-E : <%d>メール監視の対象外です。受信メールをごみ箱に移動しました。標題[%s], 差出人[%s]"},
    {1826, "1826-E : <%d>メール監視の対象外です。受信メールをごみ箱に移動できませんでした。"},
    {1827, "1827-E : <%d>[%s] 受信メールの読み込みに失敗しました。"},
    {1828, "1828-E : <%d>[%s][%s] メール監視対象アドレスには返信できません。"},
    {1829, "1829-E : メール監視を開始できません。"},
    {1830, "1830-W : <%d>[%s][%s] 自マシンがメールサーバに設定されているため、メールの中継を行いません。"},
};

// One line: a line break inside a value would begin a false line.
void AppendOneLine(std::string& out, std::string_view text) {
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

void OpenDebugLog() {
  auto& s = DebugState();
  std::lock_guard<std::mutex> lk(s.mutex);
  if (!s.log) s.log = LogOpen("System", "MailMonDbg.log");
}

void CloseDebugLog() {
  auto& s = DebugState();
  std::lock_guard<std::mutex> lk(s.mutex);
  if (s.log) LogClose(s.log);
  s.log = nullptr;
}

void Dbg(const char* format, ...) {
  auto& s = DebugState();
  char buf[kDebugLineMax + 1];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  // Cut at a character boundary.
  const size_t len = korv::codec::CutUtf8(std::string_view(buf, std::min<size_t>(n, kDebugLineMax)), kDebugLineMax);
  std::string line(buf, len);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  std::lock_guard<std::mutex> lk(s.mutex);
  if (!s.log) return;
  LogPrintfDbg(s.log, "[%d] %s", static_cast<int>(::syscall(SYS_gettid)), line.c_str());
}

std::string FormatMessage(int number, uint32_t seqNo, std::initializer_list<std::string_view> args) {
  const char* text = nullptr;
  for (const auto& m : kMessages)
    if (m.number == number) text = m.text;
  if (!text) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "999-E メッセージが見つかりません（メッセージＩＤ=%04d）", number);
    return buf;
  }
  std::string out;
  auto arg = args.begin();
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(seqNo);
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      if (arg != args.end()) AppendOneLine(out, *arg++);
      ++p;
    } else {
      out += *p;
    }
  }
  if (out.size() > kDebugLineMax) out.resize(korv::codec::CutUtf8(out, kDebugLineMax));
  return out;
}

namespace {
void PutLine(const std::string& line) {
  auto mutex = korv::NamedMutex::Create(kMessageLogMutex);
  if (!mutex) return;
  const auto w = mutex->Lock();
  if (w != korv::WaitResult::Signaled && w != korv::WaitResult::Abandoned) return;
  if (KorvLogHandle log = LogOpen(std::string(kMessageLogName).c_str(), nullptr)) {
    LogPut(log, line.c_str());
    LogClose(log);
  }
  mutex->Unlock();
}
}  // namespace

void MsgPut(int number, uint32_t seqNo, std::initializer_list<std::string_view> args) {
  PutLine(FormatMessage(number, seqNo, args));
}

void MsgPutNote(int number, std::string_view note) { PutLine(FormatMessage(number, 0) + std::string(note)); }

bool WriteRecord(const MailMonRecord& r) {
  CKorvRecord rec{std::string(kRecordKind)};
  for (const std::string* f : {&r.account, &r.monitorKind, &r.mailAddress, &r.filter, &r.from,
                               &r.correspondingAddress})
    rec.AddField(*f);
  if (rec.WriteRecord()) return true;
  Dbg("%s: Fail in Write Record. Step[%s] Code[%d]", "WriteRecord", rec.FailedStep().c_str(), rec.FailedError());
  return false;
}

}  // namespace korv::mailmon
