// The image security account file.
#include "envdata/security.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "envcommon.h"
#include "imagecipher.h"
#include "korv/path.h"
#include "korv/sysroot.h"
#include "korv/trustedlib.h"
#include "korvdat.h"

using namespace envdata_detail;

namespace {

// The account file's name in every program that reads it.
constexpr const char* kAccountName = "5f3a9c1e7b2d4806a1c3e5f7092b4d6e8a0c2e4f6a8b0d2f4e6a";

std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::string ReadImageFolder(const std::string& key) {
  TRegistryEx reg;
  if (!reg.OpenKeyReadOnly(key)) return {};
  std::string v;
  Optional([&] { v = reg.ReadString("ImageDirectory"); });
  return v;
}

// Copies the enciphered file into an image folder through the store layer
// (refused while a restore is pending), kept 0640 as its readers expect.
// The cause of a failure, or empty.
std::string CopyAccount(const std::string& from, const std::string& folder) {
  const std::string to = KorvJoinPath(folder, std::string(kAccountName) + ".$dat");
  if (!KorvCopyFile(from, to)) return std::strerror(errno);
  if (::chmod(to.c_str(), 0640) != 0) return std::strerror(errno);
  return {};
}

}  // namespace

TKorvSecurityInfo::TKorvSecurityInfo() { Bind(ProgramFolder()); }

TKorvSecurityInfo::TKorvSecurityInfo(const std::string& libraryFolder) { Bind(libraryFolder); }

TKorvSecurityInfo::~TKorvSecurityInfo() {
  if (library_) ::dlclose(library_);
}

void TKorvSecurityInfo::Bind(const std::string& folder) {
  if (folder.empty()) return;
  library_ = korv::LoadTrustedLibrary(KorvJoinPath(folder, "libimagecipher.so"), &LibraryError);
  if (!library_) return;
  encode_ = reinterpret_cast<decltype(encode_)>(::dlsym(library_, "KorvEncode_MemToFile"));
  decode_ = reinterpret_cast<decltype(decode_)>(::dlsym(library_, "KorvDecode_FileToMem"));
  if (!encode_ || !decode_) {
    encode_ = nullptr;
    decode_ = nullptr;
    ::dlclose(library_);
    library_ = nullptr;
  }
}

std::string TKorvSecurityInfo::AccountFile(const std::string& extension) {
  return KorvJoinPath(korv::SystemDir().string(), std::string(kAccountName) + "." + extension);
}

void TKorvSecurityInfo::ParseText(const std::string& text) {
  const std::vector<std::string> items = KorvSplitCommaText(text);
  UserID = items.size() > 0 ? items[0] : std::string();
  Password = items.size() > 1 ? items[1] : std::string();
}

std::string TKorvSecurityInfo::BuildText() const { return KorvCommaText({UserID, Password}); }

std::string TKorvSecurityInfo::ErrorText(int code) {
  switch (code) {
    case 0: return "";
    case 1: case 2: case 4: return "暗号化の環境がありません";
    case 5: return "ファイルが見つかりません";
    case 6: return "ファイルの読み込みに失敗しました";
    case 7: case 9: case 11: return "ファイルのオープンに失敗しました";
    case 8: return "ファイルが既に存在します";
    case 10: case 12: return "ファイルの書き込みに失敗しました";
    case 14: return "ファイルが誤っています";
    case 99: return "予期せぬエラーが発生しました";
    default: return "";
  }
}

void TKorvSecurityInfo::Load() {
  if (!decode_) return;
  std::string path;
  try {
    path = AccountFile("$dat");
  } catch (const std::exception&) {
    return;
  }
  uint32_t size = 256;
  for (int attempts = 0; attempts < 8; ++attempts) {
    std::vector<char> buf(size, '\0');
    KORV_IMGCIPHER_RESULT result{};
    uint32_t got = size;
    const int rc = decode_(path.c_str(), buf.data(), &got, 0, &result);
    if (rc == 0) {
      ParseText(std::string(buf.data()));
      std::fill(buf.begin(), buf.end(), '\0');
      return;
    }
    if (rc == 5) return;
    if (rc == 13 && got > size) {
      size = got;
      continue;
    }
    throw TKorvException(ErrorText(rc));
  }
  throw TKorvException(ErrorText(99));
}

void TKorvSecurityInfo::Save() {
  if (!encode_ || UserID.empty() || Password.empty()) return;
  std::string path;
  try {
    path = AccountFile("dat");
  } catch (const std::exception&) {
    throw TKorvException("システム情報の取得に失敗しました");
  }
  std::string text = BuildText();
  std::vector<char> written(KORV_IMGCIPHER_PATH_MAX, '\0');
  KORV_IMGCIPHER_RESULT result{};
  const int rc = encode_(text.data(), static_cast<uint32_t>(text.size()), path.c_str(), written.data(), 0, 0, &result);
  std::fill(text.begin(), text.end(), '\0');
  if (rc != 0) throw TKorvException(ErrorText(rc));
  const std::string done(written.data());
  for (const std::string& folder :
       {ReadImageFolder(RootKey("Setting\\ImageFiles")), ReadImageFolder(SiblingKey("Sentrova", "PathName"))})
    if (!folder.empty())
      if (const std::string why = CopyAccount(done, folder); !why.empty())
        throw TKorvException("暗号化したアカウント情報を" + folder + "にコピーできませんでした (" + why + ")");
}
