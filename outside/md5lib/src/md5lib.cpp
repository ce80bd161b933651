#include "md5lib.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <optional>

#include "korv/lazylib.h"

namespace {

// The crypto library, opened at the first digest (korv/lazylib.h).
struct Crypto {
  decltype(&::EVP_Digest) EVP_Digest = nullptr;
  decltype(&::EVP_md5) EVP_md5 = nullptr;
  decltype(&::EVP_sha256) EVP_sha256 = nullptr;
  decltype(&::HMAC) HMAC = nullptr;
};

const Crypto* C() {
  static const std::optional<Crypto> crypto = []() -> std::optional<Crypto> {
    void* lib = korv::lazylib::Open(KORV_CRYPTO_SONAME);
    Crypto e;
    if (!lib || !korv::lazylib::Bind(lib, e.EVP_Digest, "EVP_Digest") || !korv::lazylib::Bind(lib, e.EVP_md5, "EVP_md5") ||
        !korv::lazylib::Bind(lib, e.EVP_sha256, "EVP_sha256") || !korv::lazylib::Bind(lib, e.HMAC, "HMAC"))
      return std::nullopt;
    return e;
  }();
  return crypto ? &*crypto : nullptr;
}

void ToHex(const unsigned char* digest, unsigned len, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  out[2 * len] = '\0';
}

}  // namespace

extern "C" int KVMD5_MakeDigest_String(const char* text, char* out) {
  if (text == nullptr || out == nullptr) return 0;
  const Crypto* c = C();
  if (!c) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (c->EVP_Digest(text, std::strlen(text), digest, &len, c->EVP_md5(), nullptr) != 1 || len != 16)
    return 0;
  ToHex(digest, len, out);
  return 1;
}

extern "C" int KVMD5_MakeDigest_Keyed(const unsigned char* text, int textLength,
                                      const unsigned char* key, int keyLength, char* out) {
  if (text == nullptr || key == nullptr || out == nullptr || textLength < 0 || keyLength < 0)
    return 0;
  const Crypto* c = C();
  if (!c) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // An empty key is legal in HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  if (c->HMAC(c->EVP_md5(), keyLength ? key : &kEmpty, keyLength, text, static_cast<size_t>(textLength),
           digest, &len) == nullptr ||
      len != 16)
    return 0;
  ToHex(digest, len, out);
  return 1;
}

extern "C" int KVMD5_MakeDigest_Sha256(const void* data, unsigned long length, char* out) {
  if ((data == nullptr && length != 0) || out == nullptr) return 0;
  const Crypto* c = C();
  if (!c) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (c->EVP_Digest(data, length, digest, &len, c->EVP_sha256(), nullptr) != 1 || len != 32) return 0;
  ToHex(digest, len, out);
  return 1;
}
