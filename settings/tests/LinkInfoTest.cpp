// The link cache through the store: finding the link engine by its key or by its category.
#include "interfaces/ILinkBroker.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Storage.h"
#include "platform/core/Text.h"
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

TEST_F(LinkInfo, ACacheAtAPathPast260CharactersIsOpened)
{
    // The cache's path was once read into a buffer of 260 characters, which cut a longer one.
    std::filesystem::path folder = m_root.path();
    while (folder.string().size() < 300) folder /= std::string(60, 'c');
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "LinkCache.KF4").string();
    {
        ComPtr<IStorage> written;
        ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, written.put()), S_OK);
        ComPtr<IStream> links;
        ASSERT_EQ(written->CreateStream("LINKS", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, links.put()), S_OK);
        LinkCacheRecord record{};
        kf::core::copyToField(record.Name, "Far away");
        ASSERT_EQ(links->Write(&record, sizeof record, nullptr), S_OK);
        links.reset();
        ASSERT_EQ(written->Commit(STGC_DEFAULT), S_OK);
    }
    Key key = Key::create(HKEY_CURRENT_USER, kEngineKey);
    key.writeString("", "LINKENGINE");
    key.writeString("LinkCache", path);

    auto store = createStore();
    ComPtr<IStorage> cache;
    ASSERT_EQ(store->LoadLinkInfo(0, cache.put()), S_OK);
    ASSERT_TRUE(cache);
    bool hasIcons = true;
    EXPECT_STREQ(firstLink(*cache, &hasIcons).Name, "Far away");
    EXPECT_FALSE(hasIcons);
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
