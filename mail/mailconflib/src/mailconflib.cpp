// The exports of the mail confirmation library: every call makes its own
// record-store object and destroys it before returning.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kobjlib.h"
#include "mailconflib.h"
#include "korv/mailslot.h"
#include "mlcffil.h"
#include "korvmail/msgfile.h"
#include "korvrecords/textfield.h"

using korv::mlcf::Dbg;
using korv::mlcf::MlCfFil;

#define MLCF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllZero(const uint8_t* k) {
  uint8_t acc = 0;
  for (size_t i = 0; i < MLCF_KEY_SIZE; ++i) acc |= k[i];
  return acc == 0;
}

}  // namespace

MLCF_EXPORT int SetMailStatus(MailStatusRec* rec) {
  MlCfFil f;
  return f.Set(rec);
}

MLCF_EXPORT int GetMailStatus(MailStatusRec* rec) {
  MlCfFil f;
  return f.Get(rec);
}

// Read, change and write under one hold of the mutex. Get and Set enter it again, which the
// recursive mutex allows, and the outer Enter keeps other processes from changing the record
// between the two.
MLCF_EXPORT int UpdMailStatus(uint32_t id, int32_t acceptId, uint8_t sendStatus, uint8_t openStatus,
                              uint8_t openMeans, const char* confirmAddr) {
  Dbg().Printf("UpdMailStatus() start. ID=%u", id);
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = id;
  MlCfFil f;
  if (!f.Enter()) return 0;
  int result = 0;
  do {
    if (!f.Get(&rec)) break;
    // Get also succeeds, with ID 0, for a wiped slot or one past the end of the file, so its
    // result does not prove that the record exists. The AcceptID comparison catches a number that
    // was since given to another notification.
    if ((rec.ID & MLCF_ID_MASK) == 0 || (rec.ID & MLCF_ID_MASK) != (id & MLCF_ID_MASK) ||
        rec.AcceptID != acceptId) {
      KorvSetLastError(MLCF_E_NOT_IN_USE);
      break;
    }
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    if (sendStatus != MLCF_KEEP) {
      rec.SendStatus = sendStatus;
      // Only status 0 stamps the time; a resend (3) keeps the earlier SendTime.
      if (sendStatus == MLCF_SEND_SENDING) rec.SendTime = now;
    }
    if (openStatus != MLCF_KEEP) {
      rec.OpenStatus = openStatus;
      // Any other open state changes OpenStatus alone and leaves time, means and address as
      // stored.
      if (openStatus == 1) {
        rec.ConfirmTime = now;
        rec.OpenMeans = openMeans;
        if (confirmAddr) (void)korv::records::SetArrayText(rec.ConfirmAddr, confirmAddr);
      }
    }
    // rec.ID was read from the file with its memo bit, so writing it back preserves that flag.
    result = f.Set(&rec);
  } while (false);
  f.Leave();
  Dbg().Printf("UpdMailStatus() ended.(%d)", result);
  return result;
}

MLCF_EXPORT int DeleteMailStatus(uint32_t id) {
  MlCfFil f;
  return f.Delete(id);
}

MLCF_EXPORT int DeleteAllMailStatus(void) {
  MlCfFil f;
  const int ok = f.DeleteAll();
  if (ok) {
    // The running viewers drop their whole list; none running holds nothing up.
    MailConfNotice n{3, 0};
    korv::MailslotWrite(MLCF_VIEWER_MAILSLOT, std::string_view(reinterpret_cast<const char*>(&n), sizeof n), nullptr,
                        200);
  }
  return ok;
}

// The handle is an MlCfFil that holds one level of the mutex until UnLockMailConfRecFile deletes
// it. Library calls the same thread makes in between simply enter again; other threads and
// processes wait.
MLCF_EXPORT void* LockMailConfRecFile(void) {
  auto* f = new (std::nothrow) MlCfFil;
  if (!f) {
    KorvSetLastError(KORV_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!f->Enter()) {
    uint32_t e = KorvGetLastError();
    delete f;
    KorvSetLastError(e);
    Dbg().Printf("LockMailConfRecFile() ended.(%d)", 0);
    return nullptr;
  }
  Dbg().Printf("LockMailConfRecFile() ended.(%d)", 1);
  return f;
}

MLCF_EXPORT int UnLockMailConfRecFile(void* handle) {
  // The destructor leaves every level still held. Deleting a null handle does nothing, and the
  // result is 1 then too.
  delete static_cast<MlCfFil*>(handle);
  Dbg().Put("UnLockMailConfRecFile() ended.");
  return 1;
}

MLCF_EXPORT int SetMemoStatus(uint32_t id) {
  MlCfFil f;
  return f.SetMemo(id);
}

MLCF_EXPORT int ReleaseMemoStatus(uint32_t id) {
  Dbg().Printf("ReleaseMemoStatus() start.ID=%u", id);
  MailStatusRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.ID = id;
  MlCfFil f;
  if (!f.Enter()) return 0;
  int result = 0;
  if (f.Get(&rec)) {
    if ((rec.ID & MLCF_ID_MASK) == 0) {
      KorvSetLastError(MLCF_E_NOT_IN_USE);
    } else {
      // Masking drops bit 30, so a stored ID of 0x40000005 goes back as 5.
      rec.ID = id & MLCF_ID_MASK;
      result = f.Set(&rec);
      // The flag is cleared before the file goes, so when Set fails both the flag and the memo are
      // still there.
      if (result) {
        std::string memo = korv::mlcf::MemoFilePath(id);
        if (!memo.empty()) ::unlink(memo.c_str());
      }
    }
  }
  f.Leave();
  Dbg().Printf("ReleaseMemoStatus() ended.(%d)", result);
  return result;
}

// Scans without holding the mutex; ReleaseMemoStatus takes it anew for each record. A missing
// record file is a failure with ENOENT.
MLCF_EXPORT int ReleaseAllMemoStatus(void) {
  Dbg().Put("ReleaseAllMemoStatus() start.");
  std::string rp = korv::mlcf::RecordFilePath();
  if (rp.empty()) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  int fd = ::open(rp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KorvSetLastError(static_cast<uint32_t>(errno));
    return 0;
  }
  off_t off = 0;
  for (;;) {
    MailStatusRec rec;
    ssize_t n = ::pread(fd, &rec, sizeof rec, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < static_cast<ssize_t>(sizeof rec)) break;
    off += n;
    if ((rec.ID & MLCF_ID_MASK) != 0) ReleaseMemoStatus(rec.ID & MLCF_ID_MASK);
  }
  ::close(fd);
  MlCfFil f;
  f.Truncate();
  Dbg().Put("ReleaseAllMemoStatus() ended.(1)");
  return 1;
}

MLCF_EXPORT int MailConfRecordsExist(void) { return korv::mlcf::MlCfIdx().AnyInUse() ? 1 : 0; }

MLCF_EXPORT int MailConfConvertV1toV2(void) {
  MlCfFil f;
  return f.ConvertV1toV2();
}

MLCF_EXPORT int GetMailStatusKey(uint32_t id, char* keyHex, size_t size) {
  if (!keyHex || size < MLCF_KEY_HEX_SIZE) {
    KorvSetLastError(KORV_ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Every failure from here on leaves the caller an empty string.
  keyHex[0] = '\0';
  uint8_t key[MLCF_KEY_SIZE];
  MlCfFil f;
  // GetKey also succeeds when the key file is missing or too short and then hands back zeros,
  // which the next test reports as "no key".
  if (!f.GetKey(id & MLCF_ID_MASK, key)) return 0;
  if (AllZero(key)) {
    KorvSetLastError(MLCF_E_NO_KEY);
    return 0;
  }
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < MLCF_KEY_SIZE; ++i) {
    // High half first: byte 0xA7 becomes "a7".
    keyHex[i * 2] = digits[key[i] >> 4];
    keyHex[i * 2 + 1] = digits[key[i] & 15];
  }
  keyHex[MLCF_KEY_SIZE * 2] = '\0';
  // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
  // not.
  explicit_bzero(key, sizeof key);
  KorvSetLastError(0);
  return 1;
}

MLCF_EXPORT int CheckMailStatusKey(uint32_t id, const char* keyHex) {
  uint8_t given[MLCF_KEY_SIZE];
  // The exact length is checked first, so the loop below can read digit pairs without running past
  // the end.
  if (!keyHex || std::strlen(keyHex) != MLCF_KEY_SIZE * 2) {
    KorvSetLastError(MLCF_E_BAD_KEY);
    return 0;
  }
  for (size_t i = 0; i < MLCF_KEY_SIZE; ++i) {
    int hi = HexValue(keyHex[i * 2]), lo = HexValue(keyHex[i * 2 + 1]);
    if (hi < 0 || lo < 0) {
      KorvSetLastError(MLCF_E_BAD_KEY);
      return 0;
    }
    // Digits "a7" give 10 << 4 | 7 = 167, the reverse of the digit table in GetMailStatusKey.
    given[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  uint8_t key[MLCF_KEY_SIZE];
  MlCfFil f;
  if (!f.GetKey(id & MLCF_ID_MASK, key)) return 0;
  // A record without a key is turned away before the comparison, so that no digits given can match
  // it.
  if (AllZero(key)) {
    KorvSetLastError(MLCF_E_NO_KEY);
    Dbg().Printf("CheckMailStatusKey() record has no key. ID=%u", id & MLCF_ID_MASK);
    return 0;
  }
  // Constant time: every byte is looked at whatever the first difference.
  volatile uint8_t diff = 0;
  // Differing bits pile up in diff and are never cleared, so one unequal byte anywhere leaves it
  // nonzero.
  for (size_t i = 0; i < MLCF_KEY_SIZE; ++i) diff = static_cast<uint8_t>(diff | (key[i] ^ given[i]));
  explicit_bzero(key, sizeof key);
  if (diff != 0) {
    KorvSetLastError(MLCF_E_BAD_KEY);
    return 0;
  }
  KorvSetLastError(0);
  return 1;
}

namespace {
// Message-IDs are compared as written, without their angle brackets.
std::string BareMessageId(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  // Brackets go only as a pair: "<a@b>" becomes "a@b", while "<a@b" stays as it is.
  if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The side file keeps a record's Message-IDs separated by blanks.
std::vector<std::string> SplitIds(const std::string& ids) {
  std::vector<std::string> list;
  for (size_t at = 0; at < ids.size();) {
    size_t sp = ids.find(' ', at);
    if (sp == std::string::npos) sp = ids.size();
    // Skips the empty pieces that doubled or leading blanks would yield.
    if (sp > at) list.push_back(ids.substr(at, sp - at));
    at = sp + 1;
  }
  return list;
}
}  // namespace

// The mail file is read and parsed before the mutex is taken; the lock then spans reading,
// changing and writing the list, so that two senders cannot lose each other's entry.
MLCF_EXPORT int RecordSentMessageID(uint32_t id, const char* mailFile) {
  const uint32_t n = id & MLCF_ID_MASK;
  auto text = mailFile ? korv::mail::ReadWholeFile(mailFile) : std::nullopt;
  if (!text) {
    KorvSetLastError(mailFile ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(KORV_ERROR_INVALID_PARAMETER));
    return 0;
  }
  const korv::mail::MessageFile mail = korv::mail::ParseMessage(*text);
  const auto* h = mail.Find("Message-ID");
  const std::string msgId = h ? BareMessageId(h->value) : std::string();
  // An ID with a blank inside would split in two when read back, and one of 1024 bytes or more
  // cannot fit the slot with its zero byte. Both are treated like a mail without an ID.
  if (msgId.empty() || msgId.find_first_of(" \t") != std::string::npos || msgId.size() >= MLCF_MSGID_SIZE) {
    KorvSetLastError(ENOENT);
    return 0;
  }
  MlCfFil f;
  if (!f.Enter()) return 0;
  std::string ids;
  int result = f.GetMsgIds(n, &ids);
  if (result) {
    std::vector<std::string> list = SplitIds(ids);
    // An ID already listed moves to the end and so counts as the newest.
    std::erase(list, msgId);
    list.push_back(msgId);
    // The loop below drops entries from the front, oldest first. It ends at the latest with msgId
    // alone, whose length was checked above.
    auto joined = [&] {
      std::string out;
      for (const auto& s : list) out += (out.empty() ? "" : " ") + s;
      return out;
    };
    while (joined().size() >= MLCF_MSGID_SIZE) list.erase(list.begin());
    result = f.SetMsgIds(n, joined());
  }
  f.Leave();
  Dbg().Printf("RecordSentMessageID() ended.(%d) ID=%u", result, n);
  return result;
}

MLCF_EXPORT int CheckMailStatusMessageID(uint32_t id, const char* messageId) {
  const std::string want = BareMessageId(messageId ? messageId : "");
  std::string ids;
  MlCfFil f;
  if (!f.GetMsgIds(id & MLCF_ID_MASK, &ids)) return -1;
  // Tested before the given ID is looked at: with nothing recorded even an empty messageId gives
  // -1, and 0 means that there was a list to compare with.
  if (ids.empty()) return -1;
  if (want.empty()) return 0;
  const std::vector<std::string> list = SplitIds(ids);
  return std::find(list.begin(), list.end(), want) != list.end() ? 1 : 0;
}
