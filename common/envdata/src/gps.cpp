// GPS receiver settings.
#include "envdata/gps.h"

#include <cstdio>

#include "envcommon.h"

using namespace envdata_detail;

TKorvGpsReader::TKorvGpsReader() : KeyPath(RootKey("Setting\\GPSreader")) {}

void TKorvGpsReader::Load() {
  TKorvRegistry reg;
  reg.OpenKey(KeyPath, false);
  TRegistryEx& r = *reg.Registry;
  GPSsuport = r.ReadBool("GPSsuport");
  if (!GPSsuport) return;
  GPSused = r.ReadBool("GPSused");
  DriverDllPath = r.ReadString("DriverDllPath");
  GPS_Interval = r.ReadString("GPS_Interval");
  MonitorCycle = r.ReadInteger("MonitorCycle");
  GPS_Area = r.ReadString("GPS_Area");
  CancelLimitTime = r.ReadInteger("CancelLimitTime");
  USBconnectionRetryCycle = r.ReadInteger("USBconnectionRetryCycle");
  GPSposition_URL = r.ReadString("GPSposition_URL");
}

void TKorvGpsReader::Save() {
  if (!GPSsuport) return;
  TKorvRegistry reg;
  reg.OpenKey(KeyPath, false);
  TRegistryEx& r = *reg.Registry;
  r.WriteBool("GPSused", GPSused);
  r.WriteStringValue("DriverDllPath", DriverDllPath);
  r.WriteStringValue("GPS_Interval", GPS_Interval);
  r.WriteInteger("MonitorCycle", MonitorCycle);
  r.WriteStringValue("GPS_Area", GPS_Area);
  r.WriteInteger("CancelLimitTime", CancelLimitTime);
  r.WriteInteger("USBconnectionRetryCycle", USBconnectionRetryCycle);
  r.WriteStringValue("GPSposition_URL", GPSposition_URL);
}

int TKorvGpsReader::GetInterval() const {
  const std::vector<std::string> items = KorvSplitCommaText(GPS_Interval);
  if (items.empty()) return 5;
  const std::string& first = items[0];
  return KorvStrToInt(first.size() >= 2 ? first.substr(first.size() - 2) : first);
}

void TKorvGpsReader::SetInterval(int seconds) {
  std::vector<std::string> items = KorvSplitCommaText(GPS_Interval);
  if (items.empty()) return;
  char two[16];
  std::snprintf(two, sizeof two, "%02d", seconds);
  for (auto& item : items) item = item.size() < 2 ? std::string(two) : item.substr(0, item.size() - 2) + two;
  GPS_Interval = KorvCommaText(items);
}
