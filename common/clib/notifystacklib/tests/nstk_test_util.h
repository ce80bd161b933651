// Helpers of the notification stack tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "korv/codec.h"
#include "korv/profile.h"
#include "korv/test/fixture.h"
#include "notifystacklib.h"

namespace nstktest {

namespace fs = std::filesystem;

class StackTest : public korv::test::KorvTest {
 protected:
  fs::path Service() const { return Install() / "service"; }
  fs::path InfoFile(int n) const { return Service() / "NoticeInfo" / ("ni" + std::to_string(n) + ".dat"); }
  // A status file of an earlier installation (the status data now live in
  // the store StatusStore()).
  fs::path StatusFile(int n) const { return Service() / "NoticeStatus" / ("ns" + std::to_string(n) + ".dat"); }
  fs::path StatusStore() const { return Service() / "NoticeStatus" / "nsstore.dat"; }
  // One key of n's status data as the library reads it; "<absent>" when there is none.
  static std::string StatusValue(int n, const std::string& key) {
    char buf[1024];
    return KORGetNotifyStatusValue(n, key.c_str(), buf, sizeof buf) == 1 ? korv::codec::StoredTextToUtf8(buf)
                                                                          : std::string("<absent>");
  }
  fs::path MailFile(int n) const { return Service() / "NoticeStatus" / ("mm" + std::to_string(n) + ".dat"); }
  fs::path SequenceFile() const { return Service() / "korvnstk.ini"; }
  fs::path StoreFile() const { return Service() / "NoticeStack" / "records.dat"; }
  // The stored bytes of a record, read from the store's file as a plain file
  // (slot id - 1 of 128 bytes); empty when the slot is free.
  std::string StoredRecord(int id) const {
    const std::string all = korv::test::ReadFileBytes(StoreFile());
    const size_t at = static_cast<size_t>(id - 1) * 128;
    if (all.size() < at + 80) return {};
    std::string rec = all.substr(at, 80);
    return rec.substr(0, 4) == std::string(4, '\0') ? std::string() : rec;
  }

  // Writes a file as the product stores it: UTF-8 text turned into CP932, CR LF.
  static void WriteCp932(const fs::path& p, std::string_view utf8Lines) {
    std::string crlf;
    for (char c : utf8Lines) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fs::create_directories(p.parent_path());
    korv::test::WriteFileBytes(p, korv::codec::TextToCp932(crlf));
  }

  // One value as the profile functions read it (an independent reader).
  static std::string Profile(const fs::path& file, const std::string& section, const std::string& key,
                             const std::string& def = "<absent>") {
    return korv::profile::ReadString(file.string(), section, key, def);
  }

  static KorNotifyDateTime Time(int y, int mo, int d, int h, int mi, int s) {
    KorNotifyDateTime t{};
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
  }

  // Stores a bare core record of n; the new entry ID.
  static int SaveCore(int n, int value1 = 0, int value5 = 0, int status = 1) {
    int id = 0;
    KorNotifyDateTime t = Time(2024, 5, 6, 7, 8, 9);
    EXPECT_EQ(KORSaveNotifyCoreInfo(n, &id, &t, value1, 0, 0, 0, value5, status, 0, 0, 0, nullptr, 0, 3), 1);
    return id;
  }
};

// A CP932 text array of another record: the UTF-8 text is converted.
template <size_t N>
void Set(char (&dst)[N], std::string_view utf8) {
  const std::string text = korv::codec::TextToCp932(utf8);
  ASSERT_LT(text.size(), N);
  std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = '\0';
}

// A record text field read back as UTF-8.
template <size_t N>
std::string Get(const char (&src)[N]) {
  return korv::codec::TextFromCp932(std::string_view(src, ::strnlen(src, N)));
}

// The request records' text fields, in their stored form.
template <size_t N, size_t L>
void Set(korv::records::TextField<N, L>& dst, std::string_view utf8) {
  ASSERT_TRUE(korv::records::SetFieldText(dst, utf8)) << "longer than its field: " << utf8;
}
template <size_t N, size_t L>
std::string Get(const korv::records::TextField<N, L>& src) {
  return korv::records::FieldText(src);
}

}  // namespace nstktest
