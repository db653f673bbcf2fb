#include "support/logcapture.h"

LogCapture::LogCapture()
{
    m_previous = Log::setSink([this](const QString &line) { m_lines.append(line); });
}

LogCapture::~LogCapture()
{
    Log::setSink(std::move(m_previous));
}

bool LogCapture::hasPrefix(const QString &prefix) const
{
    for (const QString &line : m_lines)
        if (line.startsWith(prefix))
            return true;
    return false;
}
