// The framed message transport reading what a peer sends: frames of zlib streams of
// records, encrypted or not. The first byte chooses a session key and whether the
// rest goes out as it is or is cut into pieces (two length bytes each) that are
// compressed, encrypted when a key is set and framed as a peer would, so that the
// records inside are reached too. The peer closes after its last byte.

#include "fuzz_socket.h"
#include "fuzz_target.h"
#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_zlib_compressor.h"

QOR_FUZZ_TARGET(framed_transport)
{
    static const unsigned sessionKey = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x33'));
    TFuzzInput input(data, size);
    const uint8_t mode = input.byte();
    const unsigned key = mode & 1 ? sessionKey : 0;
    QByteArray wire;
    if (mode & 2) {
        while (!input.atEnd()) {
            QByteArray frame;
            if (!TMyZLibCompressor::gzipCompress(input.take(input.u16() % 4096), frame, 1))
                continue;
            if (key != 0 && !TMyEncryption::encryptData(key, frame))
                continue;
            wire += int64BE(frame.size()) + frame;
        }
    } else {
        wire = input.rest();
    }

    TLoopbackPeer peer;
    std::unique_ptr<TTCPSocket> socket = connectToPeer(peer);
    if (!socket)
        return 0;
    TMsgTransportThread transport(*socket, key);
    transport.start();
    if (!transport.waitForInit())
        return 0;
    peer.write(wire);
    peer.close();
    transport.wait(10000);
    int code = 0;
    QByteArray record;
    while (transport.read(code, record)) {
    }
    return 0;
}
