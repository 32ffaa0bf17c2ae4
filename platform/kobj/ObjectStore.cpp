#include "platform/kobj/ObjectStore.h"

#include "platform/core/HResult.h"
#include "platform/kobj/Access.h"

#include <atomic>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf::kobj {
namespace {

// Opens and creates meet other processes doing the same; each round either finishes or saw the name
// change hands, so a few rounds always suffice unless something keeps removing and making the name.
constexpr int kMaxRounds = 100;
// A listing waits less for each object's lock than a caller of the object does.
constexpr std::chrono::milliseconds kListingLockBound{1000};

SharedObject* mapObject(int fd)
{
    void* address = ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedObject*>(address);
}

// Removes the object's file, if the name still leads to this very object. Called with the object's
// lock held and `dead` set, so nobody else can remove it or link another object in its place meanwhile.
void unlinkIfStillThere(const ObjectRef& ref)
{
    struct stat status{};
    if (::lstat(ref.path.c_str(), &status) == 0 && status.st_dev == ref.device && status.st_ino == ref.inode)
        ::unlink(ref.path.c_str());
}

// Marks the object dead and removes its file when no running process holds it. Lock held.
bool buryIfUnheld(SharedObject& object, const ObjectRef& ref)
{
    if (object.dead == 0 && reapDeadProcesses(object) > 0) return false;
    object.dead = 1;
    unlinkIfStillThere(ref);
    return true;
}

bool sameName(const SharedObject& object, const std::string& name)
{
    return object.nameLength == name.size() && std::memcmp(object.name, name.data(), name.size()) == 0;
}

enum class Outcome { Done, Absent, Again };

// Maps the object file at ref.path after checking who made it. Fills ref on success.
DWORD mapExisting(ObjectRef& ref, bool machineWide, Outcome& outcome)
{
    const int fd = ::open(ref.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            outcome = Outcome::Absent;
            return ERROR_FILE_NOT_FOUND;
        }
        return errno == ELOOP ? ERROR_ACCESS_DENIED : kf::core::win32FromErrno(errno);
    }
    struct stat status{};
    DWORD error = ::fstat(fd, &status) == 0 ? checkAccess(status, machineWide) : kf::core::win32FromErrno(errno);
    // A file of another size is no object of ours (and mapping it could fault on access).
    if (error == ERROR_SUCCESS && static_cast<std::size_t>(status.st_size) != sizeof(SharedObject))
        error = ERROR_ACCESS_DENIED;
    if (error == ERROR_SUCCESS) {
        ref.object = mapObject(fd);
        if (!ref.object) error = kf::core::win32FromErrno(errno);
    }
    ::close(fd);
    if (error != ERROR_SUCCESS) return error;
    ref.device = status.st_dev;
    ref.inode = status.st_ino;
    ref.isSharedWithOthers = (status.st_mode & 077) != 0;
    const SharedObject& object = *ref.object;
    if (std::atomic_ref<const std::uint32_t>(object.magic).load() != kObjectMagic || object.version != kObjectVersion)
        return ERROR_ACCESS_DENIED;
    outcome = Outcome::Done;
    return ERROR_SUCCESS;
}

// Opens the existing object as a holder. outcome Again: it was on its way out, look again.
DWORD openExisting(ObjectRef& ref, const ObjectName& name, std::optional<ObjectType> type, Outcome& outcome)
{
    DWORD error = mapExisting(ref, name.scope == Scope::Global, outcome);
    if (error != ERROR_SUCCESS) return error;
    SharedObject& object = *ref.object;
    ObjectLock lock(object);
    if (buryIfUnheld(object, ref)) {
        outcome = Outcome::Again;
        return ERROR_FILE_NOT_FOUND;
    }
    if (!sameName(object, name.name)) return ERROR_INVALID_NAME;
    if (type && object.type != *type) return ERROR_INVALID_HANDLE;
    if (!addHolder(object, currentIdentity())) return ERROR_NO_SYSTEM_RESOURCES;
    return ERROR_ALREADY_EXISTS;
}

// Makes the object under a private name and links it into place. outcome Again: somebody else's object
// took the name first.
DWORD createNew(ObjectRef& ref, const ObjectName& name, const InitialState& initial, Outcome& outcome)
{
    static std::atomic<unsigned> counter{0};
    const auto& me = currentIdentity();
    const std::string partial = std::string(objectFolder()) + "/" + std::string(kPartialFilePrefix) +
                                std::to_string(me.pid) + "-" + std::to_string(me.pidStart) + "-" +
                                std::to_string(counter++);
    const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return kf::core::win32FromErrno(errno);
    applyAccess(fd, name.scope == Scope::Global);
    DWORD error = ERROR_SUCCESS;
    struct stat status{};
    if (::ftruncate(fd, sizeof(SharedObject)) != 0 || ::fstat(fd, &status) != 0 || !(ref.object = mapObject(fd)))
        error = kf::core::win32FromErrno(errno);
    ::close(fd);
    if (error == ERROR_SUCCESS) {
        initialiseObject(*ref.object, initial, name.name);
        addHolder(*ref.object, me);
        if (::link(partial.c_str(), ref.path.c_str()) == 0) {
            ref.device = status.st_dev;
            ref.inode = status.st_ino;
            ref.isSharedWithOthers = (status.st_mode & 077) != 0;
            outcome = Outcome::Done;
        } else if (errno == EEXIST) {
            outcome = Outcome::Again;
        } else {
            error = kf::core::win32FromErrno(errno);
        }
    }
    ::unlink(partial.c_str());
    return error;
}

} // namespace

ObjectRef::~ObjectRef()
{
    if (object) ::munmap(object, sizeof(SharedObject));
}

DWORD openNamedObject(const ObjectName& name, std::optional<ObjectType> type, const InitialState* initial,
                      ObjectPtr& result)
{
    const std::string path = objectFilePath(name);
    for (int round = 0; round < kMaxRounds; ++round) {
        auto ref = std::make_shared<ObjectRef>();
        ref->named = true;
        ref->path = path;
        Outcome outcome = Outcome::Done;
        DWORD error = openExisting(*ref, name, type, outcome);
        if (outcome == Outcome::Again) continue;
        if (outcome == Outcome::Absent) {
            if (!initial) return ERROR_FILE_NOT_FOUND;
            ref = std::make_shared<ObjectRef>();
            ref->named = true;
            ref->path = path;
            error = createNew(*ref, name, *initial, outcome);
            if (outcome == Outcome::Again) continue;
        }
        if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS) result = std::move(ref);
        return error;
    }
    return ERROR_BUSY;
}

ObjectPtr makeUnnamedObject(const InitialState& initial)
{
    void* address = ::mmap(nullptr, sizeof(SharedObject), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) kf::core::throwErrno(errno, "cannot map an unnamed object");
    auto ref = std::make_shared<ObjectRef>();
    ref->object = static_cast<SharedObject*>(address);
    initialiseObject(*ref->object, initial, {});
    return ref;
}

void dropHolder(ObjectRef& ref)
{
    if (!ref.named || !ref.object) return;
    SharedObject& object = *ref.object;
    ObjectLock lock(object);
    removeHolder(object, currentIdentity());
    buryIfUnheld(object, ref);
}

ObjectSnapshot snapshot(SharedObject& object, Scope scope)
{
    ObjectSnapshot s;
    s.name = ObjectName{scope, objectName(object)}.displayName();
    s.type = object.type;
    s.manualReset = object.manualReset != 0;
    s.signalled = object.signalled != 0;
    s.count = object.count;
    s.maximum = object.maximum;
    s.ownerPid = object.ownerPid;
    s.holders = holderCount(object);
    s.waiters = waiterCount(object);
    return s;
}

namespace {

// The scope an object file's name says it has: "kf4-<tag>-g-..." machine-wide, "kf4-<tag>-u<uid>-..."
// the user's; nothing for other files (wait tables, half-made objects, foreign files).
std::optional<Scope> scopeOfFile(std::string_view file)
{
    constexpr std::string_view kPrefix = "kf4-";
    if (file.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    if (file.substr(0, kPartialFilePrefix.size()) == kPartialFilePrefix ||
        file.substr(0, kDoorbellFilePrefix.size()) == kDoorbellFilePrefix)
        return std::nullopt;
    file.remove_prefix(kPrefix.size());
    const auto tagEnd = file.find('-');
    if (tagEnd == std::string_view::npos) return std::nullopt;
    file.remove_prefix(tagEnd + 1);
    if (file.substr(0, 2) == "g-") return Scope::Global;
    if (file.substr(0, 1) == "u") return Scope::User;
    return std::nullopt;
}

// Maps the named object in file of the object folder and runs visit under its lock. An object whose lock
// somebody keeps is passed over (the lock's warning names it), so a walk over the folder never hangs on it.
template <typename Visit> void visitUnderLock(const std::string& file, bool global, Visit visit)
{
    ObjectRef ref;
    ref.named = true;
    ref.path = std::string(objectFolder()) + "/" + file;
    Outcome outcome = Outcome::Done;
    if (mapExisting(ref, global, outcome) != ERROR_SUCCESS) return;
    try {
        ObjectLock lock(*ref.object, kListingLockBound);
        visit(ref);
    } catch (const kf::core::HResultError&) {
    }
}

} // namespace

void removeUnheldObjectsOfThisUser()
{
    DIR* folder = ::opendir(objectFolder());
    if (!folder) return;
    std::vector<std::pair<std::string, Scope>> files;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(folder)) {
        const auto scope = scopeOfFile(entry->d_name);
        struct stat status{};
        if (scope && ::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid == me)
            files.emplace_back(entry->d_name, *scope);
    }
    ::closedir(folder);
    for (const auto& [file, scope] : files)
        visitUnderLock(file, scope == Scope::Global, [](ObjectRef& ref) { buryIfUnheld(*ref.object, ref); });
}

std::vector<ObjectSnapshot> listNamespace(Scope scope)
{
    std::vector<ObjectSnapshot> list;
    const std::string prefix = namespacePrefix(scope);
    DIR* folder = ::opendir(objectFolder());
    if (!folder) return list;
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(folder))
        if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) files.emplace_back(entry->d_name);
    ::closedir(folder);
    for (const auto& file : files)
        visitUnderLock(file, scope == Scope::Global, [&](ObjectRef& ref) {
            if (!buryIfUnheld(*ref.object, ref)) list.push_back(snapshot(*ref.object, scope));
        });
    return list;
}

} // namespace kf::kobj
