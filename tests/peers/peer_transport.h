#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

class QSslSocket;

// The TLS batch transport in the server role, as the test host's authentication
// connection and the test address-book server speak it: TLS with the server's
// certificate, one exchange of version numbers (the client writes first), then
// turns in which the server reads first. Inside TLS every integer is little-endian;
// a turn is a command int32 (10 batch, 20 nothing, 30 closing), and a batch is per
// message an int64 length (>= 1) and the bytes, ended by an int64 0.
//
// The peers keep their own blocking reads and writes (they record what they read
// and give up when their server stops); these functions are handed them.
//
// Static functions only; callable from any session thread.
class TPeerTransport
{
public:
    TPeerTransport() = delete;

    static constexpr int CommandBatch = 10;
    static constexpr int CommandNothing = 20;
    static constexpr int CommandClose = 30;
    static constexpr int TlsTimeoutMs = 10000;

    // Reads exactly count bytes; false when they did not come.
    using TReadExact = std::function<bool(qint64 count, QByteArray& data)>;
    // Writes every byte; false when they did not leave.
    using TWriteBytes = std::function<bool(const QByteArray& data)>;

    // Starts TLS as server on socket with the PEM certificate and RSA key, asking
    // nothing of the client; false when it is not up within TlsTimeoutMs.
    static bool encryptAsServer(QSslSocket& socket, const QByteArray& certificatePem,
                                const QByteArray& keyPem);
    // Reads the client's version, then writes ours; false when either fails.
    static bool exchangeVersions(const TReadExact& read, const TWriteBytes& write,
                                 qint32& clientVersion);

    // How a read turn of the client ended.
    enum class TTurn {
        Messages,  // a batch (each message handed out) or any other command
        Close,     // the client's closing command
        NoCommand, // the command did not come: the client is gone
        Cut,       // a batch whose next length did not come
        Refused,   // a message longer than maxMessage or shorter than announced
    };
    // One read turn: onMessage gets every message of a batch in order.
    static TTurn readTurn(const TReadExact& read, qint64 maxMessage,
                          const std::function<void(const QByteArray&)>& onMessage);

    // One write turn carrying messages: a batch, or "nothing" when there are none.
    static QByteArray turn(const QList<QByteArray>& messages);
    static QByteArray closeTurn();
};
