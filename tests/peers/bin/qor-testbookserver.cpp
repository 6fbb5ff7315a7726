// qor-testbookserver: a stand-in for an address-book server, to run beside the viewer.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "peers/peer_program.h"
#include "peers/test_book_server.h"

namespace {

// Builds the one line printed for each finished session. For example, a session that signed in as
// op and sent codes 1 and 3 gives: session of ? (version N): signed in as "op", received [1, 3]
// when the viewer reported no product.
QString summary(const TTestBookServerSessionRecord& r)
{
    QStringList codes;
    for (const TBookServerMessage& message : r.received)
        codes << QString::number(message.code);
    // The final two-string arg() call fills %3 and %4 together.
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

// Serves as the default scenario and is also printed in --help.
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
    TPeerProgram program(app, QStringLiteral("qor-testbookserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test address-book server for QOR Viewer: the version exchange, TLS with a "
                       "certificate made at start, sign-in against the scenario's users, book "
                       "lists and contents from the scenario, and a change notification after "
                       "every edit. Prints \"listening on ADDRESS:PORT\" once it accepts "
                       "connections, one line per finished session, and runs until interrupted "
                       "(Ctrl+C or SIGTERM).\n\nScenario example:\n") +
        QString::fromUtf8(ExampleScenario));
    // The default port is 5655; a port of 0 lets the system choose, and the real port is printed
    // after start.
    program.addAddressOptions(parser,
                              QStringLiteral("TCP port (default 5655; 0 picks a free port)."),
                              QStringLiteral("5655"));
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
    parser.addOptions({scenario, version, certificate, key});
    parser.process(app);

    TTestBookServerOptions options;
    // Bad address options end the program with 2, like every argument error below.
    if (!program.readAddress(parser, options.listenAddress, options.port))
        return 2;
    // Prints the error itself, so callers only return 2; on failure out is left as it was.
    auto readFile = [&program](const QString& path, QByteArray& out) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            program.error() << "cannot read " << path << "\n";
            return false;
        }
        out = file.readAll();
        return true;
    };
    // Exactly one of the two given is an error; with neither, the PEM fields stay empty and the
    // server makes a certificate at start.
    if (parser.isSet(certificate) != parser.isSet(key)) {
        program.error() << "--certificate and --key go together\n";
        return 2;
    }
    if (parser.isSet(certificate) &&
        (!readFile(parser.value(certificate), options.certificatePem) ||
         !readFile(parser.value(key), options.keyPem)))
        return 2;

    TTestBookServerBehaviour behaviour;
    bool ok = false;
    // Only checked for being a number; 0 and negative values are accepted.
    behaviour.serverVersion = parser.value(version).toInt(&ok);
    if (!ok) {
        program.error() << "not a number: " << parser.value(version) << "\n";
        return 2;
    }
    // Starts as the example, so the JSON file replaces it only when --scenario is given.
    QByteArray scenarioText(ExampleScenario);
    if (parser.isSet(scenario) && !readFile(parser.value(scenario), scenarioText))
        return 2;

    TTestBookServer server(options);
    // A false result is reported as not being a JSON object; no other reason is told apart here.
    if (!server.setScenario(scenarioText)) {
        program.error() << "the scenario is not a JSON object\n";
        return 2;
    }
    // The behaviour holds only the server version, and it is set before the server starts
    // listening.
    server.setBehaviour(behaviour);
    // The extra text is added to the start-failure message, since a failed certificate also stops
    // the start.
    if (!program.start(server, options.listenAddress, options.port,
                       " (or no TLS certificate could be made)"))
        return 1;
    // server.port() rather than options.port, so a requested port of 0 prints the port actually
    // bound.
    program.printListening(options.listenAddress, server.port());
    // Each session prints one summary line as it finishes.
    program.logFinishedSessions(server, summary);
    // Runs until Ctrl+C or SIGTERM, as the help text says.
    return program.exec(server);
}
