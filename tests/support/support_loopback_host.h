#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <functional>

#include "support/support_globals.h"

class TConnection;

// A connection of the catalogue to a test host on loopback (127.0.0.1, port), set up
// further by configure before the catalogue takes it; the connection manager owns it.
// nullptr when the manager refused it.
using TConfigureConnection = std::function<void(TConnection&)>;
TConnection* addLoopbackConnection(quint16 port, const TConfigureConnection& configure = {});
// Takes the connection out of the catalogue again, if it is still there, and drops the
// session key it holds.
void removeLoopbackConnection(const QString& connectionId);

// Tests that reach a test host on loopback through one connection of the catalogue.
// SetUp makes the singletons; addHostConnection puts the connection in (connection
// and connectionId), removeHostConnection takes it out where the test's own order of
// ending wants it, and TearDown does so for a test that did not.
class TLoopbackHostTest : public ::testing::Test
{
protected:
    void SetUp() override { setUpGlobalViewer(); }
    void TearDown() override { removeHostConnection(); }

    TConnection* addHostConnection(quint16 port, const TConfigureConnection& configure = {});
    void removeHostConnection();

    TConnection* connection = nullptr; // owned by the connection manager
    QString connectionId;
};
