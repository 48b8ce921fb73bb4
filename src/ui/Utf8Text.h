#pragma once

#include <QString>
#include <string>

// The engine's texts are UTF-8 byte strings; the widgets' are QStrings.
inline QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }
