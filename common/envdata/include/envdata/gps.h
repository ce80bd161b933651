// GPS receiver settings (Setting\GPSreader); nothing but GPSsuport is read
// or written while the feature is not available.
#pragma once

#include <string>

class TKorvGpsReader {
 public:
  // Raises TKorvException when the key cannot be opened, the registry's
  // error for an absent or mistyped number.
  void Load();
  void Save();
  bool IsSupported() const { return GPSsuport; }
  // The last two characters of the first item of GPS_Interval as a number;
  // 5 when there is no item. Raises EConvertError when they are no number.
  int GetInterval() const;
  // Every item's last two characters become the number ("%02d").
  void SetInterval(int seconds);

  std::string KeyPath;
  bool GPSsuport = false;
  bool GPSused = true;
  std::string DriverDllPath;
  std::string GPS_Interval;
  int MonitorCycle = 5;
  std::string GPS_Area = "G003";
  int CancelLimitTime = 60;
  int USBconnectionRetryCycle = 10;
  std::string GPSposition_URL;

  TKorvGpsReader();
};
