#pragma once
// The state behind Writer and Reader: the values of one bus message and the peer at its other end.
// Private to this layer.
#include "platform/ipc/Marshal.h"

#include <QString>
#include <QVariantList>

#include <string>

namespace kf::ipc::detail {

constexpr const char* kObjectInterface = "com.trevalon.Keyfold4.Object";
constexpr const char* kServerInterface = "com.trevalon.Keyfold4.LocalServer";
// The reference of a null interface pointer: the root path, where no object is ever exported.
constexpr const char* kNullObjectPath = "/";

struct WriterState {
    QVariantList values;
    std::string peer;  // who receives the message (and the leases of objects written into it)
};

struct ReaderState {
    QVariantList values;
    int next = 0;
    std::string peer;  // who sent the message (and owns the objects referenced in it)
};

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQt(const std::string& text) { return QString::fromStdString(text); }

} // namespace kf::ipc::detail
