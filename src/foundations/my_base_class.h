#pragma once

// Root of every record class.
class MyBaseClass
{
public:
    virtual ~MyBaseClass() = default;
    virtual void dummy();
};
