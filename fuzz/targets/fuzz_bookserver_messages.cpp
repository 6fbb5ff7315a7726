// What an address-book server sends once the link is up, as the server pump hands it
// to the dispatcher: a message record (session ends, the access request and sign-in
// answers, book lists, change notices, contents, session checks) read from arbitrary
// text and processed for a server record. The first byte sets whether the server's
// key was accepted and whether it signed us in, and whether it presented a
// certificate.

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context.h"
#include "fuzz_target.h"
#include "hostlink/my_message.h"

QOR_FUZZ_TARGET(bookserver_messages)
{
    TFuzzInput input(data, size);
    const uint8_t state = input.byte();
    TMyMessage message;
    message.unSerialize(input.rest());
    TSyncServerConnectContext context;
    TSyncServerConnect server;
    server.keyAccepted = state & 1;
    server.loggedOn = state & 2;
    if (state & 4)
        server.presentedCertificate = QByteArray("-----BEGIN CERTIFICATE-----\nAA==\n");
    if (state & 8)
        server.certificate = QByteArray("-----BEGIN CERTIFICATE-----\nAQ==\n");
    context.processor(server, message);
    // The book list as the viewer keeps it, written back.
    QByteArray written;
    server.abList.serialize(written);
    return 0;
}
