#pragma once

#include <QList>
#include <QRecursiveMutex>

#include <memory>

class TTransportContext;

// The process-wide registry of transport contexts (GlobalViewer::ContextManager).
// It owns every context from createContext to deleteContext.
//
// Threads: any thread creates and deletes contexts. registryLock guards contexts
// only; deleteContext deletes a context, and so waits for its socket thread, while
// it holds the lock. No other lock is taken under it.
class TTransportContextManager
{
public:
    TTransportContextManager();
    virtual ~TTransportContextManager();
    TTransportContextManager(const TTransportContextManager&) = delete;
    TTransportContextManager& operator=(const TTransportContextManager&) = delete;

    // A new context (kind 0, no connection, fresh unstarted socket), registered.
    TTransportContext* createContext();
    // Deletes a registered context; false for null or a context not registered
    // here (also one already deleted), which is then left alone.
    bool deleteContext(TTransportContext* context);

    // A new context held by a shared pointer that hands it back with deleteContext
    // when the last reference goes: the form every user of a context holds it in.
    std::shared_ptr<TTransportContext> createSharedContext();

    // The number of live contexts.
    int contextCount();

    QRecursiveMutex registryLock;
    QList<TTransportContext*> contexts;
};
