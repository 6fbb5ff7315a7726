// Soak: a session window on the in-process test host, which streams its moving
// pattern, for minutes, while the host is restarted under it (the window shows its
// banner and reconnects), the window is closed and opened again, the connection logs
// off and on through the real authentication, and command round trips (keep-alive
// and system information) run. Prints the resident memory after every round, so that
// a growth shows; built with the sanitizers, a leak or a fault ends it with a report.
//
// Run by hand: bench_session_soak [seconds]   (offscreen unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <functional>
#include <unistd.h>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/global_viewer.h"
#include "hostlink/command_processor_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/transport_context_manager.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"

namespace {

const QString HostPassword = QStringLiteral("soak-secret");

bool runEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void runEventsFor(int ms)
{
    runEventsUntil([]() { return false; }, ms);
}

double residentMiB()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool loggedOn(TConnection& connection)
{
    QMutexLocker locker(connection.recordLock);
    return connection.loggedOn && connection.keyHandle != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until the process ends: destroying it makes Qt's offscreen platform leave
    // its screen objects behind, which would hide our own leaks among Qt's.
    new QApplication(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 180;
    GlobalViewer::initGlobalViewer();
    TLoginWindowHook::create = nullptr; // logins run silently
    TConnectionManager* manager = GlobalViewer::ConnectionManager;

    TTestHostOptions hostOptions;
    hostOptions.password = HostPassword;
    TTestHostScreenOptions screenOptions;
    screenOptions.screenWidth = 800;
    screenOptions.screenHeight = 600;
    screenOptions.movingPattern = true;
    screenOptions.patternIntervalMs = 20;
    TTestHostScreen screen(screenOptions); // outlives the host's sessions
    auto host = std::make_unique<TTestHost>(hostOptions);
    screen.attach(*host);
    if (!host->start())
        return 1;

    auto* connection = new TConnection();
    connection->Caption = QStringLiteral("Soak host");
    connection->PeerHost = QStringLiteral("127.0.0.1");
    connection->Port = host->port();
    connection->SavePass = true;
    connection->setPassword(HostPassword);
    const QString connectionId = connection->runtimeId;
    manager->addConnection(*connection);

    auto login = [&]() {
        manager->tryLogin(*connection, 0, true, false, nullptr);
        return runEventsUntil([&]() { return loggedOn(*connection); }, 30000);
    };
    if (!login()) {
        std::fprintf(stderr, "soak: the first login failed\n");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    QPointer<TRemoteScreenForm> window;
    int rounds = 0, logins = 1, reconnects = 0, reopened = 0, commands = 0;
    std::printf("round  seconds  resident MiB\n");
    while (clock.elapsed() < qint64(seconds) * 1000) {
        ++rounds;
        if (!window) {
            window = new TRemoteScreenForm(true, connectionId, nullptr);
            window->show();
            ++reopened;
        }
        runEventsFor(3000); // streaming

        TCommandProcessorThread::sendMessage(connectionId, 5, QString(), QString(), QString(),
                                             QString(), nullptr, nullptr);
        TCommandProcessorThread::sendMessage(connectionId, 26, QString(), QString(), QString(),
                                             QString(), nullptr, nullptr);
        commands += 2;
        runEventsFor(500);

        switch (rounds % 3) {
        case 0: {
            // The host goes away under the window and comes back on another port;
            // the window shows its banner and reconnects.
            screen.detach();
            host.reset();
            host = std::make_unique<TTestHost>(hostOptions);
            screen.attach(*host);
            if (!host->start())
                return 1;
            {
                QMutexLocker locker(connection->recordLock);
                connection->Port = host->port();
            }
            // A new host knows no session key: log in again.
            manager->logoffConnection(*connection);
            if (!login())
                std::fprintf(stderr, "soak: login after a host restart failed\n");
            ++logins;
            ++reconnects;
            break;
        }
        case 1:
            // Closed and opened again.
            delete window.data();
            break;
        default:
            // Off and on again while the window streams.
            manager->logoffConnection(*connection);
            runEventsFor(200);
            if (!login())
                std::fprintf(stderr, "soak: login failed\n");
            ++logins;
            break;
        }
        host->clearSessions();
        std::printf("%5d  %7lld  %12.1f\n", rounds, clock.elapsed() / 1000, residentMiB());
        std::fflush(stdout);
    }

    if (window)
        delete window.data();
    manager->logoffConnection(*connection);
    runEventsUntil([]() { return GlobalViewer::ContextManager->contextCount() == 0; }, 20000);
    runEventsFor(500);
    host->stop();
    screen.detach();
    manager->deleteConnection(connectionId);
    std::printf("rounds %d, window opened %d times, host restarts %d, logins %d, command round "
                "trips %d, contexts left %d\n",
                rounds, reopened, reconnects, logins, commands,
                GlobalViewer::ContextManager->contextCount());
    std::fflush(stdout); // a leak report ends the process without flushing
    return 0;
}
