/* The engine interface of the OCR SDK stand-in: the entry points of KernelAPI.so (pages, settings,
 * errors) and RecAPIPlus.so (engine start, documents, converters). A C header shared by the SDK bridge,
 * which resolves the entries by name, and by the stand-in that exports them.
 *
 * Every entry answers a RECERR: 0 for success, the codes below otherwise. After a failure,
 * kRecGetLastError on the same thread gives the code and a text. Paths are UTF-8. Handles are opaque.
 * Settings live in collections named by a 32-bit identifier.
 *
 * The OP16 flavour exports each name that has an "A" twin under both names; the OP15 flavour exports the
 * plain names only. */
#ifndef KF_OCRSDK_RECAPI_H
#define KF_OCRSDK_RECAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RECERR;
typedef struct RecImageFile* HIMGFILE;   /* an open page image file */
typedef struct RecPage* HPAGE;           /* a loaded page, owned by the document once inserted */
typedef struct RecDocument* HDOC;        /* a document and its ".opd" work file */
typedef struct RecSetting* HSETTING;     /* a named setting */

/* Codes. The first group has the values the SDK bridge treats specially. */
#define REC_OK                   ((RECERR)0)
#define REC_ALREADY_STARTED      ((RECERR)0x4C404)     /* RecInitPlus: the engine runs already (success) */
#define REC_SETTINGS_FILE_EMPTY  ((RECERR)0x8004D906)  /* kRecSettingLoad: file empty or missing */
#define REC_STOPPED              ((RECERR)0x8004C405)  /* stopped on request of the progress callback */
#define REC_END_OF_LIST          ((RECERR)0x4D00B)     /* an enumeration has no more items */
#define REC_NOT_USER_DICT        ((RECERR)0x8004D006)  /* the file is not a user dictionary */
/* The stand-in's own failures. */
#define REC_ERR_PARAMETER        ((RECERR)0x80040001)  /* null or invalid argument */
#define REC_ERR_NOT_STARTED      ((RECERR)0x80040002)  /* the engine is not started */
#define REC_ERR_FILE             ((RECERR)0x80040003)  /* a file cannot be opened, created or written */
#define REC_ERR_IMAGE            ((RECERR)0x80040004)  /* damaged or unreadable page image */
#define REC_ERR_PAGE_TOO_LARGE   ((RECERR)0x80040005)  /* a page over the megapixel limit */
#define REC_ERR_UNKNOWN_SETTING  ((RECERR)0x80040006)  /* no setting of that name, or of another type */
#define REC_ERR_SETTINGS_FILE    ((RECERR)0x80040007)  /* a settings file that cannot be read */
#define REC_ERR_NO_CONVERTER     ((RECERR)0x80040008)  /* no such converter, or not available */
#define REC_ERR_RECOGNITION      ((RECERR)0x80040009)  /* the recognition of a page failed */
#define REC_ERR_TIME_LIMIT       ((RECERR)0x8004000A)  /* a page passed its time limit */
#define REC_ERR_NO_MORE_PAGES    ((RECERR)0x8004000B)  /* the image file has no further page */
#define REC_ERR_PAGE_STATE       ((RECERR)0x8004000C)  /* a page in the wrong state for the call */
#define REC_ERR_LANGUAGE         ((RECERR)0x8004000D)  /* a selected language is not installed */
#define REC_UD_CANNOT_OPEN       ((RECERR)0x8004C104)  /* the user dictionary file cannot be opened */
#define REC_UD_BAD_WORD          ((RECERR)0x8004D00D)  /* not a word: empty, or with white space or control characters */
#define REC_UD_NOT_OPEN          ((RECERR)0x8004000E)  /* no user dictionary is open for maintenance */
#define REC_UD_NO_SUCH_WORD      ((RECERR)0x8004000F)  /* the open user dictionary does not hold the word */
#define REC_ERR_NO_VERTICAL_DICT ((RECERR)0x80040010)  /* no vertical dictionary of that name */

/* One progress report: the step and the percent within it. Steps: 0 page loaded, 1 preprocessed,
 * 2 to 4 recognition, 5 page taken into the document. */
typedef struct REC_PROGRESS {
    int32_t step;
    int32_t percent;
} REC_PROGRESS;
/* Answers 0 to go on or REC_STOPPED to stop every pending page. It runs only on the thread that is
 * inside an engine call: during the page calls and while RecConvert2Doc waits for the pages. */
typedef RECERR (*REC_PROGMON_CALLBACK)(const REC_PROGRESS* progress, void* context);

/* ---- RecAPIPlus.so ---- */
/* Starts the engine (its recognition workers); both arguments are reserved (null). */
RECERR RecInitPlus(const char* company, const char* product);
RECERR RecInitPlusA(const char* company, const char* product);
/* Stops the engine: pending pages are cancelled, the workers end. */
RECERR RecQuitPlus(void);
/* Creates a document whose work file is workFile, claimed with O_EXCL (an existing file is an error). */
RECERR RecCreateDoc(int32_t sid, const char* workFile, HDOC* doc, int32_t flags);
RECERR RecCreateDocA(int32_t sid, const char* workFile, HDOC* doc, int32_t flags);
/* Adds a page at position (-1: the end); the document owns the page from then on. */
RECERR RecInsertPage(int32_t sid, HDOC doc, HPAGE page, int32_t position);
/* Waits for the document's pending pages, then writes the document with the collection's converter.
 * The output appears only when complete; on any failure there is neither output nor companion file. */
RECERR RecConvert2Doc(int32_t sid, HDOC doc, const char* outputFile);
RECERR RecConvert2DocA(int32_t sid, HDOC doc, const char* outputFile);
/* Closes the document (the work file stays; its owner deletes it). Pending pages are cancelled. */
RECERR RecCloseDoc(int32_t sid, HDOC doc);
/* Chooses the converter by name ("Converters.Text.Text", ...): REC_ERR_NO_CONVERTER for a name the engine
 * does not know or a converter it cannot write with. */
RECERR RecSetOutputFormat(int32_t sid, const char* converter);
RECERR RecSetOutputFormatA(int32_t sid, const char* converter);
RECERR RecGetOutputLevel(int32_t sid, int32_t* level);
RECERR RecSetOutputLevel(int32_t sid, int32_t level);

/* ---- KernelAPI.so ---- */
/* Opens a page image file for reading (mode 0; fileType is ignored: the content decides). */
RECERR kRecOpenImgFile(const char* path, HIMGFILE* file, int32_t mode, int32_t fileType);
RECERR kRecOpenImgFileA(const char* path, HIMGFILE* file, int32_t mode, int32_t fileType);
RECERR kRecGetImgFilePageCount(HIMGFILE file, int32_t* count);
/* Loads page pageIndex (from 0; -1: the page after the last one loaded). Reports step 0. */
RECERR kRecLoadImg(int32_t sid, HIMGFILE file, HPAGE* page, int32_t pageIndex);
/* Frees a loaded page that was not handed to a document (a page in a document is the document's). */
RECERR kRecFreeImg(HPAGE page);
RECERR kRecCloseImgFile(HIMGFILE file);
/* Sets *isBlank to 1 when the share of dark pixels lies under the collection's limit. */
RECERR kRecDetectBlankPage(int32_t sid, HPAGE page, int32_t* isBlank);
/* Prepares the page for recognition (nothing to change: the recogniser gets the pixels as loaded).
 * Reports step 1. */
RECERR kRecPreprocessImg(int32_t sid, HPAGE page);
/* Hands the page to a free recognition worker and returns at once; waits (reporting progress) while
 * every worker is busy. */
RECERR kRecRecognize(int32_t sid, HPAGE page, const char* reserved);
RECERR kRecRecognizeA(int32_t sid, HPAGE page, const char* reserved);
/* Registers the progress callback of the calling process (null: none). */
RECERR kRecSetCBProgMon(REC_PROGMON_CALLBACK callback, void* context);
/* The calling thread's last error: its code and text (cut to size bytes with a terminating zero). */
RECERR kRecGetLastError(RECERR* code, char* text, int32_t size);
/* A text for the user about a code. */
RECERR kRecGetErrorUIText(RECERR code, char* text, int32_t size);

/* Named settings of a collection (see the setting table of the SDK's README). */
RECERR kRecSettingGetHandle(void* reserved, const char* name, HSETTING* setting, int32_t* type);
/* Whether recognition reads the named setting (1) or only keeps it (0). An entry of the Tesseract-backed
   engine only: callers treat an engine without it as one that reads every setting. */
RECERR kRecSettingIsUsed(const char* name, int32_t* used);
RECERR kRecSettingSetInt(int32_t sid, HSETTING setting, int32_t value);
RECERR kRecSettingSetDouble(int32_t sid, HSETTING setting, double value);
RECERR kRecSettingSetString(int32_t sid, HSETTING setting, const char* value);
RECERR kRecSettingGetInt(int32_t sid, HSETTING setting, int32_t* value);
RECERR kRecSettingGetDouble(int32_t sid, HSETTING setting, double* value);
RECERR kRecSettingGetString(int32_t sid, HSETTING setting, char* value, int32_t size);
/* Saves every setting of the collection into an INI file, replaced whole; loads one. */
RECERR kRecSettingSave(int32_t sid, int32_t flags, const char* path, int32_t reserved);
RECERR kRecSettingSaveA(int32_t sid, int32_t flags, const char* path, int32_t reserved);
RECERR kRecSettingLoad(int32_t sid, const char* path);
RECERR kRecSettingLoadA(int32_t sid, const char* path);

/* Languages: the engine knows REC_LANGUAGE_COUNT languages, numbered from 0. A selection is an array of
 * REC_LANGUAGE_COUNT states (REC_LANGUAGE_OFF or REC_LANGUAGE_ON), passed whole. Selecting a language
 * whose recognition data is not installed is refused with REC_ERR_LANGUAGE, and so is an empty selection. */
#define REC_LANGUAGE_COUNT 123
#define REC_LANGUAGE_OFF 0
#define REC_LANGUAGE_ON  1
RECERR kRecGetLanguages(int32_t sid, int32_t* states);
RECERR kRecSetLanguages(int32_t sid, const int32_t* states);
/* The English name of a language. */
RECERR kRecGetLanguageInfo(int32_t language, char* name, int32_t size);

/* Vertical (professional) dictionaries: the word lists in the folder "VerticalDicts" of the SDK folder,
 * named by their file names; a name has at most REC_VERTICAL_DICT_NAME_SIZE - 1 bytes. The selected ones
 * join the recogniser's user words. Enumeration: first, then next until REC_END_OF_LIST; the cursor is
 * the caller's. Selections travel as arrays of REC_VERTICAL_DICT_NAME_SIZE-byte records. */
#define REC_VERTICAL_DICT_NAME_SIZE 64
RECERR kRecGetFirstVerticalDict(int32_t* cursor, char* name, int32_t size);
RECERR kRecGetNextVerticalDict(int32_t* cursor, char* name, int32_t size);
/* Copies at most capacity selected names into records; *count gets the number copied. */
RECERR kRecGetVerticalDictionaries(int32_t sid, char* records, int32_t capacity, int32_t* count);
/* Selects the named dictionaries (count records); an unknown name is REC_ERR_NO_VERTICAL_DICT. */
RECERR kRecSetVerticalDictionaries(int32_t sid, const char* records, int32_t count);

/* User dictionaries: a UTF-8 file of words, one a line (the dialogs name them "*.ud"). The collection's
 * dictionary ("" for none) becomes the recogniser's user words; the recognition workers restart when it
 * changes. Selecting takes any path; the file is read when it is opened for maintenance or recognition
 * starts, and one that is no word list then fails with REC_NOT_USER_DICT. A missing file is a new, empty
 * dictionary. One dictionary per collection can be open for maintenance: its words are edited in memory
 * and reach a file only through kRecSaveUD. */
RECERR kRecGetUserDictionary(int32_t sid, char* path, int32_t size);
RECERR kRecGetUserDictionaryA(int32_t sid, char* path, int32_t size);
RECERR kRecSetUserDictionary(int32_t sid, const char* path);
RECERR kRecSetUserDictionaryA(int32_t sid, const char* path);
/* Opens the collection's dictionary for maintenance: REC_UD_CANNOT_OPEN when none is selected or it cannot
 * be read, REC_NOT_USER_DICT when it is no word list. */
RECERR kRecOpenMaintenanceUD(int32_t sid);
/* The open dictionary's words in their order: first, then next until REC_END_OF_LIST. */
RECERR kRecGetFirstItemUD(int32_t sid, char* word, int32_t size);
RECERR kRecGetNextItemUD(int32_t sid, char* word, int32_t size);
/* Adds a word (a word already there is kept once); REC_UD_BAD_WORD for no word. */
RECERR kRecAddItemUD(int32_t sid, const char* word);
RECERR kRecDeleteItemUD(int32_t sid, const char* word);
/* Writes the open dictionary into path (a companion file renamed into place). With REC_UD_SAVE_SELECT the
 * file becomes the collection's dictionary; with 0 it is an export that changes nothing else. */
#define REC_UD_SAVE_SELECT 1
RECERR kRecSaveUD(int32_t sid, const char* path, int32_t flags);
RECERR kRecSaveUDA(int32_t sid, const char* path, int32_t flags);
/* Ends maintenance; edits not saved are dropped. REC_UD_NOT_OPEN when none is open. */
RECERR kRecCloseMaintenanceUD(int32_t sid);

/* Recognition settings of a collection, saved and loaded with the settings file. The stand-in's
 * recogniser uses spelling (off: no word lists at all), the speed/accuracy trade-off (0 accurate: a line
 * read with less than 70 % confidence is read again as light-on-dark text; 1 balanced: only below 50 %;
 * 2 fast: never) and the page description; it keeps the symbols written for rejected and missing
 * characters without using them. */
RECERR kRecGetSpell(int32_t sid, int32_t* on);
RECERR kRecSetSpell(int32_t sid, int32_t on);
RECERR kRecSetSpellCorrection(int32_t sid, int32_t on);
RECERR kRecGetRejectionSymbol(int32_t sid, uint16_t* symbol);
RECERR kRecSetRejectionSymbol(int32_t sid, uint16_t symbol);
RECERR kRecGetMissingSymbol(int32_t sid, uint16_t* symbol);
RECERR kRecSetMissingSymbol(int32_t sid, uint16_t symbol);
RECERR kRecGetRMTradeoff(int32_t sid, int32_t* tradeoff);
RECERR kRecSetRMTradeoff(int32_t sid, int32_t tradeoff);
RECERR kRecGetPageDescription(int32_t sid, int32_t* description);
RECERR kRecSetPageDescription(int32_t sid, int32_t description);

/* Setting types answered by kRecSettingGetHandle. */
#define REC_SETTING_INT    1
#define REC_SETTING_DOUBLE 2
#define REC_SETTING_STRING 3

#ifdef __cplusplus
}
#endif

#endif
