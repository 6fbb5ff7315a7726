// qor-newbooks: signs the viewer in to a test address-book server that runs in this
// process and offers two books the viewer does not have, so that the new-books
// question and the chooser appear as an operator sees them. For looking at them by
// hand and for the end-to-end script.

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "bookserver/sync_server_new_list_form.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "peers/test_book_server.h"

namespace {

const char* const Scenario = R"({
  "users": [{"login": "op", "password": "pw"}],
  "books": [{"id": "s1", "caption": "Sales", "description": "Sales team",
             "groups": [{"id": "{g1}", "parent_id": "", "caption": "Office"}],
             "connections": [{"id": "{c1}", "parent_id": "{g1}", "caption": "Desk",
                              "peer_host": "10.0.0.5", "port": 5650},
                             {"id": "{c2}", "parent_id": "", "caption": "Lobby",
                              "peer_host": "10.0.0.6", "port": 5650}]},
            {"id": "s2", "caption": "support", "description": "Support team"}]
})";

} // namespace

int main(int argc, char* argv[])
{
    // Called before the QApplication is constructed.
    GlobalViewer::prepareWindowSystem();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qor-newbooks"));
    // The question and the chooser are the only windows; the program goes on after them.
    app.setQuitOnLastWindowClosed(false);

    // Only --help is offered; everything else about the run is fixed by Scenario and the code
    // below.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Signs in to an in-process test address-book server that offers the books "
        "\"Sales\" (s1) and \"support\" (s2). Prints \"data FOLDER\", then \"question\" when "
        "the new-books question opens, \"answer CODE\" when it closes, \"chooser\" and "
        "\"chooser CODE IDS\" likewise, \"book ID CONNECTIONS\" for every book it then "
        "holds, and ends (exit 0) once the chosen books arrived or nothing was chosen; "
        "exit 1 after 120 s."));
    parser.addHelpOption();
    parser.process(app);

    QTextStream out(stdout);
    GlobalViewer::Log = new TUniversalLog();
    // The trailing slash lets TOpts::OptionsFileName be appended directly below.
    GlobalViewer::ConfigPath =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/');
    QDir().mkpath(GlobalViewer::ConfigPath);
    // Printed first, so the script knows where the viewer's files for this run are kept before
    // anything else happens.
    out << "data " << GlobalViewer::ConfigPath << Qt::endl;

    TOpts options(GlobalViewer::ConfigPath + TOpts::OptionsFileName);
    GlobalViewer::Opt = &options;
    TConnectionManager manager;
    GlobalViewer::ConnectionManager = &manager;
    // The viewer starts with no address books at all, so every book in Scenario counts as one it
    // does not have.
    TAddressBookList empty;
    manager.setAddressBookList(empty);
    manager.fillRoots();
    TSyncServerConnectContextOfViewer context;
    GlobalViewer::ServerConnectContext = &context;

    // setScenario must succeed before start; either failing ends the program with exit 1 before
    // any window opens.
    TTestBookServer server;
    if (!server.setScenario(Scenario) || !server.start()) {
        out << "the test address-book server did not start" << Qt::endl;
        return 1;
    }

    QStringList chosen;
    bool answered = false;
    // Declining ends the wait at once, since no chooser follows; on Yes, answered stays false
    // until the chooser closes.
    context.execBox = [&](QMessageBox& box) {
        out << "question" << Qt::endl;
        const int code = box.exec();
        out << "answer " << code << Qt::endl;
        answered = code != QMessageBox::Yes;
        return code;
    };
    // Only ResultAdd keeps the chosen ids; any other code empties the list, so the poll below then
    // waits for nothing and ends after printing the books.
    context.execNewListForm = [&](TSyncServerNewListForm& form) {
        out << "chooser" << Qt::endl;
        const int code = form.exec();
        chosen = code == TSyncServerNewListForm::ResultAdd ? form.addInfo.bookIds : QStringList();
        out << "chooser " << code << " " << chosen.join(QLatin1Char(',')) << Qt::endl;
        answered = true;
        return code;
    };

    // server.port() is read only after start, so the record carries the port actually bound; the
    // record is handed to context.servers, which clearServers empties after the event loop.
    auto* record = new TSyncServerConnect();
    record->id = QStringLiteral("{7a1c0d52-5b6e-4c1e-9f0a-3d2b1c4e5f60}");
    record->caption = QStringLiteral("Test server");
    record->host = QStringLiteral("127.0.0.1");
    record->port = server.port();
    context.servers << record;
    context.selectedConnectId = record->id;
    context.logonUserName = QStringLiteral("op");
    context.sessionPassword = QStringLiteral("pw");
    // Signs in with the login and password of Scenario's single user, which is what leads the
    // server to offer its books.
    context.connectServer(record, context.logonUserName, context.sessionPassword);

    QTimer poll;
    // Every 100 ms: nothing happens until answered; then it waits until each chosen id has a book
    // whose content has arrived, prints every book the viewer holds, and exits with 0.
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (!answered)
            return;
        for (const QString& id : qAsConst(chosen)) {
            TAddressBook* book = manager.getAddressBookById(id);
            if (!book || !book->contentReceived)
                return;
        }
        for (TAddressBook* book : qAsConst(manager.addressBookList.books)) {
            int connections = 0;
            // Counts the connections whose ab_id is this book's id; for example, once s1 has
            // arrived it gets 2 for Desk and Lobby.
            for (TConnection* connection : manager.connections())
                connections += connection->ab_id == book->id ? 1 : 0;
            out << "book " << book->id << " " << connections << Qt::endl;
        }
        QCoreApplication::exit(0);
    });
    poll.start(100);
    // Exit code 1 tells the script that the question, the chooser or the books never finished
    // within 120 s.
    QTimer::singleShot(120000, []() { QCoreApplication::exit(1); });

    const int code = QApplication::exec();
    // Reconnection stops and the servers are cleared before the server goes away; the address
    // books are saved into the data folder.
    context.stopReConnection();
    context.clearServers();
    server.stop();
    manager.saveAddressBooks();
    // The globals point at locals of main, so they are cleared before those objects are destroyed
    // on return.
    GlobalViewer::ServerConnectContext = nullptr;
    GlobalViewer::ConnectionManager = nullptr;
    GlobalViewer::Opt = nullptr;
    return code;
}
