/* calldevlib: the call-device layer of the modem sender over the platform's
 * serial lines (korv/serial.h). A port name "COM<n>" is mapped to its
 * device path (value COM<n> of the key SerialDevice, else /dev/ttyS<n-1>);
 * any other name is taken as a device path. A device without modem control
 * lines (a pseudo-terminal) is accepted: DTR and RTS changes then do
 * nothing. */
#ifndef KORV_CALLDEVLIB_H
#define KORV_CALLDEVLIB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CALLDEV {
  int fd;              /* the device's descriptor, -1 when closed */
  char device[261];    /* the name it was opened with */
  int speed;
  void* impl;
} CALLDEV;

/* mode 2: read and write. 0, or -1 with errno. */
int CallDev_Open(CALLDEV* port, const char* device, int mode);
int CallDev_Close(CALLDEV* port);
/* Bytes written (all of them unless the line fails), -1 on failure. */
int CallDev_Write(CALLDEV* port, const void* data, int count);
/* Bytes read (waits for at least one), -1 on failure, 0 when the line hung up. */
int CallDev_Read(CALLDEV* port, void* buffer, int count);

typedef struct CALLDEV_SET {
  int count;
  CALLDEV* ports[8];
} CALLDEV_SET;
void CallDev_Zero(CALLDEV_SET* set);
void CallDev_Set(CALLDEV_SET* set, CALLDEV* port);
/* -1 on error, 0 on time-out, the number of ports with bytes to read. */
int CallDev_Select(CALLDEV_SET* set, int timeoutSeconds);

/* Line settings: speed, 8 data bits, no parity, one stop bit; rtscts:
 * hardware flow control. 0 or -1 with errno. */
int CallDev_Configure(CALLDEV* port, int speed, int rtscts);
/* XON/XOFF output and input flow control on or off. */
int CallDev_SetXonXoff(CALLDEV* port, int output, int input);
int CallDev_SetRtsCts(CALLDEV* port, int on);
int CallDev_SetDtr(CALLDEV* port, int on);
int CallDev_SetRts(CALLDEV* port, int on);
/* Discards what was received and not read, and what was not yet sent. */
int CallDev_Purge(CALLDEV* port);

#ifdef __cplusplus
}
#endif
#endif
