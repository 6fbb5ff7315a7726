#include "foundations/global_viewer.h"

#include "foundations/icon_lib.h"
#include "foundations/universal_log.h"
#include "hostlink/transport_context_manager.h"

QString GlobalViewer::ConfigPath;

void GlobalViewer::initGlobalViewer()
{
    Log = new TUniversalLog();
    IconLib = new TIconLib();
    ContextManager = new TTransportContextManager();
    // The connection manager and the address-book server context join here as
    // their subsystems are built.
}
