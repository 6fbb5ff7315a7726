// The screen stream reader on a live socket, as a host's screen session feeds it:
// commands, lengths, encrypted blocks, monitor lists, channel messages and echo
// requests. The first byte chooses the host version (which decides block echoes and
// plain messages). The rest is read as steps: one byte of command, and for the
// commands that carry a payload two length bytes and the payload, which the target
// encrypts with the session key as a host would; command 255 sends its payload raw.
// The peer closes after its last byte.

#include <QCoreApplication>

#include "fuzz_socket.h"
#include "fuzz_target.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/transport_context.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"

QOR_FUZZ_TARGET(screen_stream)
{
    static const unsigned sessionKey = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x44'));
    static const int versions[] = {68001, 69109, 70250};
    TFuzzInput input(data, size);
    const int version = versions[input.byte() % 3];
    QByteArray wire;
    while (!input.atEnd()) {
        const uint8_t command = input.byte();
        switch (command) {
        case 2:
        case 11:
        case 13:
        case 14: {
            QByteArray payload = input.take(input.u16());
            if (!TMyEncryption::encryptData(sessionKey, payload))
                break;
            wire += int32BE(command) + int32BE(payload.size()) + payload;
            break;
        }
        case 255:
            wire += input.take(input.u16());
            break;
        default:
            wire += int32BE(command);
            break;
        }
    }

    TLoopbackPeer peer;
    TTransportContext context;
    std::unique_ptr<TTCPSocket> socket = connectToPeer(peer);
    if (!socket)
        return 0;
    context.deleteTcpSocket(); // ours is connected to the peer
    context.socket = socket.release();
    context.keyHandle = sessionKey;
    context.peerVersion = version;
    TRenderFrame frame;
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    {
        TRenderInputThread reader(&context, &frame, nullptr, channel13, channel14);
        reader.start();
        peer.write(wire);
        peer.close();
        if (!reader.wait(20000)) {
            reader.requestInterruption();
            reader.wait();
        }
    }
    QCoreApplication::sendPostedEvents();
    return 0;
}
