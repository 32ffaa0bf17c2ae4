/* The entry points of the DeskLink 9 OCR engine library, as RecogHost92 calls them, and the callbacks
 * through which the engine pulls the pages. A C header shared by the host, which resolves the entries by
 * name, and by the stand-in engine that exports them.
 *
 * Windows are 32-bit values (the host's client window; 0 is none). The context is the host's, handed
 * back as the first argument of every callback. */
#ifndef KF_DESKLINKOCR_OCRENGINEAPI_H
#define KF_DESKLINKOCR_OCRENGINEAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t OCRENGINE;  /* an engine handle; 0 is none */

/* 1 when a page is ready (its resolutions in dots per inch and its size in pixels), 0 when there is none. */
typedef int32_t (*OCR_NEXTPAGE_CALLBACK)(void* context, int32_t* xDpi, int32_t* yDpi, int32_t* width, int32_t* height);
typedef int32_t (*OCR_NEXTPAGEEX_CALLBACK)(void* context, int32_t* xDpi, int32_t* yDpi, int32_t* width, int32_t* height,
                                           int32_t* extra1, uint8_t* extra2, int32_t* extra3);
/* Reads rows rows of the current page into buffer (*size bytes): 1-bit rows of the page's width, each
 * filled to four bytes, 1 for a dark pixel, each row mirrored (last pixel first), the bottom row first.
 * 0 done; 1 short buffer, short read or cancelled; 6 no rows asked; 3 null buffer or size. */
typedef int32_t (*OCR_READROWS_CALLBACK)(void* context, int32_t unused, int32_t rows, uint8_t* buffer, int32_t* size);
/* The whole current page as a packed DIB (info header, colour table, bits) in a malloc block that the
 * engine frees. 0 done; 3 null out pointer; 1 the page cannot be read. */
typedef int32_t (*OCR_PAGEDIB_CALLBACK)(void* context, int32_t unused1, int32_t unused2, int32_t unused3, void** memory);

int32_t OCRIsAvailable(void);
OCRENGINE OCRInitialize(uint32_t window, const char* settingsFile, const char* applicationName);
int32_t OCRSetFlags(OCRENGINE engine, uint32_t window, int32_t flags, int32_t reserved);
const char* OCRGetProductName(void);
/* The formats as zero-terminated texts in pairs (name, extension). A null buffer: *size gets the bytes
 * needed. 0 on success. */
int32_t OCRListFormats(char* buffer, int32_t* size);
int32_t OCRPreferences(OCRENGINE engine, uint32_t window);
int32_t OCRUninitialize(OCRENGINE engine);
/* Pulls every page and writes the document; returns once it is written (0) or has failed. */
int32_t OCRProcessImages(void* context, OCRENGINE engine, uint32_t window, int32_t reserved, const char* outputFile,
                         const char* formatName, OCR_NEXTPAGE_CALLBACK nextPage, OCR_READROWS_CALLBACK readRows);
int32_t OCRProcessImagesEx(void* context, OCRENGINE engine, uint32_t window, int32_t reserved, const char* outputFile,
                           const char* formatName, OCR_NEXTPAGEEX_CALLBACK nextPage, OCR_PAGEDIB_CALLBACK pageDib);

#ifdef __cplusplus
}
#endif

#endif
