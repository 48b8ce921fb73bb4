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

CInternetException CInternetException::DataConnectionFailed(std::string description)
{
    CInternetException failure(std::move(description), true);
    failure.m_bDataConnectionFailure = true;
    return failure;
}

CInternetException CInternetException::DataPortRefused(std::string description)
{
    CInternetException refusal(std::move(description), true);
    refusal.m_bDataPortRefused = true;
    return refusal;
}

CInternetException CInternetException::Refused(std::string description)
{
    CInternetException refusal(std::move(description), false);
    refusal.m_bRefusedForGood = true;
    return refusal;
}

CInternetException CInternetException::OutOfSpace(std::string description)
{
    CInternetException failure(std::move(description), true);
    failure.m_bOutOfSpace = true;
    return failure;
}

CInternetException CInternetException::SessionEnded(std::string description)
{
    CInternetException ended(std::move(description), false);
    ended.m_bSessionEnded = true;
    return ended;
}

CInternetException CInternetException::TransferRefused(int code, std::string description)
{
    CInternetException refusal = code == 425 || code == 426 ? DataConnectionFailed(std::move(description))
                                                            : CInternetException(std::move(description), true);
    refusal.m_nReplyCode = code;
    return refusal;
}
