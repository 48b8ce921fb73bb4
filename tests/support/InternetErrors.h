#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ftp/InternetException.h"

// The text a failure carries, as the log line and the box show it.
inline std::string TextOf(const CInternetException& error)
{
    std::string text;
    error.GetErrorMessage(text);
    return text;
}

// The exception f raises; a failure of the test when it raises none.
inline CInternetException Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CInternetException& error) {
        return error;
    }
    ADD_FAILURE() << "no CInternetException raised";
    return CInternetException("", true);
}
