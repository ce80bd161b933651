// AES-256-GCM files under the installation's image key.
#include "imagecipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/sysroot.h"

namespace {

// Opens each enciphered file. The layout is 4 bytes of mark, 12 of nonce, the data and 16 of tag,
// so 100 bytes of data make a file of 132.
constexpr char kMagic[4] = {'K', 'I', 'C', '1'};
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

// Callers see these numbers as listed in the header, so they must keep their values. The helpers
// return them too, and the entry points hand them on unchanged.
enum Code {
  kOk = 0, kNoKey = 1, kBadKey = 2, kNoCipher = 4, kNotFound = 5, kReadFailed = 6, kOpenFailed = 7,
  kTempFailed = 9, kWriteFailed = 10, kRenameFailed = 11, kBufferSmall = 13, kBadFile = 14, kUnexpected = 99,
};

// Returns the code it stores, so an entry point can fill the record and leave in one statement. A
// null record is allowed.
int Done(KORV_IMGCIPHER_RESULT* r, int code, int err = 0) {
  if (r) {
    r->code = code;
    r->sysError = err;
  }
  return code;
}

std::string KeyPath() { return (korv::SysRoot() / "imagecipher.key").string(); }

// Appends to out without clearing it. On false, errno is still that of the failed read, and out
// may hold the part read so far.
bool ReadAll(int fd, std::vector<unsigned char>& out) {
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// Goes on after short writes and interrupted calls. A write that returns 0 counts as a failure,
// since the loop would otherwise never end.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The key, made (0600) when create is set and there is none yet.
int LoadKey(std::vector<unsigned char>& key, bool create) {
  const std::string path = KeyPath();
  // With O_NOFOLLOW a symbolic link under the key's name fails to open. That error is not ENOENT,
  // so no new key is made in its place either.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) {
    std::vector<unsigned char> fresh(kKeyLen);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return kNoCipher;
    // The temporary file lies beside the key because link() works only within one file system.
    std::string tmp = path + ".XXXXXX";
    int t = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (t < 0) return kNoKey;
    // Mode, content and sync come before the link, so another process that finds the key's name
    // finds all 32 bytes behind it.
    bool ok = ::fchmod(t, 0600) == 0 && WriteAll(t, fresh.data(), fresh.size()) && ::fsync(t) == 0;
    ::close(t);
    // link() fails when another process made the key meanwhile: take theirs.
    if (ok) (void)::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
    if (!ok) return kNoKey;
    // Reads back whatever key now has the name instead of using fresh, so two processes that start
    // together end up with the same key.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return kNoKey;
  key.clear();
  const bool ok = ReadAll(fd, key);
  ::close(fd);
  // The length must match exactly: a key file of 31 or 33 bytes is refused, not padded or cut.
  if (!ok || key.size() != kKeyLen) return kBadKey;
  return kOk;
}

std::string TargetName(const std::string& path) {
  // "a/x.dat" becomes "a/x.$dat", while "x.DAT" stays as it is. The length test keeps the
  // subtraction from wrapping on shorter paths.
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".dat") == 0)
    return path.substr(0, path.size() - 4) + ".$dat";
  return path;
}

// The name buffer callers give for the plain file's path.
constexpr size_t kPlainPathMax = 521;

// The plain name of an enciphered file: a '$' that begins the extension is
// dropped (".$jpg" is the picture ".jpg").
std::string PlainName(const std::string& path) {
  // Only the last path component is kept, so the source's folders have no say in where the plain
  // file goes.
  std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] == '$') name.erase(dot + 1, 1);
  // This has to follow the erase, which can itself produce such a name: "..$" turns into "..".
  if (name.empty() || name == "." || name == "..") name = "picture";
  return name;
}

// The deciphered bytes of an enciphered file.
int Decipher(const char* path, std::vector<unsigned char>& plain, int& err) {
  // The file first: no file is "not found" whether or not a key exists yet.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return errno == ENOENT ? kNotFound : kOpenFailed;
  }
  std::vector<unsigned char> in;
  const bool read = ReadAll(fd, in);
  // Saved before close(), which may change errno. The value counts only when the read failed and
  // is reset below.
  err = errno;
  ::close(fd);
  if (!read) return kReadFailed;
  err = 0;
  std::vector<unsigned char> key;
  // Decoding does not create a key, since a new one could not open a file that already exists.
  if (int rc = LoadKey(key, false); rc != kOk) {
    err = errno;
    return rc;
  }
  // The smallest valid file has 32 bytes (4 + 12 + 16) and holds no data. Testing the size first
  // keeps memcmp inside the buffer and the subtraction below from wrapping.
  if (in.size() < sizeof kMagic + kNonceLen + kTagLen || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
    return kBadFile;
  const size_t len = in.size() - sizeof kMagic - kNonceLen - kTagLen;
  const unsigned char* nonce = in.data() + sizeof kMagic;
  const unsigned char* body = nonce + kNonceLen;
  // The 16 spare bytes keep the buffer non-empty when len is 0; they are cut off again after
  // success.
  plain.assign(len + 16, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, fin = 0;
  // The tag has to be set before the final call, which checks it. Until then the bytes in plain
  // are unverified, so a failure wipes them. A wrong key and a changed file both end as kBadFile.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx, plain.data(), &n, body, static_cast<int>(len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, const_cast<unsigned char*>(body + len)) == 1 &&
      EVP_DecryptFinal_ex(ctx, plain.data() + n, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return kBadFile;
  }
  OPENSSL_cleanse(plain.data() + len, plain.size() - len);
  plain.resize(len);
  return kOk;
}

// A 0600 file put into place whole (temporary file, sync, rename).
int WritePrivate(const std::string& target, const unsigned char* data, size_t size, int& err) {
  const std::filesystem::path t(target);
  // Made in the target's own folder, because rename() cannot cross file systems. For "pic.jpg" the
  // pattern is ".pic.jpg.XXXXXX".
  std::string tmp = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    // ENOENT here means that the target's folder is missing, which is reported apart from other
    // failures to make the file.
    return errno == ENOENT ? kOpenFailed : kTempFailed;
  }
  // The sync comes before the rename, so that after a crash the target's name does not lead to
  // data that never reached the disk.
  if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, data, size) || ::fsync(fd) != 0) {
    err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return kWriteFailed;
  }
  ::close(fd);
  // Replaces an older target in one step: a reader opens either the old file or the complete new
  // one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return kRenameFailed;
  }
  return kOk;
}

}  // namespace

extern "C" {

int KorvEncode_MemToFile(const void* data, uint32_t length, const char* path, char* writtenPath,
                         uint32_t, uint32_t, KORV_IMGCIPHER_RESULT* result) {
  // Null data is accepted with length 0 and gives a file of 32 bytes.
  if ((!data && length) || !path || !*path || !writtenPath) return Done(result, kUnexpected);
  std::vector<unsigned char> key;
  if (int rc = LoadKey(key, true); rc != kOk) return Done(result, rc, errno);
  const std::string target = TargetName(path);
  // Uses >= to leave room for the ending zero, so the longest path has 4095 characters. It is
  // tested before a file is written, as the caller could not be told its name.
  if (target.size() >= KORV_IMGCIPHER_PATH_MAX) return Done(result, kUnexpected);

  std::vector<unsigned char> out(sizeof kMagic + kNonceLen + length + kTagLen);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  unsigned char* nonce = out.data() + sizeof kMagic;
  unsigned char* body = nonce + kNonceLen;
  // GCM must not use a nonce twice under one key, so each call draws a new one. Equal data
  // therefore gives different files.
  if (RAND_bytes(nonce, kNonceLen) != 1) return Done(result, kNoCipher);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, fin = 0;
  // GCM output is as long as its input, which puts the tag at body + length. The tag can be
  // fetched only after the final call.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                  EVP_EncryptUpdate(ctx, body, &n, static_cast<const unsigned char*>(data),
                                    static_cast<int>(length)) == 1 &&
                  EVP_EncryptFinal_ex(ctx, body + n, &fin) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, body + length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return Done(result, kNoCipher);

  const std::filesystem::path t(target);
  // A bare name such as "x.jpg" has no parent path; "." gives the directory open below something
  // to work on.
  const std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : std::filesystem::path(".");
  std::string tmp = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Done(result, errno == ENOENT ? kOpenFailed : kTempFailed, errno);
  if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, out.data(), out.size()) || ::fsync(fd) != 0) {
    // Kept before close() and unlink(), which may overwrite errno.
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Done(result, kWriteFailed, e);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return Done(result, kRenameFailed, e);
  }
  // Syncing the folder makes the rename itself durable. A failure here is ignored, since the file
  // is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  std::memcpy(writtenPath, target.c_str(), target.size() + 1);
  return Done(result, kOk);
}

int KorvDecode_FileToMem(const char* path, void* out, uint32_t* size, uint32_t, KORV_IMGCIPHER_RESULT* result) {
  // A null out with *size 0 is let through as a size query: it ends in kBufferSmall with the
  // needed size set.
  if (!path || !size || (!out && *size)) return Done(result, kUnexpected);
  std::vector<unsigned char> plain;
  int err = 0;
  if (const int rc = Decipher(path, plain, err); rc != kOk) return Done(result, rc, err);
  const size_t len = plain.size();
  // The added zero byte counts, so 100 bytes of data need a buffer of 101. Nothing is copied when
  // the buffer is too small.
  if (static_cast<uint64_t>(*size) < len + 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    *size = static_cast<uint32_t>(len + 1);
    return Done(result, kBufferSmall);
  }
  if (len) std::memcpy(out, plain.data(), len);
  // The data may hold zero bytes of its own, so its length is *size - 1 and not what strlen finds.
  static_cast<unsigned char*>(out)[len] = 0;
  OPENSSL_cleanse(plain.data(), plain.size());
  *size = static_cast<uint32_t>(len + 1);
  return Done(result, kOk);
}

int KorvEncode_FileToFile(const char* source, const char* path, char* writtenPath, uint32_t reserved1,
                          uint32_t reserved2, KORV_IMGCIPHER_RESULT* result) {
  if (!source || !path || !writtenPath) return Done(result, kUnexpected);
  int fd = ::open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Done(result, errno == ENOENT ? kNotFound : kOpenFailed, errno);
  std::vector<unsigned char> in;
  const bool read = ReadAll(fd, in);
  const int readErr = errno;
  ::close(fd);
  if (!read) return Done(result, kReadFailed, readErr);
  // The length parameter has 32 bits; a larger file would be cut by the cast below.
  if (in.size() > UINT32_MAX) return Done(result, kUnexpected);
  // This call fills the result record itself, so its code is returned without another Done.
  const int rc = KorvEncode_MemToFile(in.data(), static_cast<uint32_t>(in.size()), path, writtenPath,
                                      reserved1, reserved2, result);
  OPENSSL_cleanse(in.data(), in.size());
  return rc;
}

int KorvDecode_FileToFile(const char* source, char* plainPath, uint32_t, uint32_t, KORV_IMGCIPHER_RESULT* result) {
  if (!source || !plainPath) return Done(result, kUnexpected);
  std::vector<unsigned char> plain;
  int err = 0;
  if (const int rc = Decipher(source, plain, err); rc != kOk) return Done(result, rc, err);
  const std::filesystem::path dir = korv::UserSettingsDir() / "TempFiles";
  std::error_code ec;
  // The error code is not looked at: a folder that could not be made fails the checks below.
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  // lstat() looks at the entry itself, so a symbolic link named TempFiles is refused, as is a
  // folder of another user.
  if (korv::UserSettingsDir().empty() || ::chmod(dir.c_str(), 0700) != 0 || ::lstat(dir.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Done(result, kOpenFailed, errno);
  }
  const std::string target = (dir / PlainName(source)).string();
  // Leaves room for the ending zero: at most 520 characters fit the caller's 521 bytes.
  if (target.size() >= kPlainPathMax) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Done(result, kUnexpected);
  }
  // Sources of the same name in different folders share one target, so the later call replaces the
  // earlier plain file.
  const int rc = WritePrivate(target, plain.data(), plain.size(), err);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (rc != kOk) return Done(result, rc, err);
  std::memcpy(plainPath, target.c_str(), target.size() + 1);
  return Done(result, kOk);
}

}  // extern "C"
