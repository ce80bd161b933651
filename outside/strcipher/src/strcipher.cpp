// The stored-password cipher.
//
// The callers size their buffers for a text of twice the plain length, so
// there is no room for a separate IV and a 16-byte tag. Instead the plain text
// is followed by zero bytes (the check) and the whole block is enciphered by a
// keyed permutation over its full length (a ten-round Feistel network with
// HMAC-SHA256 round functions): changing any bit of the stored text scrambles
// all of the deciphered block, so the check catches it, and equal texts give
// equal results. The block is stored as unpadded base64url.
#include "strcipher.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keyhelper.h"
#include "korv/filemode.h"
#include "korv/sysroot.h"

namespace korv::strcipher {
namespace {

constexpr size_t kKeySize = 64;
constexpr int kRounds = 10;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The crypto library is loaded at the first use, not at each start of every
// program that links this cipher: most runs never touch a stored password,
// and mapping and binding the library costs each start about a millisecond.
struct Crypto {
  using Hmac = unsigned char* (*)(const EVP_MD*, const void*, int, const unsigned char*, size_t, unsigned char*,
                                  unsigned int*);
  using Sha256 = const EVP_MD* (*)();
  using RandBytes = int (*)(unsigned char*, int);
  Hmac hmac = nullptr;
  Sha256 sha256 = nullptr;
  RandBytes randBytes = nullptr;
};

const Crypto* LoadCrypto() {
  static const Crypto loaded = [] {
    Crypto c;
    void* lib = ::dlopen(KORV_LIBCRYPTO_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return c;
    c.hmac = reinterpret_cast<Crypto::Hmac>(::dlsym(lib, "HMAC"));
    c.sha256 = reinterpret_cast<Crypto::Sha256>(::dlsym(lib, "EVP_sha256"));
    c.randBytes = reinterpret_cast<Crypto::RandBytes>(::dlsym(lib, "RAND_bytes"));
    if (!c.hmac || !c.sha256 || !c.randBytes) c = Crypto();
    return c;
  }();
  return loaded.hmac ? &loaded : nullptr;
}

void Wipe(void* p, size_t n) { ::explicit_bzero(p, n); }

// Wipes the key when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { Wipe(bytes.data(), bytes.size()); }
};

// Check bytes for n plain bytes: chosen so that the stored text is 2n or 2n+1
// characters long.
size_t CheckSize(size_t n) { return (2 * n + 3) / 4; }

size_t Base64Len(size_t bytes) { return (bytes * 4 + 2) / 3; }

std::string Base64UrlEncode(const std::vector<unsigned char>& in) {
  std::string out;
  out.reserve(Base64Len(in.size()));
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Only the one canonical spelling is accepted (unused trailing bits zero).
bool Base64UrlDecode(std::string_view in, std::vector<unsigned char>& out) {
  if (in.size() % 4 == 1) return false;
  out.clear();
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = DecodeChar(c);
    if (v < 0) return false;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  return (acc & ((1u << bits) - 1)) == 0;
}

// Round function: m bytes from HMAC-SHA256 over round, block length and the other half.
bool RoundFunction(const Key& key, int round, size_t blockLen, const unsigned char* x, size_t xLen,
                   size_t m, unsigned char* out) {
  std::vector<unsigned char> msg;
  msg.reserve(xLen + 16);
  const char tag[] = "korv-strcipher-1";
  msg.insert(msg.end(), tag, tag + sizeof(tag) - 1);
  msg.push_back(static_cast<unsigned char>(round));
  for (int s = 24; s >= 0; s -= 8) msg.push_back(static_cast<unsigned char>(blockLen >> s));
  const size_t counterPos = msg.size();
  msg.push_back(0);
  msg.push_back(0);
  msg.insert(msg.end(), x, x + xLen);
  const Crypto* crypto = LoadCrypto();
  if (!crypto) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (size_t done = 0, counter = 0; done < m; ++counter) {
    msg[counterPos] = static_cast<unsigned char>(counter >> 8);
    msg[counterPos + 1] = static_cast<unsigned char>(counter);
    unsigned int len = 0;
    if (crypto->hmac(crypto->sha256(), key.bytes.data(), int(key.bytes.size()), msg.data(), msg.size(), digest,
             &len) == nullptr)
      return false;
    size_t take = std::min<size_t>(len, m - done);
    std::memcpy(out + done, digest, take);
    done += take;
  }
  Wipe(digest, sizeof(digest));
  return true;
}

bool Permute(const Key& key, std::vector<unsigned char>& block, bool forward) {
  const size_t a = block.size() / 2;
  const size_t b = block.size() - a;
  unsigned char* left = block.data();
  unsigned char* right = block.data() + a;
  std::vector<unsigned char> f(b);
  for (int i = 0; i < kRounds; ++i) {
    int round = forward ? i : kRounds - 1 - i;
    bool even = round % 2 == 0;
    unsigned char* target = even ? left : right;
    const unsigned char* source = even ? right : left;
    size_t tLen = even ? a : b, sLen = even ? b : a;
    if (!RoundFunction(key, round, block.size(), source, sLen, tLen, f.data())) return false;
    for (size_t k = 0; k < tLen; ++k) target[k] ^= f[k];
  }
  Wipe(f.data(), f.size());
  return true;
}

// RequireOwnKeys: a set-user-ID program of the service account takes only
// its account's own key files and makes none.
std::atomic<bool> g_ownKeysOnly{false};

int ReadKey(const std::filesystem::path& file, Key& key) {
  const std::string path = file.string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? -1 : STRCIPHER_E_BAD_ENV;
  struct stat st {};
  int rc = STRCIPHER_OK;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(kKeySize)) {
    rc = STRCIPHER_E_BAD_ENV;
  } else if (g_ownKeysOnly.load() && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 || st.st_nlink != 1)) {
    rc = STRCIPHER_E_BAD_ENV;
  } else if (!korv::files::PReadAll(fd, key.bytes.data(), kKeySize, 0)) {
    rc = STRCIPHER_E_BAD_ENV;  // shorter than its size said
  }
  ::close(fd);
  return rc;
}

// Writes a fresh key to a temporary file and links it into place, so two
// processes starting at once agree on one key and no one sees half a file.
int CreateKey(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.parent_path();
  korv::EnsureDir(dir);
  Key key;
  const Crypto* crypto = LoadCrypto();
  if (!crypto || crypto->randBytes(key.bytes.data(), int(key.bytes.size())) != 1) return STRCIPHER_E_IOERROR;
  std::array<unsigned char, 8> r{};
  if (crypto->randBytes(r.data(), int(r.size())) != 1) return STRCIPHER_E_IOERROR;
  std::string tmp = (dir / (file.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                            Base64UrlEncode(std::vector<unsigned char>(r.begin(), r.end()))))
                        .string();
  int fd = korv::files::Create(tmp, korv::files::Kind::Secret);
  if (fd < 0) return STRCIPHER_E_IOERROR;
  // The service reads the key: it is the service account's whoever made it.
  if (::geteuid() == 0) {
    long uid = korv::KorvaneUid(), gid = korv::KorvaneGid();
    if (uid >= 0 && ::fchown(fd, uid_t(uid), gid >= 0 ? gid_t(gid) : gid_t(-1)) != 0) {
      // stays root's; the service then runs as root too
    }
  }
  bool ok = ::write(fd, key.bytes.data(), key.bytes.size()) == ssize_t(key.bytes.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  int rc = STRCIPHER_OK;
  if (!ok) {
    rc = STRCIPHER_E_IOERROR;
  } else if (::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    rc = STRCIPHER_E_IOERROR;
  }
  ::unlink(tmp.c_str());
  if (rc == STRCIPHER_OK) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return rc;
}

int LoadKey(const std::filesystem::path& file, Key& key, bool create) {
  int rc = ReadKey(file, key);
  if (rc != -1) return rc;
  if (!create || g_ownKeysOnly.load()) return STRCIPHER_E_BAD_ENV;
  rc = CreateKey(file);
  if (rc != STRCIPHER_OK) return rc;
  rc = ReadKey(file, key);
  return rc == -1 ? STRCIPHER_E_BAD_ENV : rc;
}

}  // namespace

void RequireOwnKeys() { g_ownKeysOnly = true; }

std::filesystem::path KeyFile() { return korv::SysRoot() / "strcipher.key"; }
std::filesystem::path TransferKeyFile() { return korv::SysRoot() / "transfer.key"; }

// An account the key is kept from (an operator of the group) enciphers
// through korvkey; nothing deciphers for it.
int Encode(std::string_view plain, std::string& out) {
  ClearEncodeRefusal();
  const int rc = EncodeWithKey(KeyFile(), plain, out);
  if (rc != STRCIPHER_E_BAD_ENV || g_ownKeysOnly.load() || !KeyKeptFromThisAccount(KeyFile())) return rc;
  return EncodeByKeyHelper(plain, out);
}
int Decode(std::string_view enciphered, std::string& out) { return DecodeWithKey(KeyFile(), enciphered, out); }

int EncodeWithKey(const std::filesystem::path& keyFile, std::string_view plain, std::string& out) {
  out.clear();
  if (plain.empty()) return STRCIPHER_OK;
  if (plain.find('\0') != std::string_view::npos) return STRCIPHER_E_INVALID_ARGS;
  Key key;
  if (int rc = LoadKey(keyFile, key, true); rc != STRCIPHER_OK) return rc;
  std::vector<unsigned char> block(plain.begin(), plain.end());
  block.resize(plain.size() + CheckSize(plain.size()), 0);
  if (!Permute(key, block, true)) return STRCIPHER_E_IOERROR;
  out = Base64UrlEncode(block);
  return STRCIPHER_OK;
}

int DecodeWithKey(const std::filesystem::path& keyFile, std::string_view enciphered, std::string& out) {
  out.clear();
  if (enciphered.empty()) return STRCIPHER_OK;
  std::vector<unsigned char> block;
  if (!Base64UrlDecode(enciphered, block) || block.size() < 2) return STRCIPHER_E_BAD_DATA;
  // The plain length n is the one whose block is n + CheckSize(n) bytes.
  size_t n = 0;
  bool found = false;
  for (size_t c = block.size() * 2 / 3 > 1 ? block.size() * 2 / 3 - 1 : 1; c < block.size(); ++c) {
    if (c + CheckSize(c) == block.size()) {
      n = c;
      found = true;
      break;
    }
  }
  if (!found) return STRCIPHER_E_BAD_DATA;
  // A missing key means nothing was ever enciphered here: do not make one.
  Key key;
  if (int rc = LoadKey(keyFile, key, false); rc != STRCIPHER_OK) return rc;
  if (!Permute(key, block, false)) return STRCIPHER_E_IOERROR;
  unsigned char check = 0;
  for (size_t i = n; i < block.size(); ++i) check |= block[i];
  bool nul = std::memchr(block.data(), 0, n) != nullptr;
  if (check != 0 || nul) {
    Wipe(block.data(), block.size());
    return STRCIPHER_E_BAD_DATA;
  }
  out.assign(reinterpret_cast<const char*>(block.data()), n);
  Wipe(block.data(), block.size());
  return STRCIPHER_OK;
}

}  // namespace korv::strcipher

namespace {

int CopyOut(int rc, const std::string& text, char* dst, size_t dstSize) {
  if (rc == STRCIPHER_OK && text.size() + 1 > dstSize) rc = STRCIPHER_E_BUF_NOT_ENOUGH;
  if (rc != STRCIPHER_OK) {
    if (dstSize > 0) dst[0] = '\0';
    return rc;
  }
  std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
  return STRCIPHER_OK;
}

}  // namespace

extern "C" {

size_t EncodeStrBufferSize(size_t plainLen) { return 2 * plainLen + 2; }

int EncodeStrEx(const char* src, char* dst, size_t dstSize) {
  if (src == nullptr || dst == nullptr) return STRCIPHER_E_NULL_ARGS;
  std::string out;
  int rc = korv::strcipher::Encode(src, out);
  return CopyOut(rc, out, dst, dstSize);
}

int DecodeStrEx(const char* src, char* dst, size_t dstSize) {
  if (src == nullptr || dst == nullptr) return STRCIPHER_E_NULL_ARGS;
  std::string out;
  int rc = korv::strcipher::Decode(src, out);
  rc = CopyOut(rc, out, dst, dstSize);
  ::explicit_bzero(out.data(), out.size());
  return rc;
}

int EncodeStr(KorvStrCipherArgs* args) {
  if (args == nullptr || args->dst == nullptr) return 0;
  const char* src = args->src != nullptr ? args->src : "";
  return EncodeStrEx(src, args->dst, EncodeStrBufferSize(std::strlen(src))) == STRCIPHER_OK;
}

int DecodeStr(KorvStrCipherArgs* args) {
  if (args == nullptr || args->dst == nullptr) return 0;
  const char* src = args->src != nullptr ? args->src : "";
  return DecodeStrEx(src, args->dst, std::strlen(src) / 2 + 1) == STRCIPHER_OK;
}

int KorvStrCipherEnsureKey(void) {
  korv::strcipher::Key key;
  return korv::strcipher::LoadKey(korv::strcipher::KeyFile(), key, true);
}

int KorvStrCipherEnsureTransferKey(void) {
  korv::strcipher::Key key;
  return korv::strcipher::LoadKey(korv::strcipher::TransferKeyFile(), key, true);
}

}  // extern "C"
