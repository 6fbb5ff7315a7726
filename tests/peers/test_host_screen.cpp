/*
 * Serves a screen session for tests. serve looks up the TTestHostScreen attached to the host in a
 * process-wide registry; without one it uses a temporary screen with a moving pattern, and run
 * plays the host side. run writes a first value and a configuration record, reads the viewer's
 * length-prefixed answer and plays the scripted steps. It then streams a moving pattern, shows a
 * still picture or just listens until the viewer leaves. Viewer commands are parsed during every
 * wait and appended to the newest session record, which tests read through record and waitFor. The
 * static builders produce the item headers, BMP and JPEG tiles, cursor items and command framing
 * that run and the tests use.
 */
#include "peers/test_host_screen.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QPainter>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <cmath>

#include "peers/peer_codec.h"
#include "peers/test_host.h"

namespace {

// registryLock guards the map from host to attached screen, and attach, detach and serve all take
// it. A host has at most one entry, so attaching a second screen replaces the first.
QMutex registryLock;
QHash<TTestHost*, TTestHostScreen*>& registry()
{
    static QHash<TTestHost*, TTestHostScreen*> screens;
    return screens;
}

// Upper bound for the viewer's answer to the configuration: 64 KiB.
constexpr qint64 MaxAnswerLength = 64 * 1024;

// Reads the code and int_param of a message record; false when it does not parse.
bool parseMessage(const QByteArray& xml, int& code, qint64& intParam)
{
    // The first start element must be qorm_message, or parsing stops with false. After that, code
    // and int_param are read wherever they appear and other elements are skipped; a missing code
    // stays 0.
    QXmlStreamReader reader(xml);
    code = 0;
    intParam = 0;
    bool root = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!root) {
            root = reader.name() == QLatin1String("qorm_message");
            if (!root)
                return false;
            continue;
        }
        if (reader.name() == QLatin1String("code"))
            code = reader.readElementText().toInt();
        else if (reader.name() == QLatin1String("int_param"))
            intParam = reader.readElementText().toLongLong();
    }
    return root && !reader.hasError();
}

} // namespace

TTestHostScreen::TTestHostScreen(const TTestHostScreenOptions& options) : options(options) {}

// Detaching here removes this screen's registry entry, so serve cannot pick it up after it is
// destroyed.
TTestHostScreen::~TTestHostScreen()
{
    detach();
}

void TTestHostScreen::attach(TTestHost& host)
{
    QMutexLocker locker(&registryLock);
    registry().insert(&host, this);
    attachedHost = &host;
}

// Removes the entry only if it still points to this screen. Detaching an older screen after a
// newer one was attached to the same host leaves the newer one in place.
void TTestHostScreen::detach()
{
    QMutexLocker locker(&registryLock);
    if (attachedHost && registry().value(attachedHost) == this)
        registry().remove(attachedHost);
    attachedHost = nullptr;
}

void TTestHostScreen::setOptions(const TTestHostScreenOptions& newOptions)
{
    QMutexLocker locker(&lock);
    options = newOptions;
}

// Returns the newest session's record, or a default record before any session has started.
TTestHostScreenRecord TTestHostScreen::record() const
{
    QMutexLocker locker(&lock);
    return sessions.isEmpty() ? TTestHostScreenRecord() : sessions.last();
}

int TTestHostScreen::sessionCount() const
{
    QMutexLocker locker(&lock);
    return sessions.size();
}

// Checks only the newest session. The lock is held except while waiting on changed, which releases
// it. The remaining time is recomputed on each pass, so unrelated wakeups do not extend the
// timeout, and a timeoutMs of zero or less checks once.
bool TTestHostScreen::waitFor(const std::function<bool(const TTestHostScreenRecord&)>& condition,
                              int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker locker(&lock);
    for (;;) {
        if (!sessions.isEmpty() && condition(sessions.last()))
            return true;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        changed.wait(&lock, quint64(left));
    }
}

// The registry lock is released before running, so attach and detach do not block during a
// session. Without an attached screen, a stack-local screen with movingPattern runs, and its
// records are discarded when serve returns.
void TTestHostScreen::serve(TTestHost& host, QTcpSocket& socket, const QByteArray& key,
                            int hostVersion, int readTimeoutMs,
                            const std::function<bool()>& stopping)
{
    TTestHostScreen* screen = nullptr;
    {
        QMutexLocker locker(&registryLock);
        screen = registry().value(&host);
    }
    if (screen) {
        screen->run(socket, key, hostVersion, readTimeoutMs, stopping);
        return;
    }
    TTestHostScreenOptions pattern;
    pattern.movingPattern = true;
    TTestHostScreen defaultScreen(pattern);
    defaultScreen.run(socket, key, hostVersion, readTimeoutMs, stopping);
}

void TTestHostScreen::run(QTcpSocket& socket, const QByteArray& key, int hostVersion,
                          int readTimeoutMs, const std::function<bool()>& stopping)
{
    // Options are copied once here, so setOptions affects only later sessions. Each run appends a
    // fresh record, so record and waitFor follow the newest session.
    TTestHostScreenOptions opts;
    {
        QMutexLocker locker(&lock);
        opts = options;
        sessions.append(TTestHostScreenRecord());
    }
    QByteArray input;
    bool gone = false;
    auto fail = [this](const QString& reason) {
        update([&](TTestHostScreenRecord& r) {
            if (r.error.isEmpty())
                r.error = reason;
        });
    };

    // This wait has no timeout: it ends only when the bytes are flushed, stopping() turns true or
    // the socket leaves the connected state.
    auto writeAll = [&](const QByteArray& data) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (data.isEmpty())
            return true;
        if (socket.write(data) != data.size())
            return false;
        while (socket.bytesToWrite() > 0) {
            if (stopping() || socket.state() != QAbstractSocket::ConnectedState)
                return false;
            socket.waitForBytesWritten(50);
        }
        return true;
    };

    // Parses every complete viewer command in input; false on a malformed one.
    auto parse = [&]() {
        for (;;) {
            if (input.size() < 4)
                return true;
            const qint32 command = TPeerCodec::readInt32BE(input);
            qint32 consumed = 4;
            QByteArray payload;
            // Commands 4, 13 and 14 carry a big-endian length and a payload; every other command
            // is its 4-byte code alone. An incomplete command stays in input until more arrives;
            // for example, command 4 with length 100 and only 50 payload bytes waits.
            if (command == 4 || command == 13 || command == 14) {
                if (input.size() < 8)
                    return true;
                const qint32 length = TPeerCodec::readInt32BE(input, 4);
                if (length < 0 || length > TPeerCodec::MaxPayload) {
                    fail(QStringLiteral("viewer command length out of range"));
                    return false;
                }
                if (input.size() < 8 + length)
                    return true;
                payload = input.mid(8, length);
                consumed = 8 + length;
            }
            input.remove(0, consumed);
            // The time is taken when the command is parsed, not when its bytes arrived; commandNs
            // lets tests measure the spacing between commands.
            const qint64 nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
            QByteArray plain;
            QByteArray compressed;
            // A non-empty payload must decrypt with key and then inflate. An empty payload skips
            // decoding and leaves plain empty.
            const bool decoded = !payload.isEmpty() &&
                                 TPeerCodec::decryptBlob(key, payload, compressed) &&
                                 TPeerCodec::zlibInflate(compressed, plain);
            if (!payload.isEmpty() && !decoded) {
                fail(QStringLiteral("viewer payload does not decode"));
                return false;
            }
            int probeCode = 0;
            qint64 probeTick = 0;
            // A probe is a command 13 whose message has code 1; its int_param is echoed back as
            // the tick.
            const bool probe =
                command == 13 && parseMessage(plain, probeCode, probeTick) && probeCode == 1;
            update([&](TTestHostScreenRecord& r) {
                r.commands.append(command);
                r.commandNs.append(nowNs);
                if (command == 12)
                    ++r.echoAnswers;
                else if (command == 4)
                    r.inputBlocks.append(plain);
                else if (command == 13)
                    r.messages13.append(plain);
                else if (command == 14)
                    r.messages14.append(plain);
            });
            if (probe && opts.answerProbe) {
                if (opts.probeEchoDelayMs > 0)
                    QThread::msleep(ulong(opts.probeEchoDelayMs));
                // The answer's data is probeEchoBytes bytes of 'p'. It is encrypted only when
                // hostVersion is above 69109 and is otherwise sent as plain XML. The delay sleeps
                // the whole session thread, so commands still in input wait too.
                const QByteArray xml =
                    messageXml(1, probeTick, QByteArray(opts.probeEchoBytes, 'p'));
                const bool encrypted = hostVersion > 69109;
                if (writeAll(messageCommand(13, encrypted ? key : QByteArray(), xml)))
                    update([](TTestHostScreenRecord& r) { ++r.probeAnswers; });
            }
        }
    };

    // Reads what the viewer sent within up to ms; false once it is gone or broken.
    auto pump = [&](int ms) {
        // Waits up to ms only when nothing is buffered, then parses every complete command. gone
        // latches once the viewer disconnects or sends something malformed, so each later pump
        // returns false at once.
        if (gone || stopping())
            return false;
        if (socket.bytesAvailable() == 0 && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForReadyRead(ms);
        const QByteArray more = socket.readAll();
        if (!more.isEmpty()) {
            input += more;
            if (!parse()) {
                gone = true;
                return false;
            }
        }
        if (socket.state() != QAbstractSocket::ConnectedState) {
            gone = true;
            return false;
        }
        return true;
    };
    // Keeps reading in slices of at most 20 ms, so commands are recorded during the pause; for
    // example, 50 ms pumps for 20, 20 and then 10.
    auto pause = [&](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            if (!pump(int(std::min<qint64>(20, ms - timer.elapsed()))))
                return false;
        return true;
    };
    // Reads straight from the socket without parsing and is used only for the configuration
    // answer. The idle timer is never restarted, so readTimeoutMs bounds the whole wait.
    auto readExact = [&](qint64 count, QByteArray& out) {
        QElapsedTimer idle;
        idle.start();
        while (socket.bytesAvailable() < count) {
            if (stopping() || idle.elapsed() > readTimeoutMs ||
                socket.state() != QAbstractSocket::ConnectedState)
                return false;
            socket.waitForReadyRead(50);
        }
        out = socket.read(count);
        return out.size() == count;
    };
    // The idle timer restarts only when the number of recorded commands changes. A viewer that
    // keeps sending commands keeps being recorded, while readTimeoutMs of silence ends the
    // listening.
    auto finish = [&]() {
        // Listen until the viewer goes away, so that its last words are recorded.
        QElapsedTimer idle;
        idle.start();
        int seen = 0;
        while (idle.elapsed() < readTimeoutMs && pump(50)) {
            const int now = record().commands.size();
            if (now != seen) {
                seen = now;
                idle.restart();
            }
        }
        update([](TTestHostScreenRecord& r) { r.finished = true; });
    };

    // The opening exchange.
    if (!writeAll(int32BE(opts.firstValue))) {
        fail(QStringLiteral("first value not written"));
        finish();
        return;
    }
    if (opts.firstValue != 1) {
        finish();
        return;
    }
    // configBytes and announcedConfigLength let a test send a custom or mislabelled configuration;
    // with both unset, the length matches the generated XML. The status is sent big-endian and the
    // length as a little-endian 64-bit value.
    const QByteArray config = opts.configBytes.isEmpty()
                                  ? configXml(opts.screenWidth, opts.screenHeight)
                                  : opts.configBytes;
    const qint64 announced =
        opts.announcedConfigLength >= 0 ? opts.announcedConfigLength : config.size();
    if (!writeAll(int32BE(opts.status) + TPeerCodec::int64LE(announced) + config)) {
        fail(QStringLiteral("configuration not written"));
        finish();
        return;
    }
    update([](TTestHostScreenRecord& r) { r.configSent = true; });
    QByteArray lengthBytes;
    QByteArray answer;
    if (!readExact(8, lengthBytes)) {
        fail(QStringLiteral("answer missing"));
        finish();
        return;
    }
    // A negative length or one above MaxAnswerLength fails without reading further.
    const qint64 answerLength = qFromLittleEndian<qint64>(lengthBytes.constData());
    if (answerLength < 0 || answerLength > MaxAnswerLength || !readExact(answerLength, answer)) {
        fail(QStringLiteral("answer malformed"));
        finish();
        return;
    }
    update([&](TTestHostScreenRecord& r) {
        r.answerReceived = true;
        r.answer = answer;
    });

    // Each step may first wait for a number of echo answers (command 12), then pause while still
    // reading, then write its bytes. close disconnects without calling finish, so nothing after
    // that step is recorded.
    for (const TScreenStep& step : opts.script) {
        if (step.waitEchoAnswers >= 0) {
            QElapsedTimer timer;
            timer.start();
            while (record().echoAnswers < step.waitEchoAnswers) {
                if (timer.elapsed() > readTimeoutMs) {
                    fail(QStringLiteral("echo answers missing"));
                    finish();
                    return;
                }
                if (!pump(20)) {
                    finish();
                    return;
                }
            }
        }
        if (step.pauseMs > 0 && !pause(step.pauseMs)) {
            finish();
            return;
        }
        if (!writeAll(step.bytes)) {
            fail(QStringLiteral("script step not written"));
            finish();
            return;
        }
        // A zero-ms pump picks up what has already arrived without waiting. Its result is ignored,
        // so a viewer that left is noticed only by the next step.
        pump(0);
        if (step.close) {
            socket.disconnectFromHost();
            update([](TTestHostScreenRecord& r) { r.finished = true; });
            return;
        }
    }

    // The first frame is the whole phase-0 pattern in 256-pixel tiles. Later frames go out every
    // patternIntervalMs until a pause or a write fails.
    if (opts.movingPattern) {
        const int w = opts.screenWidth;
        const int h = opts.screenHeight;
        if (!writeAll(screenBlock(key, tiledItems(testPattern(w, h, 0), 256, w, h)))) {
            finish();
            return;
        }
        QImage arrow(16, 16, QImage::Format_ARGB32);
        arrow.fill(Qt::transparent);
        {
            QPainter p(&arrow);
            p.setBrush(Qt::white);
            p.setPen(Qt::black);
            const QPoint tri[3] = {QPoint(0, 0), QPoint(0, 14), QPoint(10, 10)};
            p.drawPolygon(tri, 3);
        }
        // The cursor shape is sent once with its image; later frames send only its position.
        bool shapeSent = false;
        for (int phase = 1; pause(opts.patternIntervalMs); ++phase) {
            // Only the band the moving square crossed is sent again; every 50 frames
            // the lower half scrolls up by 8 rows with a copy-rect.
            const QImage now = testPattern(w, h, phase);
            const int side = std::max(16, std::min(w, h) / 8);
            const int travel = std::max(1, w - side);
            // x0 and x1 are the square's positions in the previous and the current phase, matching
            // testPattern's (phase * 8) % travel. For example, w=640 and h=480 give side 60 and
            // travel 580; phase 73 moves the square from 576 to 4, so the band spans 4 to 636.
            const int x0 = ((phase - 1) * 8) % travel;
            const int x1 = (phase * 8) % travel;
            const int y = (h - side) / 2;
            const int left = std::min(x0, x1);
            const int right = std::min(w, std::max(x0, x1) + side);
            QByteArray items = imageItem(now.copy(left, y, right - left, side), left, y, w, h);
            // h > 16 keeps the copy-rect height h / 2 - 8 from going negative. After the
            // copy-rect, the full frame is resent in 512-pixel tiles, so the viewer ends up with
            // the exact picture whatever the copy did.
            if (phase % 50 == 0 && h > 16)
                items += copyRectItem(QRect(0, h / 2, w, h / 2 - 8), QPoint(0, h / 2 + 8)) +
                         tiledItems(now.copy(0, 0, w, h), 512, w, h);
            // The cursor circles the centre with radii w/3 and h/3, about one turn every 126
            // phases.
            const int cx = (w / 2) + int((w / 3) * std::cos(phase / 20.0));
            const int cy = (h / 2) + int((h / 3) * std::sin(phase / 20.0));
            if (!shapeSent) {
                items += cursorItem(arrow, cx, cy, 0, 0);
                shapeSent = true;
            } else {
                items += cursorPositionItem(cx, cy, arrow.width());
            }
            if (!writeAll(screenBlock(key, items)))
                break;
            update([](TTestHostScreenRecord& r) { ++r.patternFrames; });
        }
        update([](TTestHostScreenRecord& r) { r.finished = true; });
        return;
    }
    if (!opts.stillPicture.isNull()) {
        // The picture is sent once as 256-pixel tiles; a failed write skips the wait and marks the
        // session finished.
        const QImage picture = opts.stillPicture.convertToFormat(QImage::Format_RGB32);
        if (writeAll(
                screenBlock(key, tiledItems(picture, 256, opts.screenWidth, opts.screenHeight)))) {
            update([](TTestHostScreenRecord& r) { ++r.patternFrames; });
            // Nothing changes on this screen; stay until the viewer leaves or the host stops.
            while (pause(200)) {
            }
        }
        update([](TTestHostScreenRecord& r) { r.finished = true; });
        return;
    }
    finish();
}

// ---------------------------------------------------------------------------
// Builders

QByteArray TTestHostScreen::int32BE(qint32 value)
{
    return TPeerCodec::int32BE(value);
}

// Only the width and height vary; every other field of the configuration is fixed.
QByteArray TTestHostScreen::configXml(int width, int height)
{
    return QStringLiteral("<?xml version='1.0'?>\n<rsp_config_msg version=\"70250\">"
                          "<pixel_format>32</pixel_format><cpu_usage>0</cpu_usage>"
                          "<fps>25</fps><flags>0</flags><use_caching>true</use_caching>"
                          "<need_cursor_image>false</need_cursor_image>"
                          "<terminal_session_id>5</terminal_session_id>"
                          "<const_terminal_session_id>7</const_terminal_session_id>"
                          "<screen_width>%1</screen_width><screen_height>%2</screen_height>"
                          "</rsp_config_msg>\n")
        .arg(width)
        .arg(height)
        .toUtf8();
}

// The header is 36 little-endian bytes: payload length at 4, the rectangle at 8 to 20, two 16-bit
// values at 24 and 26, cursorSize at 28 and the kind at byte 34. Bytes 0 to 3, 32, 33 and 35 stay
// zero.
QByteArray TTestHostScreen::itemHeader(quint8 kind, qint32 payloadLength, qint32 left, qint32 top,
                                       qint32 right, qint32 bottom, quint16 screenWidth,
                                       quint16 screenHeight, qint32 cursorSize)
{
    // Filled on the stack: GCC's -O3 overflow check misreads writes into a fresh QByteArray.
    char d[36] = {};
    qToLittleEndian<qint32>(payloadLength, d + 4);
    qToLittleEndian<qint32>(left, d + 8);
    qToLittleEndian<qint32>(top, d + 12);
    qToLittleEndian<qint32>(right, d + 16);
    qToLittleEndian<qint32>(bottom, d + 20);
    qToLittleEndian<quint16>(screenWidth, d + 24);
    qToLittleEndian<quint16>(screenHeight, d + 26);
    qToLittleEndian<qint32>(cursorSize, d + 28);
    d[34] = char(kind);
    return QByteArray(d, sizeof d);
}

// A 54-byte header (14-byte file header plus 40-byte info header) is followed by 32-bit pixels
// from the bottom row up, as a positive height requires. Each ARGB32 pixel is stored
// little-endian, i.e. as B, G, R, A. For example, a 16x16 image gives 1024 pixel bytes and a size
// field of 1078.
QByteArray TTestHostScreen::bmp32(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const qint32 pixels = w * h * 4;
    QByteArray bmp;
    bmp.reserve(54 + pixels);
    bmp += "BM";
    bmp += TPeerCodec::int32LE(54 + pixels);
    bmp += TPeerCodec::int32LE(0);
    bmp += TPeerCodec::int32LE(54);
    bmp += TPeerCodec::int32LE(40);
    bmp += TPeerCodec::int32LE(w);
    bmp += TPeerCodec::int32LE(h);
    bmp += char(1);
    bmp += char(0);
    bmp += char(32);
    bmp += char(0);
    bmp += TPeerCodec::int32LE(0); // uncompressed
    bmp += TPeerCodec::int32LE(pixels);
    bmp += TPeerCodec::int32LE(2835);
    bmp += TPeerCodec::int32LE(2835);
    bmp += TPeerCodec::int32LE(0);
    bmp += TPeerCodec::int32LE(0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            char px[4];
            qToLittleEndian<quint32>(line[x], px);
            bmp.append(px, 4);
        }
    }
    return bmp;
}

// The BMP is zlib-compressed and its compressed size goes into the header. Right and bottom are
// exclusive: a 256x256 tile at (256, 0) spans 256 to 512.
QByteArray TTestHostScreen::imageItem(const QImage& tile, int x, int y, int screenWidth,
                                      int screenHeight, quint8 kind)
{
    const QByteArray payload = TPeerCodec::zlibCompress(bmp32(tile));
    return itemHeader(kind, payload.size(), x, y, x + tile.width(), y + tile.height(),
                      quint16(screenWidth), quint16(screenHeight)) +
           payload;
}

// The JPEG bytes are sent as they are, at quality 95, with kind 14 and no zlib step.
QByteArray TTestHostScreen::jpegItem(const QImage& tile, int x, int y, int screenWidth,
                                     int screenHeight)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "JPEG", 95);
    return itemHeader(14, jpeg.size(), x, y, x + tile.width(), y + tile.height(),
                      quint16(screenWidth), quint16(screenHeight)) +
           jpeg;
}

// The source point travels in the two 16-bit fields that otherwise hold the screen size, so its
// coordinates must fit in 16 bits.
QByteArray TTestHostScreen::copyRectItem(const QRect& target, const QPoint& source)
{
    return itemHeader(12, 0, target.left(), target.top(), target.left() + target.width(),
                      target.top() + target.height(), quint16(source.x()), quint16(source.y()));
}

// Here left and top hold the hotspot, right and bottom the position, and cursorSize the shape's
// width.
QByteArray TTestHostScreen::cursorItem(const QImage& shape, int x, int y, int hx, int hy)
{
    const QByteArray bmp = bmp32(shape);
    return itemHeader(10, bmp.size(), hx, hy, x, y, 1, 0, shape.width()) + bmp;
}

// Same kind as cursorItem but with no payload, so it moves the cursor without resending its shape.
QByteArray TTestHostScreen::cursorPositionItem(int x, int y, int side)
{
    return itemHeader(10, 0, 0, 0, x, y, 777, 0, side);
}

// Encrypts all items as one blob and frames it as command 2 with a big-endian length.
QByteArray TTestHostScreen::screenBlock(const QByteArray& key, const QByteArray& items)
{
    return rawScreenBlock(TPeerCodec::encryptBlob(key, items));
}

// A non-negative announcedLength replaces the real size, so tests can frame a block whose length
// does not match its contents.
QByteArray TTestHostScreen::rawScreenBlock(const QByteArray& encrypted, qint32 announcedLength)
{
    return int32BE(2) + int32BE(announcedLength >= 0 ? announcedLength : encrypted.size()) +
           encrypted;
}

// An empty key sends the XML unencrypted; the length is big-endian and counts the bytes actually
// sent.
QByteArray TTestHostScreen::messageCommand(int command, const QByteArray& key,
                                           const QByteArray& xml)
{
    const QByteArray bytes = key.isEmpty() ? xml : TPeerCodec::encryptBlob(key, xml);
    return int32BE(command) + int32BE(bytes.size()) + bytes;
}

QByteArray TTestHostScreen::messageXml(int code, qint64 intParam, const QByteArray& data)
{
    // The data is base64-encoded inside the data element.
    return QStringLiteral("<?xml version='1.0'?>\n<qorm_message version=\"70250\"><code>%1</code>"
                          "<int_param>%2</int_param><data>%3</data></qorm_message>\n")
        .arg(code)
        .arg(intParam)
        .arg(QString::fromLatin1(data.toBase64()))
        .toUtf8();
}

// The background is a gradient, with red rising with x, green rising with y and blue fixed, plus
// grid lines every 64 pixels. The square's size and travel match run's band computation, so a
// change here must be mirrored there.
QImage TTestHostScreen::testPattern(int width, int height, int phase)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool grid = (x % 64) == 0 || (y % 64) == 0;
            line[x] = grid ? 0xFF404040u
                           : (0xFF000000u | (quint32(x * 255 / std::max(1, width)) << 16) |
                              (quint32(y * 255 / std::max(1, height)) << 8) | 0x60u);
        }
    }
    const int side = std::max(16, std::min(width, height) / 8);
    const int travel = std::max(1, width - side);
    QPainter painter(&image);
    painter.fillRect((phase * 8) % travel, (height - side) / 2, side, side, QColor(255, 200, 0));
    return image;
}

// Tiles at the right and bottom edges are cut to what remains; for example, a width of 640 with
// 256-pixel tiles gives widths 256, 256 and 128.
QByteArray TTestHostScreen::tiledItems(const QImage& image, int tile, int screenWidth,
                                       int screenHeight)
{
    QByteArray items;
    for (int y = 0; y < image.height(); y += tile)
        for (int x = 0; x < image.width(); x += tile)
            items += imageItem(image.copy(x, y, std::min(tile, image.width() - x),
                                          std::min(tile, image.height() - y)),
                               x, y, screenWidth, screenHeight);
    return items;
}

// Splits each input block into 20-byte records; a trailing part shorter than 20 bytes is dropped.
QList<QByteArray> TTestHostScreenRecord::inputRecords() const
{
    QList<QByteArray> records;
    for (const QByteArray& block : inputBlocks)
        for (int i = 0; i + 20 <= block.size(); i += 20)
            records.append(block.mid(i, 20));
    return records;
}

// Prints up to five little-endian 32-bit fields, for example "input 1 2 3 4 5"; a shorter record
// prints fewer fields.
QString TTestHostScreenRecord::inputLine(const QByteArray& record)
{
    QString line = QStringLiteral("input");
    for (int field = 0; field + 4 <= record.size() && field < 20; field += 4)
        line += QLatin1Char(' ') +
                QString::number(qFromLittleEndian<qint32>(record.constData() + field));
    return line;
}
