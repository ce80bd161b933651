// Received desktop messages: one data file per message in AttFiles, listed
// in the index RecvMsg.ini; the confirmation state is the ".tld" extension
// of the data file's name. Named locks guard the index across processes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/deskenv.h"
#include "desktop/deskitem.h"

namespace korv {
class NamedMutex;
}

namespace korv::desktop {

inline constexpr const char* kRecvIniLock = "KorSemaphore_forRecvIni";
inline constexpr const char* kMsgListLock = "KorSemaphore_forMsgList";
inline constexpr const char* kConfirmFailedText = "ﾒｯｾｰｼﾞ確認処理に失敗しました";

// A named lock across threads and processes. A holder that died frees it at
// once; after the limit the waiter logs and goes on without it.
class TKorvSemaphore {
 public:
  TKorvSemaphore(std::string name, int limitSeconds, bool takeOver);
  ~TKorvSemaphore();
  TKorvSemaphore(const TKorvSemaphore&) = delete;
  TKorvSemaphore& operator=(const TKorvSemaphore&) = delete;
  // True when the caller may go on (holding it, or after the take-over).
  bool Lock();
  void Unlock();
  bool Held() const { return static_cast<bool>(held_); }

 private:
  std::string name_;
  int limit_;
  bool takeOver_;
  std::unique_ptr<NamedMutex> held_;
};

// INI access to one file, each call under the semaphore when locking;
// failures read as the default and write nothing.
class TKorvDtpIni {
 public:
  TKorvDtpIni(std::string path, const std::string& semaphoreName, bool lock);
  virtual ~TKorvDtpIni() = default;
  virtual std::string ReadString(const std::string& section, const std::string& key, const std::string& def);
  virtual bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  virtual void ReadSection(const std::string& section, std::vector<std::string>& keys);
  virtual bool DeleteKey(const std::string& section, const std::string& key);
  virtual int ReadInteger(const std::string& section, const std::string& key, int def);
  virtual bool WriteInteger(const std::string& section, const std::string& key, int value);

 private:
  template <class F>
  auto Guarded(F&& f) -> decltype(f());
  std::string path_;
  std::unique_ptr<TKorvSemaphore> sem_;
};

class TKorvDeskTopMsgList;

class TKorvDeskTopMsg : public TKorvNetItemDesktop {
 public:
  // name: the data file's name in AttFiles.
  TKorvDeskTopMsg(const std::string& name, TKorvDeskTopMsgList* owner);
  TKorvDeskTopMsg() : TKorvDeskTopMsg("", nullptr) {}

  void Load();
  void AnalyzeDataFile();
  // Renames the data file to ".tld" and marks it "1" in the index. Raises TKorvException.
  void MsgConfirm();
  void SetConfirmed();
  bool MsgDelete();
  void MsgDeleteCounted();
  void DeleteDataFile();
  int GetStringColor() const;
  int GetBackColor() const;
  void Assign(const ::TKorvNetItem& other) override;

  // The data file's name with its extension.
  std::string FileName() const;

  bool Loaded = false;
  TKorvDeskTopMsgList* Owner = nullptr;
  bool Confirmed = false;
  std::string DataFilePath;
  std::string Section;
  std::string Date;
  std::string Time;
};

class TKorvDeskTopMsgList : public TKorvList<TKorvDeskTopMsg> {
 public:
  // The index and the data files lie in <message box>/AttFiles.
  explicit TKorvDeskTopMsgList(std::string msgBoxDir);

  void LoadFileNameList(const TKorvDeskTopEnv& env);
  void LoadAll();
  void LoadSection(const std::string& section, uint32_t size);
  void Add(std::unique_ptr<TKorvDeskTopMsg> msg);
  // The message leaves the list and is handed back (null when not listed).
  std::unique_ptr<TKorvDeskTopMsg> Remove(TKorvDeskTopMsg* msg);
  std::unique_ptr<TKorvDeskTopMsg> RemoveCounted(TKorvDeskTopMsg* msg);
  // flags: 2 only confirmed, 1 only those not newer than ref.
  // stopRequested: the console is ending (the loop stops before the next message).
  void RemoveAllMsg(int flags, const TKorvDeskTopMsg* ref, const std::function<bool()>& stopRequested = {});
  void ConfirmAllMsg(const std::function<bool()>& stopRequested = {});
  void SortMsgList();
  void Filter_ByConfirm(const TKorvDeskTopEnv& env);
  void Filter_ByCount(int endNo, int startNo);
  static int CompareMsg(const TKorvDeskTopMsg* a, const TKorvDeskTopMsg* b);

  const std::string& AttFilesDir() const { return attDir_; }
  const std::string& IndexPath() const { return indexPath_; }

  bool Abort = false;
  int UnconfirmedCount = 0;
  int MsgCount = 0;

 private:
  std::string attDir_;
  std::string indexPath_;
};

}  // namespace korv::desktop
