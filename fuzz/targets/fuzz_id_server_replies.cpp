// What an ID server answers: message records (rendezvous replies, redirects and the
// online-state record) and the UTF-16 line lists they carry, read as the state
// query reads them. The first byte chooses between a whole record and a bare list.

#include "catalogue/connection.h"
#include "foundations/common_utils.h"
#include "fuzz_target.h"
#include "hostlink/check_id_state_thread.h"
#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"

QOR_FUZZ_TARGET(id_server_replies)
{
    TFuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const QByteArray bytes = input.rest();
    if (choice & 1) {
        TCommonUtils::parseStringListUtf16(bytes);
        return 0;
    }
    TMyMessage message;
    message.unSerialize(bytes);
    // The state query's handling of its answer; neither thread is started.
    TTCPSocket socket;
    TMsgTransportThread transport(socket, 0);
    TCheckIDStateThread::TMyIdServer server;
    TCheckIDStateThread query(server, false);
    query.processMsg(message, transport);
    return 0;
}
