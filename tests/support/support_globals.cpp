/*
 * Makes the process-wide log and connection manager only where they are still missing, so repeated
 * calls reuse them.
 */
#include "support/support_globals.h"

#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"

void setUpGlobalViewer()
{
    if (!GlobalViewer::Log)
        GlobalViewer::initGlobalViewer();
    if (!GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager = new TConnectionManager();
}
