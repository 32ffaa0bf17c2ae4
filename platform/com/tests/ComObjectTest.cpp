/*
 * Tests the object base classes without the registry or a plug-in module: interface queries,
 * reference counting, aggregation, failed setup, class factories, apartments and connection
 * points. Small classes defined here stand in for real components, and the checks read their
 * effects through the object count, the module's unload answer and a count of destroyed squares.
 * The object count covers the whole test program, so each test must release what it creates; the
 * fixture checks this once the test is over.
 */
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/com/tests/plugin/TestInterfaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct IShape : IUnknown {
    static constexpr IID iid = makeGuid("6B2D7E90-4C1A-4F3B-8D5E-7A9C0B1D2E01");
    virtual HRESULT Corners(LONG* count) = 0;
};
// CSquare lists ISquare but not IShape. BaseInterface names the parent, as C++ offers no way to
// find it from the type, and the query test expects IShape to be answered too.
struct ISquare : IShape {
    using BaseInterface = IShape;
    // Needed although the base has one: without its own iid, ISquare::iid would silently be
    // IShape's.
    static constexpr IID iid = makeGuid("6B2D7E90-4C1A-4F3B-8D5E-7A9C0B1D2E02");
    virtual HRESULT Side(LONG* length) = 0;
};

// Atomic because the last Release, and with it the destructor, may run on whichever thread drops
// the final reference. Tests set it to zero before relying on it.
std::atomic<int> g_squaresDestroyed{0};

class CSquare final : public kf::com::ComObject<CSquare, ISquare, ITestWidget> {
public:
    ~CSquare() override { ++g_squaresDestroyed; }
    HRESULT Corners(LONG* count) override { *count = 4; return S_OK; }
    HRESULT Side(LONG* length) override { *length = 2; return S_OK; }
    HRESULT GetName(std::string* name) override { *name = "square"; return S_OK; }
};

class CInner final : public kf::com::AggregatableComObject<CInner, ITestGadget> {
public:
    HRESULT GetCreatedSinceLoad(LONG* count) override { *count = 7; return S_OK; }
};

// An outer object that aggregates CInner and answers its interface as its own.
class COuter final : public kf::com::ComObject<COuter, ITestCounter> {
public:
    HRESULT Increment(LONG* value) override { *value = 1; return S_OK; }

private:
    // Creates the inner object as part of setup, so a failure there becomes the failure of
    // creating the outer object.
    HRESULT finalConstruct() override
    {
        return CInner::createInstance(controllingUnknown(), IUnknown::iid, m_inner.putVoid());
    }
    // Uses m_inner without a null check, relying on finalConstruct having succeeded before the
    // object reaches a caller.
    HRESULT queryOtherInterface(const IID& iid, void** object) override { return m_inner->QueryInterface(iid, object); }

    ComPtr<IUnknown> m_inner; // the inner object's own IUnknown
};

// Fails its setup on purpose, to show what callers get and that the half-made object does not
// survive.
class CRefusing final : public kf::com::ComObject<CRefusing, ITestWidget> {
public:
    HRESULT GetName(std::string*) override { return E_NOTIMPL; }

private:
    HRESULT finalConstruct() override { return E_ACCESSDENIED; }
};

class ComObjectTest : public kf::com::testing::LeakCheckedTest {};

TEST_F(ComObjectTest, AnswersItsInterfacesTheirBasesAndNothingElse)
{
    const ComPtr<ISquare> square = CSquare::make();
    struct Case {
        const char* why;
        IID iid;
        bool answered;
    };
    const Case cases[] = {
        {"listed interface", ISquare::iid, true},
        {"second listed interface", ITestWidget::iid, true},
        {"base of a listed interface", IShape::iid, true},
        {"identity", IUnknown::iid, true},
        {"not listed", ITestCounter::iid, false},
        {"implemented by nobody", ITestNobody::iid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A non-null dummy, so a refused query has to clear it for the check below to hold.
        void* object = reinterpret_cast<void*>(1);
        const HRESULT hr = square->QueryInterface(c.iid, &object);
        EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(object != nullptr, c.answered);
        // A successful query hands over a reference. Every COM interface begins with IUnknown, so
        // the untyped pointer can be released through it.
        if (object) static_cast<IUnknown*>(object)->Release();
    }
    EXPECT_EQ(square->QueryInterface(ISquare::iid, nullptr), E_POINTER);

    // Every interface answers the same IUnknown, and the base interface pointer works as one.
    const auto widget = square.as<ITestWidget>();
    ASSERT_TRUE(widget);
    EXPECT_EQ(square.as<IUnknown>().get(), widget.as<IUnknown>().get());
    LONG corners = 0;
    ASSERT_EQ(square.as<IShape>()->Corners(&corners), S_OK);
    EXPECT_EQ(corners, 4);
    // Several interface pointers are held or were used here, but they all belong to one object.
    EXPECT_EQ(kf::com::liveObjectCount(), 1);
}

TEST_F(ComObjectTest, CountsReferencesAcrossThreadsAndDestroysOnce)
{
    g_squaresDestroyed = 0;
    // Detaching leaves a raw pointer that owns the single reference, so the test must release it
    // itself.
    ISquare* square = CSquare::make().detach();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([square] {
            // Eight threads make 160,000 balanced pairs in total. The test's own reference keeps
            // the count at 1 or more, so no thread can destroy the square; a lost update would
            // show in the exact counts below.
            for (int i = 0; i < 20000; ++i) {
                square->AddRef();
                square->Release();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(g_squaresDestroyed, 0);
    // The returned values trace the count from 1 to 2, back to 1 and then to 0, where the
    // destructor runs once.
    EXPECT_EQ(square->AddRef(), 2u);
    EXPECT_EQ(square->Release(), 1u);
    EXPECT_EQ(square->Release(), 0u);
    EXPECT_EQ(g_squaresDestroyed, 1);
}

TEST_F(ComObjectTest, AggregatedObjectDelegatesToItsOuterObject)
{
    ComPtr<ITestCounter> outer;
    // A null outer object means the object stands alone; it becomes an outer object itself when
    // its setup creates CInner.
    ASSERT_EQ(COuter::createInstance(nullptr, ITestCounter::iid, outer.putVoid()), S_OK);
    EXPECT_EQ(kf::com::liveObjectCount(), 2) << "outer and inner";

    const auto gadget = outer.as<ITestGadget>();
    ASSERT_TRUE(gadget) << "the outer object answers the inner object's interface";
    LONG value = 0;
    ASSERT_EQ(gadget->GetCreatedSinceLoad(&value), S_OK);
    EXPECT_EQ(value, 7);
    // The inner object's interfaces belong to the outer object: same identity, the outer's interfaces.
    EXPECT_EQ(gadget.as<IUnknown>().get(), outer.as<IUnknown>().get());
    // The query starts at the inner object and still finds ITestCounter, which CInner does not
    // implement, because it is delegated outward.
    EXPECT_TRUE(gadget.as<ITestCounter>());
}

TEST_F(ComObjectTest, RefusesAggregationItDoesNotSupport)
{
    const ComPtr<ITestCounter> outer = COuter::make();
    const auto outerUnknown = outer.as<IUnknown>();
    struct Case {
        const char* why;
        // Held as a plain function pointer, so classes of different types can share one table.
        kf::com::CreateInstanceFunction create;
        IID iid;
    };
    const Case cases[] = {
        {"class refuses aggregation", &CSquare::createInstance, IUnknown::iid},
        {"aggregation asks for another interface than IUnknown", &CInner::createInstance, ITestGadget::iid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // This is 2 at the start of each case, the outer object and its inner one. The same number
        // afterwards shows that a refused creation leaves no object behind.
        const long before = kf::com::liveObjectCount();
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.create(outerUnknown.get(), c.iid, &object), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(kf::com::liveObjectCount(), before);
    }
}

TEST_F(ComObjectTest, FailedSetupDestroysTheObjectAndAnswersTheFailure)
{
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CRefusing::createInstance(nullptr, ITestWidget::iid, &object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    // make returns the object itself and has no HRESULT to report a failed setup with, so it
    // throws.
    EXPECT_THROW(CRefusing::make(), kf::core::HResultError);
    EXPECT_EQ(kf::com::liveObjectCount(), 0);
}

TEST_F(ComObjectTest, ClassFactoryCreatesAndLocksItsModule)
{
    // The factory is given just the creation function, so one factory class can serve any
    // component class.
    ComPtr<IClassFactory> factory = kf::com::ClassFactory::make(&CSquare::createInstance);
    ComPtr<ITestWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestWidget::iid, widget.putVoid()), S_OK);
    std::string name;
    ASSERT_EQ(widget->GetName(&name), S_OK);
    EXPECT_EQ(name, "square");
    // The widget has to go first; otherwise it would be what keeps the module and the next check
    // would say nothing about the factory.
    widget.reset();
    EXPECT_EQ(kf::com::canUnloadModule(), S_FALSE) << "a held class object keeps the module";

    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(kf::com::canUnloadModule(), S_FALSE) << "a lock keeps the module";
    // A different factory undoes the lock, which works because the count belongs to the module.
    // The temporary factory is gone at the end of this statement, so nothing is left to hold the
    // module.
    ASSERT_EQ(kf::com::ClassFactory::make(&CSquare::createInstance)->LockServer(FALSE), S_OK);
    EXPECT_EQ(kf::com::canUnloadModule(), S_OK);
}

TEST_F(ComObjectTest, ApartmentsAreCountedPerThread)
{
    // Apartment state belongs to a thread, so a new one guarantees a clean start whatever the test
    // runner's thread has done.
    std::thread([] {
        EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::None);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // S_FALSE still counts as an entry and needs its own CoUninitialize.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        // A refused change of model does not count, so two entries are open at this point and two
        // calls close them.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::SingleThreaded);
        std::thread([] { EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::None); }).join();
        CoUninitialize();
        EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::SingleThreaded) << "one entry left";
        CoUninitialize();
        CoUninitialize(); // one too many does nothing
        EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::None);
        // Once the count is back at zero, the thread is free to choose the other model.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(kf::com::currentApartment(), kf::com::Apartment::MultiThreaded);
        CoUninitialize();
    }).join();
}

} // namespace

namespace {

// An event sink that counts the events it got and, on request, withdraws itself while one is fired.
class CShapeEvents final : public kf::com::ComObject<CShapeEvents, IShape> {
public:
    // Counts first and withdraws afterwards, so the event during which the sink leaves is still
    // included in its count.
    HRESULT Corners(LONG* count) override
    {
        ++m_events;
        if (m_point && m_leaveOnEvent) m_point->Unadvise(m_cookie);
        *count = m_events;
        return S_OK;
    }
    int m_events = 0;
    bool m_leaveOnEvent = false;
    // Does not own the connection point. The point keeps its sinks alive, so an owning pointer
    // back would form a cycle that neither side releases.
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
};

} // namespace

TEST(ConnectionPoint, AdvisedSinksGetEventsUntilWithdrawnAndOtherObjectsAreRefused)
{
    auto point = kf::com::SinkConnections<IShape>::make();
    IID events{};
    ASSERT_EQ(point->GetConnectionInterface(&events), S_OK);
    EXPECT_EQ(events, IShape::iid);

    auto first = CShapeEvents::make();
    auto second = CShapeEvents::make();
    auto widget = CSquare::make().as<ITestWidget>();
    // The non-zero start makes it visible that Advise writes the cookie.
    DWORD firstCookie = 0, secondCookie = 0, widgetCookie = 7;
    ASSERT_EQ(point->Advise(first.get(), &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IShape*>(second.get()), &secondCookie), S_OK);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(point->Advise(widget.get(), &widgetCookie), S_OK) << "a square answers IShape through its base";

    // This point's events are ISquare's. The sink implements just the base IShape, which is not
    // enough: a sink must answer the exact event interface.
    auto lonely = kf::com::SinkConnections<ISquare>::make();
    auto events2 = CShapeEvents::make();
    DWORD refused = 7;
    EXPECT_EQ(lonely->Advise(events2.get(), &refused), CONNECT_E_CANNOTCONNECT) << "a sink without the event interface";
    EXPECT_EQ(refused, 0u);

    // The second sink leaves while the event is being fired: the firing finishes and it gets no more.
    second->m_point = point.get();
    second->m_cookie = secondCookie;
    second->m_leaveOnEvent = true;
    // In round one the second sink gets its event and withdraws during the call, which must not
    // disturb the loop. Round two asks for the sinks again and no longer finds it, so the counts
    // end at 2 and 1.
    for (int round = 0; round < 2; ++round)
        for (const auto& sink : point->sinks()) {
            LONG count = 0;
            EXPECT_EQ(sink->Corners(&count), S_OK);
        }
    EXPECT_EQ(first->m_events, 2);
    EXPECT_EQ(second->m_events, 1);
    EXPECT_EQ(point->Unadvise(secondCookie), CONNECT_E_NOCONNECTION) << "already withdrawn";
    EXPECT_EQ(point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    // Three sinks were advised and two withdrawn, which leaves one for clear to remove.
    EXPECT_EQ(point->sinks().size(), 1u) << "the square is still connected";
    point->clear();
    EXPECT_TRUE(point->sinks().empty());
}
