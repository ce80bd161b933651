/* imagelib / deskimagelib: picture operations for the viewers and the
 * desktop console, loaded at run time by absolute path and looked up by the
 * exported names below (each the function name with a leading underscore).
 *
 * Every block handed out through an out-parameter is zero-filled memory of
 * malloc; the caller owns it and releases it with KorvFreeStream (or free).
 * A block stored in an out-parameter stays the caller's even when the call
 * reports failure afterwards; an out-parameter never reached keeps what the
 * caller put there, so callers set them to null first.
 *
 * Bitmaps in memory: a BMP image is the bytes of a .bmp file; a
 * device-independent bitmap is a header block (a BITMAPINFOHEADER and at
 * least 4 bytes of colour-table room, 44 bytes or more) and a pixel block
 * (rows bottom-up, each padded to 4 bytes). JPEG output is baseline colour
 * at quality 90.
 *
 * The screen (desktop capture, screen fitting) is the X display of
 * $DISPLAY; without one those calls fail.
 *
 * deskimagelib exports eleven of the thirteen (not KorvFreeStream and not
 * KorvFullScreenMode) and logs only its failure lines. */
#ifndef KORV_IMAGELIB_H
#define KORV_IMAGELIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct KORV_BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} KORV_BITMAPINFOHEADER;
#pragma pack(pop)

/* Room a caller gives in the target path buffer of the scaling calls. */
#define KORV_IMAGELIB_PATH_MAX 4096

/* Output modes and save kinds of the scaling calls. */
#define KORV_SCALE_OUT_FILE 1
#define KORV_SCALE_OUT_MEMORY 16
#define KORV_SCALE_OUT_BOTH 256
#define KORV_SCALE_SAVE_NONE 0
#define KORV_SCALE_SAVE_OVERWRITE 1
#define KORV_SCALE_SAVE_TARGET 2
#define KORV_SCALE_SAVE_TEMP 3

/* JPEG byte count, or -1. header->biSizeImage: the pixel bytes (0: computed
 * from width, height and depth; less than that: refused). */
typedef int32_t (*KorvFn_ConvertStream_DIBToJpeg)(const void* pixels, const KORV_BITMAPINFOHEADER* header,
                                               void** outJpeg);
/* 1, or 0. */
typedef int32_t (*KorvFn_ConvertStream_JpegToDIB)(const void* jpeg, int32_t size, void** outPixels,
                                               void** outHeader);
/* BMP byte count, or -1 (also for input that is no JPEG). */
typedef int32_t (*KorvFn_ConvertStream_JpegToBmp)(const void* jpeg, int32_t size, void** outBmp);
typedef int32_t (*KorvFn_ConvertStream_BmpToJpeg)(const void* bmp, int32_t size, void** outJpeg);
/* 1, or 0. */
typedef int32_t (*KorvFn_ConvertFile_JpegToBmp)(const char* source, const char* target);
typedef int32_t (*KorvFn_ConvertFile_BmpToJpeg)(const char* source, const char* target);
typedef void (*KorvFn_KorvFreeStream)(void* block);
/* 1, or 0 (bit count not 8 or 24, factor below 1, a size not positive,
 * target times factor beyond the source). method 0 samples, 1 averages;
 * another method writes nothing and gives 1. */
typedef int32_t (*KorvFn_Decrease_DIB)(const void* source, int32_t sourceWidth, int32_t sourceHeight,
                                    void* target, int32_t targetWidth, int32_t targetHeight,
                                    uint16_t bitCount, int32_t factor, int32_t method);
typedef int32_t (*KorvFn_GetDesktopImage_Stream)(void** outPixels, void** outHeader);
typedef int32_t (*KorvFn_GetDesktopImage_File)(const char* path);
/* Result codes: 0 done; 1..8 the argument check; 10 save failed; 11 no
 * memory result; 12/13 the JPEG bytes; 14 the source cannot be read or
 * converted; 15 stretch mode; 16 stretch copy; 17 no target bitmap. Save
 * kind 1 overwrites a ".bmp"/".dib" source only (another source gives 10).
 * A tenth argument of a caller is not read. */
typedef int32_t (*KorvFn_KorvScaleChange_File)(const char* source, int32_t percent, int32_t outputMode,
                                            int32_t saveKind, uint8_t overwrite, uint8_t replace,
                                            char* targetPath, void** outBlock, int32_t* outSize);
/* 0 done; 1..7, 9 the argument check; 10 the bytes cannot be read; 14 save
 * failed; 15 no memory result; 16 stretch copy. */
typedef int32_t (*KorvFn_KorvScaleChange_Stream)(const void* bmp, int32_t size, int32_t percent,
                                              int32_t outputMode, int32_t saveKind, uint8_t overwrite,
                                              uint8_t replace, char* targetPath, void** outBlock,
                                              int32_t* outSize);
/* 0 done; 1 no picture; 2 JPEG input not converted; 3 JPEG output not made;
 * 4 no screen; 5 stretch copy; 6 no memory; 7 copy failed. */
typedef int32_t (*KorvFn_KorvFullScreenMode)(uint8_t keepAspect, uint8_t inputIsBmp, const void* picture,
                                          int32_t size, uint8_t outputIsBmp, void** outBlock,
                                          int32_t* outSize);

#ifdef __cplusplus
}
#endif
#endif
