#pragma once

#include <QCommandLineOption>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <QTimer>

class QCommandLineParser;
class QCoreApplication;

// What the test peers' programs (qor-testhost, qor-testidserver, qor-testbookserver)
// share: the --listen and --port options and their checks, error lines that start with
// the program's name, the "listening on ADDRESS:PORT" line that scripts and tests wait
// for, a log line per finished session, and an event loop that Ctrl+C or SIGTERM ends,
// so that the peer stops its sessions cleanly before the process goes.
//
// Threads: all of it runs on the main thread; the signal handler only writes one byte
// to a socket pair that the event loop watches.
class TPeerProgram
{
public:
    // Names the application; the name also starts every error line.
    TPeerProgram(QCoreApplication& app, const QString& name);
    TPeerProgram(const TPeerProgram&) = delete;
    TPeerProgram& operator=(const TPeerProgram&) = delete;

    // Adds --help, -l/--listen (default 127.0.0.1) and -p/--port, in that order.
    void addAddressOptions(QCommandLineParser& parser, const QString& portHelp,
                           const QString& defaultPort);
    // The --listen and --port values; false, after an error line, when either is off.
    bool readAddress(const QCommandLineParser& parser, QHostAddress& address, quint16& port);

    // Starts an error line with "NAME: "; the caller ends it with "\n".
    QTextStream& error();
    QTextStream& out() { return outStream; }

    // Starts the server; false, after an error line that ends with `why`, when it
    // cannot listen.
    template <class Server>
    bool start(Server& server, const QHostAddress& address, quint16 port, const char* why = "")
    {
        if (server.start())
            return true;
        error() << "cannot listen on " << address.toString() << ":" << port << why << "\n";
        return false;
    }
    void printListening(const QHostAddress& address, quint16 port);

    // From now on prints one line per finished session of the server, in the order the
    // sessions were accepted, each once.
    template <class Server, class Summary>
    void logFinishedSessions(const Server& server, Summary summary)
    {
        QObject::connect(&logTimer, &QTimer::timeout, [this, &server, summary]() {
            const auto sessions = server.sessions();
            while (logged < sessions.size() && sessions[logged].finished) {
                outStream << summary(sessions[logged]) << "\n";
                ++logged;
            }
            outStream.flush();
        });
        logTimer.start(200);
    }

    // Runs the event loop until SIGINT or SIGTERM, then stops the server's sessions;
    // returns the loop's code, or 1 when the signals cannot be watched.
    template <class Server>
    int exec(Server& server)
    {
        const int code = exec();
        server.stop();
        return code;
    }

private:
    int exec();

    QCoreApplication& app;
    const QString name;
    const QCommandLineOption listenOption;
    QCommandLineOption portOption;
    QTextStream errStream{stderr};
    QTextStream outStream{stdout};
    QTimer logTimer;
    int logged = 0;
};
