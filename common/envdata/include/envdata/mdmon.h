// Camera capture, image log and image storage settings (Camera\Setting,
// Camera\Setting\ImageLog, Setting\ImageFiles) and the image folder handed
// to the desktop agent.
#pragma once

#include <string>

class TKorvMDMonEnvDat {
 public:
  // The default image folder is <install>/Image (empty when no installation
  // folder is registered).
  TKorvMDMonEnvDat();
  // Never raises.
  void Load();
  // Raises TKorvException "環境設定の書き込みに失敗しました\n詳細: ...".
  void Save();

  int CaptureType = 1;
  int CaptureCycle = 5;
  int CaptureCycleType = 1;
  std::string ImageDirectory;
  int MotionCycleType = 1;
  int MotionRefreshCycle = 5;
  int ImageCaptureCycleType = 1;  // CaptureCycleType of Setting\ImageFiles
  int CaptureRefreshCycle = 5;
  std::string CaptureFolderPath;
  int RefreshCycle = 5;
};
