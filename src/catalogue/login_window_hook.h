#pragma once

#include <QString>

#include <functional>

class TViewerAuthThread;

// How an interactive login gets its authentication window. The window fills the
// hook in: it creates the hidden window for the thread (parent: the main window),
// connects the manager's authThreadFinished to it and returns the window's uid.
// By default it makes the authentication window (defined beside TAuthForm); while
// the hook is empty, interactive logins run silently. GUI thread only.
class TLoginWindowHook
{
public:
    TLoginWindowHook() = delete;

    using TCreate = std::function<QString(TViewerAuthThread& thread, const QString& connectionId)>;
    static TCreate create;
};
