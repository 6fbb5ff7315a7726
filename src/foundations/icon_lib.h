#pragma once

// Stub until the icon library is built.
class TIconLib
{
public:
    virtual ~TIconLib() = default;
};
