#include "foundations/global_viewer.h"

#include "foundations/icon_lib.h"
#include "foundations/universal_log.h"

QString GlobalViewer::ConfigPath;

void GlobalViewer::initGlobalViewer()
{
    Log = new TUniversalLog();
    IconLib = new TIconLib();
    // The transport context manager, the connection manager and the address-book
    // server context join here as their subsystems are built.
}
