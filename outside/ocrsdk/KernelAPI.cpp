// KernelAPI.so: page image files, page steps, progress, errors and settings.
#include "outside/ocrsdk/EngineError.h"
#include "outside/ocrsdk/Handles.h"
#include "platform/image/ImageFile.h"

using namespace kf::ocrsdk;

KF_OCRSDK_EXPORT RECERR kRecOpenImgFile(const char* path, HIMGFILE* file, std::int32_t mode, std::int32_t)
{
    return runEntry("kRecOpenImgFile", [&] {
        require(path && file && mode == 0, "a path, a handle and read mode 0 are needed");
        *file = nullptr;
        int pages = 0;
        try {
            if (kf::image::detectImageFormat(path) == kf::image::ImageFormat::Unknown)
                throw EngineError(REC_ERR_IMAGE, std::string(path) + " is no image file");
            pages = kf::image::imagePageCount(path);
        } catch (const EngineError&) {
            throw;
        } catch (const std::exception& e) {
            throw EngineError(REC_ERR_IMAGE, std::string(path) + ": " + e.what());
        }
        *file = new RecImageFile{ImageFile{path, pages, 0}};
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecOpenImgFile, (const char*, HIMGFILE*, std::int32_t, std::int32_t))

KF_OCRSDK_EXPORT RECERR kRecGetImgFilePageCount(HIMGFILE file, std::int32_t* count)
{
    return runEntry("kRecGetImgFilePageCount", [&] {
        require(file && count, "a file and a count are needed");
        *count = file->file.pageCount;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecLoadImg(std::int32_t sid, HIMGFILE file, HPAGE* page, std::int32_t pageIndex)
{
    return runEntry("kRecLoadImg", [&] {
        require(file && page, "a file and a page handle are needed");
        *page = nullptr;
        Engine& engine = Engine::instance();
        const int index = pageIndex == -1 ? file->file.nextPage : pageIndex;
        if (index < 0 || index >= file->file.pageCount)
            throw EngineError(REC_ERR_NO_MORE_PAGES, "page " + std::to_string(index + 1) + " of " + file->file.path.string());
        auto loaded = readPage(file->file.path, index, engine.settings().getDouble(sid, setting::kMaxMegapixels));
        file->file.nextPage = index + 1;
        *page = new RecPage{std::move(loaded)};
        try {
            engine.report(0, 100);
        } catch (...) {
            delete *page;
            *page = nullptr;
            throw;
        }
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecFreeImg(HPAGE page)
{
    return runEntry("kRecFreeImg", [&] {
        require(page, "a page is needed");
        delete page;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecCloseImgFile(HIMGFILE file)
{
    return runEntry("kRecCloseImgFile", [&] {
        require(file, "a file is needed");
        delete file;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecDetectBlankPage(std::int32_t sid, HPAGE page, std::int32_t* isBlank)
{
    return runEntry("kRecDetectBlankPage", [&] {
        require(page && isBlank, "a page and a flag are needed");
        if (page->page->state() != EnginePage::State::Loaded) throw EngineError(REC_ERR_PAGE_STATE, "the page is in recognition already");
        const bool blank = page->page->darkShare() < Engine::instance().settings().getDouble(sid, setting::kBlankDarkShare);
        page->page->setBlank(blank);
        *isBlank = blank ? 1 : 0;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecPreprocessImg(std::int32_t, HPAGE page)
{
    return runEntry("kRecPreprocessImg", [&] {
        require(page, "a page is needed");
        if (page->page->state() != EnginePage::State::Loaded) throw EngineError(REC_ERR_PAGE_STATE, "the page is in recognition already");
        Engine::instance().report(1, 100);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecRecognize(std::int32_t sid, HPAGE page, const char*)
{
    return runEntry("kRecRecognize", [&] {
        require(page, "a page is needed");
        Engine& engine = Engine::instance();
        engine.requireStarted();
        if (page->page->state() != EnginePage::State::Loaded) throw EngineError(REC_ERR_PAGE_STATE, "the page is in recognition already");
        engine.recognise(sid, page->page);
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecRecognize, (std::int32_t, HPAGE, const char*))

KF_OCRSDK_EXPORT RECERR kRecSetCBProgMon(REC_PROGMON_CALLBACK callback, void* context)
{
    return runEntry("kRecSetCBProgMon", [&] {
        Engine::instance().setProgressCallback(callback, context);
        return REC_OK;
    });
}

// Answers the last error without touching it.
KF_OCRSDK_EXPORT RECERR kRecGetLastError(RECERR* code, char* text, std::int32_t size)
{
    if (!code) return REC_ERR_PARAMETER;
    *code = lastErrorCode();
    copyText(lastErrorText(), text, size);
    return REC_OK;
}

KF_OCRSDK_EXPORT RECERR kRecGetErrorUIText(RECERR code, char* text, std::int32_t size)
{
    if (!text || size <= 0) return REC_ERR_PARAMETER;
    copyText(userText(code), text, size);
    return REC_OK;
}

KF_OCRSDK_EXPORT RECERR kRecSettingGetHandle(void*, const char* name, HSETTING* setting, std::int32_t* type)
{
    return runEntry("kRecSettingGetHandle", [&] {
        require(name && setting, "a name and a handle are needed");
        const SettingDefinition* def = EngineSettings::find(name);
        if (!def) throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string("there is no setting ") + name);
        *setting = reinterpret_cast<HSETTING>(const_cast<SettingDefinition*>(def));
        if (type) *type = def->type;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingIsUsed(const char* name, std::int32_t* used)
{
    return runEntry("kRecSettingIsUsed", [&] {
        require(name && used, "a name and an answer are needed");
        const SettingDefinition* def = EngineSettings::find(name);
        if (!def) throw EngineError(REC_ERR_UNKNOWN_SETTING, std::string("there is no setting ") + name);
        *used = def->isUsed ? 1 : 0;
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingSetInt(std::int32_t sid, HSETTING setting, std::int32_t value)
{
    return runEntry("kRecSettingSetInt", [&] {
        Engine::instance().settings().set(sid, definitionOf(setting), value);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingSetDouble(std::int32_t sid, HSETTING setting, double value)
{
    return runEntry("kRecSettingSetDouble", [&] {
        Engine::instance().settings().set(sid, definitionOf(setting), value);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingSetString(std::int32_t sid, HSETTING setting, const char* value)
{
    return runEntry("kRecSettingSetString", [&] {
        require(value, "a value is needed");
        Engine::instance().settings().set(sid, definitionOf(setting), std::string(value));
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingGetInt(std::int32_t sid, HSETTING setting, std::int32_t* value)
{
    return runEntry("kRecSettingGetInt", [&] {
        require(value, "a value is needed");
        *value = Engine::instance().settings().getInt(sid, definitionOf(setting));
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingGetDouble(std::int32_t sid, HSETTING setting, double* value)
{
    return runEntry("kRecSettingGetDouble", [&] {
        require(value, "a value is needed");
        *value = Engine::instance().settings().getDouble(sid, definitionOf(setting));
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingGetString(std::int32_t sid, HSETTING setting, char* value, std::int32_t size)
{
    return runEntry("kRecSettingGetString", [&] {
        require(value && size > 0, "a buffer is needed");
        copyText(Engine::instance().settings().getString(sid, definitionOf(setting)), value, size);
        return REC_OK;
    });
}

KF_OCRSDK_EXPORT RECERR kRecSettingSave(std::int32_t sid, std::int32_t, const char* path, std::int32_t)
{
    return runEntry("kRecSettingSave", [&] {
        require(path && *path, "a path is needed");
        Engine::instance().settings().save(sid, path);
        return REC_OK;
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecSettingSave, (std::int32_t, std::int32_t, const char*, std::int32_t))

KF_OCRSDK_EXPORT RECERR kRecSettingLoad(std::int32_t sid, const char* path)
{
    return runEntry("kRecSettingLoad", [&] {
        require(path && *path, "a path is needed");
        return Engine::instance().settings().load(sid, path);
    });
}
KF_OCRSDK_A_TWIN(RECERR, kRecSettingLoad, (std::int32_t, const char*))
