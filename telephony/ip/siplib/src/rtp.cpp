// RTP: the call's locks, the silence sender, voice playback (with push-button
// input), and the receiver that turns the callee's audio and telephone events
// into digits.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clibutil/errcode.h"
#include "context.h"
#include "kobjlib.h"
#include "voiceproclib.h"

namespace siplib {

// ---------------------------------------------------------------- CallSync

bool CallSync::Acquire(std::thread::id* owner, const bool* endFlag) {
  std::unique_lock<std::mutex> lk(m_);
  const auto me = std::this_thread::get_id();
  cv_.wait(lk, [&] { return *owner == std::thread::id() || *owner == me || (endFlag && *endFlag); });
  if (*owner != me && endFlag && *endFlag) return false;
  *owner = me;
  return true;
}

void CallSync::Release(std::thread::id* owner) {
  std::lock_guard<std::mutex> lk(m_);
  if (*owner == std::this_thread::get_id()) *owner = std::thread::id();
  cv_.notify_all();
}

bool CallSync::HoldsSend() const {
  std::lock_guard<std::mutex> lk(m_);
  return sendOwner_ == std::this_thread::get_id();
}
bool CallSync::HoldsRecv() const {
  std::lock_guard<std::mutex> lk(m_);
  return recvOwner_ == std::this_thread::get_id();
}
void CallSync::EndRtp() {
  std::lock_guard<std::mutex> lk(m_);
  rtpEnd_ = true;
  cv_.notify_all();
}
void CallSync::EndSip() {
  std::lock_guard<std::mutex> lk(m_);
  sipEnd_ = true;
  sipEndWake_.Set();
  cv_.notify_all();
}
void CallSync::WaitSipEnd() {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return sipEnd_; });
}
bool CallSync::RtpEnded() const {
  std::lock_guard<std::mutex> lk(m_);
  return rtpEnd_;
}
bool CallSync::SleepUntilUnlessRtpEnd(int64_t deadlineNs) {
  std::unique_lock<std::mutex> lk(m_);
  const auto tp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
  cv_.wait_until(lk, tp, [&] { return rtpEnd_; });
  return !rtpEnd_;
}
void CallSync::SetRtpReceived() {
  std::lock_guard<std::mutex> lk(m_);
  if (!rtpReceived_) {
    rtpReceived_ = true;
    rtpWake_.Set();
    cv_.notify_all();
  }
}
bool CallSync::RtpReceived() const {
  std::lock_guard<std::mutex> lk(m_);
  return rtpReceived_;
}

void StopCallThreads(SipMainInfo* ctx, bool receiverToo) {
  if (receiverToo && ctx->recvThread.joinable()) {
    ctx->recvStop = true;
    ctx->recvWake.Set();
    ctx->recvThread.join();
    ctx->recvStop = false;
    ctx->recvWake.Reset();
  }
  if (ctx->rtpThread.joinable()) {
    ctx->sync->EndRtp();
    ctx->rtpThread.join();
  }
  if (ctx->sipThread.joinable()) {
    ctx->sync->EndSip();
    ctx->sipThread.join();
  }
  if (receiverToo) ctx->sync.reset();
}

namespace {

int64_t IntervalNs(const SipMainInfo* ctx) { return static_cast<int64_t>(ctx->sendInterval) * 1000000; }

void SleepUntil(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Waits for the send deadline (resetting it when far behind) and gives the
// deadline of this packet. Only the send lock's holder calls it.
void Pace(SipMainInfo* ctx) {
  const int64_t now = NowNs();
  int64_t next = ctx->nextSendNs.load();
  if (next == 0 || now - next > 3 * IntervalNs(ctx)) next = now;
  else if (next > now) SleepUntil(next);
  ctx->nextSendNs = next + IntervalNs(ctx);
}

void Header(SipMainInfo* ctx, uint8_t* p) {
  if (ctx->rtpSeq >= 65535) ctx->rtpSeq = 0;
  if (ctx->rtpCount >= 65535) ctx->rtpCount = 0;
  p[0] = 0x80;
  p[1] = 0x00;
  const uint16_t seq = htons(static_cast<uint16_t>(ctx->rtpSeq));
  const uint32_t ts = htonl(ctx->rtpCount * 160);
  const uint32_t ssrc = htonl(ctx->ssrc);
  std::memcpy(p + 2, &seq, 2);
  std::memcpy(p + 4, &ts, 4);
  std::memcpy(p + 8, &ssrc, 4);
}

void Advance(SipMainInfo* ctx) {
  ctx->rtpSeq = ctx->rtpSeq >= 65535 ? 0 : ctx->rtpSeq + 1;
  ctx->rtpCount = ctx->rtpCount >= 65535 ? 0 : ctx->rtpCount + 1;
}

bool SendPacket(SipMainInfo* ctx, const uint8_t* p, size_t len) {
  if (ctx->sdp.address.empty() || ctx->sdp.audioPort == 0) return false;
  KorvIpLogTarget quiet{};
  return KorvIP_SOCK_Sendto(ctx->rtpSock, KORVIP_PROTO_UDP, ctx->sdp.address.c_str(), ctx->sdp.audioPort, nullptr,
                            nullptr, p, static_cast<int>(len), &quiet) == 1;
}

}  // namespace

unsigned RtpSenderThread(SipMainInfo* ctx) {
  const char* tag = "KorvSip_Rtp";
  if (!ctx) return 1;
  Log(ctx, "%s: Start.", tag);
  std::shared_ptr<CallSync> sync = ctx->sync;
  uint8_t pkt[172];
  std::memset(pkt + 12, 0xFF, 160);
  for (;;) {
    int64_t d = ctx->nextSendNs.load();
    if (d == 0) d = NowNs() + IntervalNs(ctx);
    if (!sync->SleepUntilUnlessRtpEnd(d)) break;
    if (!sync->AcquireSend(true)) break;
    const int64_t now = NowNs();
    const int64_t next = ctx->nextSendNs.load();
    if (next != 0 && next > now + 1000000) {  // a playback moved the grid on
      sync->ReleaseSend();
      continue;
    }
    Pace(ctx);
    Header(ctx, pkt);
    const bool ok = SendPacket(ctx, pkt, sizeof pkt);
    Advance(ctx);
    sync->ReleaseSend();
    if (!ok) break;
  }
  Log(ctx, "%s: End Event Signaled.", tag);
  Log(ctx, "%s: End. Rc=%d. ErrCode=%d.", tag, 0, 0);
  return 0;
}

}  // namespace siplib

using namespace siplib;

extern "C" {

int KorvSip_Wav_FindChunk(FILE* f, const char* id, long* size) {
  if (std::fseek(f, 12, SEEK_SET) != 0) return 1009;
  for (;;) {
    uint8_t hdr[4];
    size_t n = std::fread(hdr, 1, 4, f);
    if (n < 4) return std::ferror(f) ? 1009 : 1003;
    uint8_t sz[4];
    n = std::fread(sz, 1, 4, f);
    if (n < 4) return std::ferror(f) ? 1009 : 1004;
    const uint32_t len = sz[0] | (sz[1] << 8) | (sz[2] << 16) | (static_cast<uint32_t>(sz[3]) << 24);
    if (std::memcmp(hdr, id, 4) == 0) {
      *size = static_cast<long>(len);
      return 0;
    }
    if (std::fseek(f, static_cast<long>(len), SEEK_CUR) != 0) return 1009;
  }
}

int KorvSip_Wav_Open(FILE* f, long* size) {
  *size = -1;
  uint8_t h[12];
  size_t n = std::fread(h, 1, 12, f);
  if (n < 12 && std::ferror(f)) return 1009;
  int rc = 1004;
  if (n == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
    long fmtSize = 0, dataSize = 0;
    rc = KorvSip_Wav_FindChunk(f, "fmt ", &fmtSize);
    if (rc == 0) rc = KorvSip_Wav_FindChunk(f, "data", &dataSize);
    if (rc == 0) {
      *size = dataSize;
      return 0;
    }
    if (rc == 1009) return rc;
    rc = 1004;
  }
  std::fseek(f, 0, SEEK_SET);
  return rc;
}

}  // extern "C"

namespace {

struct PlayCodes {
  int badArg, open, read, send, bye, mutex, stop, digits;
  const char* tag;
};
constexpr PlayCodes kPlain{1, 4, 5, 8, 9, 10, 11, 0, "KorvSip_Rtp_PlayVoice"};
constexpr PlayCodes kStoppable{1, 2, 3, 8, 5, 6, 7, 9, "KorvSip_Spy"};

int MoveDigits(SipMainInfo* ctx, QU_STR* into) {
  std::lock_guard<std::mutex> lk(ctx->crit);
  int rc = QU_Str_Append(into, QU_Str_GetString(ctx->digits));
  if (rc != 0) {
    Log(ctx, "%s: Failed to QU_Str_Append(). (QUC:%d=%s)", "KorvSip_InputPB_from_RTPRcv_Thread", rc, QU_GetErrorName(rc));
    return rc;
  }
  QU_Str_Clear(ctx->digits);
  return 0;
}

bool CheckInput(KorvSipInputPB* in, QU_STR* s) {
  const size_t len = QU_Str_GetLength(s);
  if (len == 0) return false;
  const char* text = QU_Str_GetString(s);
  if (len >= in->nMaxCount) {
    in->nInputCount = static_cast<int32_t>(in->nMaxCount);
    std::memcpy(in->pInputDigits, text, in->nMaxCount);
    return true;
  }
  if (in->pszEndChars && *in->pszEndChars) {
    const char* at = std::strstr(text, in->pszEndChars);
    if (at) {
      const size_t n = static_cast<size_t>(at - text) + std::strlen(in->pszEndChars);
      in->nInputCount = static_cast<int32_t>(n);
      std::memcpy(in->pInputDigits, text, n);
      return true;
    }
  }
  return false;
}

int Play(SipMainInfo* ctx, int type, int size, const void* data, KorvSipInputPB* input, const PlayCodes& c) {
  if (!ctx || !data) return 0;
  ctx->lastError = 0;
  const char* tag = c.tag;
  std::shared_ptr<CallSync> sync = ctx->sync;
  if (!sync) {
    ctx->lastError = c.mutex;
    return 0;
  }
  if (!sync->AcquireSend(false)) {
    Log(ctx, "%s: WaitForSingleObject() Failed. ErrCode=%d. [SndMutex]", tag, 0);
    ctx->lastError = c.mutex;
    return 0;
  }
  int code = 0;
  bool done = false;
  FILE* f = nullptr;
  QU_STR* got = nullptr;
  auto finish = [&]() {
    if (f) std::fclose(f);
    QU_Str_Free(got);
    if (sync->HoldsSend()) sync->ReleaseSend();
    ctx->lastError = code;
    return done ? 1 : 0;
  };
  if (ctx->byeReceived) {
    Log(ctx, "%s: Already Received BYE.", tag);
    code = c.bye;
    return finish();
  }
  if (type < 0 || type > 2) {
    Log(ctx, "%s: Param Error. [VoiceType]", tag);
    code = c.badArg;
    return finish();
  }
  if (type == 0 && size <= 0) {
    Log(ctx, "%s: Param Error. [Mem]", tag);
    code = c.badArg;
    return finish();
  }
  if (input && (input->nTimeoutSec < 0 || !input->pInputDigits)) {
    code = c.badArg;
    return finish();
  }
  if (type != 0) {
    struct stat st{};
    if (::stat(static_cast<const char*>(data), &st) != 0) {
      Log(ctx, "%s: PathFileExists() Failed. [%s]", tag, static_cast<const char*>(data));
      code = c.badArg;
      return finish();
    }
  }
  if (input) {
    got = QU_Str_Create(128);
    if (!got) {
      Log(ctx, "%s: Failed to QU_Str_Create.(QUC:%d=%s)", tag, 1001, QU_GetErrorName(1001));
      code = c.digits;
      return finish();
    }
  }
  long remaining = type == 0 ? size : -1;
  if (type != 0) {
    f = std::fopen(static_cast<const char*>(data), "rb");
    if (!f) {
      Log(ctx, "%s: CreateFile() Failed. ErrCode=%d. [%s]", tag, errno, static_cast<const char*>(data));
      code = c.open;
      return finish();
    }
    if (type == 1) {
      int rc = KorvSip_Wav_Open(f, &remaining);
      if (rc == 1004) {
        remaining = -1;  // not a WAV file: played whole from its first byte
      } else if (rc != 0) {
        Log(ctx, "%s: Failed to read the specified file. (QUC:%d:%s, LE=%d, file=%s)", tag, rc, QU_GetErrorName(rc),
            errno, static_cast<const char*>(data));
        code = c.read;
        return finish();
      }
    }
  }
  Log(ctx, "%s: VoiceType = %d data chunksize = %ld", tag, type, remaining);
  uint8_t pkt[12 + 160];
  // Silence before the first voice of the call.
  if (ctx->waitBeforePlayMark) {
    ctx->waitBeforePlayMark = false;
    if (ctx->waitTimeBeforePlay > 0) {
      const int64_t until = NowNs() + static_cast<int64_t>(ctx->waitTimeBeforePlay) * 1000000000;
      std::memset(pkt + 12, 0xFF, 160);
      while (NowNs() < until) {
        Pace(ctx);
        Header(ctx, pkt);
        const bool ok = SendPacket(ctx, pkt, sizeof pkt);
        Advance(ctx);
        if (ctx->byeReceived) {
          code = c.bye;
          return finish();
        }
        if (StopSignalled(ctx)) {
          code = c.stop;
          return finish();
        }
        if (!ok && !input) break;
      }
    }
  }
  if (input) {
    std::lock_guard<std::mutex> lk(ctx->crit);
    QU_Str_Clear(ctx->digits);
  }
  if (input) Log(ctx, "%s: PlayVoice start.", tag);
  const uint8_t* mem = static_cast<const uint8_t*>(data);
  bool inputDone = false;
  for (;;) {
    size_t chunk = remaining < 0 || remaining > 160 ? 160 : static_cast<size_t>(remaining);
    if (chunk == 0) break;
    if (type == 0) {
      std::memcpy(pkt + 12, mem, chunk);
      mem += chunk;
      remaining -= static_cast<long>(chunk);
    } else {
      size_t n = std::fread(pkt + 12, 1, chunk, f);
      if (n == 0) {
        if (std::ferror(f)) {
          Log(ctx, "%s: ReadFile() Failed. ErrCode=%d.", tag, errno);
          code = c.read;
          return finish();
        }
        break;
      }
      chunk = n;
      if (remaining >= 0) remaining -= static_cast<long>(n);
    }
    Pace(ctx);
    Header(ctx, pkt);
    if (!SendPacket(ctx, pkt, 12 + chunk)) {
      Log(ctx, "%s: KorvIP_SOCK_Sendto() Failed. Rc=%d. ErrCode=%d.", tag, 0, static_cast<int>(KorvGetLastError()));
      code = c.send;
      return finish();
    }
    Advance(ctx);
    if (ctx->byeReceived) {
      code = c.bye;
      return finish();
    }
    if (StopSignalled(ctx)) {
      Log(ctx, "%s: Korvane Service Stopped!", tag);
      code = c.stop;
      return finish();
    }
    if (input) {
      if (MoveDigits(ctx, got) != 0) {
        code = c.digits;
        return finish();
      }
      if (CheckInput(input, got)) {
        inputDone = true;
        break;
      }
    }
  }
  if (!input) {
    done = true;
    return finish();
  }
  sync->ReleaseSend();  // the silence stream resumes
  Log(ctx, "%s: PlayVoice ended.", tag);
  if (inputDone) {
    done = true;
    return finish();
  }
  int64_t last = NowNs();
  size_t seen = QU_Str_GetLength(got);
  for (;;) {
    if (MoveDigits(ctx, got) != 0) {
      code = c.digits;
      return finish();
    }
    if (QU_Str_GetLength(got) != seen) {
      seen = QU_Str_GetLength(got);
      last = NowNs();
    }
    if (CheckInput(input, got)) {
      done = true;
      return finish();
    }
    if (ctx->byeReceived) {
      code = c.bye;
      return finish();
    }
    if (StopSignalled(ctx)) {
      Log(ctx, "%s: Korvane Service Stopped!", tag);
      code = c.stop;
      return finish();
    }
    if (NowNs() - last > static_cast<int64_t>(input->nTimeoutSec) * 1000000000) {
      Log(ctx, "%s: TimeOut.", tag);
      code = 8;
      return finish();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

extern "C" {

int KorvSip_Rtp_PlayVoice(SipMainInfo* ctx, int type, int size, const void* data) {
  return Play(ctx, type, size, data, nullptr, kPlain);
}

int KorvSip_Rtp_StoppablePlayVoice(SipMainInfo* ctx, int type, int size, const void* data, KorvSipInputPB* input) {
  return Play(ctx, type, size, data, input, kStoppable);
}

}  // extern "C"

namespace siplib {

unsigned RecvRtpThread(SipMainInfo* ctx) {
  const char* tag = "Thread_RecvRtp";
  std::shared_ptr<CallSync> sync = ctx->sync;
  std::vector<int16_t> pcm(65536);
  std::vector<int16_t> pending;
  KorvDtmf* dtmf = Korv_Dtmf_Init(8000);
  if (!dtmf) return 1001;
  Log(ctx, "%s: RTP receiver thread started.", tag);
  auto keep = [&] { return !StopSignalled(ctx) && !ctx->recvStop && !ctx->byeReceived; };
  auto addDigits = [&](const std::string& d) {
    std::lock_guard<std::mutex> lk(ctx->crit);
    int rc = QU_Str_Append(ctx->digits, d.c_str());
    if (rc != 0) Log(ctx, "%s: Failed to record analyzed DTMF data. (QUC:%d=%s)", tag, rc, QU_GetErrorName(rc));
    else Log(ctx, "%s: DTMF[%s]", tag, QU_Str_GetString(ctx->digits));
  };
  while (keep()) {
    std::vector<pollfd> fds;
    for (int i = 0; ctx->rtpSock && i < KORVIP_SOCK_SLOTS; ++i)
      if (ctx->rtpSock->sockets[i] >= 0) fds.push_back({ctx->rtpSock->sockets[i], POLLIN, 0});
    if (fds.empty()) break;
    const size_t nRtp = fds.size();
    // The callee stops sending when the call ends: the stop flag must not wait out the second.
    fds.push_back({ctx->recvWake.Fd(), POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), 1000);
    fds.resize(nRtp);
    if (n == 0) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      Log(ctx, "%s: Failed to receive RTP packet. (rc:%d, LE:%d)", tag, 2, errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    // One packet of the callee's voice: its header checked against its length.
    auto packet = [&](const char* data, size_t len, const sockaddr_storage& from) {
      if (len <= 12) return RtpDoor().Junk(from);
      sync->SetRtpReceived();
      const uint8_t* b = reinterpret_cast<const uint8_t*>(data);
      if ((b[0] >> 6) != 2) return RtpDoor().Junk(from);
      size_t off = 12 + 4u * (b[0] & 0x0F);
      size_t end = len;
      if (b[0] & 0x10) {
        if (off + 4 > end) return RtpDoor().Junk(from);
        off += 4 + 4u * ((b[off + 2] << 8) | b[off + 3]);
      }
      if (b[0] & 0x20) {
        const size_t pad = b[end - 1];
        if (pad == 0 || pad > end) return RtpDoor().Junk(from);
        end -= pad;
      }
      if (off >= end) return RtpDoor().Junk(from);
      const int pt = b[1] & 0x7F;
      const uint8_t* payload = b + off;
      const size_t plen = end - off;
      if (pt == 0) {
        if (plen > pcm.size()) pcm.resize(plen);
        if (Korv_MuLawToPcm(payload, static_cast<int>(plen), pcm.data(), static_cast<int>(pcm.size() * 2)) != 0) {
          Log(ctx, "%s: Failed to decode mu-law data to PCM. (rc:%d)", tag, 1002);
          return;
        }
        pending.insert(pending.end(), pcm.begin(), pcm.begin() + static_cast<long>(plen));
        const size_t run = pending.size() / 120 * 120;
        if (run == 0) return;
        int count = 0;
        if (Korv_Dtmf_Process(dtmf, pending.data(), static_cast<int>(run), &count) != 0) {
          Log(ctx, "%s: Failed to analyze in-band DTMF. (rc:%d)", tag, 9002);
          return;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(run));
        if (count > 0) {
          char text[64];
          if (Korv_Dtmf_GetResult(dtmf, text, sizeof text) == 0) addDigits(text);
        }
      } else if (pt == 98 && plen >= 4) {
        // Telephone event: one digit when its end arrives (the end is repeated).
        uint32_t ts;
        std::memcpy(&ts, b + 4, 4);
        ts = ntohl(ts);
        const uint8_t ev = payload[0];
        const bool isEnd = payload[1] & 0x80;
        if (!isEnd || (ctx->haveEventTs && ctx->lastEventTs == ts)) return;
        ctx->haveEventTs = true;
        ctx->lastEventTs = ts;
        static const char kEvents[] = "0123456789*#ABCD";
        if (ev < 16) addDigits(std::string(1, kEvents[ev]));
      }
    };
    for (const pollfd& p : fds)
      if (p.revents & POLLIN) RtpDoor().Drain(p.fd, packet);
    RtpDoor().Flush();
  }
  Korv_Dtmf_Term(dtmf);
  Log(ctx, "%s: RTP receiver thread ended. (QUC:%d=%s)", tag, 0, "E_OK");
  return 0;
}

}  // namespace siplib
