#pragma once

// The program's process-wide singletons (log, icon library, context and connection
// managers, server context), made once per test process; later calls find them.
void setUpGlobalViewer();
