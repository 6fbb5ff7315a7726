/*
 * Creates the process-wide singletons and sets the window-system environment; until
 * initGlobalViewer runs, every pointer it fills stays null.
 */
#include "foundations/global_viewer.h"

#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/connection_manager.h"
#include "foundations/icon_lib.h"
#include "foundations/universal_log.h"
#include "hostlink/transport_context_manager.h"

QString GlobalViewer::ConfigPath;

void GlobalViewer::initGlobalViewer()
{
    Log = new TUniversalLog();
    IconLib = new TIconLib();
    ContextManager = new TTransportContextManager();
    ConnectionManager = new TConnectionManager();
    ServerConnectContext = new TSyncServerConnectContextOfViewer();
}

void GlobalViewer::prepareWindowSystem()
{
    // A variable that is set but empty counts as unset here, so it is also replaced by "none".
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}
