/*
 * Moves stored texts between the installation key and the transfer key, and checks a typed
 * password against a stored one without handing out the plain text. ToTransfer and Passes decipher
 * through OwnPlain; FromTransfer strips the mark, deciphers under the transfer key and passes the
 * plain text to Encipher. The outcome is an Rc, and why is filled only together with kNoKey.
 */
#include "keywork.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "korv/codec.h"
#include "strcipher.h"

namespace korv::keyroad::work {

namespace {

std::string Said(const std::string& file, int rc) {
  return file + ": 鍵を読めません(" + std::to_string(rc) + ")";
}

bool IsText(const std::string& plain) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall under 0x20. Tab
  // and newline count as control bytes and make the text binary.
  for (const unsigned char c : plain)
    if (c < 0x20 || c == 0x7f) return false;
  return korv::codec::IsValidUtf8(plain);
}

// The plain text of a text under the installation key.
int OwnPlain(std::string_view stored, std::string& plain, std::string& why) {
  const int rc = korv::strcipher::Decode(stored, plain);
  // No key at all: nothing was ever enciphered here.
  if (rc == STRCIPHER_E_BAD_ENV && ::access(korv::strcipher::KeyFile().c_str(), F_OK) != 0 && errno == ENOENT)
    return kNotOurs;
  // Here the key file exists, or access failed for a reason other than ENOENT, so the key trouble
  // is reported instead of passing as not ours.
  if (rc == STRCIPHER_E_BAD_ENV) {
    why = Said(korv::strcipher::KeyFile().string(), rc);
    return kNoKey;
  }
  return rc != 0 || plain.empty() ? kNotOurs : kDone;
}

}  // namespace

int ToTransfer(std::string_view stored, std::string& out, bool& isText, std::string& why) {
  out.clear();
  isText = false;
  std::string plain;
  if (const int rc = OwnPlain(stored, plain, why); rc != kDone) return rc;
  std::string enc;
  const int t = korv::strcipher::EncodeWithKey(korv::strcipher::TransferKeyFile(), plain, enc);
  // Has to come before the wipe, which zeroes the bytes it looks at.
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
  const int rc = Encipher(plain, out, why);
  ::explicit_bzero(plain.data(), plain.size());
  return rc;
}

// Under this process's key in hand, never through korvkey (this is korvkey).
int Encipher(std::string_view plain, std::string& out, std::string& why) {
  const int rc = korv::strcipher::EncodeWithKey(korv::strcipher::KeyFile(), plain, out);
  if (rc != 0) {
    why = Said(korv::strcipher::KeyFile().string(), rc);
    return kNoKey;
  }
  return kDone;
}

int Passes(std::string_view stored, std::string_view typed, bool& same, std::string& why) {
  same = false;
  std::string plain;
  if (const int rc = OwnPlain(stored, plain, why); rc != kDone) return rc;
  // A differing length alone spoils the match: stored "abc" against typed "abcd" has equal bytes
  // throughout the loop, yet diff starts at 1. The loop has no early exit, so its length does not
  // tell where the first difference lies.
  unsigned char diff = plain.size() == typed.size() ? 0 : 1;
  for (size_t i = 0; i < plain.size(); ++i)
    diff |= static_cast<unsigned char>(plain[i] ^ (i < typed.size() ? typed[i] : 0));
  ::explicit_bzero(plain.data(), plain.size());
  same = diff == 0;
  return kDone;
}

}  // namespace korv::keyroad::work
