#include "platform/kobj/Wait.h"

#include "platform/core/HResult.h"
#include "platform/kobj/Doorbell.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace kf::kobj {

using Clock = std::chrono::steady_clock;

// A wait sleeps on its doorbell, which whoever satisfies it rings, and on the wake count of each object
// that other accounts may change (they cannot ring a doorbell in this account's table). While it includes
// a mutex held by another thread, it looks every so often whether that thread still runs (its end wakes
// nobody). Otherwise it looks at its objects again only when woken, or after a long safety interval: a
// process killed between handing a wait an object and ringing it then costs that interval, not the wait.
// When the wake counts cannot all be watched (too many such objects, or a kernel without futex_waitv),
// the wait looks once a second instead.
constexpr auto kOwnerCheckInterval = std::chrono::milliseconds(100);
constexpr auto kSafetyRescanInterval = std::chrono::seconds(30);
constexpr auto kUnwatchedRescanInterval = std::chrono::seconds(1);

// Makes the waiting thread's doorbell the one a waker rings, for the life of a wait.
class WakerAttachment {
public:
    WakerAttachment(MessageWaker* waker, Doorbell& bell) : m_waker(waker)
    {
        if (m_waker) m_waker->m_sleeper.store(&bell);
    }
    ~WakerAttachment()
    {
        if (m_waker) m_waker->m_sleeper.store(nullptr);
    }
    WakerAttachment(const WakerAttachment&) = delete;
    WakerAttachment& operator=(const WakerAttachment&) = delete;
private:
    MessageWaker* m_waker;
};

namespace {

bool canTake(Availability availability)
{
    return availability == Availability::Available || availability == Availability::Abandoned;
}

std::uint32_t statusFor(std::size_t index, Availability availability)
{
    return static_cast<std::uint32_t>(index) | (availability == Availability::Abandoned ? kAbandonedBit : 0);
}

// A wait that must not block: one look at every object, then the waker.
std::uint32_t tryOnce(const std::vector<ObjectPtr>& objects, MessageWaker* waker)
{
    const Identity& me = currentIdentity();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SharedObject& object = *objects[i]->object;
        ObjectLock lock(object);
        const Availability availability = kf::kobj::availability(object, me);
        if (!canTake(availability)) continue;
        take(object, me);
        return statusFor(i, availability);
    }
    return waker && waker->consume() ? kMessage : kTimedOut;
}

// The wake counts of the objects other accounts may change, read before the objects are looked at: a
// change after this reading ends the next sleep at once.
std::vector<WatchedWord> readWakeCounts(const std::vector<ObjectPtr>& objects)
{
    std::vector<WatchedWord> words;
    for (const auto& ref : objects)
        if (ref->isSharedWithOthers) words.push_back(WatchedWord{&ref->object->wakes, wakeCount(*ref->object)});
    return words;
}

bool canWatchAll(const std::vector<WatchedWord>& words)
{
    return words.empty() || (words.size() <= kMaxWatchedWords && canWatchWords());
}

Clock::duration rescanInterval(bool mustLookAgain, const std::vector<WatchedWord>& words)
{
    if (mustLookAgain) return kOwnerCheckInterval;
    return canWatchAll(words) ? Clock::duration(kSafetyRescanInterval) : Clock::duration(kUnwatchedRescanInterval);
}

// Sleeps until the wait has ended (claimed by an object, a message or the deadline), a watched wake count
// has changed, or `interval` has passed; answers the wait's status, kWaiting for "look at the objects again".
std::uint32_t sleepUntilDone(Doorbell& bell, std::uint32_t generation, MessageWaker* waker, Clock::time_point deadline,
                             Clock::duration interval, const std::vector<WatchedWord>& words)
{
    const auto intervalEnd = std::min(deadline, Clock::now() + interval);
    for (;;) {
        // The ring count is read before the checks: a ring after them makes the sleep return at once.
        const std::uint32_t seenRings = ringCount(bell);
        if (const std::uint32_t status = currentStatus(bell); status != kWaiting) return status;
        if (waker && waker->isPending()) {
            if (claim(bell, generation, kMessage)) waker->consume();
            return currentStatus(bell);
        }
        if (std::any_of(words.begin(), words.end(), hasChanged)) return kWaiting;
        const auto now = Clock::now();
        if (now >= deadline) {
            claim(bell, generation, kTimedOut);
            return currentStatus(bell);
        }
        if (now >= intervalEnd) return kWaiting;
        sleepUntilRungOrChanged(bell, seenRings, words, intervalEnd - now);
    }
}

} // namespace

std::uint32_t waitForAny(const std::vector<ObjectPtr>& objects, DWORD timeoutMs, MessageWaker* waker)
{
    if (timeoutMs == 0) return tryOnce(objects, waker);
    const Identity& me = currentIdentity();
    const ThreadBell& threadBell = kf::kobj::threadBell();
    Doorbell& bell = *threadBell.bell;
    const auto deadline = timeoutMs == INFINITE ? Clock::time_point::max()
                                                : Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::uint32_t generation = startWaiting(bell);
    WakerAttachment attachment(waker, bell);
    std::vector<bool> registered(objects.size(), false);
    std::uint32_t outcome = kWaiting;
    std::exception_ptr failure;
    try {
        while (outcome == kWaiting) {
            const std::vector<WatchedWord> words = readWakeCounts(objects);
            // Take the first object that can be taken; register with the others so that whoever signals one
            // of them hands it over and rings. Taking goes through the doorbell too, so a wait never takes
            // two objects even while another process hands it one.
            bool mustLookAgain = false;
            for (std::size_t i = 0; i < objects.size() && outcome == kWaiting; ++i) {
                SharedObject& object = *objects[i]->object;
                ObjectLock lock(object);
                const Availability availability = kf::kobj::availability(object, me);
                if (canTake(availability)) {
                    if (claim(bell, generation, statusFor(i, availability))) take(object, me);
                    outcome = currentStatus(bell);
                    break;
                }
                if (availability == Availability::HeldByOther) mustLookAgain = true;
                if (!registered[i]) {
                    registered[i] = addWaiter(object, me, threadBell, generation, static_cast<std::uint32_t>(i));
                    if (!registered[i]) mustLookAgain = true; // its waiter table is full: look instead of waiting
                }
            }
            if (outcome == kWaiting)
                outcome = sleepUntilDone(bell, generation, waker, deadline, rescanInterval(mustLookAgain, words), words);
        }
    } catch (const kf::core::HResultError&) {
        // An object's lock was not had in time. The wait ends here, unless an object was handed to it
        // meanwhile: then it ends with that object, as it would have without the failure.
        if (claim(bell, generation, kTimedOut)) failure = std::current_exception();
        else outcome = currentStatus(bell);
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!registered[i]) continue;
        SharedObject& object = *objects[i]->object;
        // A slot left behind names a wait that has ended: whoever meets it skips it, and it goes with
        // this process. So an object whose lock is held too long does not turn a finished wait into a failure.
        try {
            ObjectLock lock(object);
            removeWaiter(object, me, threadBell, generation);
        } catch (const kf::core::HResultError&) {
        }
    }
    if (failure) std::rethrow_exception(failure);
    return outcome;
}

MessageWaker::MessageWaker() = default;
MessageWaker::~MessageWaker() = default;

void MessageWaker::wake() noexcept
{
    m_pending.store(true);
    if (Doorbell* bell = m_sleeper.load()) ring(*bell);
}

bool MessageWaker::consume() noexcept { return m_pending.exchange(false); }
bool MessageWaker::isPending() const noexcept { return m_pending.load(); }

} // namespace kf::kobj
