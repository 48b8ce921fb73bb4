#pragma once

// Small steps the TLS tests share: a whole file each way, and the text of a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "ftp/FtpConnection.h"
#include "ftp/InternetException.h"
#include "ftp/InternetFile.h"

namespace tls_test {

inline std::string ReadWhole(CFtpConnection& connection, const std::string& path)
{
    std::unique_ptr<CInternetFile> file = connection.OpenFile(path, CFtpConnection::Access::Read);
    std::string content;
    char buffer[16384];
    while (const std::size_t count = file->Read(buffer, sizeof buffer))
        content.append(buffer, count);
    file->Close();
    return content;
}

inline void WriteWhole(CFtpConnection& connection, const std::string& path, const std::string& content)
{
    std::unique_ptr<CInternetFile> file = connection.OpenFile(path, CFtpConnection::Access::Write);
    for (std::size_t pos = 0; pos < content.size(); pos += 16384)
        file->Write(content.data() + pos, std::min<std::size_t>(16384, content.size() - pos));
    file->Close();
}

// The failure text of action, which must fail.
inline std::string Failure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CInternetException& error) {
        std::string text;
        error.GetErrorMessage(text);
        return text;
    }
    ADD_FAILURE() << "no failure";
    return {};
}

}  // namespace tls_test
