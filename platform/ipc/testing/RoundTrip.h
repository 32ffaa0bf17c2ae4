#pragma once
// Test support: one call of a registered remoting in this process, its values written and read as they
// travel over the bus. The caller's side writes the arguments, the server's side reads them and calls
// object, and the answer is read back into the caller's variables.
#include "platform/ipc/Remoting.h"
#include "platform/ipc/Wire.h"

#include <gtest/gtest.h>

namespace kf::ipc::testing {

template <auto Fn, typename I, typename... A> HRESULT roundTrip(const char* name, I* object, A... args)
{
    const auto* remoting = kf::ipc::findInterface(uuidOf<I>());
    if (!remoting) return E_NOINTERFACE;
    const auto* method = static_cast<const kf::ipc::Method<Fn>*>(kf::ipc::findMethod(*remoting, name));
    if (!method) return E_NOTIMPL;
    kf::ipc::detail::WriterState request;
    kf::ipc::Writer requestWriter(request);
    method->writeArguments(requestWriter, args...);
    kf::ipc::detail::ReaderState received{request.values, 0, {}};
    kf::ipc::Reader receivedReader(received);
    kf::ipc::detail::WriterState answer;
    kf::ipc::Writer answerWriter(answer);
    method->dispatch(object, receivedReader, answerWriter);
    const HRESULT hr = answer.values.value(0).toInt();
    kf::ipc::detail::ReaderState back{answer.values, 1, {}};
    kf::ipc::Reader backReader(back);
    method->readAnswer(backReader, hr, args...);
    EXPECT_EQ(back.next, answer.values.size()) << name << ": every answered value is read back";
    return hr;
}

} // namespace kf::ipc::testing
