/*
 * Answers OmniPage's automation interfaces with COM objects that work on a StandInDocument. A
 * create function makes an application with its converter list, the application makes one document
 * on first request, and the document lists converters and drives loading, recognition and export.
 * Templates over a generation struct let one implementation serve two sets of interfaces. The
 * automation methods ask StandInScript before they act, and it may also replace the status they
 * report. Sinks connected through FindConnectionPoint receive the progress and can cancel by a
 * non-zero answer.
 */
#include "outside/omnipage/StandInObjects.h"

#include "interfaces/OmniPageAutomation.h"
#include "outside/omnipage/StandInDocument.h"
#include "outside/omnipage/StandInOptions.h"
#include "outside/omnipage/StandInScript.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kf::omnipage {

namespace {

using namespace kf::ocr;

// One export converter: what the application lists and the SDK converter that writes it.
struct ConverterRow {
    // Rows hold bare pointers and are copied, so the text must outlive every copy, as the literals
    // below do.
    const char* name;
    const char* extension;
    const char* sdkConverter;
};

// OmniPage 14 and 12 list the English names; OmniPage 15 a localised mix.
constexpr ConverterRow kConverters14[] = {
    {"Text", ".txt", "Converters.Text.Text"},
    {"RTF Word 2000", ".rtf", "Converters.Text.RTF2000"},
    {"Microsoft Word 2000, XP", ".doc", "Converters.Text.Word2000"},
    {"Text - Comma Separated", ".csv", "Converters.Text.Csv"},
    {"Excel 97, 2000", ".xls", "Converters.Text.Excel2000"},
    {"HTML 4.0", ".htm", "Converters.Text.Html40"},
    {"PDF with image on text", ".pdf", "Converters.Text.PDFImageOnText"},
    {"PDF", ".pdf", "Converters.Text.PDF"},
};
// Row for row this matches kConverters14 in extension and SDK converter; only names differ. Index
// 3 is the .csv row in both.
constexpr ConverterRow kConverters15[] = {
    {"Texte", ".txt", "Converters.Text.Text"},
    {"RTF de Word 2000", ".rtf", "Converters.Text.RTF2000"},
    {"Microsoft Word 2000, XP", ".doc", "Converters.Text.Word2000"},
    {"CSV (Komma als Trennzeichen)", ".csv", "Converters.Text.Csv"},
    {"Microsoft Excel 97, 2000", ".xls", "Converters.Text.Excel2000"},
    {"Webseite (HTML 4.0)", ".htm", "Converters.Text.Html40"},
    {"PDF mit Bild im Text", ".pdf", "Converters.Text.PDFImageOnText"},
    {"PDF", ".pdf", "Converters.Text.PDF"},
};

struct Generation14 {
    using Application = IOPApplication14;
    using Document = IOPDocument14;
    using Converters = IOPConverters14;
    using Converter = IOPConverter14;
    using Events = _DOPProgress;
};
struct Generation12 {
    using Application = IOPApplication12;
    using Document = IOPDocument12;
    using Converters = IOPConverters12;
    using Converter = IOPConverter12;
    using Events = IOPProgress;
};

// Every call goes through the test's script: journalled, counted, and failed when the script says so.
#define KF_STANDIN_CALL(operation)                                                                         \
    do {                                                                                                   \
        if (const HRESULT scripted = StandInScript::get().call(operation); FAILED(scripted)) return scripted; \
    } while (false)

std::string_view fault()
{
    const char* value = std::getenv("KF_OMNIPAGE_FAULT");
    return value ? value : "";
}

// The converter list: the script's when it gives one, else the generation's.
std::span<const ConverterRow> convertersOr(std::span<const ConverterRow> own)
{
    // Filled once, when the first application is created. The spans handed out point into this
    // static vector, so it must not change afterwards.
    static const std::vector<ConverterRow> scripted = [] {
        std::vector<ConverterRow> rows;
        for (const auto& c : StandInScript::get().converters())
            rows.push_back({c.name.c_str(), c.extension.c_str(), c.sdkConverter.c_str()});
        return rows;
    }();
    return scripted.empty() ? own : std::span<const ConverterRow>(scripted);
}

template <typename G> class CConverter final : public kf::com::ComObject<CConverter<G>, typename G::Converter> {
public:
    explicit CConverter(const ConverterRow& row) : m_row(row) {}
    HRESULT GetName(BSTR* name) override
    {
        KF_STANDIN_CALL("GetName");
        if (!name) return E_POINTER;
        *name = m_row.name;
        return S_OK;
    }
    HRESULT GetExtension(BSTR* extension) override
    {
        KF_STANDIN_CALL("GetExtension");
        if (!extension) return E_POINTER;
        *extension = m_row.extension;
        return S_OK;
    }

private:
    ConverterRow m_row;
};

template <typename G> class CConverters final : public kf::com::ComObject<CConverters<G>, typename G::Converters> {
public:
    explicit CConverters(std::span<const ConverterRow> rows) : m_rows(rows) {}
    HRESULT GetCount(LONG* count) override
    {
        KF_STANDIN_CALL("GetCount");
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(m_rows.size());
        return S_OK;
    }
    // Indexes count from 0: with eight rows, 0 to 7 are accepted, while 8, -1 or a variant that
    // yields no integer gives E_INVALIDARG. Each successful call makes a new converter object and
    // passes its reference to the caller.
    HRESULT GetItem(const VARIANT& index, IUnknown** converter) override
    {
        KF_STANDIN_CALL("GetItem");
        if (!converter) return E_POINTER;
        *converter = nullptr;
        const auto i = index.i4();
        if (!i || *i < 0 || static_cast<std::size_t>(*i) >= m_rows.size()) return E_INVALIDARG;
        *converter = static_cast<typename G::Converter*>(CConverter<G>::make(m_rows[static_cast<std::size_t>(*i)]).detach());
        return S_OK;
    }

private:
    std::span<const ConverterRow> m_rows;
};

template <typename G>
class CDocument final : public kf::com::ComObject<CDocument<G>, typename G::Document, IConnectionPointContainer> {
public:
    explicit CDocument(std::span<const ConverterRow> rows) : m_rows(rows) {}
    // A client may still hold the connection point after the document has gone, so the sinks are
    // dropped here and not left to the end of m_events.
    ~CDocument() override { m_events->clear(); }

    // Offers a point only for this generation's event interface. The temporary ComPtr takes a
    // reference and detach hands it to the caller, so m_events keeps its own.
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override
    {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (iid != G::Events::iid) return CONNECT_E_NOCONNECTION;
        *point = ComPtr<IConnectionPoint>(m_events.get()).detach();
        return S_OK;
    }

    HRESULT NewDocument(LONG* status) override
    {
        KF_STANDIN_CALL("NewDocument");
        return answer("NewDocument", status, m_document.newDocument());
    }
    HRESULT SetAutomationMode(std::int16_t) override
    {
        KF_STANDIN_CALL("SetAutomationMode");
        return S_OK;
    }
    HRESULT LoadImage(const BSTR& file, LONG* status) override
    {
        KF_STANDIN_CALL("LoadImage");
        return answer("LoadImage", status, m_document.loadImage(file));
    }
    // Turns the document's callbacks into events. Two pages give StageChanged(0), PageChanged(1),
    // Finished(2), StageChanged(0), PageChanged(2), Finished(2), with PercentDone calls in
    // between. A page's Finished goes out when the next one starts, and the last one's after
    // recognition returns; if no page starts, none is sent.
    HRESULT Recognize(LONG, LONG* status) override
    {
        KF_STANDIN_CALL("Recognize");
        // KF_OMNIPAGE_FAULT set to hang keeps this call from ever returning, and abort ends the
        // process. Both come after the script's check, so a scripted failure returns first.
        if (fault() == "hang")
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        if (fault() == "abort") std::abort();
        LONG page = 0;
        const LONG result = m_document.recognize(
            [&](LONG n) {
                if (page > 0) fire([](auto& sink) { sink.Finished(2); });
                page = n;
                fire([](auto& sink) { sink.StageChanged(0); });
                fire([n](auto& sink) { sink.PageChanged(n); });
            },
            [&](LONG step, LONG percent) { return firePercent(step, percent); });
        if (page > 0) fire([](auto& sink) { sink.Finished(2); });
        return answer("Recognize", status, result);
    }
    HRESULT SetVisible(std::int16_t) override
    {
        KF_STANDIN_CALL("SetVisible");
        return S_OK;
    }
    // Compares the whole name, case included, with this document's rows: Text is found in
    // kConverters14 but not in kConverters15, where that row is Texte. An unknown name leaves the
    // earlier selection in place.
    HRESULT SelectConverter(const VARIANT& name) override
    {
        KF_STANDIN_CALL("SelectConverter");
        const std::string* text = name.bstr();
        if (!text) return E_INVALIDARG;
        for (const auto& row : m_rows)
            if (*text == row.name) {
                m_sdkConverter = row.sdkConverter;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    HRESULT GetConverters(IUnknown** converters) override
    {
        KF_STANDIN_CALL("GetConverters");
        if (!converters) return E_POINTER;
        *converters = static_cast<typename G::Converters*>(CConverters<G>::make(m_rows).detach());
        return S_OK;
    }
    // Needs a converter selected earlier; without one it reports kStatusExportFailed and sends no
    // events. Otherwise Finished(3) is sent whatever the result, so the event alone does not tell
    // success from failure.
    HRESULT Export(const BSTR& file, LONG* status) override
    {
        KF_STANDIN_CALL("Export");
        if (m_sdkConverter.empty()) return answer("Export", status, kStatusExportFailed);
        fire([](auto& sink) { sink.StageChanged(1); });
        const LONG result = m_document.exportTo(m_sdkConverter, file, [&](LONG step, LONG percent) { return firePercent(step, percent); });
        fire([](auto& sink) { sink.Finished(3); });
        return answer("Export", status, result);
    }
    HRESULT LoadSettings(const BSTR& file, LONG* value) override
    {
        KF_STANDIN_CALL("LoadSettings");
        return answer("LoadSettings", value, m_document.loadSettings(file));
    }
    HRESULT SaveSettings(const BSTR& file, LONG* value) override
    {
        KF_STANDIN_CALL("SaveSettings");
        return answer("SaveSettings", value, m_document.saveSettings(file));
    }
    HRESULT ShowOptionsDialog(LONG) override
    {
        KF_STANDIN_CALL("ShowOptionsDialog");
        return showOptionsDialog();
    }

private:
    // The status of a call: the script's for this call, else the document's.
    static HRESULT answer(const char* operation, LONG* status, LONG value)
    {
        // The value was worked out before this call, so a scripted status replaces the answer but
        // not the work already done.
        if (!status) return E_POINTER;
        *status = StandInScript::get().status(operation, value);
        return S_OK;
    }
    template <typename F> void fire(F event)
    {
        for (const auto& sink : m_events->sinks()) event(*sink);
    }
    // Sends a percent to every sink; true when one asks to cancel.
    bool firePercent(LONG step, LONG percent)
    {
        // The loop goes on after a cancel so that each sink still gets the percent. A failed call,
        // or an answer left at 0, does not cancel. The result goes back to ProgressRoute, which
        // tells the SDK to stop.
        bool cancel = false;
        for (const auto& sink : m_events->sinks()) {
            LONG answer = 0;
            if (SUCCEEDED(sink->PercentDone(step, percent, &answer)) && answer != 0) cancel = true;
        }
        return cancel;
    }

    std::span<const ConverterRow> m_rows;
    StandInDocument m_document;
    std::string m_sdkConverter;
    ComPtr<kf::com::SinkConnections<typename G::Events>> m_events = kf::com::SinkConnections<typename G::Events>::make();
};

template <typename G> class CApplication final : public kf::com::ComObject<CApplication<G>, typename G::Application> {
public:
    // Must come before the first GetDocument, which hands the rows to the document; a later change
    // does not reach it.
    void setRows(std::span<const ConverterRow> rows) { m_rows = rows; }
    HRESULT GetDocument(const BSTR&, IUnknown** document) override
    {
        KF_STANDIN_CALL("GetDocument");
        if (!document) return E_POINTER;
        // Made once and kept, so repeated calls give the same document with its pages and sinks,
        // whatever string is passed.
        if (!m_document) m_document = CDocument<G>::make(m_rows);
        *document = ComPtr<typename G::Document>(m_document.get()).detach();
        return S_OK;
    }

private:
    std::span<const ConverterRow> m_rows;
    ComPtr<CDocument<G>> m_document;
};

// Refuses aggregation and turns exceptions into an HRESULT, since they must not cross the COM
// boundary. QueryInterface gives the caller a reference of its own, so the local one can go on
// return; if the interface is not supported, that release also frees the application.
template <typename G> HRESULT createApplication(std::span<const ConverterRow> rows, IUnknown* outer, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        auto application = CApplication<G>::make();
        application->setRows(convertersOr(rows));
        return application->QueryInterface(iid, object);
    } catch (...) {
        return kf::core::hresultFromCurrentException("creating the OmniPage application");
    }
}

} // namespace

HRESULT createOmniPage14(IUnknown* outer, const IID& iid, void** object)
{
    return createApplication<Generation14>(kConverters14, outer, iid, object);
}
// Shares the OmniPage 14 interfaces; only the converter names differ.
HRESULT createOmniPage15(IUnknown* outer, const IID& iid, void** object)
{
    return createApplication<Generation14>(kConverters15, outer, iid, object);
}
// Has interfaces of its own, with IOPProgress for the events, but lists the same converters as
// OmniPage 14.
HRESULT createOmniPage12(IUnknown* outer, const IID& iid, void** object)
{
    return createApplication<Generation12>(kConverters14, outer, iid, object);
}

} // namespace kf::omnipage
