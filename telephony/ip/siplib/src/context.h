// The context of siplib and the helpers its parts share.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clibutil/qu.h"
#include "iplib.h"
#include "localsock.h"
#include "logcore.h"
#include "netrecv/datagram.h"
#include "netrecv/wire.h"
#include "siplib.h"
#include "korv/sync.h"

namespace siplib {

inline constexpr const char* kRelayName = "Korvane_IPCmn_LSock_Pipe";
inline constexpr const char* kStopEventName = "KorvaneServiceStopEvent";
inline constexpr size_t kMsgBuf = 65534;
// The relay's own answer to an INVITE it could not send: a 503 with this
// header, whose value is the transport's error number or kTransportUnresolved.
inline constexpr const char* kTransportErrorHeader = "X-Korvane-Transport-Error";
inline constexpr const char* kTransportUnresolved = "unresolved";

struct SipServerInfo {
  int index = 0;
  bool regist = false;
  uint16_t port = 5060;
  std::string address, user, display, password, prefix;
  bool useBind = false;
  std::string bindAddr;
};

// The fields scanned from a received message (each cut to its documented size).
struct SipResponseRecord {
  std::string version, status, reason, via, branch;
  std::string fromUri, fromDisplay, fromValue, toUri, toDisplay, toValue;
  std::string tag, callId, cseq, contact, expires, contentLength;
  std::vector<std::string> vias;   // every Via header value, in order, as received
  std::string contactExpires;      // the expires parameter of the first Contact
  // The first usable digest challenge, unquoted; qop is the one chosen ("auth" or empty).
  std::string realm, nonce, opaque, algorithm, qop;
  bool hasOpaque = false;
  std::string body;
  void Clear() { *this = SipResponseRecord(); }
};

// The dialog of an answered call as the call serves it: the ACK that goes
// again each time the callee repeats its 2xx, our SDP that answers a
// re-INVITE, and a 2xx of ours that goes again until its ACK arrives.
struct DialogState {
  std::string ack;       // our ACK of the callee's 2xx
  int inviteCseq = 0;    // CSeq number of the answered INVITE
  std::string sdp;       // our offer of the call
  std::string pending;   // our 2xx to a re-INVITE while its ACK is awaited
  int pendingCseq = 0;
  int64_t nextRetxNs = 0, intervalMs = 0, giveUpNs = 0;
  void Clear() { *this = DialogState(); }
};

struct SdpAnswer {
  uint16_t audioPort = 0;
  int version = 0;
  std::string owner, sessionId, sessionName, addrType, address, mediaType, protocol, formats, encoding;
  int payloadType = 0, clockRate = 0, channels = 0;
  bool connectionLine = false;  // the address came from a "c=" line, not only from "o="
};

// A manual-reset event in this process with a pollable descriptor.
class PollEvent {
 public:
  PollEvent();
  ~PollEvent();
  PollEvent(const PollEvent&) = delete;
  PollEvent& operator=(const PollEvent&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The call's send and receive locks and end flags (one set per answered call).
class CallSync {
 public:
  // Takes the lock for the calling thread; false when the end flag given is
  // set first (endFlag null: wait without an end).
  bool Acquire(std::thread::id* owner, const bool* endFlag);
  void Release(std::thread::id* owner);
  bool AcquireSend(bool withEnd) { return Acquire(&sendOwner_, withEnd ? &rtpEnd_ : nullptr); }
  void ReleaseSend() { Release(&sendOwner_); }
  bool HoldsSend() const;
  bool AcquireRecv(bool withEnd) { return Acquire(&recvOwner_, withEnd ? &sipEnd_ : nullptr); }
  void ReleaseRecv() { Release(&recvOwner_); }
  bool HoldsRecv() const;
  void EndRtp();
  void EndSip();
  void WaitSipEnd();
  // Readable once EndSip was called: ends the watch's read at once.
  int SipEndFd() const { return sipEndWake_.Fd(); }
  bool RtpEnded() const;
  // Sleeps until the deadline (monotonic ns) unless the RTP end flag is set.
  bool SleepUntilUnlessRtpEnd(int64_t deadlineNs);
  void SetRtpReceived();
  bool RtpReceived() const;
  // Readable once the first RTP packet has arrived.
  int RtpReceivedFd() const { return rtpWake_.Fd(); }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread::id sendOwner_, recvOwner_;
  bool rtpEnd_ = false, sipEnd_ = false, rtpReceived_ = false;
  PollEvent sipEndWake_, rtpWake_;
};

}  // namespace siplib

struct SipMainInfo {
  KorvLogHandle log = nullptr, log2 = nullptr;
  std::atomic<int> lastError{0};
  std::unique_ptr<korv::NamedEvent> stopEvent;

  std::string hostName, ownAddrSaved, ownAddr;
  uint16_t sipPort = 5060, rtpPort = 5004, rtcpPort = 5005;
  bool sipFixed = false, rtpFixed = false, rtcpFixed = false;
  int portMin = 5004, portMax = 8060;
  std::string uaName = "Korvane", allow = "INVITE, ACK, BYE";
  int maxForwards = 70, expires = 3600, sendInterval = 20, recvWaitTime = 60, netRecvWaitTime = 10;
  int intervalBeforeInvite = 0, intervalBeforeServerSwitch = 5000, waitTimeBeforePlay = 0;
  bool usePresence = false;
  int rtpDelRecvCnt = 10, pingWaitTime = 30, pingMaxCnt = 3;

  int sdpVersion = 0, sdpPayloadType = 0, sdpClockRate = 8000, sdpClockParam = 0;
  std::string sdpOwner = "-", sdpSessionId, sdpSessionTitle = "Korvane", sdpAddrType = "IP4", sdpConnAddr,
              sdpMediaType = "audio", sdpProtocol = "RTP/AVP", sdpFormatList = "0 98", sdpCodec = "PCMU";
  uint16_t sdpMediaPort = 5004;

  std::string svrAddr, svrUser = "Korvane", svrDisplay = "Korvane", svrPassword;
  uint16_t svrPort = 5060;
  bool serverChosen = false, gatewayInUse = false;
  bool serverFromEntry = false;  // the current server came from a list entry
  siplib::SipServerInfo* curPlain = nullptr;
  siplib::SipServerInfo* curGateway = nullptr;
  int curPlainIndex = 1, curGatewayIndex = 1;
  std::vector<std::unique_ptr<siplib::SipServerInfo>> plain, gateway;

  std::string destination, calleeDisplay;
  bool routedByPrefix = false;
  uint16_t callPort = 5060;
  int cseq = 0;
  uint32_t rtpSeq = 0, rtpCount = 0, ssrc = 0;
  std::string branch, tag, callId;
  std::string inviteTo;  // the To header line of the INVITE, which the CANCEL repeats
  uint32_t nonceCount = 1;
  siplib::SipResponseRecord resp;
  siplib::SdpAnswer sdp;
  siplib::DialogState dialog;  // read and written by the holder of the receive lock
  int lastStatus = 0;

  KorvIpSvrParam* sipSock = nullptr;
  KorvIpSvrParam* rtpSock = nullptr;
  KorvIpSvrParam* rtcpSock = nullptr;
  KorvLSock* relay = nullptr;

  // Call threads and their shared state.
  std::shared_ptr<siplib::CallSync> sync;
  std::thread recvThread, rtpThread, sipThread;
  std::atomic<bool> recvStop{false};
  siplib::PollEvent recvWake;      // set with recvStop: ends the receiver's wait at once
  std::atomic<bool> byeReceived{false};
  std::mutex crit;                 // guards digits
  QU_STR* digits = nullptr;        // collected DTMF digits
  bool waitBeforePlayMark = false;
  std::atomic<int64_t> nextSendNs{0};  // next RTP send deadline, moved by the send lock's holder
  uint32_t lastEventTs = 0;        // RFC 4733 event already reported
  bool haveEventTs = false;
};

namespace siplib {

// Logging to the context's first log ("%s: ..." lines).
void Log(const SipMainInfo* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(KorvLogHandle log, const char* format, ...) __attribute__((format(printf, 2, 3)));

int64_t NowNs();
bool StopSignalled(const SipMainInfo* ctx);

// Identifiers (from getrandom).
bool MakeUuid(std::string& out);
bool MakeTag(std::string& out);
bool MakeBranch(std::string& out);
uint32_t RandomU32();

// Response scan of one received text.
void ScanResponse(const char* text, size_t length, SipResponseRecord& rec);

// Receive on the relay link: 0 message, 1 receive error, 2 failure, 3 time-out, 4 stop.
int LRcv(KorvLSock* sock, korv::Waitable* stop, char* buffer, size_t size, size_t* length, int seconds,
         KorvLogHandle log);
// The same with a wait in milliseconds.
int LRcvMs(KorvLSock* sock, korv::Waitable* stop, char* buffer, size_t size, size_t* length, int64_t ms,
           KorvLogHandle log);

// Retransmission timers of UDP transactions (RFC 3261 17.1): T1 and T2.
inline constexpr int64_t kT1Ms = 500, kT2Ms = 4000;

// A Route header value for a Contact address: a bare URI gets its brackets.
inline std::string RouteValue(const std::string& contact) {
  return contact.starts_with("<") || contact.find('<') != std::string::npos ? contact : "<" + contact + ">";
}
// The method of a CSeq value ("1 INVITE").
inline std::string CSeqMethod(const std::string& cseq) {
  size_t sp = cseq.find(' ');
  if (sp == std::string::npos) return {};
  size_t b = cseq.find_first_not_of(' ', sp);
  return b == std::string::npos ? std::string() : cseq.substr(b, cseq.find_first_of(" \t\r\n", b) - b);
}
// The doors of the process's datagram ports: every SIP socket, every RTP
// socket. Their lines go to the log of the relay thread, where there is one.
korv::netrecv::DatagramDoor& SipDoor();
korv::netrecv::DatagramDoor& RtpDoor();
void SetDoorLog(KorvLogHandle log);

// The server choice of the context (current indices, lists).
void SelectServer(SipMainInfo* ctx);
void AdvanceServer(SipMainInfo* ctx);
int LoadIndex(bool gateway);
void StoreIndex(bool gateway, int value);
void SetListenPort(uint16_t port);
void SetRelayState(int state);
void SetSipBindFailure(uint16_t port, int err);
int Dump(const char* fileName, const char* data, size_t length, KorvLogHandle log);

// The digest of a challenge; qop may be empty. false when an argument is missing.
bool Digest(std::string& response, const char* target, bool proxyForm, const char* user, const char* password,
            const char* host, const char* method, const char* realm, const char* nonce, const char* qop,
            std::string* cnonce, uint32_t nc);
// "Authorization: Digest ..." lines of a registration or a call.
std::string AuthLine(bool proxy, const SipResponseRecord& ch, const std::string& uri, const std::string& user,
                     const std::string& cnonce, uint32_t nc, const std::string& response, bool callForm);

// Call thread routines and clean-up.
void StopCallThreads(SipMainInfo* ctx, bool receiverToo);
unsigned RtpSenderThread(SipMainInfo* ctx);
unsigned ByeWatchThread(SipMainInfo* ctx);
unsigned RecvRtpThread(SipMainInfo* ctx);
int SendRtcpReport(SipMainInfo* ctx);
void Send200Ok(KorvLSock* link, const SipResponseRecord* req, SipMainInfo* ctx);

// One message that reached an answered call on its relay link: requests of
// the callee inside the dialog are answered, a repeated 2xx is acknowledged
// again. Only the holder of the receive lock calls these.
void ServeDialog(SipMainInfo* ctx, const char* text, size_t length);
// When our 2xx to a re-INVITE is due to go again (monotonic ns), 0 when nothing waits.
int64_t DialogTimerNs(const SipMainInfo* ctx);
// Sends that 2xx again when it is due.
void DialogTimer(SipMainInfo* ctx);

// Abnormal end of the relay (process-wide).
PollEvent& AbnormalEnd();
// Waits up to ms on the stop event and the abnormal-end event: 0 time-out,
// 1 stop, 2 abnormal end, -1 failure.
int WaitStopOrAbnormal(SipMainInfo* ctx, uint32_t ms);
// Waits up to ms on the stop event alone: 1 signalled, 0 not.
int WaitStop(SipMainInfo* ctx, uint32_t ms);

}  // namespace siplib
