#include "korvcontact/protocol.h"

#include <cctype>

#include "korvhelpers/korvhelpers.h"

namespace korv::contact {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Channels 1 to 8 exist; digits that would name channel 9 or 10 are refused
// so that no report lands outside the unit's table.
constexpr int kMaxChannelDigit = 7;

}  // namespace

std::optional<std::string> MakeFrame(std::string_view data) {
  if (data.size() > kMaxFrameData) return std::nullopt;
  std::string f(kFrameHeader, '\0');
  f[4] = static_cast<char>((data.size() >> 8) & 0xff);
  f[5] = static_cast<char>(data.size() & 0xff);
  f.append(data);
  return f;
}

FrameHeader ParseFrameHeader(std::span<const uint8_t, kFrameHeader> h) {
  FrameHeader r;
  const size_t len = (static_cast<size_t>(h[4]) << 8) | h[5];
  if (len != 0) {
    r.length = len;
    r.kind = len > kMaxFrameData ? FrameHeader::kTooLong : FrameHeader::kData;
    return r;
  }
  if (h[0] != 0 || h[1] != 0) r.kind = FrameHeader::kBad;
  else if (h[2] == 0 && h[3] == 0) r.kind = FrameHeader::kEmpty;
  else if (h[2] == 8 && h[3] == 1) r.kind = FrameHeader::kClose;
  else r.kind = FrameHeader::kBad;
  return r;
}

std::optional<uint16_t> RecordValue(std::string_view rec) {
  if (rec.size() != 2 && rec.size() != 5) return std::nullopt;
  if (rec[0] != 'Z' && rec[0] != 'I') return std::nullopt;
  unsigned v = 0;
  for (size_t i = 1; i < rec.size(); ++i) {
    if (!IsHex(rec[i])) return std::nullopt;
    v = (v << 4) | static_cast<unsigned>(HexValue(rec[i]));
  }
  return static_cast<uint16_t>(v);
}

void ReportScanner::Reset() {
  collected_.clear();
  digit_ = -1;
}

ReportScanner::Result ReportScanner::Feed(std::string_view data) {
  Result out;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    bool bad = false;
    if (c == '\r') continue;
    if (c == '\n') {
      if (collected_.empty()) {
        digit_ = -1;
        continue;
      }
      if (collected_[0] == 'Z' && RecordValue(collected_)) {
        out.reports.push_back({digit_ < 0 ? 0 : digit_ + 1, collected_});
        Reset();
        continue;
      }
      bad = true;
    } else if (collected_.size() >= 5) {
      bad = true;  // a sixth character
    } else if (c == 'Z') {
      collected_ += c;
    } else if (IsHex(c)) {
      if (collected_.empty()) {
        if (c >= '0' && c <= '0' + kMaxChannelDigit) digit_ = c - '0';
        else bad = true;
      } else {
        collected_ += c;
      }
    } else {
      bad = true;
    }
    if (bad) {
      std::string text = collected_;
      text.append(data.substr(i));
      out.invalid.push_back(std::move(text));
      Reset();
      break;
    }
  }
  return out;
}

PollReplyScanner::Result PollReplyScanner::Feed(std::string_view data) {
  Result out;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (partial_.empty()) {
      if (c == '\r' || c == '\n') continue;
      if (c != 'I' && c != 'Z') {
        out.invalid.emplace_back(data.substr(i));
        break;
      }
    }
    partial_ += c;
    if (partial_.size() < length_) continue;
    if (!RecordValue(partial_)) {
      out.invalid.push_back(partial_ + std::string(data.substr(i + 1)));
      partial_.clear();
      break;
    }
    if (partial_[0] == 'I') out.answered = true;
    out.records.push_back(std::move(partial_));
    partial_.clear();
  }
  return out;
}

size_t RecordLengthForStatus(std::string_view s) {
  return (s.substr(0, 2) == "G4" || s.substr(0, 2) == "G3") ? 2 : 5;
}

BinResult CheckBinaryHead(uint8_t status, uint8_t length) {
  if (length > 1) return kBinTooLong;
  if (length == 0 || (status != kBinLast && status != kBinMore)) return kBinBadReply;
  return kBinOk;
}

std::string BinaryRecord(uint8_t data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r = "I00";
  r += kHex[data >> 4];
  r += kHex[data & 15];
  return r;
}

std::string JoinCommaText(const std::vector<std::string>& items) {
  korv::helpers::CKorvTokenArray t;
  t.assign(items.begin(), items.end());
  return t.Join(',');
}

std::vector<std::string> SplitCommaText(std::string_view text) {
  korv::helpers::CKorvTokenArray t(text, ',');
  return std::vector<std::string>(t.begin(), t.end());
}

}  // namespace korv::contact
