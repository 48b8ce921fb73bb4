/*
 * Keeps a description that is already valid UTF-8 as it is and converts any other from code page
 * 932.
 */
#include "ftp/InternetException.h"

#include "platform/TextCodec.h"

CInternetException::CInternetException(std::string description, bool connectionUsable)
    : m_strDescription(IsValidUtf8(description) ? std::move(description) : Cp932ToUtf8ForDisplay(description)),
      m_bConnectionUsable(connectionUsable)
{
}

CInternetException CInternetException::Abandoned()
{
    CInternetException abandoned("", true);
    abandoned.m_bAbandoned = true;
    return abandoned;
}
