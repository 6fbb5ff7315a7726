// The TLS batch transport as client against a loopback TLS peer: after the handshake
// the peer sends what the input says and closes. The first byte chooses whether the
// rest goes out as it is (version exchange included) or is read as turns, which the
// peer then writes in the wire form: a version, then per turn one byte (batch,
// nothing, closing or a raw command) and for a batch its messages (two length bytes
// each). Slow: every input costs a TLS handshake and three threads.

#include "fuzz_socket.h"
#include "fuzz_target.h"
#include "hostlink/openssl_msg_transport_thread.h"

QOR_FUZZ_TARGET(tls_transport)
{
    const TTestTlsIdentity& identity = fuzzTlsIdentity();
    TFuzzInput input(data, size);
    const uint8_t mode = input.byte();
    QByteArray wire;
    if (mode & 1) {
        wire = int32LE(70250);
        while (!input.atEnd()) {
            const uint8_t turn = input.byte();
            switch (turn % 4) {
            case 0: {
                wire += int32LE(10);
                const int count = turn >> 2 & 7;
                for (int i = 0; i < count; ++i) {
                    const QByteArray message = input.take(input.u16() % 2048);
                    wire += int64LE(message.size()) + message;
                }
                wire += int64LE(0);
                break;
            }
            case 1:
                wire += int32LE(20);
                break;
            case 2:
                wire += int32LE(30);
                break;
            default:
                wire += input.take(turn >> 2);
                break;
            }
        }
    } else {
        wire = input.rest();
    }

    TLoopbackPeer peer;
    std::unique_ptr<TTCPSocket> socket = connectToPeer(peer);
    if (!socket)
        return 0;
    QByteArray none;
    TOpenSSLMsgTransportThread transport(*socket, false, none, none);
    transport.start();
    if (!peer.startServerTls(identity.certificatePem, identity.keyPem, 10000))
        return 0;
    peer.write(wire);
    peer.close();
    transport.wait(20000);
    QByteArray message;
    while (transport.readMsg(message)) {
    }
    return 0;
}
