#pragma once

#include <vector>

#include "fuzz_target.h"

struct TFuzzTargetEntry
{
    const char* name;
    TFuzzEntry entry;
};

// Every target linked into this program, in registration order.
std::vector<TFuzzTargetEntry>& fuzzTargets();
