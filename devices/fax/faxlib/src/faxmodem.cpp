/*
 * Runs one fax call from dialling to hang-up on top of CFaxLine. Send checks its arguments and
 * settings, DialAndConnect brings up the call and receives the other side's capabilities, then a
 * loop builds one page image at a time and passes it to PageStep, which negotiates (PhaseB),
 * transmits (PhaseC) and gets it confirmed (PhaseD). Pages share rate_, own_, retrain_ and
 * prevCode_, which decide how the next page is sent and whether it needs a new negotiation. Errors
 * are kept in this object and copied from the line before it is released, because later commands
 * overwrite them.
 */
#include "faxmodem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "faxpage/pagedata.h"
#include "korv/registry.h"
#include "korv/text.h"

using namespace korv::fax;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCmdWait = 2500;      // command answers, phases B and D
constexpr int kDialWait = 120000;
constexpr int kPageTimeout = 10000;
constexpr int kDisTries = 4;
constexpr uint32_t kPageReserve = 1024 * 1024;
constexpr uint32_t kSendReserve = 1024 * 1024;
constexpr uint32_t kWriteChunk = 3000;

// Frame control fields.
enum : uint8_t {
  kNsf = 0x20, kEop = 0x2F, kCsi = 0x40, kTsi = 0x43, kFtt = 0x44, kRtn = 0x4C, kMps = 0x4F, kDis = 0x80,
  kDcs = 0x83, kCfr = 0x84, kMcf = 0x8C, kEom = 0x8F, kRtp = 0xCC, kDcn = 0xFB, kDcnAlt = 0xFA,
  kPin = 0x2C, kPriEop = 0x3F, kPriMps = 0x5F, kPriEom = 0x9F, kPip = 0xAC, kRnr = 0xEC,
};

// ReceiveFrames repairs the third octet only when this returns false and its caller has named a
// replacement.
bool Known(uint8_t f) {
  switch (f) {
    case kNsf: case kEop: case kCsi: case kTsi: case kFtt: case kRtn: case kMps: case kDis: case kDcs:
    case kCfr: case kMcf: case kEom: case kRtp: case kDcn: case kDcnAlt:
      return true;
    default:
      return false;
  }
}

std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bit n (1-based, T.30 numbering) of octets whose bit 1 is the least
// significant bit of the first octet.
int Bit(const uint8_t* oct, int n) { return (oct[(n - 1) / 8] >> ((n - 1) % 8)) & 1; }

// Puts the lowest bit number leftmost, so an octet 0x02 gives "0100" for bits 1 to 4. The code
// strings in ReadCapabilities are written in that order.
std::string Bits(const uint8_t* oct, int from, int to) {
  std::string s;
  for (int n = from; n <= to; ++n) s += Bit(oct, n) ? '1' : '0';
  return s;
}

void CopyOut(const std::string& text, char* buf, int size) {
  if (!buf || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// One piece of a text file, as read in text mode: at most 1023 bytes, up to
// and with its line feed, CR LF read as LF. False at the end.
bool ReadPiece(std::FILE* f, std::string& piece) {
  char buf[1024];
  if (!std::fgets(buf, sizeof buf, f)) return false;
  piece = buf;
  if (piece.size() >= 2 && piece[piece.size() - 2] == '\r' && piece.back() == '\n') {
    piece.erase(piece.size() - 2, 1);
  }
  return true;
}

}  // namespace

namespace korv::fax {

// Swaps nibbles, then bit pairs, then single bits: 0x08 becomes 0x80, 0x20 and finally 0x10.
// Applying it twice gives the original byte.
uint8_t Reverse(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// Reads the information field of a DIS or DCS, whose bit 1 arrives as the lowest bit of its first
// octet. A frame under 10 bytes has no three information octets (3 before them, 4 after) and
// leaves the record at its defaults without being an error; a zero bit 10 returns false, which
// ReceiveFrames turns into kFaxNotG3.
bool ReadCapabilities(const uint8_t* frame, int length, bool dcs, FaxCaps& c) {
  c = FaxCaps{};
  if (length < 10) return true;
  const uint8_t* o = frame + 3;
  const int octets = length - 3 - 4;  // FCS and DLE ETX follow
  if (!Bit(o, 10)) return false;
  c.valid = 1;
  const std::string r = Bits(o, 11, 14);
  // The same four bits are read differently: a DIS lists what the station can do and is mapped to
  // one top rate ("1101" gives 14400), while a DCS names the one rate in use ("1101" gives 7200).
  if (!dcs) {
    c.rate = (r == "0000" || r == "0100") ? 4800 : r == "1101" ? 14400 : 9600;
  } else {
    c.rate = r == "0000"                   ? 2400
             : r == "0100"                 ? 4800
             : r == "1000" || r == "1001"  ? 9600
             : r == "1100" || r == "1101"  ? 7200
             : r == "0001" || r == "0010"  ? 14400
             : r == "0101" || r == "0110"  ? 12000
                                           : 9600;
  }
  c.fine = static_cast<uint16_t>(Bit(o, 15));
  c.twoD = static_cast<uint16_t>(Bit(o, 16));
  const std::string w = Bits(o, 17, 18), l = Bits(o, 19, 20), s = Bits(o, 21, 23);
  c.width = w == "00" ? 0 : w == "10" ? 1 : 2;
  c.length = l == "00" ? 0 : l == "10" ? 1 : 2;
  struct Scan {
    const char* code;
    uint16_t normal, fine;
  };
  static const Scan kScans[] = {{"000", 20, 20}, {"001", 40, 40}, {"010", 10, 10}, {"100", 5, 5},
                                {"011", 10, 5},  {"101", 40, 20}, {"110", 20, 10}, {"111", 0, 0}};
  for (const Scan& sc : kScans)
    if (s == sc.code) {
      c.scanNormal = sc.normal;
      c.scanFine = sc.fine;
    }
  if (Bit(o, 24) && octets >= 4) {
    c.ecm = static_cast<uint32_t>(Bit(o, 27));
    if (dcs && c.ecm) c.ecmFrame = Bit(o, 28) ? 64 : 256;
  }
  return true;
}

std::string CapabilitiesText(const FaxCaps& c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "Speed(%u) ScanTime(N=%u,F=%u)", c.rate, c.scanNormal, c.scanFine);
  std::string s = buf;
  s += c.fine ? " FINE" : " NORMAL";
  s += c.twoD ? " MR" : " MH";
  s += c.width == 0 ? " Width(A4)" : c.width == 1 ? " Width(B4)" : " Width(A3)";
  s += c.length == 0 ? " Height(A4)" : c.length == 1 ? " Height(B4)" : " Height(FREE)";
  s += c.ecm ? " ECM(ON)" : " ECM(OFF)";
  if (c.ecmFrame) {
    std::snprintf(buf, sizeof buf, " ECM FreamSize(%u)", c.ecmFrame);
    s += buf;
  }
  return s;
}

// For 9600, fine, A4 and 20 ms, bits 10, 11, 15, 20 and 24 are set, giving 00 62 11 00 before and
// 00 46 88 00 after the reversal. Bit 24 announces the fourth octet, which stays zero, so error
// correction is off. Rates between two steps take the lower one.
std::vector<uint8_t> MakeDcs(const FaxCaps& own, uint16_t scanMs) {
  // Built in T.30 order (bit 1 the most significant bit), then reversed.
  uint8_t o[4] = {0, 0, 0, 0};
  auto set = [&](int n, int v) {
    if (v) o[(n - 1) / 8] |= static_cast<uint8_t>(0x80 >> ((n - 1) % 8));
  };
  const char* rate = own.rate >= 14400 ? "0001" : own.rate >= 12000 ? "0101" : own.rate >= 9600 ? "1000"
                     : own.rate >= 7200 ? "1100" : own.rate >= 4800 ? "0100" : "0000";
  set(10, 1);
  for (int i = 0; i < 4; ++i) set(11 + i, rate[i] == '1');
  set(15, own.fine);
  set(16, own.twoD);
  if (own.width == 1) set(17, 1);
  if (own.width == 2) set(18, 1);
  set(20, 1);  // unlimited length
  const char* scan = scanMs >= 40 ? "001" : scanMs >= 20 ? "000" : scanMs >= 10 ? "010" : scanMs >= 5 ? "100" : "111";
  for (int i = 0; i < 3; ++i) set(21 + i, scan[i] == '1');
  set(24, 1);
  return {Reverse(o[0]), Reverse(o[1]), Reverse(o[2]), Reverse(o[3])};
}

// Bytes that fit into the receiver's minimum line time, plus 3: 14400 / 8 * 20 / 1000 = 36 gives
// 39, and 2400 with 5 ms gives 1 + 3 = 4. A scan time of 0 means no fill at all.
uint32_t MinLineBytes(uint32_t rate, uint16_t scanMs) {
  const uint32_t q = rate / 8 * scanMs / 1000;
  return q > 0 ? q + 3 : 0;
}

// Reverses each byte for the serial line, which sends the lowest bit first, and doubles a
// resulting DLE, so a page byte 0x08 goes out as 10 10. The fill counts the bytes before doubling,
// because the modem removes the second DLE: 20 bytes with a minimum of 39 get 19 zeros.
void EncodeLine(std::vector<uint8_t>& out, const uint8_t* p, size_t n, uint32_t minBytes, bool fill) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t r = Reverse(p[i]);
    out.push_back(r);
    if (r == 0x10) out.push_back(0x10);
  }
  if (fill && n < minBytes) out.insert(out.end(), minBytes - n, 0);
}

// Cuts at the byte holding the final one of an EOL, so the EOL's zeros end the previous piece and
// zero fill added there only lengthens them. 00 01 B2 00 01 C0 becomes 00 01 B2 00 and 01 C0. The
// first EOL does not cut, as no data came before it.
void CutPageLines(const uint8_t* page, size_t size, const std::function<void(const uint8_t*, size_t)>& sink) {
  size_t start = 0;
  int zeros = 0;
  bool data = false;
  for (size_t i = 0; i < size; ++i) {
    for (int b = 7; b >= 0; --b) {
      if (!((page[i] >> b) & 1)) {
        ++zeros;
        continue;
      }
      if (zeros >= 11) {
        // The final one of an EOL: the next line starts in this byte.
        if (data && i > start) {
          sink(page + start, i - start);
          start = i;
        }
        data = false;
      } else {
        data = true;
      }
      zeros = 0;
    }
  }
  if (start < size) sink(page + start, size - start);
}

}  // namespace korv::fax

// These defaults hold for a value that is absent from the key, and for all of them when the key
// had to be created: 14400, fine, A4, a blank identification and no pauses in dialling.
struct CFaxModem::Settings {
  uint32_t speed = 5;
  std::string modemCmd;
  uint32_t vres = 1;
  uint32_t psize = 0;
  std::string tsi = std::string(20, ' ');
  uint32_t arc1 = 0, arc2 = 0;
};

CFaxModem::CFaxModem() = default;
CFaxModem::~CFaxModem() { line_.Term(); }

void CFaxModem::SetComHandle(int handle, int port) {
  port_ = port;
  char name[64];
  if (!callLog_) {
    std::snprintf(name, sizeof name, "sfaxs%d.log", port);
    callLog_ = std::make_unique<CFaxTrace>(name);
    std::snprintf(name, sizeof name, "sfaxe%d.log", port);
    resultLog_ = std::make_unique<CFaxTrace>(name);
  }
  line_.SetHandle(handle);
  callLog_->Put("KSFaxSetComHandle");
  callLog_->Printf("    HANDLE          = %x", static_cast<unsigned>(handle));
}

bool CFaxModem::ReadSettings(Settings& s) {
  s = Settings{};
  std::unique_ptr<korv::reg::Key> key;
  bool created = false;
  const auto st = korv::reg::Key::Create(std::string(korv::reg::kProductRoot) + "\\Setting", key, &created);
  if (st != korv::reg::Status::Ok) {
    SetLastError(EIO, "Setting");
    return false;
  }
  if (created) return true;
  bool io = false;
  auto num = [&](const char* n, uint32_t& v) {
    uint32_t d = 0;
    const auto r = key->GetDword(n, d);
    if (r == korv::reg::Status::Ok) v = d;
    // Only an I/O failure makes the whole read fail; any other status leaves the default in place.
    if (r == korv::reg::Status::Io) io = true;
  };
  auto text = [&](const char* n, std::string& v) {
    std::string t;
    const auto r = key->GetString(n, t);
    if (r == korv::reg::Status::Ok) v = t;
    if (r == korv::reg::Status::Io) io = true;
  };
  num("FAX_speed", s.speed);
  text("FAX_ModemCmd", s.modemCmd);
  num("FAX_vres", s.vres);
  num("FAX_psize", s.psize);
  text("FAX_tsi", s.tsi);
  num("FAX_ArcTimer1", s.arc1);
  num("FAX_ArcTimer2", s.arc2);
  if (io) {
    SetLastError(EIO, "Setting");
    return false;
  }
  return true;
}

void CFaxModem::NoteRelease() { released_ = Clock::now(); }

// The detail is taken first and the error set last, because hanging up and releasing can change
// it. Hanging up needs the open line and so comes before Release.
uint32_t CFaxModem::Fail(uint32_t code, bool hangUp) {
  const std::string detail = GetDetail();
  if (hangUp) HangUp(false);
  line_.Release();
  NoteRelease();
  line_.Term();
  SetLastError(code, detail.c_str());
  resultLog_->Printf("    Return Code   = %d", static_cast<int>(code));
  return code;
}

uint32_t CFaxModem::FailWith(const CFaxObject& from, bool hangUp) {
  CopyError(from);
  return Fail(from.GetLastError(), hangUp);
}

bool CFaxModem::At(const char* cmd, const char* expected, int wait) {
  if (!line_.SendATCommand(cmd, expected, wait < 0 ? line_.GetWait() : wait, 0, true)) {
    CopyLineError();
    return false;
  }
  return true;
}

// Refusals before dialling return through early, which sends nothing to the modem but still gives
// up the lent descriptor; once connected, failures go through Fail and hang up.
uint32_t CFaxModem::Send(const char* number, const char* textFile, const char* headerFile, char* dialResponse,
                         int size) {
  if (!callLog_) SetComHandle(-1, port_);
  callLog_->Put("KSFaxSend");
  resultLog_->Put("KSFaxSend");
  callLog_->Printf("    Fax No.         = %s", number ? number : "");
  callLog_->Printf("    File Name       = %s", textFile ? textFile : "");
  callLog_->Printf("    HeaderFile Name = %s", headerFile ? headerFile : "");
  callLog_->Printf("    Dial Response   = %s", dialResponse_.c_str());
  callLog_->Printf("    Buffer Size     = %d", size);
  dialResponse_.clear();
  CopyOut("", dialResponse, size);
  number_ = number ? number : "";
  textFile_ = textFile ? textFile : "";
  headerFile_ = headerFile ? headerFile : "";
  SetLastError(0, nullptr);

  auto early = [&](uint32_t code) {
    SetLastError(code, nullptr);
    resultLog_->Printf("    Return Code   = %d", static_cast<int>(code));
    line_.Release();
    return code;
  };
  line_.Prepare();
  if (!line_.HasHandle()) return early(kFaxNoComHandle);
  if (number_.empty()) return early(kFaxNoNumber);
  if (textFile_.empty()) return early(kFaxNoFile);
  if (!FileExists(textFile_)) return early(kFaxFileMissing);
  if (!headerFile_.empty() && !FileExists(headerFile_)) return early(kFaxHeaderMissing);

  Settings s;
  if (!ReadSettings(s)) return early(GetLastError());
  arcTimer1_ = static_cast<int>(s.arc1) * 1000;
  arcTimer2_ = static_cast<int>(s.arc2) * 1000;
  bool anyInit = false;
  for (const auto& c : initCmds_) anyInit = anyInit || !c.empty();
  if (!anyInit) initCmds_.push_back(s.modemCmd);
  const uint32_t speedIndex = std::min<uint32_t>(s.speed, 5);
  static const uint32_t kRates[] = {2400, 4800, 7200, 9600, 12000, 14400};
  const bool wantFine = s.vres != 0;  // any other value counts as fine
  const uint16_t width = static_cast<uint16_t>(s.psize <= 2 ? s.psize : 0);

  // Session reset.
  state_ = 0;
  prevCode_ = 2;
  own_ = rxDcs_ = rxDis_ = FaxCaps{};
  rxTsi_.clear();
  rxCsi_.clear();
  retrain_ = connected_ = hdlcPhase_ = false;
  if (!trace_) {
    char name[64];
    std::snprintf(name, sizeof name, "sfaxt%d.log", port_);
    trace_ = std::make_unique<CFaxTrace>(name);
  }
  line_.SetTrace(trace_.get());
  ownId_ = s.tsi.substr(0, std::min<size_t>(20, s.tsi.size()));

  if (!DialAndConnect(number_)) {
    CopyOut(dialResponse_, dialResponse, size);
    // HangUp sends nothing if the dialling itself failed; if the call came up but no DIS was
    // received, it sends DCN and ATH0. Its commands change the last error, hence the copy.
    const CFaxObject err = *this;
    HangUp(true);
    line_.Release();
    line_.Term();
    NoteRelease();
    CopyError(err);
    resultLog_->Printf("    Dial Response = %s", dialResponse_.c_str());
    resultLog_->Printf("    Return Code   = %d", static_cast<int>(err.GetLastError()));
    return err.GetLastError();
  }
  CopyOut(dialResponse_, dialResponse, size);
  resultLog_->Printf("    Dial Response = %s", dialResponse_.c_str());

  // Own settings against the received DIS.
  uint32_t rate = kRates[speedIndex];
  bool fine = wantFine;
  uint16_t w = width;
  // Takes the lower of both sides: 14400 here and 9600 there give 9600, and fine needs both.
  // Without a valid DIS the own settings stand.
  if (rxDis_.valid) {
    rate = std::min(rate, rxDis_.rate);
    fine = wantFine && rxDis_.fine;
    w = std::min<uint16_t>(width, rxDis_.width);
  }

  // The text of the document.
  KSFaxPageDataInitialize();
  {
    std::FILE* f = std::fopen(textFile_.c_str(), "rb");
    if (!f) return Fail(kFaxReadError, true);
    std::string piece;
    while (ReadPiece(f, piece)) KSFaxPageDataSetText(piece.c_str());
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Fail(kFaxReadError, true);
  }

  page_ = 1;
  pagesDone_ = 0;
  KSFaxPageDataSetVR(fine ? 196 : 98);
  own_ = FaxCaps{};
  own_.valid = 1;
  own_.fine = fine;
  own_.width = w;
  own_.length = 2;
  own_.rate = rate;
  rate_ = rate;

  for (;;) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char head[96];
    std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d          P.%3d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, page_);
    KSFaxPageDataSetHeader(head);
    if (!headerFile_.empty()) {
      KSFaxPageDataSetHeader("");
      std::FILE* f = std::fopen(headerFile_.c_str(), "rb");
      if (!f) return Fail(kFaxReadError, true);
      std::string piece;
      while (ReadPiece(f, piece)) KSFaxPageDataSetHeader(piece.c_str());
      const bool bad = std::ferror(f) != 0;
      std::fclose(f);
      if (bad) return Fail(kFaxReadError, true);
    }
    const uint8_t* image = nullptr;
    uint32_t imageSize = 0;
    if (!KSFaxPageDataCreate(&image, &imageSize, own_.width)) {
      SetLastError(KSFaxPageDataGetLastError(), nullptr);
      return Fail(GetLastError(), true);
    }
    // Asked after the image is made: nonzero means no page follows. Code 2 makes PhaseD send EOP
    // and end the call, 0 sends MPS; page_ moves on only for a further header.
    const bool last = KSFaxPageDataGetProcess() != 0;
    const int code = last ? 2 : 0;
    if (!last) ++page_;
    CFaxBuffer data;
    if (!data.SetMaxAllocSize(std::max(kPageReserve, imageSize)) || !data.Create(imageSize, image))
      return FailWith(data, true);
    if (!PageStep(code, data, kPageTimeout)) return Fail(GetLastError(), true);
    if (last) break;
  }
  line_.Release();
  line_.Term();
  NoteRelease();
  SetLastError(0, nullptr);
  resultLog_->Printf("    Return Code   = %d", 0);
  return 0;
}

// DCN comes first, while the modem still handles frames, and gets a second try. hdlcPhase_ is
// cleared by SendDcn, so a call that already ended with DCN gets only ATH0. The result is that of
// the last ATH0.
bool CFaxModem::HangUp(bool onlyIfConnected) {
  if (hdlcPhase_) {
    if (!SendDcn()) SendDcn();
    hdlcPhase_ = false;
  }
  bool ok;
  if (onlyIfConnected) {
    if (!connected_) return true;
    line_.SendATCommand("ATH0", "OK", line_.GetWait(), 0, true);
    ok = line_.SendATCommand("ATH0", "OK", line_.GetWait(), 0, true);
  } else {
    ok = line_.SendATCommand("ATH0", "OK", line_.GetWait(), 0, true);
  }
  connected_ = false;
  return ok;
}

bool CFaxModem::DialAndConnect(const std::string& number) {
  if (!line_.Open(CFaxLine::kDefaultSpeed)) {
    CopyLineError();
    return false;
  }
  auto fail = [&]() {
    CopyLineError();
    const CFaxObject err = *this;
    line_.Release();
    NoteRelease();
    CopyError(err);
    return false;
  };
  line_.SetCommTimeouts(kCmdWait, 0, 5);
  HangUp(false);
  for (const auto& c : initCmds_)
    if (!c.empty() && !line_.SendATCommand(c.c_str(), "OK", line_.GetWait(), 0, true)) return fail();
  line_.SetResponseBuffSize(4096);
  // Class 1 is chosen after the init commands, because one such as ATZ would undo it.
  if (!line_.SendATCommand("AT+FCLASS=1", "OK", line_.GetWait(), 0, true)) return fail();
  return Dial(number) && ReceiveDis();
}

bool CFaxModem::Dial(const std::string& number) {
  // Parts end with their ";"; a rest after the last ";" is a part too.
  std::vector<std::string> parts;
  size_t from = 0;
  // "ATDT0;123" splits into "ATDT0;" and "123", while "ATDT123;" is one part; three parts or more
  // are refused with kFaxBadNumber before anything is dialled.
  for (size_t i = 0; i < number.size(); ++i)
    if (number[i] == ';') {
      parts.push_back(number.substr(from, i - from + 1));
      from = i + 1;
    }
  const bool simple = parts.empty();
  if (from < number.size()) parts.push_back(number.substr(from));
  if (parts.size() >= 3) {
    SetLastError(kFaxBadNumber, nullptr);
    const CFaxObject err = *this;
    line_.Release();
    NoteRelease();
    CopyError(err);
    return false;
  }
  state_ = 1;
  rxDis_ = FaxCaps{};
  rxCsi_.clear();
  const int prevWait = line_.GetWait();
  line_.SetCommTimeouts(kDialWait, 0, -1);
  bool ok;
  if (simple || parts.size() == 1) {
    // A number whose only ";" is its last character is dialled whole: the
    // ";" would keep the modem in command mode.
    std::string whole = parts.empty() ? number : parts[0];
    if (!simple && !whole.empty() && whole.back() == ';') whole.pop_back();
    ok = line_.SendATCommand(whole.c_str(), "CONNECT", kDialWait, 0, true);
  } else {
    const auto first = Clock::now();
    ok = line_.SendATCommand(parts[0].c_str(), "OK", kDialWait, 0, true);
    // The pause counts from before the part was sent, so the dialling time is included: with 5000
    // ms and an answer after 2000 ms it sleeps 3000.
    auto sleepUntil = [&](Clock::time_point since, int ms) {
      const auto until = since + std::chrono::milliseconds(ms);
      const auto now = Clock::now();
      const int left = until > now ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) : 0;
      if (trace_) trace_->Printf("SLEEP(%d)", left);
      if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    };
    if (ok) {
      sleepUntil(first, arcTimer1_);
      const auto second = Clock::now();
      const std::string& rest = parts[1];
      std::vector<std::string> pieces;
      // 60 characters become pieces of 25, 25 and 10, each sent as its own command of at most 30
      // characters with "ATDT" and ";".
      if (rest.size() >= 26)
        for (size_t i = 0; i < rest.size(); i += 25) pieces.push_back(rest.substr(i, 25));
      else
        pieces.push_back(rest);
      for (std::string p : pieces) {
        if (p == ";") continue;
        if (!korv::text::StartsNoCase(p, "ATDT")) p = "ATDT" + p;
        if (p.back() != ';') p += ';';
        ok = line_.SendATCommand(p.c_str(), "OK", kDialWait, 0, true);
        if (!ok) break;
      }
      if (ok) {
        sleepUntil(second, arcTimer2_);
        // The parts before ended in ";" and left the modem in command mode; ATO takes it online,
        // and only then can CONNECT come.
        ok = line_.SendATCommand("ATO", "CONNECT", kDialWait, 0, true);
      }
    }
  }
  if (!ok) {
    dialResponse_ = line_.LastRecorded();
    CopyLineError();
    const CFaxObject err = *this;
    line_.Release();
    NoteRelease();
    CopyError(err);
    return false;
  }
  dialResponse_ = "CONNECT";
  connected_ = hdlcPhase_ = true;
  retrain_ = false;
  line_.Purge();
  line_.SetCommTimeouts(prevWait, -1, -1);
  return true;
}

bool CFaxModem::ReceiveDis() {
  const int prevWait = line_.GetWait();
  line_.SetCommTimeouts(kCmdWait, -1, -1);
  bool ok = false;
  for (int attempt = 0; attempt < kDisTries && !ok; ++attempt) {
    uint8_t fcf = 0, fif = 0;
    // The first try sends no AT+FRH=3, since CONNECT after dialling already puts a Class 1 modem
    // into frame reception.
    if (!ReceiveFrames(attempt > 0, 0, fcf, fif)) continue;
    if (fcf == kDis) {
      ok = true;
      break;
    }
    // Another final frame came: one more round, now with unknown codes repaired to CSI. A final
    // frame without an error ends this round as success; if no valid DIS was read, Send keeps its
    // own settings.
    ok = ReceiveFrames(true, kCsi, fcf, fif);
  }
  line_.SetCommTimeouts(prevWait, -1, -1);
  if (ok) SetLastError(0, nullptr);
  return ok;
}

// Reads frames until one with control octet 0x13, the last of a sequence, and records
// identification and capabilities on the way. Errors come from the line, from a frame whose
// meaning ends the exchange, or from capabilities that are not G3.
bool CFaxModem::ReceiveFrames(bool sendFrh, uint8_t repair, uint8_t& fcfOut, uint8_t& fifOut) {
  std::vector<uint8_t> buf(4096 + 8);
  for (;;) {
    if (sendFrh && !At("AT+FRH=3", "CONNECT")) return false;
    sendFrh = true;
    int len = 0;
    bool complete = false;
    if (!line_.ReceiveFrameData(buf.data(), 4096, &len, line_.GetWait(), &complete)) {
      CopyLineError();
      return false;
    }
    std::vector<uint8_t> f(buf.begin(), buf.begin() + len);
    // Lost leading octets are put back: 80 ... becomes FF 03 80 ..., and as 0x80 is not NSF, CSI
    // or TSI the control octet is then corrected to 0x13, so that the loop stops at this frame.
    if (f.empty() || f[0] != 0xFF) {
      f.insert(f.begin(), 0xFF);
      trace_->Put("Frame[0] Add 0xFF");
    }
    bool controlAdded = false;
    if (f.size() < 2 || (f[1] != 0x03 && f[1] != 0x13)) {
      f.insert(f.begin() + 1, 0x03);
      controlAdded = true;
      trace_->Put("Frame[1] Add 0x03 or 0x13");
    }
    if (f.size() > 2 && !Known(f[2]) && repair) {
      char from[8], to[8];
      std::snprintf(from, sizeof from, "%02X", f[2]);
      std::snprintf(to, sizeof to, "%02X", repair);
      if (f[2] == 0x0A) {
        f[2] = repair;
        trace_->Printf("Frame[2] 0x%s -> 0x%s", from, to);
      } else {
        f.insert(f.begin() + 2, repair);
        trace_->Printf("Frame[2] Add 0x%s", to);
      }
    }
    if (controlAdded && f.size() > 2) f[1] = (f[2] == kNsf || f[2] == kCsi || f[2] == kTsi) ? 0x03 : 0x13;
    const int n = static_cast<int>(f.size());
    // Address, control, code, two checksum octets and DLE ETX make 7 bytes; with fewer there is no
    // complete frame. The modem's OK is taken so the next AT+FRH=3 starts on its own answer.
    if (n < 7) {
      trace_->Printf("Short Frame - %s", Hex(f.data(), n).c_str());
      line_.GetResponseData("OK", line_.GetWait(), 0);
      continue;
    }
    const uint8_t fcf = f[2];
    const char* name = nullptr;
    uint32_t error = 0;
    switch (fcf) {
      case 0x1A: case 0x1B: name = "CRP"; error = kFaxTransmitError; break;
      case kNsf: name = "NSF"; break;
      case kPin: name = "PIN"; error = kFaxPageRejected; break;
      case kEop: name = "EOP"; break;
      case kPriEop: name = "PRI-EOP"; error = kFaxRemoteError; break;
      case kCsi: name = "CSI"; break;
      case kTsi: name = "TSI"; break;
      case kFtt: name = "FTT"; break;
      case kRtn: name = "RTN"; error = kFaxPageRejected; break;
      case kMps: name = "MPS"; break;
      case kPriMps: name = "PRI-MPS"; error = kFaxRemoteError; break;
      case kDis: name = "DIS"; break;
      case kDcs: name = "DCS"; break;
      case kCfr: name = "CFR"; break;
      case kMcf: name = "MCF"; break;
      case kEom: name = "EOM"; break;
      case kPriEom: name = "PRI-EOM"; error = kFaxRemoteError; break;
      case kPip: name = "PIP"; error = kFaxPageRejected; break;
      case 0xBC: case 0xBD: name = "PPR"; error = kFaxTransmitError; break;
      case kRtp: name = "RTP"; break;
      case kRnr: name = "RNR"; error = kFaxRemoteError; break;
      // In phase D a DCN is handed to PhaseD like an unexpected frame and uses up an attempt
      // there; in other phases it ends the exchange.
      case kDcn: case kDcnAlt: name = "DCN"; error = state_ == 4 ? 0u : static_cast<uint32_t>(kFaxDisconnected); break;
      default: break;
    }
    if (!name) {
      trace_->Printf("UnKnown Frame - %s", Hex(f.data(), n).c_str());
      line_.GetResponseData("OK", line_.GetWait(), 0);
      continue;
    }
    const std::string label = std::string("Receive <") + name + ">";
    trace_->Printf("%s - %s", label.c_str(), Hex(f.data(), n).c_str());
    if (error) {
      SetLastError(error, label.c_str());
      return false;
    }
    // The 3 octets before and the 4 bytes behind the field are taken off. Identifications travel
    // last character first, as SendTsi also sends them.
    const int infoLen = n - 3 - 4;
    if ((fcf == kCsi || fcf == kTsi) && infoLen > 0) {
      std::string id(reinterpret_cast<const char*>(f.data() + 3), static_cast<size_t>(std::min(infoLen, 20)));
      std::reverse(id.begin(), id.end());
      (fcf == kCsi ? rxCsi_ : rxTsi_) = id;
    }
    if (fcf == kDis || fcf == kDcs) {
      FaxCaps& rec = fcf == kDis ? rxDis_ : rxDcs_;
      if (!ReadCapabilities(f.data(), n, fcf == kDcs, rec)) {
        SetLastError(kFaxNotG3, label.c_str());
        return false;
      }
      if (rec.valid) trace_->Put(CapabilitiesText(rec));
    }
    if (!line_.GetResponseData("OK", line_.GetWait(), 0)) {
      CopyLineError();
      return false;
    }
    if (f[1] == 0x03) continue;  // more frames of the sequence follow
    fcfOut = fcf;
    fifOut = n > 3 ? f[3] : 0;
    SetLastError(0, nullptr);
    return true;
  }
}

bool CFaxModem::SendDcn() {
  bool ok = At("AT+FTH=3", "CONNECT");
  if (ok) {
    trace_->Put("Send <DCN> - FF 13 FB 10 03");
    ok = line_.SendFrameData(0x13, kDcn, nullptr, 0, "OK", line_.GetWait(), 0);
    if (!ok) CopyLineError();
  }
  hdlcPhase_ = false;
  return ok;
}

bool CFaxModem::SendTsi() {
  if (!At("AT+FTH=3", "CONNECT")) return false;
  std::string id = ownId_;
  id.resize(20, ' ');
  std::string sent(id.rbegin(), id.rend());
  trace_->Printf("Send <TSI> - FF 03 43 \"%s\" 10 03", sent.c_str());
  // Control 0x03 says that another frame follows, so the modem answers CONNECT and SendDcs can
  // send without a new AT+FTH=3.
  if (!line_.SendFrameData(0x03, kTsi, reinterpret_cast<const uint8_t*>(sent.data()), 20, "CONNECT",
                           line_.GetWait(), 0)) {
    CopyLineError();
    return false;
  }
  return true;
}

// Both scan fields get the receiver's time for the resolution in use, or 20 ms without a valid
// DIS. SendPageData computes its fill from them, also for pages that follow without a new DCS.
bool CFaxModem::SendDcs() {
  own_.rate = rate_;
  const uint16_t scan = rxDis_.valid ? (own_.fine ? rxDis_.scanFine : rxDis_.scanNormal) : 20;
  own_.scanNormal = own_.scanFine = scan;
  const auto dcs = MakeDcs(own_, scan);
  trace_->Printf("Send <DCS> - FF 13 83 %02X %02X %02X %02X 10 03", dcs[0], dcs[1], dcs[2], dcs[3]);
  FaxCaps shown = own_;
  shown.twoD = 0;
  trace_->Put(CapabilitiesText(shown));
  if (!line_.SendFrameData(0x13, kDcs, dcs.data(), 4, "OK", line_.GetWait(), 0)) {
    CopyLineError();
    return false;
  }
  return true;
}

// Sends the training check at rate_ and returns true only for CFR. After an FTT it returns false
// with last error 0, which PhaseB takes as a reason to lower the rate.
bool CFaxModem::Training() {
  line_.SetCommTimeouts(kCmdWait, -1, -1);
  if (!At("AT+FTS=8", "OK")) return false;
  char cmd[32];
  // 14400 gives 145 and 12000 gives 121, the V.17 modes with long training; 9600 stays 96. PhaseC
  // adds 2 instead, for 146 and 122, the short training that is enough after this one.
  std::snprintf(cmd, sizeof cmd, "AT+FTM=%u", rate_ / 100 + (rate_ > 9600 ? 1 : 0));
  if (!At(cmd, "CONNECT")) return false;
  // One and a half seconds of zeros: 14400 / 8 * 3 * 5 / 10 = 2700 bytes. They contain no DLE, so
  // nothing needs doubling.
  const uint32_t zeros = rate_ / 8 * 3 * 5 / 10;
  std::vector<uint8_t> tcf(zeros, 0);
  tcf.push_back(0x10);
  tcf.push_back(0x03);
  trace_->Printf("Send <TCF> Start - Size(%u)", zeros);
  if (!line_.Write(tcf.data(), static_cast<int>(tcf.size())) || !line_.WaitWrite()) {
    CopyLineError();
    return false;
  }
  trace_->Put("Send <TCF> End");
  line_.Purge();
  if (!line_.GetResponseData("OK", line_.GetWait(), 0)) {
    CopyLineError();
    return false;
  }
  uint8_t fcf = 0, fif = 0;
  if (!ReceiveFrames(true, 0, fcf, fif)) return false;
  return fcf == kCfr;
}

bool CFaxModem::PhaseB(bool fthSent) {
  state_ = 2;
  for (int attempt = 0;; ++attempt) {
    // TSI opens the exchange on the first page and after a request to retrain, and brings its own
    // AT+FTH=3. Otherwise DCS goes alone and needs that command here, unless PageStep has just
    // sent it and this is the first attempt.
    if (pagesDone_ == 0 || retrain_) {
      if (!SendTsi()) return false;
    } else if ((!fthSent || attempt > 0) && !At("AT+FTH=3", "CONNECT")) {
      return false;
    }
    if (!SendDcs()) return false;
    if (Training()) {
      retrain_ = false;
      return true;
    }
    // A refusal the frame reception reports ends the send; FTT or no usable
    // answer tries the next rate down.
    const uint32_t e = GetLastError();
    if (e == kFaxPageRejected || e == kFaxRemoteError || e == kFaxDisconnected || e == kFaxNotG3 ||
        e == kFaxPowerOff)
      return false;
    if (rate_ <= 2400) break;
    // From 14400 the steps are 12000, 9600, 7200, 4800 and 2400; one failure at 2400 ends it. The
    // lowered rate stays for the following pages.
    rate_ -= 2400;
  }
  SendDcn();
  SetLastError(kFaxTrainingFailed, nullptr);
  return false;
}

// Works with two buffers: the line sends from one, to which it keeps a pointer, while the next
// lines are encoded into the other. An error sets ok to false, after which the remaining lines are
// skipped.
bool CFaxModem::SendPageData(CFaxBuffer& page) {
  const uint32_t minBytes = MinLineBytes(rate_, own_.scanFine);
  CFaxBuffer bufs[2];
  for (auto& b : bufs) {
    b.SetMaxAllocSize(kSendReserve);
    b.Create(0);
  }
  int cur = 0;
  bool pending = false;
  uint32_t total = 0;
  bool ok = true;
  auto append = [&](const uint8_t* p, size_t n, bool fill) {
    std::vector<uint8_t> out;
    out.reserve(n * 2 + minBytes);
    EncodeLine(out, p, n, minBytes, fill);
    if (!bufs[cur].AddData(out.data(), static_cast<uint32_t>(out.size()))) {
      CopyError(bufs[cur]);
      ok = false;
    }
  };
  auto flush = [&](bool force) {
    if (!ok) return;
    if (!force && bufs[cur].GetSize() <= kWriteChunk) return;
    // The previous block must be out before Write starts another, which would reset the line's
    // pointer and count; only then may its buffer be emptied for reuse.
    if (pending) {
      if (!line_.WaitWrite()) {
        CopyLineError();
        ok = false;
        return;
      }
      total += line_.BytesWritten();
      trace_->Put("Send Page Data End");
    }
    if (bufs[cur].GetSize() == 0) {
      pending = false;
      return;
    }
    trace_->Printf("Send Page Data Start - SendSize(%u)", bufs[cur].GetSize());
    if (!line_.Write(bufs[cur].Bytes(), static_cast<int>(bufs[cur].GetSize()))) {
      CopyLineError();
      ok = false;
      return;
    }
    pending = true;
    cur ^= 1;
    bufs[cur].SetSize(0);
  };
  CutPageLines(page.Bytes(), page.GetSize(), [&](const uint8_t* p, size_t n) {
    if (!ok) return;
    append(p, n, true);
    flush(false);
  });
  static const uint8_t kRtc[] = {0x00, 0x04, 0x00, 0x40, 0x04, 0x00, 0x40, 0x04, 0x00, 0x40};
  if (ok) append(kRtc, sizeof kRtc, false);
  if (ok) {
    static const uint8_t kEnd[] = {0x10, 0x03};
    // Added raw: EncodeLine would reverse both bytes, and the modem would then not see the end of
    // the data.
    bufs[cur].AddData(kEnd, 2);
  }
  flush(true);
  if (ok && pending) {
    if (!line_.WaitWrite()) {
      CopyLineError();
      return false;
    }
    total += line_.BytesWritten();
    trace_->Put("Send Page Data End");
  }
  if (ok) trace_->Printf("Total Send Size(%u)", total);
  return ok;
}

bool CFaxModem::PhaseC(CFaxBuffer& page, int pageTimeout) {
  state_ = 3;
  // T.30 wants about 75 ms between the slow frame signals and the page carrier.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  const int prevWait = line_.GetWait();
  line_.SetCommTimeouts(pageTimeout, -1, -1);
  char cmd[32];
  std::snprintf(cmd, sizeof cmd, "AT+FTM=%u", rate_ / 100 + (rate_ > 9600 ? 2 : 0));
  bool ok = At(cmd, "CONNECT") && SendPageData(page);
  if (ok) {
    line_.Purge();
    ok = line_.GetResponseData("OK", line_.GetWait(), 0);
    if (!ok && line_.GetLastError() == kFaxBadResponse) ok = line_.GetResponseData("OK", line_.GetWait(), 0);
    if (!ok) CopyLineError();
  }
  line_.SetCommTimeouts(prevWait, -1, -1);
  return ok;
}

// Sends the end-of-page code up to five times until MCF or RTP comes. A rejection or a remote
// error ends it at once; line failures and other frames use up an attempt.
bool CFaxModem::PhaseD(int code) {
  state_ = 4;
  line_.SetCommTimeouts(kCmdWait, -1, -1);
  if (!At("AT+FTS=8", "OK")) return false;
  static const uint8_t kFcf[] = {kMps, kEom, kEop};
  static const char* kName[] = {"MPS", "EOM", "EOP"};
  bool lastWasFrame = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!At("AT+FTH=3", "CONNECT")) continue;
    trace_->Printf("Send <%s> - FF 13 %02X 10 03", kName[code], kFcf[code]);
    if (!line_.SendFrameData(0x13, kFcf[code], nullptr, 0, "OK", line_.GetWait(), 0)) {
      CopyLineError();
      lastWasFrame = false;
      continue;
    }
    uint8_t fcf = 0, fif = 0;
    if (!ReceiveFrames(true, 0, fcf, fif)) {
      const uint32_t e = GetLastError();
      if (e == kFaxPageRejected || e == kFaxRemoteError) return false;
      lastWasFrame = e == kFaxTransmitError;
      continue;
    }
    if (fcf == kMcf || fcf == kRtp) {
      if (fcf == kRtp) retrain_ = true;
      if (code == 2) SendDcn();
      return true;
    }
    lastWasFrame = true;
  }
  // A wrong frame can leave the last error at 0, so it is set here; if the last try failed in a
  // command or a read, that error stands.
  if (lastWasFrame) SetLastError(kFaxTransmitError, nullptr);
  return false;
}

// After MPS without a retrain the next page starts directly with PhaseC at the old settings. The
// first page and a retrain leave AT+FTH=3 to SendTsi; in the remaining case it is sent here and
// PhaseB is told so.
bool CFaxModem::PageStep(int code, CFaxBuffer& page, int pageTimeout) {
  bool needB = true, fthSent = false;
  if (pagesDone_ > 0) {
    if (prevCode_ == 0 && !retrain_) {
      needB = false;
    } else if (!retrain_) {
      if (!At("AT+FTH=3", "CONNECT")) return false;
      fthSent = true;
    }
  }
  if (needB && !PhaseB(fthSent)) return false;
  if (!PhaseC(page, pageTimeout)) return false;
  if (!PhaseD(code)) return false;
  ++pagesDone_;
  if (code == 2) {
    state_ = 5;
    // PhaseD has already sent DCN, so this only sends ATH0. The results are ignored, as the pages
    // are already confirmed.
    HangUp(false);
    line_.SendATCommand("AT+FCLASS=0", "OK", line_.GetWait(), 0, true);
    line_.Release();
    NoteRelease();
  }
  prevCode_ = code;
  return true;
}
