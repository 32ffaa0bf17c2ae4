/*
 * Writes compound files through the storage layer, reads them back through it and, for one file,
 * through libgsf as a second opinion. writeStream and readStream carry the bytes, while the tests
 * decide when a storage is committed, reverted or just released, since that decides what reaches
 * the disk. Writers sit in inner scopes so that their release comes before the file is looked at
 * again. The remaining tests cover seeking and resizing within a stream and the error codes for
 * bad paths, names and flags.
 */
#include "platform/com/Storage.h"
#include "platform/com/ComPtr.h"
#include "platform/com/testing/LeakCheck.h"
#include "platform/core/Files.h"
#include "platform/core/testing/TempRoot.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace fs = std::filesystem;

namespace {

// With STGM_TRANSACTED nothing reaches the file before the storage's own Commit. The stream modes
// below leave that flag out and ask for exclusive sharing.
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_DENY_WRITE | STGM_TRANSACTED;
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_DENY_WRITE | STGM_TRANSACTED;
constexpr DWORD kStreamWrite = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kStreamRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Bytes that differ from position to position, so a misplaced block shows.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // 31 and 251 have no common factor, so the values repeat only after 251 bytes. With seed 1 the
    // bytes start 1, 32, 63. A block put 512 bytes off lands 10 places further in the cycle and no
    // longer matches.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
}

HRESULT writeStream(IStorage* storage, const char* name, const std::string& bytes)
{
    ComPtr<IStream> stream;
    if (const HRESULT hr = storage->CreateStream(name, kStreamWrite, 0, 0, stream.put()); FAILED(hr)) return hr;
    ULONG written = 0;
    if (const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written); FAILED(hr)) return hr;
    // A short write that still reports success counts as a failure here. The Commit covers the
    // stream only: in a transacted storage the bytes still wait for the storage's Commit.
    return written == bytes.size() ? stream->Commit(STGC_DEFAULT) : E_FAIL;
}

// Reads a stream in blocks of blockSize until a read gives no bytes, as the link-cache readers do.
std::string readStream(IStorage* storage, const char* name, ULONG blockSize = 396)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(storage->OpenStream(name, nullptr, kStreamRead, 0, stream.put()), S_OK) << name;
    if (!stream) return {};
    std::string bytes;
    std::string block(blockSize, '\0');
    // read starts at 1 only to enter the loop. The end shows as S_OK with no bytes, not as an
    // error: 100000 bytes in blocks of 396 take 252 full reads, one of 208 bytes and a last one of
    // 0.
    for (ULONG read = 1; read > 0;) {
        EXPECT_EQ(stream->Read(block.data(), blockSize, &read), S_OK);
        bytes.append(block.data(), read);
    }
    return bytes;
}

// The streams of a compound file as libgsf reads it, independently of our layer.
std::map<std::string, std::string> readWithLibgsf(const fs::path& file)
{
    std::map<std::string, std::string> streams;
    GError* error = nullptr;
    GsfInput* input = gsf_input_stdio_new(file.c_str(), &error);
    if (!input) {
        ADD_FAILURE() << "libgsf cannot open " << file << ": " << error->message;
        g_error_free(error);
        return streams;
    }
    GsfInfile* ole = gsf_infile_msole_new(input, &error);
    // The compound-file reader keeps its own hold on the input, so this reference is dropped at
    // once, which also covers the failure path below.
    g_object_unref(input);
    if (!ole) {
        ADD_FAILURE() << "libgsf does not read " << file << " as a compound file: " << error->message;
        g_error_free(error);
        return streams;
    }
    // Only the direct children of the root are listed; streams inside a nested storage would not
    // appear in the map.
    for (int i = 0; i < gsf_infile_num_children(ole); ++i) {
        GsfInput* child = gsf_infile_child_by_index(ole, i);
        std::string bytes(static_cast<std::size_t>(gsf_input_size(child)), '\0');
        if (!bytes.empty()) gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
        streams[gsf_infile_name_by_index(ole, i)] = bytes;
        g_object_unref(child);
    }
    g_object_unref(ole);
    return streams;
}

class StorageTest : public kf::com::testing::LeakCheckedTest {
protected:
    StorageTest() { fs::create_directories(m_folder); }

    // The order of these members matters: m_folder is built from m_root and m_file from m_folder,
    // and the constructor body creates the folder once all three are set.
    kf::testing::TempRoot m_root;
    fs::path m_folder = m_root.path() / "store";
    fs::path m_file = m_folder / "LinkCache.KF4";
};

TEST_F(StorageTest, WritesTwoStreamsThatReadBackAfterReadOnlyOpen)
{
    // Three 396-byte records, and icons larger than the 4096 bytes kept in the format's small-block area.
    const std::string links = pattern(3 * 396, 1);
    // The links come to 1188 bytes, below that limit, so the two streams together exercise both
    // ways of storing data.
    const std::string icons = pattern(100000, 2);
    {
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(m_file.c_str(), kCreateMode, 0, storage.put()), S_OK);
        ASSERT_EQ(writeStream(storage.get(), "ICONS", icons), S_OK);
        ASSERT_EQ(writeStream(storage.get(), "LINKS", links), S_OK);
        EXPECT_FALSE(fs::exists(m_file)) << "a transacted file appears at its commit";
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(kf::core::readFile(m_file).substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));

    // Opened anew from the path, so what is read below comes from the file and not from the
    // writer's memory.
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(m_file.c_str(), nullptr, kReadMode, nullptr, 0, storage.put()), S_OK);
    EXPECT_EQ(readStream(storage.get(), "LINKS"), links);
    EXPECT_EQ(readStream(storage.get(), "icons"), icons) << "names are found without regard to case";

    // Read-only: neither the streams nor the storage take writes, and the file stays as it is.
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->OpenStream("LINKS", nullptr, kStreamRead, 0, stream.put()), S_OK);
    // Starts at 1 so that the check for 0 shows the refused write really set it.
    ULONG written = 1;
    EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    ComPtr<IStream> other;
    EXPECT_EQ(storage->CreateStream("NEW", kStreamWrite, 0, 0, other.put()), STG_E_ACCESSDENIED);
    // Write access to an existing stream is refused when it is opened, not only at the first
    // Write.
    EXPECT_EQ(storage->OpenStream("LINKS", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, other.put()),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(storage->DestroyElement("LINKS"), STG_E_ACCESSDENIED);

    // The names come back in the case they were created with, although the lookup above found
    // ICONS as "icons".
    const auto streams = readWithLibgsf(m_file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams.at("LINKS"), links);
    EXPECT_EQ(streams.at("ICONS"), icons);
}

TEST_F(StorageTest, UncommittedTransactionLeavesTheOldFile)
{
    {
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(m_file.c_str(), kCreateMode, 0, storage.put()), S_OK);
        ASSERT_EQ(writeStream(storage.get(), "LINKS", "old"), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    // The whole file is kept for comparison, so a change in any byte shows, not only one in the
    // stream's text.
    const std::string committed = kf::core::readFile(m_file);
    {
        ComPtr<IStorage> storage;
        // STGM_CREATE on an existing file means replacing it, but in transacted mode the old file
        // must stay until Commit.
        ASSERT_EQ(StgCreateDocfile(m_file.c_str(), kCreateMode, 0, storage.put()), S_OK);
        // writeStream commits the stream, yet without a Commit of the storage the new text is
        // dropped at release.
        ASSERT_EQ(writeStream(storage.get(), "LINKS", "new"), S_OK);
    }
    EXPECT_EQ(kf::core::readFile(m_file), committed) << "released without Commit";

    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(m_file.c_str(), nullptr, STGM_READWRITE | STGM_TRANSACTED, nullptr, 0, storage.put()), S_OK);
    ASSERT_EQ(writeStream(storage.get(), "LINKS", "changed"), S_OK);
    // Revert brings back the last committed state within the same open storage, so the stream has
    // to be opened again to see "old".
    ASSERT_EQ(storage->Revert(), S_OK);
    EXPECT_EQ(readStream(storage.get(), "LINKS"), "old");
    // storage is still open at this point, so a working file beside the real one would be caught
    // as well.
    for (const auto& entry : fs::directory_iterator(m_folder))
        EXPECT_EQ(entry.path().filename(), "LinkCache.KF4") << "no companion file is left behind";
}

TEST_F(StorageTest, DirectModeWritesNestedStoragesOnRelease)
{
    {
        ComPtr<IStorage> root;
        // Without STGM_TRANSACTED no storage needs a Commit: the release at the end of the scope
        // writes the file. Locals go in reverse order, so the nested storages are released before
        // root.
        ASSERT_EQ(StgCreateDocfile(m_file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.put()), S_OK);
        ComPtr<IStorage> folder;
        ASSERT_EQ(root->CreateStorage("Folder", kStreamWrite, 0, 0, folder.put()), S_OK);
        ASSERT_EQ(writeStream(folder.get(), "Inner", "inside"), S_OK);
        ComPtr<IStorage> empty;
        ASSERT_EQ(root->CreateStorage("EmptyFolder", kStreamWrite, 0, 0, empty.put()), S_OK);
        ASSERT_EQ(writeStream(root.get(), "EmptyStream", ""), S_OK);
        ASSERT_EQ(writeStream(root.get(), "Gone", "x"), S_OK);
        // Removed before the file is written, so the reopened file must not know the name.
        ASSERT_EQ(root->DestroyElement("Gone"), S_OK);
    }
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(m_file.c_str(), nullptr, kReadMode, nullptr, 0, root.put()), S_OK);
    ComPtr<IStorage> folder;
    ASSERT_EQ(root->OpenStorage("Folder", nullptr, kStreamRead, nullptr, 0, folder.put()), S_OK);
    EXPECT_EQ(readStream(folder.get(), "Inner"), "inside");

    // An empty storage and an empty stream keep their kinds.
    ComPtr<IStorage> empty;
    EXPECT_EQ(root->OpenStorage("EmptyFolder", nullptr, kStreamRead, nullptr, 0, empty.put()), S_OK);
    ComPtr<IStream> emptyStream;
    ASSERT_EQ(root->OpenStream("EmptyStream", nullptr, kStreamRead, 0, emptyStream.put()), S_OK);
    STATSTG stat;
    ASSERT_EQ(emptyStream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.pwcsName, "EmptyStream");
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize, 0u);
    // Asking for a storage as a stream gives the same answer as a name that does not exist.
    EXPECT_EQ(root->OpenStream("EmptyFolder", nullptr, kStreamRead, 0, emptyStream.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStream("Gone", nullptr, kStreamRead, 0, emptyStream.put()), STG_E_FILENOTFOUND);
}

TEST_F(StorageTest, StreamSeeksReadsAndResizes)
{
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(m_file.c_str(), kCreateMode, 0, storage.put()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream("S", kStreamWrite, 0, 0, stream.put()), S_OK);
    ASSERT_EQ(stream->Write("abcdef", 6, nullptr), S_OK);
    std::uint64_t position = 0;
    // Two back from the end of six bytes is position 4. The read then asks for 8 bytes and gets
    // the 2 that are left, still with S_OK.
    ASSERT_EQ(stream->Seek(-2, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position, 4u);
    char buffer[8] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "ef");
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(read, 0u) << "end of stream";
    // The position is 6 after the reads, so seven back would be -1, before the start of the
    // stream.
    EXPECT_EQ(stream->Seek(-7, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
    // 9 is none of the three seek origins.
    EXPECT_EQ(stream->Seek(0, 9, &position), STG_E_INVALIDFUNCTION);

    // Writing past the end fills the gap with zeros; SetSize cuts.
    ASSERT_EQ(stream->Seek(8, STREAM_SEEK_SET, nullptr), S_OK);
    // Six bytes are there and the write lands at position 8, so positions 6 and 7 become the gap
    // and the size grows to 9. The buffer takes only 8 bytes, which is why "z" is missing from the
    // comparison.
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), std::string("abcdef\0\0", 8));
    ASSERT_EQ(stream->SetSize(3), S_OK);
    STATSTG stat;
    // STATFLAG_NONAME asks for the figures without the name, hence the empty pwcsName below.
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize, 3u);
    EXPECT_TRUE(stat.pwcsName.empty());
}

TEST_F(StorageTest, RefusesBadFilesNamesAndFlags)
{
    kf::testing::writeTestFile(m_folder / "text.txt", "not a compound file");
    kf::testing::writeTestFile(m_folder / "kept.KF4", "precious");
    const std::string text = (m_folder / "text.txt").string();
    const std::string kept = (m_folder / "kept.KF4").string();
    const std::string missing = (m_folder / "missing.KF4").string();
    const std::string noFolder = (m_folder / "no" / "file.KF4").string();

    struct OpenCase {
        const char* why;
        std::string path;
        HRESULT expected;
    };
    // A file that exists but has another format answers STG_E_FILEALREADYEXISTS, which keeps it
    // apart from a missing one.
    const OpenCase opens[] = {
        {"missing file", missing, STG_E_FILENOTFOUND},
        {"not a compound file", text, STG_E_FILEALREADYEXISTS},
        {"empty path", "", STG_E_INVALIDNAME},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.why);
        ComPtr<IStorage> storage;
        EXPECT_EQ(StgOpenStorage(c.path.c_str(), nullptr, kReadMode, nullptr, 0, storage.put()), c.expected);
        EXPECT_FALSE(storage);
    }

    struct CreateCase {
        const char* why;
        std::string path;
        DWORD mode;
        HRESULT expected;
    };
    // The flag cases name a path that does not exist and include STGM_CREATE, so a file made
    // before the flags were checked would be noticed below. 0x3 sets the write and read-write bits
    // together, which is no valid access mode.
    const CreateCase creates[] = {
        {"existing file without STGM_CREATE", kept, STGM_READWRITE | STGM_TRANSACTED, STG_E_FILEALREADYEXISTS},
        {"folder missing", noFolder, kCreateMode, STG_E_PATHNOTFOUND},
        {"no write access asked", missing, STGM_READ | STGM_CREATE, STG_E_INVALIDFLAG},
        {"invalid access bits", missing, 0x3 | STGM_CREATE, STG_E_INVALIDFLAG},
    };
    for (const auto& c : creates) {
        SCOPED_TRACE(c.why);
        ComPtr<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile(c.path.c_str(), c.mode, 0, storage.put()), c.expected);
        EXPECT_FALSE(storage);
    }
    // A refused create must leave the disk alone: the existing file keeps its text and the missing
    // one stays missing.
    EXPECT_EQ(kf::core::readFile(kept), "precious");
    EXPECT_FALSE(fs::exists(missing));

    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(m_file.c_str(), kCreateMode, 0, storage.put()), S_OK);
    ASSERT_EQ(writeStream(storage.get(), "LINKS", "x"), S_OK);
    // The last name has 32 characters, one more than the 31 a compound file can hold; the others
    // are empty or contain a character that is not allowed.
    const char* badNames[] = {"", "a/b", "a\\b", "a:b", "a!b", "12345678901234567890123456789012"};
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        ComPtr<IStream> stream;
        EXPECT_EQ(storage->CreateStream(name, kStreamWrite, 0, 0, stream.put()), STG_E_INVALIDNAME);
    }
    ComPtr<IStream> stream;
    // STGM_CREATE is left out here because with it an existing stream may be replaced instead of
    // refused.
    EXPECT_EQ(storage->CreateStream("links", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
              STG_E_FILEALREADYEXISTS)
        << "names compare without regard to case";
    EXPECT_EQ(storage->OpenStream("ICONS", nullptr, kStreamRead, 0, stream.put()), STG_E_FILENOTFOUND);
    // The 1 goes into a reserved argument, which has to be 0.
    EXPECT_EQ(storage->CreateStream("NEW", kStreamWrite, 1, 0, stream.put()), STG_E_INVALIDFLAG);
}

} // namespace
