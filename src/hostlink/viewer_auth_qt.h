#pragma once

#include "hostlink/viewer_auth_base.h"

// The authentication dialogue bound to the connection catalogue: finds the
// connection by run-time id, chooses the request kind from its preferred method,
// keeps the host's version on it and registers the session key for it.
//
// Threads: as TMyViewerAuth. The handlers take the connection's recordLock while
// dispatchLock is held; nothing here waits for another thread.
class TMyViewerAuthQt : public TMyViewerAuth
{
public:
    TMyViewerAuthQt(QString connectionId, bool interactive);
    ~TMyViewerAuthQt() override;

    bool msgAuthVersionHandler(TMyMessage& msg) override;
    bool msgAuthSessionKeyHandler(TMyMessage& msg) override;
    TConnectionRef getConnectionById(QString id) override;
    int calcAuthKind(const int& mask) override;
};
