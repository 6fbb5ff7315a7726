// The test host that later tests of the viewer talk to, checked on its own with a
// plain socket client, and its codec checked against tools nobody here wrote.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "foundations/global_const.h"
#include "peers/peer_codec.h"
#include "peers/test_host.h"
#include "support/support_wait.h"

namespace {

// Sent after the three preamble integers and recorded as the session's connection line;
// setSessionKey ties the key to this same text, so a preamble carrying any other line finds no
// key.
const QString ConnectionId = QStringLiteral("{0b7e5d2c-94a6-4e3a-8a1f-2f9c3d4e5a6b}");
const QByteArray SessionKey =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// The plain text of the security check: the client encrypts it, the host records what it decrypted
// as viewerPhrase, and a Good answer must decrypt back to exactly these bytes.
QByteArray phraseUtf16()
{
    return TPeerCodec::utf16le(QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE));
}

// A blocking client that plays the viewer's side byte by byte.
class TClient
{
public:
    bool connectTo(const TTestHost& host)
    {
        socket.connectToHost(host.address(), host.port());
        return socket.waitForConnected(5000);
    }
    // Loops because one waitForBytesWritten can return after part of the buffer went out; it gives
    // up only when a 5 s wait passes with nothing written.
    bool write(const QByteArray& data)
    {
        socket.write(data);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(5000))
                return false;
        }
        return true;
    }
    bool writeInt(qint32 value) { return write(TPeerCodec::int32BE(value)); }
    // Polls in 100 ms steps until count bytes are buffered or the time-out passes, and stops early
    // once a step brings nothing and the socket is no longer connected, so a closed peer costs one
    // step. A short read returns empty and leaves the partial bytes in the socket.
    QByteArray read(int count, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (socket.bytesAvailable() < count && timer.elapsed() < timeoutMs) {
            if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
                break;
        }
        return socket.bytesAvailable() >= count ? socket.read(count) : QByteArray();
    }
    // Without ok a short read cannot be told apart from a real value, so callers that pass none
    // rely on comparing the value with what they expect.
    qint32 readInt(bool* ok = nullptr)
    {
        const QByteArray bytes = read(4);
        if (ok)
            *ok = bytes.size() == 4;
        return TPeerCodec::readInt32BE(bytes);
    }
    // Waits briefly and reports whether the peer sent anything at all.
    bool silent(int ms = 300)
    {
        socket.waitForReadyRead(ms);
        return socket.bytesAvailable() == 0;
    }
    // Three big-endian integers, then the connection line in Latin-1 ended by CRLF; with kind 2
    // and route 2 the first twelve bytes are the ones the first test finds at the start of
    // record.received.
    void preamble(int kind, int route = 2)
    {
        write(TPeerCodec::int32BE(7) + TPeerCodec::int32BE(route) + TPeerCodec::int32BE(kind) +
              ConnectionId.toLatin1() + "\r\n");
    }
    // Sends the viewer's blob and returns the host's length and blob.
    qint32 securityCheck(QByteArray& hostBlob)
    {
        const QByteArray blob = TPeerCodec::encryptBlob(SessionKey, phraseUtf16());
        writeInt(blob.size());
        write(blob);
        const qint32 length = readInt();
        if (length > 0 && length <= 4096)
            hostBlob = read(length);
        return length;
    }
    // disconnectFromHost can finish at once when nothing is pending, so the wait runs only if the
    // socket has not yet reached the unconnected state.
    void close()
    {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(2000);
    }

    QTcpSocket socket;
};

class TestHostFixture : public ::testing::Test
{
protected:
    // The key is registered before any client connects, so each session's security check finds it.
    void SetUp() override
    {
        ASSERT_TRUE(host.start());
        host.setSessionKey(ConnectionId, SessionKey);
    }

    // Runs a command session up to the host's reply mark and returns the request
    // as the viewer sends it.
    void sendCommand(TClient& client, int command)
    {
        ASSERT_TRUE(client.connectTo(host));
        client.preamble(2);
        QByteArray hostBlob;
        ASSERT_EQ(client.securityCheck(hostBlob), 52);
        client.writeInt(1);
        const QByteArray list = TPeerCodec::utf16LineList({QString::number(command)});
        const QByteArray request = TPeerCodec::int32LE(list.size()) + list;
        const QByteArray blob =
            TPeerCodec::encryptBlob(SessionKey, TPeerCodec::zlibCompress(request));
        client.writeInt(blob.size());
        client.write(blob);
    }

    TTestHost host;
};

// The host echoes the request as its body, and the closing 0 the client writes shows up as four
// zero bytes of trailing data.
TEST_F(TestHostFixture, CommandSessionRunsThroughAndRecordsEveryByte)
{
    TClient client;
    sendCommand(client, 5);
    EXPECT_EQ(client.readInt(), 1); // A
    EXPECT_EQ(client.readInt(), 0); // R
    const qint32 length = client.readInt();
    ASSERT_GT(length, 20);
    QByteArray compressed, body;
    ASSERT_TRUE(TPeerCodec::decryptBlob(SessionKey, client.read(length), compressed));
    ASSERT_TRUE(TPeerCodec::zlibInflate(compressed, body));
    EXPECT_EQ(body.toHex(' '), QByteArray("08 00 00 00 ff fe 35 00 0d 00 0a 00"));
    client.writeInt(0);
    client.close();

    // Sessions run on the host's own threads, so records are read only once the host reports this
    // many finished.
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    const TTestHostSessionRecord record = host.sessions().value(0);
    EXPECT_EQ(record.mark, 7);
    EXPECT_EQ(record.route, 2);
    EXPECT_EQ(record.kind, 2);
    EXPECT_EQ(record.connectionLine, ConnectionId);
    EXPECT_TRUE(record.viewerBlobDecrypted);
    EXPECT_EQ(record.viewerPhrase, QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE));
    EXPECT_TRUE(record.checkAnswered);
    EXPECT_EQ(record.checkAnswer, 1);
    EXPECT_EQ(record.request.toHex(' '), QByteArray("08 00 00 00 ff fe 35 00 0d 00 0a 00"));
    EXPECT_EQ(record.command, 5);
    EXPECT_TRUE(record.replySent);
    EXPECT_EQ(record.trailing, QByteArray(4, '\0'));
    EXPECT_TRUE(record.error.isEmpty()) << record.error.toStdString();
    EXPECT_EQ(record.received.left(12).toHex(' '),
              QByteArray("00 00 00 07 00 00 00 02 00 00 00 02"));
}

// expectedLength at zero or above means the host sends only a length and then nothing more; -1
// means a 52-byte blob that is checked for whether it decrypts and whether it decrypts to the
// phrase.
struct SecurityCase
{
    const char* name;
    TSecurityAnswer answer;
    qint32 expectedLength; // -1: a 52-byte blob follows
    bool decryptsToPhrase;
    bool decrypts;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const SecurityCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestHostSecurity : public TestHostFixture, public ::testing::WithParamInterface<SecurityCase>
{
};

TEST_P(TestHostSecurity, AnswersTheSecurityCheckAsSwitched)
{
    const SecurityCase& c = GetParam();
    // The second argument is the length the Oversized answer announces, which is why that case
    // expects 4097.
    host.setSecurityAnswer(c.answer, 4097);
    TClient client;
    ASSERT_TRUE(client.connectTo(host));
    client.preamble(1);
    QByteArray hostBlob;
    const qint32 length = client.securityCheck(hostBlob);
    if (c.expectedLength >= 0) {
        EXPECT_EQ(length, c.expectedLength);
        EXPECT_TRUE(client.silent());
    } else {
        ASSERT_EQ(length, 52);
        QByteArray plain;
        EXPECT_EQ(TPeerCodec::decryptBlob(SessionKey, hostBlob, plain), c.decrypts);
        EXPECT_EQ(plain == phraseUtf16(), c.decryptsToPhrase);
    }
    client.close();
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    // The answer changes only what the host replies: in every case it still decrypted the viewer's
    // blob.
    EXPECT_TRUE(host.sessions().value(0).viewerBlobDecrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TestHostSecurity,
    ::testing::Values(SecurityCase{"Good", TSecurityAnswer::Good, -1, true, true},
                      SecurityCase{"OtherText", TSecurityAnswer::OtherText, -1, false, true},
                      SecurityCase{"Garbage", TSecurityAnswer::Garbage, -1, false, false},
                      SecurityCase{"Refuse", TSecurityAnswer::Refuse, 0, false, false},
                      SecurityCase{"Oversized", TSecurityAnswer::Oversized, 4097, false, false}),
    [](const ::testing::TestParamInfo<SecurityCase>& info) { return info.param.name; });

TEST_F(TestHostFixture, RefusesASessionWithoutAKey)
{
    // An empty key for the connection line makes the host refuse the check with length 0 without
    // decrypting the viewer's blob.
    host.setSessionKey(ConnectionId, QByteArray());
    TClient client;
    ASSERT_TRUE(client.connectTo(host));
    client.preamble(2);
    QByteArray hostBlob;
    EXPECT_EQ(client.securityCheck(hostBlob), 0);
    client.close();
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    EXPECT_FALSE(host.sessions().value(0).viewerBlobDecrypted);
}

// Three waiting marks come out as three zeros, then the 1, then -1 for the missing body, and
// nothing after it; the client sends no closing integer, so trailing stays empty.
TEST_F(TestHostFixture, SendsWaitingMarksAndTheNoBodyMark)
{
    TCommandBehaviour behaviour;
    behaviour.waitMarks = 3;
    behaviour.noBody = true;
    host.setCommandBehaviour(behaviour);
    TClient client;
    sendCommand(client, 5);
    for (int expected : {0, 0, 0, 1, -1})
        EXPECT_EQ(client.readInt(), expected);
    EXPECT_TRUE(client.silent());
    client.close();
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    EXPECT_EQ(host.sessions().value(0).waitMarksSent, 3);
    EXPECT_TRUE(host.sessions().value(0).trailing.isEmpty());
}

// The body is the request's line list (prefixed by its int32LE size) followed by the record, where
// the ampersand of the user name must appear escaped.
TEST_F(TestHostFixture, AnswersSystemInformationWithTheRecord)
{
    TCommandBehaviour behaviour;
    behaviour.currentUserName = QStringLiteral("alice & bob");
    host.setCommandBehaviour(behaviour);
    TClient client;
    sendCommand(client, 26);
    EXPECT_EQ(client.readInt(), 1);
    EXPECT_EQ(client.readInt(), 0);
    const qint32 length = client.readInt();
    QByteArray compressed, body;
    ASSERT_TRUE(TPeerCodec::decryptBlob(SessionKey, client.read(length), compressed));
    ASSERT_TRUE(TPeerCodec::zlibInflate(compressed, body));
    const qint32 listSize = TPeerCodec::readInt32LE(body);
    QStringList lines;
    ASSERT_TRUE(TPeerCodec::parseUtf16LineList(body.mid(4, listSize), lines));
    EXPECT_EQ(lines, QStringList{QStringLiteral("26")});
    EXPECT_TRUE(
        body.mid(4 + listSize).contains("<current_user_name>alice &amp; bob</current_user_name>"));
    client.close();
}

// First session: a forged blob is replaced by an announced length of 16 MiB + 1 with nothing sent
// after it. Second session, with behaviour reset: an overridden body still goes out compressed and
// encrypted.
TEST_F(TestHostFixture, SendsOverriddenBodiesBlobsAndLengths)
{
    TCommandBehaviour behaviour;
    behaviour.overrideBlob = true;
    behaviour.blob = QByteArray("not a blob");
    behaviour.announcedLength = 16 * 1024 * 1024 + 1;
    behaviour.sendAfterLength = false;
    host.setCommandBehaviour(behaviour);
    TClient client;
    sendCommand(client, 5);
    EXPECT_EQ(client.readInt(), 1);
    EXPECT_EQ(client.readInt(), 0);
    EXPECT_EQ(client.readInt(), 16 * 1024 * 1024 + 1);
    EXPECT_TRUE(client.silent());
    client.close();

    behaviour = TCommandBehaviour();
    behaviour.overrideBody = true;
    behaviour.body = QByteArray("\x01\x00", 2);
    host.setCommandBehaviour(behaviour);
    TClient second;
    sendCommand(second, 5);
    EXPECT_EQ(second.readInt(), 1);
    EXPECT_EQ(second.readInt(), 0);
    QByteArray compressed, body;
    ASSERT_TRUE(TPeerCodec::decryptBlob(SessionKey, second.read(second.readInt()), compressed));
    ASSERT_TRUE(TPeerCodec::zlibInflate(compressed, body));
    EXPECT_EQ(body, QByteArray("\x01\x00", 2));
    second.close();
}

// Each session is waited for before the next connects, so records come in connect order: a
// key-exchange-free kind 3 preamble, a kind 22 probe with a length-prefixed message, and a wrong
// first mark that gets no reply and leaves an error.
TEST_F(TestHostFixture, RecordsAuthenticationLinesAndProbes)
{
    TClient auth;
    ASSERT_TRUE(auth.connectTo(host));
    auth.preamble(3);
    auth.close();
    ASSERT_TRUE(host.waitForFinishedSessions(1));

    TClient probe;
    ASSERT_TRUE(probe.connectTo(host));
    const QByteArray message = "<?xml version='1.0'?>\n<qorm_message version=\"70250\"/>\n";
    probe.write(TPeerCodec::int32BE(7) + TPeerCodec::int32BE(2) + TPeerCodec::int32BE(22) +
                TPeerCodec::int32BE(message.size()) + message);
    probe.close();
    ASSERT_TRUE(host.waitForFinishedSessions(2));

    TClient wrong;
    ASSERT_TRUE(wrong.connectTo(host));
    wrong.write(TPeerCodec::int32BE(8) + TPeerCodec::int32BE(2) + TPeerCodec::int32BE(2));
    EXPECT_TRUE(wrong.silent());
    ASSERT_TRUE(host.waitForFinishedSessions(3));

    const QList<TTestHostSessionRecord> records = host.sessions();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].kind, 3);
    EXPECT_EQ(records[0].connectionLine, ConnectionId);
    EXPECT_TRUE(records[0].trailing.isEmpty());
    EXPECT_EQ(records[1].kind, 22);
    EXPECT_EQ(records[1].probeMessage, message);
    EXPECT_EQ(records[2].mark, 8);
    EXPECT_FALSE(records[2].error.isEmpty());
    // A session's record is complete a moment before its thread has returned.
    QElapsedTimer timer;
    timer.start();
    while (host.liveSessionCount() > 0 && timer.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_EQ(host.liveSessionCount(), 0);
}

// Waits until the session's thread is live, then stop must end it within the load margin even
// though the client stays silent.
TEST_F(TestHostFixture, StopEndsSessionsThatAreStillOpen)
{
    TClient client;
    ASSERT_TRUE(client.connectTo(host));
    client.preamble(3);
    QElapsedTimer timer;
    timer.start();
    while (host.liveSessionCount() == 0 && timer.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_EQ(host.liveSessionCount(), 1);
    timer.restart();
    host.stop();
    EXPECT_EQ(host.liveSessionCount(), 0);
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the sessions' 20 s read time-out
}

// The peer's codec against the openssl command line and Python's zlib.
TEST(PeerCodec, BlobMatchesTheOpensslCommand)
{
    // A fixed IV makes the output comparable with openssl; the 52 bytes are a 4-byte header, the
    // 16-byte IV and 32 bytes of ciphertext, which openssl reproduces from offset 20.
    const QByteArray iv = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    const QByteArray plain = phraseUtf16();
    const QByteArray blob = TPeerCodec::encryptBlobWithIv(SessionKey, iv, plain);
    ASSERT_EQ(blob.size(), 4 + 16 + 32);
    EXPECT_EQ(blob.left(4).toHex(), QByteArray("6a120100"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
                   QString::fromLatin1(SessionKey.toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(iv.toHex())});
    ASSERT_TRUE(openssl.waitForStarted());
    openssl.write(plain);
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    EXPECT_EQ(openssl.readAllStandardOutput(), blob.mid(20));
    QByteArray back;
    ASSERT_TRUE(TPeerCodec::decryptBlob(SessionKey, blob, back));
    EXPECT_EQ(back, plain);
    // With the wrong key decryption either fails or yields something other than the phrase; both
    // count.
    EXPECT_FALSE(TPeerCodec::decryptBlob(QByteArray(32, 'x'), blob, back) && back == plain);
}

// Python inflates our stream and compresses it again with its defaults, so equality shows
// zlibCompress emits the same bytes; a stream cut by three bytes and a size limit one below the
// inflated length must both fail.
TEST(PeerCodec, ZlibStreamsMatchPython)
{
    const QByteArray data = QByteArray("keep-alive ").repeated(100);
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zlib; d=sys.stdin.buffer.read(); "
                                 "sys.stdout.buffer.write(zlib.compress(zlib.decompress(d)))")});
    ASSERT_TRUE(python.waitForStarted());
    python.write(TPeerCodec::zlibCompress(data));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished());
    const QByteArray fromPython = python.readAllStandardOutput();
    EXPECT_EQ(fromPython, TPeerCodec::zlibCompress(data));
    QByteArray inflated;
    ASSERT_TRUE(TPeerCodec::zlibInflate(fromPython, inflated));
    EXPECT_EQ(inflated, data);
    EXPECT_FALSE(TPeerCodec::zlibInflate(fromPython.left(fromPython.size() - 3), inflated));
    EXPECT_FALSE(TPeerCodec::zlibInflate(fromPython, inflated, data.size() - 1));
}

// The ff fe mark comes once at the start and every line ends in UTF-16LE CRLF; an empty list gives
// no bytes at all, an empty line survives the round trip, and two bytes without the mark are
// refused.
TEST(PeerCodec, LineListsHaveTheByteOrderMarkAndCrLf)
{
    EXPECT_EQ(TPeerCodec::utf16LineList({QStringLiteral("a"), QStringLiteral("b")}).toHex(' '),
              QByteArray("ff fe 61 00 0d 00 0a 00 62 00 0d 00 0a 00"));
    EXPECT_TRUE(TPeerCodec::utf16LineList({}).isEmpty());
    QStringList lines;
    ASSERT_TRUE(TPeerCodec::parseUtf16LineList(
        TPeerCodec::utf16LineList({QStringLiteral("x"), QString(), QStringLiteral("y")}), lines));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("x"), QString(), QStringLiteral("y")}));
    EXPECT_FALSE(TPeerCodec::parseUtf16LineList(QByteArray("a\0", 2), lines));
}

// The program, as someone starts it beside the viewer.
// Programs land in the build root, test executables in its tests/ folder.
QString testHostProgram()
{
    // QOR_BUILD_DIR, when set, names the build root; otherwise it is the parent of the test
    // executable's folder.
    QString buildDir = qEnvironmentVariable("QOR_BUILD_DIR");
    if (buildDir.isEmpty())
        buildDir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    return buildDir + QStringLiteral("/qor-testhost");
}

TEST(TestHostProgram, HelpDocumentsItsOptions)
{
    QProcess program;
    program.start(testHostProgram(), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString help = QString::fromUtf8(program.readAllStandardOutput());
    for (const char* option : {"--listen", "--port", "--password", "--host-version"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

TEST(TestHostProgram, ListensOnTheGivenAddressAndStopsOnSigterm)
{
    QProcess program;
    // Port 0 lets the program bind any free port; its first output line names the address, and the
    // port is the text after the last colon.
    program.start(testHostProgram(), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("--port"), QStringLiteral("0"),
                                      QStringLiteral("--host-version"), QStringLiteral("70179")});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("listening on 127.0.0.1:"))) << line.toStdString();
    const quint16 port = line.section(QLatin1Char(':'), -1).toUShort();
    ASSERT_NE(port, 0);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The program was given no password, so it holds no session key and answers the 52-byte check
    // with a zero length.
    socket.write(TPeerCodec::int32BE(7) + TPeerCodec::int32BE(2) + TPeerCodec::int32BE(2) +
                 ConnectionId.toLatin1() + "\r\n" + TPeerCodec::int32BE(52) + QByteArray(52, 'x'));
    ASSERT_TRUE(socket.waitForReadyRead(5000));
    // No session key without a login: the host refuses the security check.
    EXPECT_EQ(socket.readAll().toHex(' '), QByteArray("00 00 00 00"));

    // terminate sends SIGTERM; the program must catch it and leave with a normal exit and code 0.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(TestHostProgram, RejectsABadPort)
{
    QProcess program;
    // 70000 does not fit in a 16-bit port number; the program reports it with exit code 2.
    program.start(testHostProgram(), {QStringLiteral("--port"), QStringLiteral("70000")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 2);
}

} // namespace
