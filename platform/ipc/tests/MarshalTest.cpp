/*
 * Checks how calls are turned into value lists and back, entirely in memory with no bus
 * connection. A Writer appends to a WriterState, and a ReaderState built from those values feeds a
 * Reader, so a test can alter the list between the two ends. The Describe tests write arguments as
 * a proxy would, then dispatch them on a real service object and look at the answer list. The
 * VARIANT test uses the same writer and reader pair without dispatching a method.
 */
#include "platform/ipc/Remoting.h"
#include "platform/ipc/Wire.h"
#include "platform/ipc/tests/TestInterfaces.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>

using namespace kf::testing;
using kf::ipc::detail::ReaderState;
using kf::ipc::detail::WriterState;

namespace {

// The values a proxy writes for Describe(3, "abc", &record, &twice, &echoed, &out).
QVariantList describeArguments()
{
    registerTestRemoting();
    // The name looked up here and the member pointer in the cast below must denote the same
    // method: static_cast checks nothing at run time, so a mismatch would be undefined behaviour.
    const auto* method = kf::ipc::findMethod(*kf::ipc::findInterface(ITestService::iid), "Describe");
    TestRecord record{};
    LONG twice = 0;
    std::string echoed;
    TestRecord out{};
    WriterState written;
    kf::ipc::Writer writer(written);
    static_cast<const kf::ipc::Method<&ITestService::Describe>*>(method)->writeArguments(writer, 3, "abc", &record, &twice, &echoed, &out);
    return written.values;
}

// Runs Describe on a real service with these argument values, as the server side would.
HRESULT dispatchDescribe(const QVariantList& values, QVariantList* answer)
{
    // Relies on the interface table being filled already. Both tests call describeArguments()
    // first, which registers it.
    const auto* method = kf::ipc::findMethod(*kf::ipc::findInterface(ITestService::iid), "Describe");
    auto service = makeTestService();
    ReaderState in{values, 0, {}};
    WriterState out;
    HRESULT hr = S_OK;
    try {
        kf::ipc::Reader reader(in);
        kf::ipc::Writer writer(out);
        method->dispatch(static_cast<ITestService*>(service.get()), reader, writer);
        // On a normal return the method's HRESULT is the first answer value. A refusal arrives as
        // an exception instead, and its code becomes the result.
        hr = out.values.value(0).toInt();
    } catch (const kf::core::HResultError& error) {
        hr = error.hresult();
    }
    if (answer) *answer = out.values;
    return hr;
}

} // namespace

TEST(Marshal, WellFormedArgumentsReachTheObjectAndTheAnswerCarriesOutValues)
{
    const auto values = describeArguments();
    // Null flags, value, text, record; the out-pointers send nothing.
    ASSERT_EQ(values.size(), 4);
    QVariantList answer;
    // S_FALSE also proves that an answer was written: with an empty list, value(0).toInt() would
    // give 0, which is S_OK.
    EXPECT_EQ(dispatchDescribe(values, &answer), S_FALSE);
    // HRESULT, twice, echoed, record.
    ASSERT_EQ(answer.size(), 4);
    // Describe was given 3, so twice comes back as 6.
    EXPECT_EQ(answer[1].toInt(), 6);
    EXPECT_EQ(answer[2].toString(), QStringLiteral("abc!"));
    EXPECT_EQ(answer[3].toByteArray().size(), static_cast<qsizetype>(sizeof(TestRecord)));
}

TEST(Marshal, ArgumentsThatDoNotFitAreRefusedBeforeTheCall)
{
    // The indexes follow the order in which Describe's arguments are written, so v[1] is the
    // number 3 and v[3] the record. Changing the signature means changing them too.
    const struct {
        const char* why;
        std::function<void(QVariantList&)> spoil;
    } cases[] = {
        {"record of the wrong size", [](QVariantList& v) { v[3] = QByteArray(3, 'x'); }},
        {"text where a number belongs", [](QVariantList& v) { v[1] = QStringLiteral("3"); }},
        {"unsigned where a signed number belongs", [](QVariantList& v) { v[1] = QVariant::fromValue(3u); }},
        {"a value missing", [](QVariantList& v) { v.removeLast(); }},
        {"no values at all", [](QVariantList& v) { v.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Built anew for each case, so that one case's damage doesn't carry over into the next.
        auto values = describeArguments();
        c.spoil(values);
        QVariantList answer;
        EXPECT_EQ(dispatchDescribe(values, &answer), RPC_E_INVALID_DATA);
        EXPECT_TRUE(answer.isEmpty()) << "the object was not called";
    }
}

TEST(Marshal, VariantsKeepTheirTypeAndValueAndAnUnknownTypeIsRefused)
{
    struct Case { const char* why; VARIANT value; };
    // 0xFFFFFFFF would come back as -1 if it were read as signed. The name is split into two
    // literals because a hex escape takes in every hex digit that follows, and the "e" of "es" is
    // one.
    const Case cases[] = {
        {"empty", VARIANT()},
        {"a converter index as a 32-bit integer", VARIANT(LONG{-7})},
        {"unsigned stays unsigned", VARIANT(std::uint32_t{0xFFFFFFFF})},
        {"a boolean", VARIANT(true)},
        {"a converter name", VARIANT(std::string("Texte avec donn\xC3\xA9" "es .csv"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WriterState written;
        kf::ipc::Writer writer(written);
        kf::ipc::Marshal<VARIANT>::write(writer, c.value);
        ReaderState in{written.values, 0, {}};
        kf::ipc::Reader reader(in);
        const VARIANT back = kf::ipc::Marshal<VARIANT>::read(reader);
        EXPECT_EQ(back.vt(), c.value.vt());
        EXPECT_EQ(back, c.value);
    }
    WriterState written;
    kf::ipc::Writer writer(written);
    writer.writeUInt32(9);  // a dispatch object: not among the kinds that travel
    ReaderState in{written.values, 0, {}};
    kf::ipc::Reader reader(in);
    try {
        kf::ipc::Marshal<VARIANT>::read(reader);
        ADD_FAILURE() << "an unknown VARIANT type was read";
    } catch (const kf::core::HResultError& error) {
        EXPECT_EQ(error.hresult(), RPC_E_INVALID_DATA);
    }
}
