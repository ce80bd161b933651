#include "keywork.h"

#include <string.h>

#include <cctype>

#include "korv/codec.h"
#include "strcipher.h"

namespace korv::keyroad::work {

namespace {

std::string Said(const std::string& file, int rc) {
  return file + ": 鍵を読めません(" + std::to_string(rc) + ")";
}

bool IsText(const std::string& plain) {
  for (const unsigned char c : plain)
    if (c < 0x20 || c == 0x7f) return false;
  return korv::codec::IsValidUtf8(plain);
}

}  // namespace

int ToTransfer(std::string_view stored, std::string& out, bool& isText, std::string& why) {
  out.clear();
  isText = false;
  std::string plain;
  const int rc = korv::strcipher::Decode(stored, plain);
  if (rc == STRCIPHER_E_BAD_ENV) {
    why = Said(korv::strcipher::KeyFile().string(), rc);
    return kNoKey;
  }
  if (rc != 0 || plain.empty()) return kNotOurs;
  std::string enc;
  const int t = korv::strcipher::EncodeWithKey(korv::strcipher::TransferKeyFile(), plain, enc);
  isText = IsText(plain);
  ::explicit_bzero(plain.data(), plain.size());
  if (t != 0) {
    why = Said(korv::strcipher::TransferKeyFile().string(), t);
    return kNoKey;
  }
  out = std::string(kTransferMark) + enc;
  return kDone;
}

int FromTransfer(std::string_view marked, std::string& out, std::string& why) {
  out.clear();
  if (marked.substr(0, kTransferMark.size()) != kTransferMark) return kNotOurs;
  std::string plain;
  // Another transfer key, none at all or a damaged text: not ours.
  if (korv::strcipher::DecodeWithKey(korv::strcipher::TransferKeyFile(), marked.substr(kTransferMark.size()), plain) != 0 ||
      plain.empty())
    return kNotOurs;
  const int rc = korv::strcipher::Encode(plain, out);
  ::explicit_bzero(plain.data(), plain.size());
  if (rc != 0) {
    why = Said(korv::strcipher::KeyFile().string(), rc);
    return kNoKey;
  }
  return kDone;
}

int Passes(std::string_view stored, std::string_view typed, bool& same, std::string& why) {
  same = false;
  std::string plain;
  const int rc = korv::strcipher::Decode(stored, plain);
  if (rc == STRCIPHER_E_BAD_ENV) {
    why = Said(korv::strcipher::KeyFile().string(), rc);
    return kNoKey;
  }
  if (rc != 0 || plain.empty()) return kNotOurs;
  unsigned char diff = plain.size() == typed.size() ? 0 : 1;
  for (size_t i = 0; i < plain.size(); ++i)
    diff |= static_cast<unsigned char>(plain[i] ^ (i < typed.size() ? typed[i] : 0));
  ::explicit_bzero(plain.data(), plain.size());
  same = diff == 0;
  return kDone;
}

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

bool Unhex(std::string_view hex, std::string& out) {
  out.clear();
  if (hex.size() % 2) return false;
  auto v = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int a = v(hex[i]), b = v(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
  }
  return true;
}

}  // namespace korv::keyroad::work
