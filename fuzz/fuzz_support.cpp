#include "fuzz_target.h"

#include <QApplication>

#include "fuzz_registry.h"

std::vector<TFuzzTargetEntry>& fuzzTargets()
{
    static std::vector<TFuzzTargetEntry> targets;
    return targets;
}

TFuzzRegistrar::TFuzzRegistrar(const char* name, TFuzzEntry entry)
{
    fuzzTargets().push_back({name, entry});
}

void qorFuzzInit()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Nothing of the machine's display, fonts or desktop is needed or wanted.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qor-fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
}
