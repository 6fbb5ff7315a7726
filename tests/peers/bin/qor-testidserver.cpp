// qor-testidserver: a stand-in for an ID server, to run beside the viewer.

#include <QCommandLineParser>
#include <QCoreApplication>

#include "peers/peer_program.h"
#include "peers/test_id_server.h"

namespace {

// Builds the one-line report for a finished session; any kind other than a state query is reported
// as a rendezvous. For requested IDs a and b, answered, it gives "state query from ADDRESS: ids
// [a, b], answered"; a relayed rendezvous for x with a PIN digest gives "rendezvous for "x", with
// PIN digest, relayed".
QString summary(const TTestIdServerRecord& r)
{
    QString text;
    if (r.kind == TTestIdServerRecord::StateQuery) {
        text = QStringLiteral("state query from %1: ids [%2]%3")
                   .arg(r.localAddress, r.requestedIds.join(QStringLiteral(", ")),
                        r.answered ? QStringLiteral(", answered") : QString());
    } else {
        // The multi-argument arg() fills %1 to %4 in one pass, so a parameter that itself contains
        // a percent sequence is not substituted again. Each optional suffix is empty when its flag
        // is off.
        text = QStringLiteral("rendezvous for \"%1\"%2%3%4")
                   .arg(r.stringParam,
                        r.stringParam2.isEmpty() ? QString() : QStringLiteral(", with PIN digest"),
                        r.afterProbesReceived ? QStringLiteral(", exchange complete") : QString(),
                        r.relayed ? QStringLiteral(", relayed") : QString());
    }
    if (!r.error.isEmpty())
        text += QStringLiteral(" (stopped: %1)").arg(r.error);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TPeerProgram program(app, QStringLiteral("qor-testidserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Test ID server for QOR Viewer: answers Internet ID rendezvous requests and state "
        "queries. Prints \"listening on ADDRESS:PORT\" once it accepts connections, one line per "
        "finished session, and runs until interrupted (Ctrl+C or SIGTERM)."));
    program.addAddressOptions(parser,
                              QStringLiteral("TCP port (default 5655; 0 picks a free port)."),
                              QStringLiteral("5655"));
    const QCommandLineOption redirect(QStringLiteral("redirect"),
                                      QStringLiteral("Redirect every rendezvous to this server."),
                                      QStringLiteral("host"));
    const QCommandLineOption extraProbe(
        QStringLiteral("extra-probe"),
        QStringLiteral("Send a redirect reply with this extra probe address (and the --redirect "
                       "server, blank when not given)."),
        QStringLiteral("address"));
    const QCommandLineOption addresses(QStringLiteral("addresses"),
                                       QStringLiteral("Comma-separated host addresses to list."),
                                       QStringLiteral("list"));
    const QCommandLineOption returned(QStringLiteral("return-address"),
                                      QStringLiteral("Address the viewer reconnects to directly."),
                                      QStringLiteral("address"));
    const QCommandLineOption relayPort(
        QStringLiteral("relay-port"),
        QStringLiteral("Without --return-address: pipe sessions to 127.0.0.1 on this port."),
        QStringLiteral("port"));
    const QCommandLineOption states(QStringLiteral("states"),
                                    QStringLiteral("Comma-separated ID=state answers."),
                                    QStringLiteral("list"));
    parser.addOptions({redirect, extraProbe, addresses, returned, relayPort, states});
    // process() deals with --help and unknown options itself and ends the program there, so the
    // code below only sees option syntax it accepted.
    parser.process(app);

    TTestIdServerOptions options;
    // A bad listen address or port ends with exit code 2, like a bad --relay-port below; only a
    // failed start uses 1.
    if (!program.readAddress(parser, options.listenAddress, options.port))
        return 2;

    TTestIdRendezvousBehaviour rendezvous;
    // Either option turns on the redirect reply, so --extra-probe alone gives a reply whose
    // redirect server is empty, as its help text says.
    rendezvous.redirectReply = parser.isSet(redirect) || parser.isSet(extraProbe);
    rendezvous.redirectTo = parser.value(redirect);
    rendezvous.extraProbeAddress = parser.value(extraProbe);
    if (parser.isSet(addresses))
        rendezvous.addresses = parser.value(addresses).split(QLatin1Char(','), Qt::SkipEmptyParts);
    rendezvous.returnedAddress = parser.value(returned);
    if (parser.isSet(relayPort)) {
        bool ok = false;
        const uint relay = parser.value(relayPort).toUInt(&ok);
        // toUInt fails on text such as "x" or "-1"; 0 and values above 65535, such as 70000, are
        // refused as well, so the cast below keeps the whole value.
        if (!ok || relay == 0 || relay > 65535) {
            program.error() << "not a port: " << parser.value(relayPort) << "\n";
            return 2;
        }
        rendezvous.relayPort = static_cast<quint16>(relay);
    }
    TTestIdStateBehaviour stateBehaviour;
    // Each item splits at its first '=': "7=on" maps 7 to on, "7=a=b" maps 7 to a=b, and an item
    // with no '=' maps its whole text to an empty state.
    for (const QString& pair : parser.value(states).split(QLatin1Char(','), Qt::SkipEmptyParts))
        stateBehaviour.states.insert(pair.section(QLatin1Char('='), 0, 0),
                                     pair.section(QLatin1Char('='), 1));

    TTestIdServer server(options);
    // Both behaviours are handed to the server before start().
    server.setRendezvous(rendezvous);
    server.setStates(stateBehaviour);
    if (!program.start(server, options.listenAddress, options.port))
        return 1;
    // The printed port is read back from the server rather than from options, so when port 0 was
    // asked for, the line shows the port actually picked.
    program.printListening(options.listenAddress, server.port());
    program.logFinishedSessions(server, summary);
    return program.exec(server);
}
