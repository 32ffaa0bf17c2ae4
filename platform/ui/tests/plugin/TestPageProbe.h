#pragma once
// The page class of the test plug-in module and the interface through which tests read what it saw.
#include "platform/com/Unknown.h"

#include <string>

constexpr CLSID CLSID_KfUiTestPage = makeGuid("7D3C1A52-6E0B-4F8A-9C21-5B4E7A0D3F61");
// Hosted controls: one that fills its place with a list box, one that refuses to make its window.
constexpr CLSID CLSID_KfUiTestHosted = makeGuid("7D3C1A54-6E0B-4F8A-9C21-5B4E7A0D3F61");
constexpr CLSID CLSID_KfUiTestHostedRefusing = makeGuid("7D3C1A55-6E0B-4F8A-9C21-5B4E7A0D3F61");

struct ITestPageProbe : IUnknown {
    static constexpr IID iid = makeGuid("7D3C1A53-6E0B-4F8A-9C21-5B4E7A0D3F61");
    // What the page has seen so far, one line each.
    virtual HRESULT GetLog(std::string* log) = 0;
};
