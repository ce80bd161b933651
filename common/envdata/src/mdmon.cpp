// Camera and image storage settings.
#include "envdata/mdmon.h"

#include "envcommon.h"
#include "korv/registry.h"

using namespace envdata_detail;

// Holds the camera capture and image storage settings, which are spread over three registry keys.
// The constructor proposes an Image folder below the install path, or leaves the field alone if
// that path is empty. Load then replaces such starting values with stored ones, and Save writes
// the three keys and passes the image folder on to a fourth.
TKorvMDMonEnvDat::TKorvMDMonEnvDat() {
  const std::string inst = korv::reg::InstallPath();
  if (!inst.empty()) ImageDirectory = KorvJoinPath(inst, "Image");
}

void TKorvMDMonEnvDat::Load() {
  TRegistryEx reg;
  // A key that does not open ends the load without an error, and the keys after it are not tried.
  // If ImageLog is missing, ImageFiles is not read either and ImageDirectory keeps its earlier
  // value.
  if (!reg.OpenKeyReadOnly(RootKey("Camera\\Setting"))) return;
  OptionalGroup({[&] { CaptureCycle = reg.ReadInteger("CaptureCycle"); },
                 [&] { CaptureCycleType = reg.ReadInteger("CaptureCycleType"); },
                 [&] { CaptureType = reg.ReadInteger("CaptureType"); }});
  reg.CloseKey();
  if (!reg.OpenKeyReadOnly(RootKey("Camera\\Setting\\ImageLog"))) return;
  OptionalGroup({[&] { CaptureFolderPath = reg.ReadString("CaptureFolderPath"); },
                 [&] { RefreshCycle = reg.ReadInteger("RefreshCycle"); }});
  reg.CloseKey();
  if (!reg.OpenKeyReadOnly(RootKey("Setting\\ImageFiles"))) return;
  OptionalGroup({[&] { ImageDirectory = reg.ReadString("ImageDirectory"); },
                 [&] { MotionCycleType = reg.ReadInteger("MotionCycleType"); },
                 [&] { MotionRefreshCycle = reg.ReadInteger("MotionRefreshCycle"); },
                 [&] { ImageCaptureCycleType = reg.ReadInteger("CaptureCycleType"); },
                 [&] { CaptureRefreshCycle = reg.ReadInteger("CaptureRefreshCycle"); }});
}

void TKorvMDMonEnvDat::Save() {
  constexpr std::string_view kWriteError = "環境設定の書き込みに失敗しました";
  TKorvRegistry reg;
  // Opens one key, runs its writes and closes it, so reg is free for the next key. An exception
  // ends Save, and the remaining steps do not run.
  auto step = [&](const std::string& key, const auto& writes) {
    OpenKeyOrRaise(reg, key, true, kWriteError);
    Guard(kWriteError, [&] { writes(*reg.Registry); });
    reg.CloseKey();
  };
  step(RootKey("Camera\\Setting"), [&](TRegistryEx& r) {
    r.WriteInteger("CaptureCycle", CaptureCycle);
    r.WriteInteger("CaptureCycleType", CaptureCycleType);
    r.WriteInteger("CaptureType", CaptureType);
  });
  step(RootKey("Camera\\Setting\\ImageLog"), [&](TRegistryEx& r) {
    r.WriteStringValue("CaptureFolderPath", CaptureFolderPath);
    r.WriteInteger("RefreshCycle", RefreshCycle);
  });
  step(RootKey("Setting\\ImageFiles"), [&](TRegistryEx& r) {
    r.WriteStringValue("ImageDirectory", ImageDirectory);
    r.WriteInteger("MotionCycleType", MotionCycleType);
    r.WriteInteger("MotionRefreshCycle", MotionRefreshCycle);
    r.WriteInteger("CaptureCycleType", ImageCaptureCycleType);
    r.WriteInteger("CaptureRefreshCycle", CaptureRefreshCycle);
  });
  // A copy for the desk agent. Load does not read it back.
  step(SiblingKey(kDeskAgentRoot, "PathName"), [&](TRegistryEx& r) { r.WriteStringValue("ImagePath", ImageDirectory); });
}
