/*
 * Runs one probe on its own thread: it connects within 1.5 s, writes the three preamble integers,
 * then the probe message's length and the message itself, and waits half a second before its
 * socket closes. Any failed step ends run() quietly.
 */
#include "hostlink/check_direct_ip_thread.h"

#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"

TCheckDirectIpThread::TCheckDirectIpThread(QString address, QString viewerId, int port)
    : address(std::move(address)), viewerId(std::move(viewerId)), port(port)
{
}

QByteArray TCheckDirectIpThread::probeMessage(const QString& viewerId, const QString& address)
{
    TMyMessage message;
    message.code = 0;
    message.string_param = viewerId;
    message.string_param_2 = address;
    QByteArray text;
    message.serialize(text);
    return text;
}

void TCheckDirectIpThread::run()
{
    // The socket's destructor stops its thread and waits for it, on every way out.
    TTCPSocket socket;
    socket.host = address;
    socket.port = static_cast<quint16>(port);
    socket.readTimeout = ProbeReadTimeoutMs;
    socket.connectTimeout = ProbeConnectTimeoutMs;
    socket.start();
    if (!socket.waitConnected(ProbeConnectTimeoutMs))
        return;
    if (!socket.writeInt32(HostPreamble::Marker, true) ||
        !socket.writeInt32(HostPreamble::RouteDirect, true) ||
        !socket.writeInt32(ProbeSessionKind, true))
        return;
    const QByteArray message = probeMessage(viewerId, address);
    // The length is written in the same form as the preamble integers, so the host knows how many
    // message bytes follow.
    if (!socket.writeInt32(static_cast<unsigned>(message.size()), true) ||
        !socket.writeData(message))
        return;
    // Lets the writes leave before the connection is closed.
    QThread::msleep(ProbeLingerMs);
}
