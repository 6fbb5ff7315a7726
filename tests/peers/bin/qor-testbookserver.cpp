// qor-testbookserver: a stand-in for an address-book server, to run beside the viewer.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/test_book_server.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QString summary(const TTestBookServerSessionRecord& r)
{
    QStringList codes;
    for (const TBookServerMessage& message : r.received)
        codes << QString::number(message.code);
    QString text = QStringLiteral("session of %1 (version %2): %3, received [%4]")
                       .arg(r.viewerProduct.isEmpty() ? QStringLiteral("?") : r.viewerProduct)
                       .arg(r.viewerVersion)
                       .arg(r.signedIn ? QStringLiteral("signed in as \"%1\"").arg(r.signInLogin)
                                       : QStringLiteral("not signed in"),
                            codes.join(QStringLiteral(", ")));
    if (!r.error.isEmpty())
        text += QStringLiteral(" (stopped: %1)").arg(r.error);
    return text;
}

const char* const ExampleScenario = R"({
  "users": [{"login": "op", "password": "secret"}],
  "books": [{"id": "{b1}", "caption": "Shared", "description": "Test book",
             "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
             "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                              "peer_host": "127.0.0.1", "port": 5650}]}]
})";

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qor-testbookserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test address-book server for QOR Viewer: the version exchange, TLS with a "
                       "certificate made at start, sign-in against the scenario's users, book "
                       "lists and contents from the scenario, and a change notification after "
                       "every edit. Prints \"listening on ADDRESS:PORT\" once it accepts "
                       "connections, one line per finished session, and runs until interrupted "
                       "(Ctrl+C or SIGTERM).\n\nScenario example:\n") +
        QString::fromUtf8(ExampleScenario));
    parser.addHelpOption();
    const QCommandLineOption listen({QStringLiteral("l"), QStringLiteral("listen")},
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("TCP port (default 5655; 0 picks a free port)."),
                                  QStringLiteral("port"), QStringLiteral("5655"));
    const QCommandLineOption scenario(
        {QStringLiteral("s"), QStringLiteral("scenario")},
        QStringLiteral("JSON file with users and books (default: the example above)."),
        QStringLiteral("file"));
    const QCommandLineOption version(QStringLiteral("server-version"),
                                     QStringLiteral("Version the server reports (default 70250)."),
                                     QStringLiteral("number"), QStringLiteral("70250"));
    const QCommandLineOption certificate(
        QStringLiteral("certificate"),
        QStringLiteral("PEM certificate to present (with --key; default: made at start)."),
        QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("PEM RSA private key of --certificate."),
                                 QStringLiteral("file"));
    parser.addOptions({listen, port, scenario, version, certificate, key});
    parser.process(app);

    QTextStream err(stderr);
    TTestBookServerOptions options;
    if (!options.listenAddress.setAddress(parser.value(listen))) {
        err << "qor-testbookserver: not an IP address: " << parser.value(listen) << "\n";
        return 2;
    }
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535) {
        err << "qor-testbookserver: not a port: " << parser.value(port) << "\n";
        return 2;
    }
    options.port = static_cast<quint16>(portValue);
    auto readFile = [&err](const QString& path, QByteArray& out) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "qor-testbookserver: cannot read " << path << "\n";
            return false;
        }
        out = file.readAll();
        return true;
    };
    if (parser.isSet(certificate) != parser.isSet(key)) {
        err << "qor-testbookserver: --certificate and --key go together\n";
        return 2;
    }
    if (parser.isSet(certificate) && (!readFile(parser.value(certificate), options.certificatePem) ||
                                      !readFile(parser.value(key), options.keyPem)))
        return 2;

    TTestBookServerBehaviour behaviour;
    behaviour.serverVersion = parser.value(version).toInt(&ok);
    if (!ok) {
        err << "qor-testbookserver: not a number: " << parser.value(version) << "\n";
        return 2;
    }
    QByteArray scenarioText(ExampleScenario);
    if (parser.isSet(scenario) && !readFile(parser.value(scenario), scenarioText))
        return 2;

    TTestBookServer server(options);
    if (!server.setScenario(scenarioText)) {
        err << "qor-testbookserver: the scenario is not a JSON object\n";
        return 2;
    }
    server.setBehaviour(behaviour);
    if (!server.start()) {
        err << "qor-testbookserver: cannot listen on " << options.listenAddress.toString() << ":"
            << options.port << " (or no TLS certificate could be made)\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "listening on " << options.listenAddress.toString() << ":" << server.port() << "\n";
    out.flush();

    int reported = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        const QList<TTestBookServerSessionRecord> sessions = server.sessions();
        while (reported < sessions.size() && sessions[reported].finished) {
            out << summary(sessions[reported]) << "\n";
            ++reported;
        }
        out.flush();
    });
    poll.start(200);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const int code = app.exec();
    server.stop();
    return code;
}
