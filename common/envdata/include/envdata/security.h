// The image security account (user ID and password), kept in a file that
// the image cipher library enciphers, in the system folder, with copies in
// the product's and the motion detector's image folders. The clear text
// never reaches a file: it passes to the library in memory only.
#pragma once

#include <cstdint>
#include <string>

struct KORV_IMGCIPHER_RESULT;

class TKorvSecurityInfo {
 public:
  // Loads the image cipher library from the program's own folder (or the
  // given folder) and binds its two entries; without them Load and Save do
  // nothing.
  TKorvSecurityInfo();
  explicit TKorvSecurityInfo(const std::string& libraryFolder);
  ~TKorvSecurityInfo();
  TKorvSecurityInfo(const TKorvSecurityInfo&) = delete;
  TKorvSecurityInfo& operator=(const TKorvSecurityInfo&) = delete;

  // No account file yet: nothing changes. Raises TKorvException with the
  // library's error text.
  void Load();
  // Nothing when the user ID or the password is empty. Raises TKorvException.
  void Save();
  void ParseText(const std::string& text);
  std::string BuildText() const;
  static std::string ErrorText(int code);
  bool Bound() const { return encode_ && decode_; }
  // <system folder>/<fixed name>.<extension>
  static std::string AccountFile(const std::string& extension);

  // Why the cipher library was not loaded (a refusal for the caller's log).
  std::string LibraryError;
  std::string UserID;
  std::string Password;

 private:
  void Bind(const std::string& folder);

  void* library_ = nullptr;
  int (*encode_)(const void*, uint32_t, const char*, char*, uint32_t, uint32_t, KORV_IMGCIPHER_RESULT*) = nullptr;
  int (*decode_)(const char*, void*, uint32_t*, uint32_t, KORV_IMGCIPHER_RESULT*) = nullptr;
};
