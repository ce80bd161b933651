/*
 * Watches one camera from a worker thread: it connects, starts the watch, then fetches an info
 * record and a picture at each interval, and tries to reconnect after a loss. state_ is 0 when
 * disconnected, 1 when connected and 2 once the watch has started. lock_ keeps a fetch and a
 * disconnect apart, while stop_ with waitCv_ ends the pauses early. Picture and alert events are
 * called on the worker thread while lock_ is held.
 */
#include "korv/camgx/watch.h"

#include <chrono>

namespace korv::camgx {

WatchClient::WatchClient(int slot, std::unique_ptr<GxNet> net, std::unique_ptr<GxTrace> trace,
                         WatchEvents events)
    : slot_(slot), trace_(std::move(trace)), client_(std::move(net)), events_(std::move(events)) {}

WatchClient::~WatchClient() {
  trace_->Put("デストラクタ内です。これからDisConnectに入ります");
  // Both flags are set before the wake-up, so the worker finds them and does not begin a new round
  // of attempts.
  autoReconnect_ = false;
  stop_ = true;
  waitCv_.notify_all();
  if (worker_.joinable()) {
    // A fetch in flight gets a moment to end; a stalled server is cut off.
    for (int i = 0; i < 20 && state_ != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Wakes a worker that is waiting on the socket; without it the join could last as long as the
    // server stays silent.
    client_.Net().Abort();
    worker_.join();
  }
  Disconnect();
}

// The fields are set before the thread starts, since Run reads them. Must not be called while a
// worker is still joinable: assigning over such a std::thread ends the program.
void WatchClient::Start(const std::string& host, uint32_t camera) {
  host_ = host;
  camera_ = camera;
  worker_ = std::thread([this] { Run(); });
}

// True when the full time has passed, false when stopped. The predicate also catches a stop that
// came before the wait began.
bool WatchClient::Pause(unsigned ms) {
  std::unique_lock<std::mutex> l(waitMu_);
  return !waitCv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void WatchClient::Run() {
  if (!Connect(host_, camera_)) {
    // Only the first connect is reported this way; failed reconnects go to the trace alone.
    if (!stop_ && events_.connectFailed) events_.connectFailed(slot_, GetErrorMessage());
    return;
  }
  StartWatch();
  for (;;) {
    FetchLoop();
    if (stop_) break;
    if (!Reconnect()) break;
  }
  if (state_ != 0) Disconnect();
}

void WatchClient::FetchLoop() {
  while (state_ != 0 && !stop_) {
    {
      // Held over both requests, so that no disconnect from another thread falls between a record
      // and its picture. It is released before the pause. The mutex is recursive because a failed
      // request calls Disconnect, which locks it again.
      std::lock_guard<std::recursive_mutex> g(lock_);
      if (RequestInfo()) RequestImage();
    }
    if (!Pause(interval_)) return;
  }
}

bool WatchClient::Connect(const std::string& host, uint32_t camera) {
  trace_->Put("Connect内です。これからDisConnectします");
  Disconnect();
  std::string name = host;
  // Removes the leading backslashes of a Windows machine name: "\\srv" becomes "srv".
  if (name.size() > 2 && name.compare(0, 2, "\\\\") == 0) name.erase(0, 2);
  host_ = name;
  camera_ = camera;
  // Forgets the old connection's bitmap description, so it cannot be applied to the new one's
  // pictures.
  record_ = InfoRecord{};
  if (!client_.Connect(name, kLogonMs)) {
    trace_->Printf("ｻｰﾊﾞへの接続失敗(ﾏｼﾝ名 = %s)(ｴﾗｰｺｰﾄﾞ = %u)", name.c_str(), client_.ErrorCode());
    SetError(client_.ErrorCode(), name);
    return false;
  }
  info_.Empty();
  // The camera number travels as four bytes, lowest first: 258 is sent as 2, 1, 0, 0.
  const uint8_t le[4] = {uint8_t(camera), uint8_t(camera >> 8), uint8_t(camera >> 16),
                         uint8_t(camera >> 24)};
  info_.Write(le, 4, 0);
  // A server that never answers the selection must not hold the client.
  if (!client_.SendRequest(kSelectCamera, info_, kDefaultReplyMs)) {
    trace_->Printf("監視ｶﾒﾗ番号の送信失敗(ﾏｼﾝ名 = %s)(ｴﾗｰｺｰﾄﾞ = %u)", name.c_str(), client_.ErrorCode());
    SetError(client_.ErrorCode());
    // state_ is still 0 here, so this class's own Disconnect would return without closing
    // anything.
    client_.Disconnect();
    return false;
  }
  state_ = 1;
  trace_->Printf("画像取得スレッド開始。取得間隔は%uﾐﾘ秒です", interval_.load());
  if (events_.notice) events_.notice(slot_, kConnected, 0);
  ClearError();
  return true;
}

bool WatchClient::StartWatch() {
  if (state_ == 0) return false;
  if (state_ == 2) return true;
  std::lock_guard<std::recursive_mutex> g(lock_);
  info_.Empty();
  if (!client_.SendRequest(kStartWatch, info_, kDefaultReplyMs)) {
    trace_->Put("画像監視を開始します");
    SetError(client_.ErrorCode());
    return false;
  }
  state_ = 2;
  return true;
}

// A failed request ends the connection. A record too short to parse does not: this turn's picture
// is skipped and the next interval tries again.
bool WatchClient::RequestInfo() {
  if (!client_.RequestData(kInfo, info_, 0)) {
    SetError(client_.ErrorCode(), "WatchClient::RequestInfo");
    trace_->Printf("サーバとの接続に失敗しました(%u)", client_.ErrorCode());
    Disconnect();
    return false;
  }
  InfoRecord rec;
  if (!ParseInfo(info_.Data(), info_.Length(), rec)) {
    SetError(kErrMemory, "WatchClient::RequestInfo");
    trace_->Printf("画像ﾃﾞｰﾀの取得に失敗しました(%u)", kErrMemory);
    return false;
  }
  record_ = rec;
  if (static_cast<int>(rec.serverState) != state_) {
    if (rec.serverState == 1)
      trace_->Put("接続中です。WATCH_MESSAGE_STOPを送ります。");
    else if (rec.serverState == 2 && events_.notice)
      events_.notice(slot_, kServerWatching, 0);
  }
  // Sent with every record that carries an alert, not only when the value changes.
  if (rec.alert != 0 && events_.notice) events_.notice(slot_, kAlert, rec.alert);
  return true;
}

// Needs the record_ that RequestInfo has just stored, since that describes the bitmap. False means
// that the connection was given up; a picture that cannot be decoded still returns true.
bool WatchClient::RequestImage() {
  if (!client_.RequestData(kPicture, picture_, 0)) {
    SetError(client_.ErrorCode(), "WatchClient::RequestImage");
    trace_->Printf("ｻｰﾊﾞから画像を取得できませんでした(%u)", client_.ErrorCode());
    Disconnect();
    return false;
  }
  Picture pic;
  std::string why;
  if (!DecodePicture(record_, picture_.Data(), picture_.Length(), pic, why)) {
    // The tile keeps its last picture.
    trace_->Printf("画像ﾃﾞｰﾀが不正なので表示しません(%s)", why.c_str());
    return true;
  }
  // The drawn part is the record's picture size, clipped to the bitmap.
  if (events_.picture) events_.picture(slot_, pic, record_.alert);
  return true;
}

void WatchClient::Disconnect() {
  // The exchange lets one caller through per connection, so there is one notice even when two
  // threads disconnect at once.
  if (state_.exchange(0) == 0) return;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    trace_->Put("ｻｰﾊﾞとの接続を解除します");
    client_.Disconnect();
    trace_->Put("ｽﾚｯﾄﾞ間の同期終了します");
  }
  // A thread cannot join itself, so the worker only logs and ends by returning from Run. Another
  // thread stops and joins it, after lock_ has been released above, because the worker may need
  // that lock to finish its turn.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    stop_ = true;
    waitCv_.notify_all();
    client_.Net().Abort();
    worker_.join();
    trace_->Put("スレッドを停止しました");
  } else if (worker_.joinable()) {
    trace_->Put("スレッドを停止しました");
  }
  trace_->Put("接続解除完了しました");
  if (events_.notice) events_.notice(slot_, kDisconnected, 0);
}

bool WatchClient::Reconnect() {
  if (!autoReconnect_) return true;
  state_ = 0;
  // The log starts anew on the same file, as a fresh one would; the object
  // stays, since the owner's thread may write to it meanwhile.
  trace_->Restart();
  trace_->Printf("再接続を試みます。間隔:%u秒, 回数:%u回", reconnectPauseMs / 1000, reconnectAttempts);
  for (unsigned i = 0; i < reconnectAttempts; ++i) {
    // The pause comes before each attempt, so 3 attempts at 5000 ms wait 15 seconds besides the
    // connecting itself. A stop during a pause gives up at once.
    if (!Pause(reconnectPauseMs)) return false;
    if (Connect(host_, camera_)) {
      trace_->Put("再接続に成功しました");
      return true;
    }
  }
  trace_->Put("再接続に失敗しました");
  return false;
}

}  // namespace korv::camgx
