/*
 * Builds property pages whose answers a test fixes beforehand and whose calls it reads back
 * afterwards. A test fills PageScripts, keyed by number, and gives them with a PageBook to
 * scriptedFactory; the factory it gets back makes a ScriptedPage for a matching class id. The page
 * enters itself in the book under its name, writes a line to the shared log as the frame calls it,
 * then returns a scripted failure or goes on to PropertyPageBase. Pages, inner dialogs and the
 * factory hold the book or its log by reference, so the book must outlive them.
 */
#pragma once
// Property pages for frame tests: each logs what the frame asks of it and answers as its script says.
#include "platform/ui/Frame.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/PropertyPageBase.h"
#include "platform/com/ComObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kf::ui::scripted_pages {

constexpr int kLabel = 201;
constexpr int kField = 202;
constexpr int kNote = 203;

inline DialogTemplate pageTemplate(int cx, int cy, const std::string& label)
{
    DialogTemplate t;
    t.id = 300;
    t.cx = cx;
    t.cy = cy;
    t.style = kChild;
    t.controls = {
        {kLabel, ControlKind::Static, label, {7, 9, 50, 8}},
        {kField, ControlKind::Edit, "", {60, 7, 100, 12}, kTabStop | kBorder},
        {kNote, ControlKind::Static, "Explained by help", {7, 26, 100, 8}},
    };
    return t;
}

// A dialog inside a page (pages send their broadcasts to these too).
class InnerDialog : public Dialog {
public:
    explicit InnerDialog(std::vector<std::string>& log, std::string name)
        : Dialog(DialogTemplate{301, "", 40, 20, kChild, {}, {}}), m_log(log), m_name(std::move(name)) {}

protected:
    LRESULT onUserMessage(unsigned message, WPARAM, LPARAM) override
    {
        m_log.push_back(m_name + ":message " + std::to_string(message));
        return 0;
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// The defaults give a page that succeeds at everything, so a test sets only what should differ.
// The page owns its copy and counts dirtyAgainAfterApply down in it.
struct PageScript {
    std::string name{};
    int cx = 180;
    int cy = 90;
    std::string helpFile{};                   // empty: no help file
    std::vector<HRESULT> applyResults{};      // one per Apply, S_OK when they run out
    int dirtyAgainAfterApply = 0;             // Apply leaves the page dirty again this many times
    std::string dirtiesOnApply{};             // the name of a page this one's Apply makes dirty
    bool consumeKeys = false;                 // TranslateAccelerator answers S_OK
    std::map<unsigned, unsigned> replaceKeys{}; // TranslateAccelerator turns a key down into another one
    bool withInnerDialog = false;
    HRESULT activateResult = S_OK;
    HRESULT setObjectsResult = S_OK;          // a failure refuses the frame's objects
};

class ScriptedPage;

// The pages a test made, by name, and the one log they all write.
struct PageBook {
    std::vector<std::string> log;
    // Borrowed pointers: a page adds itself when made and takes its entry out when destroyed.
    // Names must differ among living pages, as a second page of the same name takes over the
    // entry.
    std::map<std::string, ScriptedPage*> pages;
    // Matches from the start of the line and keeps the log's order. "a:" picks the lines of page a
    // alone, while "a" also picks those of "a.inner".
    std::vector<std::string> entries(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

class ScriptedPage final : public PropertyPageBase<ScriptedPage> {
public:
    // The base class is built from script before script is moved into m_script. The numbers in
    // PageResources are the ids pageString answers, with 0 for a page without a help file. A page
    // named "a" gets the label "&a:".
    ScriptedPage(PageScript script, PageBook& book)
        : PropertyPageBase(pageTemplate(script.cx, script.cy, "&" + script.name + ":"), PageResources{1, script.helpFile.empty() ? 0u : 2u, 3, 0}),
          m_script(std::move(script)), m_book(book)
    {
        m_book.pages[m_script.name] = this;
    }
    ~ScriptedPage() override
    {
        // The entry goes first, so no other page's Apply finds this one while its window ends. The
        // window ends here, while the overrides and members of this class still exist.
        m_book.pages.erase(m_script.name);
        destroyWindow();
    }

    const std::string& name() const { return m_script.name; }
    std::vector<HelpInfo> helpRequests;
    std::vector<unsigned> keys;
    unsigned receivedObjects = 0;

    HRESULT SetPageSite(IPropertyPageSite* site) override
    {
        log(site ? "SetPageSite" : "SetPageSite(null)");
        return PropertyPageBase::SetPageSite(site);
    }
    HRESULT SetObjects(ULONG count, IUnknown** objects) override
    {
        log("SetObjects");
        // Noted even when the script refuses the objects, so a test can see what was offered.
        receivedObjects = count;
        if (FAILED(m_script.setObjectsResult)) return m_script.setObjectsResult;
        return PropertyPageBase::SetObjects(count, objects);
    }
    HRESULT GetPageInfo(PROPPAGEINFO* info) override
    {
        log("GetPageInfo");
        return PropertyPageBase::GetPageInfo(info);
    }
    HRESULT Activate(const Window& parent, const Rect* rect, BOOL modal) override
    {
        log("Activate");
        if (FAILED(m_script.activateResult)) return m_script.activateResult;
        return PropertyPageBase::Activate(parent, rect, modal);
    }
    HRESULT Deactivate() override
    {
        log("Deactivate");
        // The inner dialog was created inside this page's window, so it goes before the base class
        // deactivates the page.
        m_inner.reset();
        return PropertyPageBase::Deactivate();
    }
    HRESULT Show(unsigned command) override
    {
        log("Show(" + std::to_string(command) + ")");
        return PropertyPageBase::Show(command);
    }
    // With applyResults {E_FAIL} and dirtyAgainAfterApply 1, the first call fails and leaves the
    // dirty state alone, the second succeeds but ends dirty, and the third ends not dirty. A
    // failing call neither touches another page nor runs applyHook.
    HRESULT Apply() override
    {
        log("Apply");
        const HRESULT hr = m_applies < m_script.applyResults.size() ? m_script.applyResults[m_applies] : S_OK;
        // Counted before the failure check, so a failed call uses up its result too.
        ++m_applies;
        if (FAILED(hr)) return hr;
        setDirty(false);
        if (m_script.dirtyAgainAfterApply > 0) {
            --m_script.dirtyAgainAfterApply;
            setDirty(true);
        }
        // The count check keeps operator[] from adding a null entry for a page that does not
        // exist.
        if (!m_script.dirtiesOnApply.empty() && m_book.pages.count(m_script.dirtiesOnApply))
            m_book.pages[m_script.dirtiesOnApply]->setDirty(true);
        // Runs last, so the hook finds the dirty states already settled.
        if (applyHook) applyHook();
        return hr;
    }
    HRESULT Help(std::string_view directory) override
    {
        log("Help");
        helpDirectory = std::string(directory);
        return PropertyPageBase::Help(directory);
    }
    // A replaced key is changed in the caller's message and answered with S_FALSE, whatever
    // consumeKeys says. With replaceKeys {{9, 13}}, a key down of 9 is recorded in keys as 9 and
    // leaves here as 13.
    HRESULT TranslateAccelerator(MSG* message) override
    {
        if (message->message == WM_KEYDOWN) keys.push_back(static_cast<unsigned>(message->wParam));
        if (message->message == WM_KEYDOWN)
            if (const auto r = m_script.replaceKeys.find(static_cast<unsigned>(message->wParam)); r != m_script.replaceKeys.end()) {
                message->wParam = r->second;
                return S_FALSE;
            }
        return m_script.consumeKeys ? S_OK : PropertyPageBase::TranslateAccelerator(message);
    }

    std::function<void()> applyHook;
    std::string helpDirectory;

protected:
    std::string pageString(unsigned id) const override
    {
        return id == 1 ? m_script.name : id == 2 ? m_script.helpFile : id == 3 ? m_script.name + " page" : std::string();
    }
    bool onInitDialog() override
    {
        if (m_script.withInnerDialog) {
            // Writes to the same log as its page, so the order of messages between the two can be
            // checked.
            m_inner = std::make_unique<InnerDialog>(m_book.log, m_script.name + ".inner");
            m_inner->create(window());
            m_inner->window().show(SW_SHOW);
            m_inner->window().move(Rect{200, 60, 260, 90});
        }
        return true;
    }
    bool onHelp(const HelpInfo& info) override
    {
        helpRequests.push_back(info);
        return true;
    }
    LRESULT onUserMessage(unsigned message, WPARAM, LPARAM) override
    {
        log("message " + std::to_string(message));
        return 0;
    }

private:
    void log(const std::string& what) { m_book.log.push_back(m_script.name + ":" + what); }

    PageScript m_script;
    PageBook& m_book;
    std::size_t m_applies = 0;
    std::unique_ptr<InnerDialog> m_inner;
};

// Class ids for the scripted pages: {0000000N-...}.
inline CLSID pageClass(unsigned n)
{
    CLSID clsid = makeGuid("00000000-5C21-4A6E-9F00-000000000000");
    // Only Data1 varies, which lets scriptedFactory find the script by that field.
    clsid.Data1 = n;
    return clsid;
}

// A factory that knows the scripts by class id; any other class is not registered.
inline PageFactory scriptedFactory(PageBook& book, std::map<unsigned, PageScript> scripts)
{
    // The scripts are copied into the factory and each page gets its own copy in turn, so two
    // pages of one class do not share counters. The book is only referred to.
    return [&book, scripts](const CLSID& clsid, ComPtr<IPropertyPage>& page) -> HRESULT {
        const auto it = scripts.find(clsid.Data1);
        // Data1 finds the script, then the whole id is compared: a foreign class that happens to
        // share the number is still refused.
        if (it == scripts.end() || pageClass(it->first) != clsid) return REGDB_E_CLASSNOTREG;
        page = ScriptedPage::make(it->second, book);
        return S_OK;
    };
}

// An object that names a frame's first page through IPerPropertyBrowsing.
class Browsing final : public kf::com::ComObject<Browsing, IPerPropertyBrowsing> {
public:
    explicit Browsing(CLSID first) : m_first(first) {}
    HRESULT GetDisplayString(DISPID, std::string*) override { return S_FALSE; }
    HRESULT MapPropertyToPage(DISPID property, CLSID* page) override
    {
        // Recorded before the null check, so a refused question counts as asked.
        asked.push_back(property);
        if (!page) return E_POINTER;
        *page = m_first;
        return S_OK;
    }
    HRESULT GetPredefinedStrings(DISPID, std::vector<std::string>* strings, std::vector<DWORD>* cookies) override
    {
        if (strings) strings->clear();
        if (cookies) cookies->clear();
        return S_OK;
    }
    HRESULT GetPredefinedValue(DISPID, DWORD, VARIANT*) override { return E_NOTIMPL; }
    std::vector<DISPID> asked;

private:
    CLSID m_first;
};

} // namespace kf::ui::scripted_pages
