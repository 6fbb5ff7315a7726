/*
 * Keeps a locked list of live contexts: createContext builds and registers one, deleteContext
 * deletes only what the list still holds, and createSharedContext ties that deletion to the last
 * shared reference.
 */
#include "hostlink/transport_context_manager.h"

#include <QMutexLocker>

#include "hostlink/transport_context.h"

TTransportContextManager::TTransportContextManager() = default;

// The contexts belong to their users' shared pointers; the manager lives until the
// process ends and never deletes them here.
TTransportContextManager::~TTransportContextManager() = default;

TTransportContext* TTransportContextManager::createContext()
{
    // Built before the lock is taken; only the append needs it.
    auto* context = new TTransportContext();
    QMutexLocker locker(&registryLock);
    contexts.append(context);
    return context;
}

bool TTransportContextManager::deleteContext(TTransportContext* context)
{
    if (!context)
        return false;
    QMutexLocker locker(&registryLock);
    if (!contexts.removeOne(context))
        return false;
    // Deleted while the lock is held, so two calls with one pointer delete it once.
    delete context;
    return true;
}

std::shared_ptr<TTransportContext> TTransportContextManager::createSharedContext()
{
    return std::shared_ptr<TTransportContext>(
        createContext(), [this](TTransportContext* context) { deleteContext(context); });
}

int TTransportContextManager::contextCount()
{
    QMutexLocker locker(&registryLock);
    return contexts.size();
}
