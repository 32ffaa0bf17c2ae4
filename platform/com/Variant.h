#pragma once
// BSTR and VARIANT at our interfaces. BSTR is UTF-8 text in a std::string; an empty and a "null" BSTR are
// the same (interfaces that tell them apart use std::optional<std::string>). VARIANT holds one of the few
// kinds the system passes: empty, I4, UI4, BOOL and BSTR.
#include "platform/core/HResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

using BSTR = std::string;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class VARIANT {
public:
    VARIANT() = default;
    VARIANT(LONG value) : m_value(value) {}
    VARIANT(std::uint32_t value) : m_value(value) {}
    VARIANT(bool value) : m_value(Bool{value}) {}
    VARIANT(std::string value) : m_value(std::move(value)) {}
    VARIANT(const char* value) : m_value(std::string(value ? value : "")) {}

    VARTYPE vt() const;
    // The value when the variant holds that kind, else nothing.
    std::optional<LONG> i4() const;
    std::optional<std::uint32_t> ui4() const;
    std::optional<bool> boolean() const;
    const std::string* bstr() const { return std::get_if<std::string>(&m_value); }

    friend bool operator==(const VARIANT&, const VARIANT&) = default;

private:
    struct Bool {
        bool value;
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    std::variant<std::monostate, LONG, std::uint32_t, Bool, std::string> m_value;
};

inline void VariantInit(VARIANT* v) { *v = VARIANT(); }
inline HRESULT VariantClear(VARIANT* v)
{
    if (!v) return E_INVALIDARG;
    *v = VARIANT();
    return S_OK;
}

inline VARTYPE VARIANT::vt() const
{
    constexpr VARTYPE kTypes[] = {VT_EMPTY, VT_I4, VT_UI4, VT_BOOL, VT_BSTR};
    return kTypes[m_value.index()];
}
inline std::optional<LONG> VARIANT::i4() const
{
    if (const auto* v = std::get_if<LONG>(&m_value)) return *v;
    return std::nullopt;
}
inline std::optional<std::uint32_t> VARIANT::ui4() const
{
    if (const auto* v = std::get_if<std::uint32_t>(&m_value)) return *v;
    return std::nullopt;
}
inline std::optional<bool> VARIANT::boolean() const
{
    if (const auto* v = std::get_if<Bool>(&m_value)) return v->value;
    return std::nullopt;
}
