// Adding books of an address-book server through the manager, against the test
// address-book server over loopback: the wizard lists what the signed-in server
// offers, and Finish makes the synced book files and asks the server for their
// contents with a 510 the server receives.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QFileInfo>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "bookserver/sync_server_codes.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/address_book.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_message.h"
#include "peers/loopback_peer.h"
#include "peers/test_book_server.h"
#include "ui/fm_address_book_add_form.h"
#include "ui/fm_address_book_list_form.h"
#include "ui/mainwindow.h"
#include "support/support_modal.h"
#include "ui/support_ui.h"
#include "support/support_wait.h"

namespace {

class ServerBooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        window = std::make_unique<MainWindow>(nullptr);
        GlobalViewer::AppMainForm = window.get();

        TTestTlsIdentity identity;
        ASSERT_TRUE(makeTestTlsIdentity(false, identity));
        TTestBookServerOptions options;
        options.certificatePem = identity.certificatePem;
        options.keyPem = identity.keyPem;
        server = std::make_unique<TTestBookServer>(options);
        ASSERT_TRUE(server->setScenario(R"({
          "users": [{"login": "op", "password": "pw"}],
          "books": [{"id": "zeta", "caption": "zeta lab", "description": "machines"},
                    {"id": "{b1}", "caption": "Alpha office", "description": "desks"},
                    {"id": "a;b", "caption": "Unsafe"}]
        })"));
        ASSERT_TRUE(server->start());

        context = GlobalViewer::ServerConnectContext;
        // Half a second after the book list the context offers the books nobody lists
        // in a question of its own, run with exec(): whether that comes before, during
        // or after the wizard depends on the machine's load. Skipped here, without a
        // window; the wizard lists skipped books all the same.
        defaultExecBox = context->execBox;
        context->execBox = [](QMessageBox&) { return int(QMessageBox::No); };
        record = new TSyncServerConnect();
        record->caption = "Test books";
        record->host = "127.0.0.1";
        record->port = server->port();
        context->servers.append(record);
        context->startProcessing();
        ASSERT_TRUE(record->connectToServer("op", "pw"));
        ASSERT_TRUE(processEventsUntil([this]() { return record->loggedOn; }));
        // The book list, as the viewer asks for it after its sign-in.
        TMyMessage request;
        request.code = SyncServerCode::BookList;
        record->send(&request);
        ASSERT_TRUE(processEventsUntil([this]() {
            QMutexLocker locker(record->recordLock);
            return record->abList.books.size() == 3;
        }));
    }

    void TearDown() override
    {
        if (record) {
            record->disconnectAsync();
            EXPECT_TRUE(processEventsUntil(
                [this]() { return !record->getConnected() && !record->threadFinished; }, 30000));
            context->servers.removeAll(record);
            delete record;
        }
        if (context)
            context->execBox = defaultExecBox;
        server.reset();
        window.reset();
        data.reset();
    }

    QList<TBookServerMessage> receivedRequests()
    {
        QList<TBookServerMessage> found;
        for (const TTestBookServerSessionRecord& session : server->sessions()) {
            for (const TBookServerMessage& message : session.received) {
                if (message.code == SyncServerCode::ContentRequest)
                    found << message;
            }
        }
        return found;
    }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TTestBookServer> server;
    TSyncServerConnectContextOfViewer* context = nullptr;
    std::function<int(QMessageBox&)> defaultExecBox;
    TSyncServerConnect* record = nullptr;
};

TEST_F(ServerBooksTest, FinishMakesTheSyncedBookAndTheServerReceivesItsRequest)
{
    // The wizard finds the server by its running connection, as the program does.
    ASSERT_EQ(TAddressBookAddForm::connectedServer(), record);
    TAddressBookListForm form(*window->controller(), window.get());
    QStringList rows;
    TModalAnswer::whenShown<TAddressBookAddForm>([&](TAddressBookAddForm* wizard) {
        part<QRadioButton>(wizard, "rbKindRemote")->setChecked(true);
        wizard->button(QWizard::NextButton)->click();
        QTreeWidget* books = part<QTreeWidget>(wizard, "treeWidget");
        for (int i = 0; i < books->topLevelItemCount(); ++i)
            rows << books->topLevelItem(i)->text(0);
        books->topLevelItem(0)->setCheckState(0, Qt::Checked);
        wizard->button(QWizard::FinishButton)->click();
    });
    part<QAction>(&form, "actAddAddressBook")->trigger();
    EXPECT_EQ(rows, (QStringList{"Alpha office", "zeta lab"}));

    TAddressBook* book = GlobalViewer::ConnectionManager->getAddressBookById("{b1}");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->caption, "Alpha office");
    EXPECT_TRUE(book->enable_online_sync);
    EXPECT_EQ(book->server_connect_id, record->id);
    EXPECT_TRUE(QFileInfo::exists(data->booksPath() + "ab_sync_{b1}.xml"));

    ASSERT_TRUE(processEventsUntil([this]() { return !receivedRequests().isEmpty(); }));
    const QList<TBookServerMessage> requests = receivedRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().lines, QStringList{"{b1}"});
    // The UTF-16 line list with its byte-order mark, byte for byte.
    EXPECT_EQ(requests.first().data, QByteArray("\xff\xfe{\0b\0"
                                                "1\0}\0\r\0\n\0",
                                                14));
}

} // namespace
