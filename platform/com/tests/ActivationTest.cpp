/*
 * Drives component activation end to end against a registered plug-in module: creating objects by
 * class id, aggregating them, unloading the module and reporting failures. The fixture registers
 * the module and makes sure it is not loaded, so a test sees the load caused by its own calls.
 * Load state is then read from two sides, through isLoaded and through the activation layer's own
 * usage list. The unload delay and the local server activator are set through free functions and
 * outlive a test, so SetUp sets the delay again and the activator test takes its callback back
 * out.
 */
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Registrar.h"
#include "platform/com/tests/ComTestSupport.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using kf::com::testing::isLoaded;
using kf::com::testing::pluginPath;
using kf::com::testing::runRegsvr;
using kf::registry::Key;

// Load state belongs to the process and not to a fixture object, so each test has to establish it
// here instead of assuming it.
class ActivationTest : public kf::com::testing::ClassTableTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // unregistered module.
        ASSERT_EQ(runRegsvr({pluginPath()}), 0);
        // These tests own every thread that runs module code: unused modules go at once.
        kf::com::setModuleUnloadDelay(std::chrono::milliseconds(0));
        // The delay has to be zero by now; with a longer one, a module released a moment ago would
        // be kept and the assertion below would fail.
        CoFreeUnusedLibraries(); // a module left loaded by an earlier test starts afresh
        ASSERT_FALSE(isLoaded(pluginPath())) << "the test module must start unloaded";
    }

    // Writes the default value of the class's server key in the user's classes. The path is not
    // checked, which lets tests register servers that cannot work; serverKey selects in-process
    // ("InprocServer32") or out-of-process ("LocalServer32").
    static void registerUserClass(const CLSID& clsid, const char* serverKey, const std::string& path)
    {
        Key::create(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\" + clsid.toString() + "\\" + serverKey)
            .writeString("", path);
    }

    // Asks the activation layer for its own record of loaded modules. The comparison is by exact
    // text, so the path must be spelled as it was registered.
    static bool layerHasLoaded(const std::string& path)
    {
        const auto modules = kf::com::loadedModuleUsage();
        return std::any_of(modules.begin(), modules.end(), [&](const auto& m) { return m.path == path; });
    }
};

// An outer object of the test program that aggregates the plug-in module's gadget.
class COuter final : public kf::com::ComObject<COuter, ITestCounter> {
public:
    HRESULT Increment(LONG* value) override { *value = 0; return S_OK; }
    // Passes this object as the outer one, so the gadget delegates its reference counting and
    // queries here. Aggregation has to ask for IUnknown, because that is the one pointer through
    // which the outer object can reach the inner object itself.
    HRESULT aggregateGadget()
    {
        return CoCreateInstance(CLSID_TestGadget, controllingUnknown(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                                m_inner.putVoid());
    }

private:
    // Forwards interfaces outside this class's own list to the gadget. Until aggregateGadget has
    // succeeded there is no inner object, and the answer is E_NOINTERFACE.
    HRESULT queryOtherInterface(const IID& iid, void** object) override
    {
        return m_inner ? m_inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    // Must stay the gadget's own IUnknown. Its other interfaces count references on the outer
    // object, so holding one of those here would make the outer object keep itself alive.
    ComPtr<IUnknown> m_inner;
};

TEST_F(ActivationTest, CreatesInProcessAndAnswersOnlyItsInterfaces)
{
    // The three masks differ but each contains the in-process bit, so each has to reach the
    // plug-in module.
    for (const DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_ALL, CLSCTX_SERVER}) {
        SCOPED_TRACE(context);
        ComPtr<ITestWidget> widget;
        ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, context, ITestWidget::iid, widget.putVoid()), S_OK);
        std::string name;
        ASSERT_EQ(widget->GetName(&name), S_OK);
        EXPECT_EQ(name, "widget");
        ComPtr<ITestCounter> counter;
        EXPECT_EQ(widget.as(counter), S_OK);
        LONG value = 0;
        ASSERT_EQ(counter->Increment(&value), S_OK);
        // Each pass creates a new widget, so the count is 1 every time; a count shared between
        // widgets would read 2 on the second pass.
        EXPECT_EQ(value, 1);
        ComPtr<ITestGadget> gadget;
        EXPECT_EQ(widget.as(gadget), E_NOINTERFACE);
        EXPECT_FALSE(gadget);
    }
    ComPtr<ITestGadget> gadget;
    // The class is found and its module serves it, but the object lacks the interface. The caller
    // gets the object's own E_NOINTERFACE and not a class error.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, ITestGadget::iid, gadget.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(gadget);

    // The same creation in two steps: fetch the class object first, then let it create the gadget.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, factory.putVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestGadget::iid, gadget.putVoid()), S_OK);
    EXPECT_TRUE(layerHasLoaded(pluginPath()));
}

TEST_F(ActivationTest, AggregatesOnlyClassesThatAllowIt)
{
    const auto outer = COuter::make();
    ASSERT_EQ(outer->aggregateGadget(), S_OK);
    // ITestGadget is not in COuter's list, so this query succeeds by way of queryOtherInterface
    // and the inner pointer.
    const auto gadget = ComPtr<ITestCounter>(outer).as<ITestGadget>();
    ASSERT_TRUE(gadget) << "the outer object answers the aggregated gadget";
    EXPECT_TRUE(gadget.as<ITestCounter>()) << "the gadget answers for its outer object";
    // COM identity is decided by comparing IUnknown pointers; an aggregated gadget must give the
    // outer object's pointer and not its own.
    EXPECT_EQ(gadget.as<IUnknown>().get(), ComPtr<ITestCounter>(outer).as<IUnknown>().get());

    const auto outerUnknown = ComPtr<ITestCounter>(outer).as<IUnknown>();
    ComPtr<IUnknown> refused;
    // Two different reasons lead to the same code: the widget class does not support aggregation
    // at all, while the gadget below does but is asked for something other than IUnknown.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, outerUnknown.get(), CLSCTX_ALL, IUnknown::iid, refused.putVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_TestGadget, outerUnknown.get(), CLSCTX_ALL, ITestGadget::iid, refused.putVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);
}

TEST_F(ActivationTest, RegistersInThisProcessAndLeavesTheModuleAsItFoundIt)
{
    ASSERT_EQ(kf::com::runRegistrar({pluginPath()}), 0);
    EXPECT_FALSE(isLoaded(pluginPath())) << "loaded for the call only";

    // Holding a widget while the registrar runs again shows that its unloading step respects a
    // module with live objects.
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid, widget.putVoid()), S_OK);
    ASSERT_EQ(kf::com::runRegistrar({"-u", pluginPath()}), 0);
    EXPECT_TRUE(isLoaded(pluginPath())) << "a module in use stays loaded";
    std::string name;
    EXPECT_EQ(widget->GetName(&name), S_OK);
    ComPtr<ITestWidget> another;
    // The module is still loaded and could serve the class, so this failure shows that activation
    // consults the registry again instead of relying on the loaded module.
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, ITestWidget::iid, another.putVoid()),
              REGDB_E_CLASSNOTREG)
        << "the unregistration is seen at once";

    // The results act as exit codes: 1 when a module could not be handled, 2 when the arguments
    // themselves are not understood.
    EXPECT_EQ(kf::com::runRegistrar({"/nonexistent/module.so"}), 1);
    EXPECT_EQ(kf::com::runRegistrar({"-i"}), 2) << "usage";
}

TEST_F(ActivationTest, UnloadsModuleOnlyWhenItSaysItCan)
{
    // Creates a gadget, reads the module's creation count, and releases the gadget on return. The
    // answer therefore includes the gadget made by this call.
    auto createdSinceLoad = [] {
        ComPtr<ITestGadget> gadget;
        EXPECT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, ITestGadget::iid, gadget.putVoid()), S_OK);
        LONG count = 0;
        if (gadget) gadget->GetCreatedSinceLoad(&count);
        return count;
    };
    ComPtr<ITestGadget> held;
    ASSERT_EQ(CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, ITestGadget::iid, held.putVoid()), S_OK);
    // The held gadget is the first and the lambda's is the second. The latter is gone again by the
    // time the usage is read, which leaves one live object.
    EXPECT_EQ(createdSinceLoad(), 2);
    const auto usage = kf::com::loadedModuleUsage();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].liveObjects, 1u) << "the held gadget";

    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(pluginPath())) << "an object is alive";

    // The class object is taken before the gadget is released, so there is no moment at which
    // nothing holds the module.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, factory.putVoid()), S_OK);
    held.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(pluginPath())) << "a class object is held";

    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory released, the lock alone keeps the module; it does not end with the class
    // object that set it.
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(pluginPath())) << "the module is locked";

    // A new class object can undo the lock because the module, not the factory, keeps the count.
    ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, factory.putVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(isLoaded(pluginPath()));
    EXPECT_FALSE(layerHasLoaded(pluginPath()));
    // The old copy had already created two gadgets, so it would answer 3 here. An answer of 1
    // means the module's static data started over.
    EXPECT_EQ(createdSinceLoad(), 1) << "a fresh copy of the module was loaded";
}

TEST_F(ActivationTest, ModuleStaysLoadedWhileItsLastReleaseIsStillReturning)
{
    ComPtr<ITestSlowRelease> slow;
    ASSERT_EQ(CoCreateInstance(CLSID_TestSlowRelease, nullptr, CLSCTX_INPROC_SERVER, ITestSlowRelease::iid, slow.putVoid()), S_OK);
    ReleaseGate gate;
    slow->HoldLastRelease(&gate);
    // An hour rules out the delay expiring during the test, so the second check below cannot
    // depend on timing.
    kf::com::setModuleUnloadDelay(std::chrono::hours(1));
    // Until the join, checks must be EXPECT and not ASSERT: an early return would destroy a thread
    // that is still joinable, which terminates the program.
    std::thread releaser([&] { slow.reset(); });
    gate.waitForArrival(); // the module's count is zero; the releasing thread is still in the module
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(pluginPath())) << "unloaded under a thread still running its code";
    gate.letGo();
    releaser.join();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(isLoaded(pluginPath())) << "unused for less than the delay";

    // Once unused for the whole delay, the next call unloads it.
    kf::com::setModuleUnloadDelay(std::chrono::milliseconds(50));
    // Polls with a generous limit, because a slow machine may need far longer than the 50
    // milliseconds; the loop ends as soon as the module is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (isLoaded(pluginPath()) && std::chrono::steady_clock::now() < deadline) {
        CoFreeUnusedLibraries();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(isLoaded(pluginPath()));
}

TEST_F(ActivationTest, ReportsClassesItCannotCreate)
{
    const std::string folder = m_root.path().string();
    kf::testing::writeTestFile(m_root.path() / "text.so", "not a module");
    const CLSID notRegistered = GUID::create();
    const CLSID textModule = GUID::create();
    const CLSID missingModule = GUID::create();
    const CLSID relativeModule = GUID::create();
    const CLSID noEntryPoints = GUID::create();
    const CLSID localOnly = GUID::create();
    registerUserClass(textModule, "InprocServer32", folder + "/text.so");
    registerUserClass(missingModule, "InprocServer32", folder + "/missing.so");
    // A bare file name would be looked up along the dynamic loader's search path. The table below
    // expects it to be refused like a file that does not exist.
    registerUserClass(relativeModule, "InprocServer32", "KfComTestPlugin.so");
    // This one is a real library that loads, so the failure comes from the lookup of its entry
    // points and has a different code.
    registerUserClass(noEntryPoints, "InprocServer32", KF_COM_LIBRARY);
    registerUserClass(localOnly, "LocalServer32", "/usr/lib/keyfold4/LinkBroker");

    struct Case {
        const char* why;
        CLSID clsid;
        DWORD context;
        HRESULT expected;
    };
    // The context decides which registration counts. A class with just a local server is
    // unregistered to an in-process request, but under CLSCTX_ALL it gets as far as the activator
    // step and fails there.
    const Case cases[] = {
        {"class not registered", notRegistered, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"module is not a library", textModule, CLSCTX_ALL, CO_E_DLLNOTFOUND},
        {"module file missing", missingModule, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"module path not absolute", relativeModule, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"library without entry points", noEntryPoints, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"in-process class asked from a local server", CLSID_TestWidget, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {"local server class asked in-process", localOnly, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"local server without activator", localOnly, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE},
        {"local server without activator, any context", localOnly, CLSCTX_ALL, CO_E_SERVER_EXEC_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Starts as a non-null dummy so that the check for null proves the failing call cleared
        // it.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, ITestWidget::iid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    // The user entry sends this class to a module that loads and has its entry points but does not
    // know the class id.
    registerUserClass(CLSID_TestOther, "InprocServer32", pluginPath());
    ComPtr<ITestWidget> widget;
    EXPECT_EQ(CoCreateInstance(CLSID_TestOther, nullptr, CLSCTX_ALL, ITestWidget::iid, widget.putVoid()),
              CLASS_E_CLASSNOTAVAILABLE)
        << "the module does not serve that class";
}

TEST_F(ActivationTest, LocalServerClassesGoToTheActivator)
{
    const CLSID localOnly = GUID::create();
    registerUserClass(localOnly, "LocalServer32", "/usr/lib/keyfold4/LinkBroker");
    // The widget now has two servers, the in-process one from the machine's classes and this local
    // one, so the context has to choose between them.
    registerUserClass(CLSID_TestWidget, "LocalServer32", "/usr/lib/keyfold4/WidgetServer");
    std::vector<std::pair<CLSID, IID>> calls;
    kf::com::setLocalServerActivator([&](const CLSID& clsid, const IID& iid, void** object) {
        calls.emplace_back(clsid, iid);
        *object = nullptr;
        // A code that nothing else in this test produces, so seeing it at the caller proves that
        // the activator's answer is passed on unchanged.
        return E_ACCESSDENIED;
    });
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(localOnly, nullptr, CLSCTX_ALL, ITestWidget::iid, &object), E_ACCESSDENIED);
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, ITestCounter::iid, &object), E_ACCESSDENIED);
    ComPtr<ITestWidget> widget;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, ITestWidget::iid, widget.putVoid()), S_OK)
        << "in-process first";
    widget.reset();
    ComPtr<IUnknown> outer = ComPtr<ITestCounter>(COuter::make()).as<IUnknown>();
    // Refused before the activator is asked: the expected list below has no entry for this call.
    EXPECT_EQ(CoCreateInstance(localOnly, outer.get(), CLSCTX_LOCAL_SERVER, IUnknown::iid, &object), CLASS_E_NOAGGREGATION);
    // The callback refers to the local vector, so it must be withdrawn before the test returns.
    kf::com::setLocalServerActivator(nullptr);

    const std::vector<std::pair<CLSID, IID>> expected{{localOnly, ITestWidget::iid}, {CLSID_TestWidget, ITestCounter::iid}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(kf::com::localServerCommand(localOnly), "/usr/lib/keyfold4/LinkBroker");
}

} // namespace
