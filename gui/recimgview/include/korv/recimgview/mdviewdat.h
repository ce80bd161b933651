// The recorded image viewer's picture tree, without Qt: machine lists of a
// picture kind ("MO" monitored, "RD" recorded), machines, cameras' image
// sets and the image records, from picture folders or a statistics file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKorvMDVFile {
 public:
  std::string Path, HostName, CameraName, PositionName;
  std::chrono::year_month_day RecordDate{};
  std::chrono::seconds RecordTime{0};
  int Index = 1;
  std::string Annotation;
  bool Encoded = false;
  int BurstCount = 1;
  std::string EntryText;

  // A picture name (or a statistics entry "path,annotation,count") of the
  // given kind: 0, or -1 when it does not follow the name grammar. Throws
  // std::runtime_error for a date or time that does not exist.
  int Parse(const std::string& text, const std::string& kind);
  // A picture of the motion monitor ("MD" detections, "CP" captures):
  // kind_host_camera_position_yyyymmdd_hhmmss_unused_index. 0, or -1 when
  // it is not of the kind or lacks a field. Throws std::runtime_error for a
  // camera or index that is no number, or a date or time that does not exist.
  int ParseFlat(const std::string& path, const std::string& kind);
};

class TKorvMDVFileList {
 public:
  TKorvMDVFileList(std::string folder, std::string name, std::string kind);
  std::string FolderPath, Kind, Name;
  std::vector<std::string> Entries;
  std::vector<std::unique_ptr<TKorvMDVFile>> Items;

  std::string GetName() const { return Name; }
  void AddEntry(const std::string& path, const std::string& annotation, const std::string& count);
  // Folder mode: the folder's pictures (".$jpg" only when cipherAvailable).
  // Statistics mode: the entries, or every picture of their bursts.
  void Load(bool fromStatistics, bool showAll, bool cipherAvailable = false);
  // The older viewer's flat folder: its "*.jpg" pictures of this kind.
  // Throws TKorvException "ログ情報の取得に失敗。\n詳細:..." on a bad name.
  void LoadFlat();
  static int EntryCount(const std::string& entry);
  static int FirstSequence(const std::string& entry);
  static std::string BurstName(const std::string& entry, int j, int sequence);
};

class TKorvMDVMachine {
 public:
  TKorvMDVMachine(std::string folder, std::string name, std::string kind);
  std::string FolderPath, Kind, Name;
  std::vector<std::unique_ptr<TKorvMDVFileList>> Items;

  std::string GetName() const { return Name; }
  void Load();
  void AddEntry(const std::string& camera, const std::string& path, const std::string& annotation,
                const std::string& count);
};

class TKorvMDVMachineList {
 public:
  TKorvMDVMachineList(std::string kind, std::string caption) : Kind(std::move(kind)), Caption(std::move(caption)) {}
  std::string Kind, Caption;
  std::vector<std::unique_ptr<TKorvMDVMachine>> Items;

  std::string GetName() const { return Caption; }
  // Throws TKorvException with the viewer's read error text.
  void Load(const std::string& path, bool fromStatistics);
};

// The viewer's installation, settings, folder history, last reference, the
// two picture kinds' trees and the optional image cipher library.
class TKorvMDVImageInfo {
 public:
  // Never fails: what cannot be read keeps its default.
  TKorvMDVImageInfo();
  ~TKorvMDVImageInfo();
  TKorvMDVImageInfo(const TKorvMDVImageInfo&) = delete;
  TKorvMDVImageInfo& operator=(const TKorvMDVImageInfo&) = delete;

  bool DetectorInstalled = false, ProductInstalled = false, ConfigInstalled = false, NothingInstalled = false;
  std::string DetectorDir, ProductDir, InstallRoot, ConfigFile, SettingsFile;
  std::string LocalImageDir, DetectorImageDir, ProductImageDir, ReceiptImgLogFileDir;
  std::string LastRefDir, LastRefCamera;
  std::vector<std::string> FolderHistory;
  bool DispLastRefCamera = false;
  TKorvMDVMachineList MonitoredList{"MO", "監視画像"};
  TKorvMDVMachineList RecordedList{"RD", "録画画像"};
  int LogListWidth = 120, LogListRectCnt = 5, LogListDispCnt = 20, LogListBrowser = 0;
  std::string LogListBrowserExe;
  int AutoReplayInterval = 5;
  // DataDir holds the page template; TempDir is the user's private work
  // folder of the page and its picture copies (made 0700 on first use).
  std::string DataDir, TempDir;
  int imagebrowsePer = 200;
  bool imagebrowseAllUse = false;
  std::string ImageViewerPath;
  bool ShowAllFiles = false;

  // The settings store: the registry unless only a bare viewer installation.
  bool UsesRegistry() const { return DetectorInstalled || ProductInstalled || NothingInstalled; }
  std::string SettingsKey() const;

  void LoadSettings();
  void SaveSettings();
  void LoadFolderHistory();
  // Throws TKorvException "参照履歴の更新に失敗しました。\n詳細：...".
  void SaveFolderHistory();
  void LoadLastReference();
  void SaveLastReference();
  std::string GetImageDirectory() const;
  void LoadImages(const std::string& folder, const std::string& statisticsFile, bool fromStatistics);

  // Loads libimagecipher.so from a trusted folder; true when all four
  // entries are there. Bound once; later calls give the same answer.
  bool BindCipherLibrary();
  bool CipherAvailable() const { return decodeFileToMem_ != nullptr; }
  // Deciphers into memory; false on any failure.
  bool DecodeToMemory(const std::string& path, std::string& out) const;
  // Deciphers into a 0600 file of the private TempFiles folder; its path.
  bool DecodeToFile(const std::string& path, std::string& plainPath) const;

 private:
  void* cipher_ = nullptr;
  bool bindTried_ = false, bound_ = false;
  using DecodeMemFn = int (*)(const char*, void*, uint32_t*, uint32_t, void*);
  using DecodeFileFn = int (*)(const char*, char*, uint32_t, uint32_t, void*);
  DecodeMemFn decodeFileToMem_ = nullptr;
  DecodeFileFn decodeFileToFile_ = nullptr;
};

// The private folder of the viewer's temporary files (0700, made on use):
// the statistics working copy and deciphered pictures.
std::string MDVPrivateTempDir();
// A viewer's private work folder of the HTML picture list, <user settings>/
// <program>/temp (0700, made on use; the page addresses its copies as
// "../temp/"): a shared folder would let others swap a picture or the page
// between writing and opening. Empty when there is no such folder.
std::string MDVPrivateWorkDir(const std::string& program);
