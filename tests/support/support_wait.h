#pragma once

#include <functional>

// Room that a bound on elapsed time leaves for a loaded machine, where a thread may
// wait a long while for a core. A step that must not wait for the sockets' 15 s read
// time-out is bounded by it too: far above what a prompt one takes even there, and
// below the time-out, which one that did wait cannot undercut.
constexpr int LoadMarginMs = 10000;

// Runs the GUI thread's event loop (deferred deletions included) until done() holds;
// false when it still does not at the time-out. QTest::qWaitFor does the waiting.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 30000);

// The number of threads this process runs now (Linux: entries of /proc/self/task).
int processThreadCount();
// Waits, without running the event loop, until at most count threads run; false when
// that does not happen in time.
bool waitForThreadCount(int count, int timeoutMs = 10000);
