#pragma once

#include <functional>

// The number of threads this process runs now (Linux: entries of /proc/self/task).
int processThreadCount();
// Waits until at most count threads run; false when that does not happen in time.
bool waitForThreadCount(int count, int timeoutMs = 10000);
// Runs the GUI thread's event loop until done() holds; false at the time-out.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000);
