#pragma once

#include <QString>

// Stub until the log is built.
class TUniversalLog
{
public:
    virtual ~TUniversalLog() = default;
    virtual void log(QString message, int level);
};
