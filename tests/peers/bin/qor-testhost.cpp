// qor-testhost: a stand-in for the host program, to run beside the viewer.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <algorithm>

#include "peers/peer_program.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"

// Errors in the arguments exit with 2 and a failed listen with 1; otherwise it runs until
// interrupted.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TPeerProgram program(app, QStringLiteral("qor-testhost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Test host for QOR Viewer: accepts screen, command and authentication sessions and "
        "direct-address probes, runs the security check and answers the keep-alive (5) and "
        "system information (26) commands. Screen sessions show a moving test pattern, or "
        "with --picture a still picture. Prints \"listening on ADDRESS:PORT\" once it accepts "
        "connections and runs until interrupted (Ctrl+C or SIGTERM)."));
    // The default port is 5650; a port of 0 picks a free one, printed after start.
    program.addAddressOptions(parser,
                              QStringLiteral("TCP port to listen on (default 5650; 0 picks a "
                                             "free port)."),
                              QStringLiteral("5650"));
    QCommandLineOption passwordOption(
        QStringList{QStringLiteral("w"), QStringLiteral("password")},
        QStringLiteral("Password the viewer must give to log on. Test use only: the command line "
                       "is visible to other users of this machine."),
        QStringLiteral("password"));
    QCommandLineOption userOption(
        QStringList{QStringLiteral("u"), QStringLiteral("user")},
        QStringLiteral("User name the viewer must give with the password for the user-and-password "
                       "method."),
        QStringLiteral("name"));
    // The value is a bit mask, so 3 offers both methods; only negative values are rejected below.
    QCommandLineOption methodsOption(
        QStringList{QStringLiteral("m"), QStringLiteral("methods")},
        QStringLiteral("Methods mask the host offers (1 password, 2 user and password; default "
                       "1)."),
        QStringLiteral("mask"), QStringLiteral("1"));
    QCommandLineOption versionOption(
        QStringList{QStringLiteral("V"), QStringLiteral("host-version")},
        QStringLiteral("Version number the host reports (default 70250; above 70179 the viewer "
                       "ends command round trips with a final 0)."),
        QStringLiteral("number"), QStringLiteral("70250"));
    QCommandLineOption pictureOption(
        QStringList{QStringLiteral("P"), QStringLiteral("picture")},
        QStringLiteral(
            "Image file (PNG, PPM, ...) that screen sessions show, still, as the host's whole "
            "screen (its size is the screen size); without it they show a moving "
            "test pattern."),
        QStringLiteral("file"));
    QCommandLineOption printInputOption(
        QStringLiteral("print-input"),
        QStringLiteral("Print \"input TYPE CODE X Y VALUE\" for every input-event record the "
                       "latest screen session received (only with --picture)."));
    parser.addOption(passwordOption);
    parser.addOption(userOption);
    parser.addOption(methodsOption);
    parser.addOption(versionOption);
    parser.addOption(pictureOption);
    parser.addOption(printInputOption);
    parser.process(app);

    TTestHostOptions options;
    if (!program.readAddress(parser, options.listenAddress, options.port))
        return 2;
    bool ok = false;
    // Zero and negative versions are rejected along with text that is not a number.
    options.hostVersion = parser.value(versionOption).toInt(&ok);
    if (!ok || options.hostVersion <= 0) {
        program.error() << "not a version number: " << parser.value(versionOption) << "\n";
        return 2;
    }
    options.password = parser.value(passwordOption);
    options.userName = parser.value(userOption);
    TTestHostAuthBehaviour auth;
    // A mask of 0 is accepted.
    auth.methodsMask = parser.value(methodsOption).toInt(&ok);
    if (!ok || auth.methodsMask < 0) {
        program.error() << "not a methods mask: " << parser.value(methodsOption) << "\n";
        return 2;
    }
    // Like a real host, tell the viewer our version during the login: the viewer only
    // sends its bandwidth probe to a host whose version it knows, and without the probe's
    // echo a still picture would leave the session silent until the viewer's read time-out.
    auth.sendVersion = true;

    // Declared before the host: the host's sessions use it until the host stops.
    TTestHostScreen screen;
    // Stays null without --picture; that null state later decides whether the screen is attached
    // and whether input is printed.
    QImage picture;
    if (parser.isSet(pictureOption)) {
        constexpr int MaxSide = 8192; // the screen header carries 16-bit sizes; keep it sane
        if (!picture.load(parser.value(pictureOption)) || picture.width() > MaxSide ||
            picture.height() > MaxSide) {
            program.error() << "cannot use the picture " << parser.value(pictureOption) << "\n";
            return 2;
        }
        TTestHostScreenOptions screenOptions;
        screenOptions.screenWidth = picture.width();
        screenOptions.screenHeight = picture.height();
        // The screen size is taken from the picture, so a 800x600 file gives an 800x600 host
        // screen.
        screenOptions.stillPicture = picture;
        screen.setOptions(screenOptions);
    }

    TTestHost host(options);
    // Without --picture the screen is never attached.
    if (!picture.isNull())
        screen.attach(host);
    // The failure message comes from program.start; the exit code is 1.
    if (!program.start(host, options.listenAddress, options.port))
        return 1;
    // Applied only once the host is listening.
    host.setAuthBehaviour(auth);
    program.printListening(options.listenAddress, host.port());

    // Input records as the host decoded them, each printed once; a new session starts
    // its own list.
    QTimer inputTimer;
    // printedSessions tracks the session count at the last tick; printed counts the records of
    // that session already output.
    int printedSessions = 0;
    int printed = 0;
    QObject::connect(&inputTimer, &QTimer::timeout, [&]() {
        // A changed session count means a new session with its own list, so printing starts again
        // from its first record.
        if (screen.sessionCount() != printedSessions) {
            printedSessions = screen.sessionCount();
            printed = 0;
        }
        // The whole list is fetched each tick, and only the records past printed are output.
        const QList<QByteArray> records = screen.record().inputRecords();
        for (int i = printed; i < records.size(); ++i)
            program.out() << TTestHostScreenRecord::inputLine(records[i]) << "\n";
        // printed never goes down; if the list is shorter than printed, nothing is printed until
        // it grows past it.
        printed = std::max(printed, int(records.size()));
        program.out().flush();
    });
    // --print-input without --picture is ignored, and the timer never runs.
    if (parser.isSet(printInputOption) && !picture.isNull())
        inputTimer.start(50);

    // Runs the event loop until Ctrl+C or SIGTERM.
    return program.exec(host);
}
