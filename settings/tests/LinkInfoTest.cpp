// The link cache through the store: finding the link engine by its key or by its category.
#include "LinkEngine/LinkBroker/ILinkBroker.h"
#include "platform/com/ClassTable.h"
#include "platform/registry/Registry.h"
#include "settings/ProductKey.h"
#include "settings/tests/StoreTestSupport.h"
#include "settings/tests/TestLinkEngine.h"

namespace kf::settings::testing {
namespace {

using kf::registry::Key;

const std::string kEngineKey = productPath("LinkBroker 4.0");

DWORD rebuilds() { return Key::open(HKEY_CURRENT_USER, kEngineKey).readDword("Rebuilds").value_or(0); }

// The first record of the cache's LINKS stream, and whether the ICONS stream is there.
LinkCacheRecord firstLink(IStorage& cache, bool* hasIcons)
{
    ComPtr<IStream> icons;
    *hasIcons = SUCCEEDED(cache.OpenStream("ICONS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, icons.put()));
    ComPtr<IStream> links;
    LinkCacheRecord record{};
    EXPECT_EQ(cache.OpenStream("LINKS", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, links.put()), S_OK);
    ULONG read = 0;
    if (links) {
        EXPECT_EQ(links->Read(&record, sizeof record, &read), S_OK);
    }
    EXPECT_EQ(read, sizeof record);
    return record;
}

using LinkInfo = StoreTest;

TEST_F(LinkInfo, WithoutAnyLinkEngineTheCacheCannotBeHad)
{
    auto store = createStore();
    ComPtr<IStorage> cache;
    EXPECT_EQ(store->LoadLinkInfo(0, nullptr), E_POINTER);
    EXPECT_EQ(store->LoadLinkInfo(0, cache.put()), E_FAIL);
    EXPECT_FALSE(cache);
    CLSID engine{};
    EXPECT_EQ(store->GetLinkEngineCLSID(0, &engine), E_FAIL);
}

TEST_F(LinkInfo, AnEngineKeyWithoutACachePathAnswersFailure)
{
    // The marked key is found, but names no cache (or an empty one): no storage is opened, nothing else is
    // asked, and the answer is a failure rather than an empty success.
    for (const char* cachePath : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(cachePath ? "an empty cache path" : "no cache path");
        Key key = Key::create(HKEY_CURRENT_USER, kEngineKey);
        key.writeString("", "LINKENGINE");
        if (cachePath) key.writeString("LinkCache", cachePath);
        auto store = createStore();
        ComPtr<IStorage> cache;
        EXPECT_EQ(store->LoadLinkInfo(0, cache.put()), E_FAIL);
        EXPECT_FALSE(cache);
    }
}

TEST_F(LinkInfo, TheEngineOfTheCategoryWritesItsKeyAndTheCacheIsOpened)
{
    registerModules({KF_TEST_LINK_ENGINE});
    auto store = createStore();
    ComPtr<IStorage> cache;
    ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
    ASSERT_TRUE(cache);
    bool hasIcons = false;
    const LinkCacheRecord link = firstLink(*cache, &hasIcons);
    EXPECT_TRUE(hasIcons);
    EXPECT_STREQ(link.Name, kTestLinkName);
    EXPECT_EQ(link.LinkType, kTestLinkType);
    cache.reset();

    // Both classes of the category were asked; one succeeded.
    CLSID engine{};
    ASSERT_EQ(store->GetLinkEngineCLSID(0, &engine), S_OK);
    EXPECT_EQ(engine, CLSID_TestLinkEngine);
    ASSERT_EQ(store->GetLinkEngineCLSID(1, &engine), S_OK);
    EXPECT_EQ(engine, CLSID_FailingLinkEngine);
    EXPECT_EQ(store->GetLinkEngineCLSID(2, &engine), E_INVALIDARG);
    EXPECT_EQ(Key::open(HKEY_CURRENT_USER, kEngineKey).readString(""), "LINKENGINE");
    EXPECT_EQ(rebuilds(), 1u);

    // Now the key is found directly; only a refresh asks the engine to rebuild.
    ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
    EXPECT_EQ(rebuilds(), 1u);
    ASSERT_EQ(store->LoadLinkInfo(1, cache.put()), S_OK);
    EXPECT_EQ(rebuilds(), 2u);
}

TEST_F(LinkInfo, WhenEveryEngineFailsItsFailureIsTheAnswer)
{
    registerModules({KF_TEST_LINK_ENGINE});
    const CATID categories[] = {CATID_KeyfoldLinkEngine};
    ASSERT_EQ(kf::com::unregisterClassImplCategories(CLSID_TestLinkEngine, categories), S_OK);
    auto store = createStore();
    ComPtr<IStorage> cache;
    EXPECT_EQ(store->LoadLinkInfo(0, cache.put()), E_ACCESSDENIED);
    EXPECT_FALSE(cache);
    CLSID engine{};
    ASSERT_EQ(store->GetLinkEngineCLSID(0, &engine), S_OK);
    EXPECT_EQ(engine, CLSID_FailingLinkEngine);
}

} // namespace
} // namespace kf::settings::testing
