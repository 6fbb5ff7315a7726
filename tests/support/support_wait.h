#pragma once

#include <functional>

// Runs the GUI thread's event loop (deferred deletions included) until done() holds;
// false when it still does not at the time-out. QTest::qWaitFor does the waiting.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// The number of threads this process runs now (Linux: entries of /proc/self/task).
int processThreadCount();
// Waits, without running the event loop, until at most count threads run; false when
// that does not happen in time.
bool waitForThreadCount(int count, int timeoutMs = 10000);
