// The recorded image viewer's picture tree, without Qt: machine lists of a
// picture kind ("MO" monitored, "RD" recorded), machines, cameras' image
// sets and the image records, from picture folders or a statistics file.
#pragma once

#include <chrono>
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
