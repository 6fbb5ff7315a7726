#pragma once

// The sleep of a worker thread that must stay stoppable: it sleeps in steps of
// StepMs and looks between the steps whether interruption of the calling thread was
// requested, so that a stop is honoured within one step instead of after the whole
// sleep.
//
// Threads: any thread; it reads only the calling thread's own interruption flag.
class TThreadSleep
{
public:
    TThreadSleep() = delete;

    static constexpr int StepMs = 10;

    // Sleeps ms on the calling thread; false as soon as interruption of the calling
    // thread is requested (also when it was before the call), true after the whole
    // sleep otherwise.
    static bool sleepInterruptibly(int ms);
};
