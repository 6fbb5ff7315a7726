// Writes the seed corpora under DIR/<target>/ (default: the source tree's
// fuzz/corpus) from the writers the tests use: our own records, book and options
// writers, and the test host's builders of screen items and commands; and the inputs
// of faults found so far under REGRESSIONS/<target>/ (default fuzz/regressions). Run
// by hand after a format changes:  fuzz_make_seeds [DIR [REGRESSIONS]]

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <limits>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_codes.h"
#include "catalogue/book_file.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/common_utils.h"
#include "foundations/monitor_info.h"
#include "foundations/version.h"
#include "fuzz_socket.h"
#include "fuzz_target.h"
#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/my_zlib_compressor.h"
#include "peers/test_host_screen.h"
#include "session/send_record.h"

namespace {

// The corpus and regression roots, set by main from its arguments before any writer runs.
QString fRoot;
QString fRegressionRoot;

void seed(const char* target, const QByteArray& bytes)
{
    // Each target gets its own folder, made on demand together with any missing parents.
    const QString dir = fRoot + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    // The file name is the first 16 hex digits of the SHA-1 of the bytes, so writing the same seed
    // again overwrites one file instead of adding another, and rerunning with unchanged writers
    // adds no files.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(16));
    QFile file(dir + QLatin1Char('/') + name);
    // A file that cannot be opened is skipped without a message.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// An input that once crashed or misbehaved, kept under a name that says what it was.
void regression(const char* target, const char* name, const QByteArray& bytes)
{
    const QString dir = fRegressionRoot + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    // Unlike seeds, the name is given here, so each regression keeps a single file that a rerun
    // overwrites.
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray textOf(TMyXmlBase& record)
{
    // Serializes any record through its own writer, so the seeds follow the format the program
    // writes.
    QByteArray text;
    record.serialize(text);
    return text;
}

QByteArray u16(int value)
{
    // A big-endian two-byte length, of which only the low 16 bits survive: 300 gives 0x01 0x2C.
    return QByteArray(1, char(value >> 8 & 0xff)) + QByteArray(1, char(value & 0xff));
}

QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Saves at quality 50 into the in-memory buffer.
    image.save(&buffer, "JPEG", 50);
    return bytes;
}

void fillMessage(TMyMessage& message)
{
    // One set of field values shared by the message seeds of several targets, with both strings,
    // both integers and the data filled.
    message.code = 600;
    message.string_param = QStringLiteral("hello");
    message.string_param_2 = QStringLiteral(" ");
    message.int_param = -5;
    message.int_32_param = 7;
    message.data = QByteArray("\x01\x02\x03", 3);
}

void xmlRecords()
{
    TMyMessage message;
    fillMessage(message);
    // Each seed is one prefix byte followed by a serialized record: 0 a message, 1 a version, 2 a
    // monitor list, 8 a connection, 9 a group, and 3 a hand-written list text.
    seed("xml_records", QByteArray(1, 0) + textOf(message));
    TVersion version;
    seed("xml_records", QByteArray(1, 1) + textOf(version));
    TXmlMonitorInfoList monitors;
    seed("xml_records", QByteArray(1, 2) + textOf(monitors));
    TConnection connection;
    connection.Caption = QStringLiteral("office");
    seed("xml_records", QByteArray(1, 8) + textOf(connection));
    TGroup group;
    seed("xml_records", QByteArray(1, 9) + textOf(group));
    seed("xml_records", QByteArray(1, 3) +
                            "<?xml version='1.0'?><l version='70250'><sessions><s><id>1</id>"
                            "</s></sessions></l>");
}

void optionsFile()
{
    // The file name is only needed by the constructor; the object is only serialized here.
    TOpts opts(QStringLiteral("unused.xml"));
    seed("options_file", textOf(opts));
    seed("options_file", "<?xml version='1.0'?><options version='70250'><last_xml_group_id>"
                         "{g}</last_xml_group_id></options>");
}

void bookFiles()
{
    // The book writer takes raw pointers, which clearList frees only after the text is built;
    // freeing them first would leave text() reading freed objects.
    QList<TGroup*> groups{new TGroup()};
    QList<TConnection*> connections{new TConnection(), new TConnection()};
    groups[0]->caption = QStringLiteral("folder & <more>");
    // The captions hold characters XML must escape, a tab, a CR LF pair, a non-ASCII letter and
    // white space alone, so escaping and white-space handling are in the corpus.
    connections[0]->Caption = QStringLiteral("a\tb\r\nc \u00e4");
    connections[1]->Caption = QStringLiteral(" ");
    // Points the second connection at the group, so the file holds a parent reference.
    connections[1]->storedParentId = groups[0]->storedId;
    seed("book_files", TBookFile::text(groups, connections));
    TMyXmlBase::clearList(groups);
    TMyXmlBase::clearList(connections);
    // A hand-written book with single-quoted attributes, a CDATA caption, a comment and a port
    // padded with spaces.
    seed("book_files", "<?xml version='1.0'?>\n<address_book version=\"70250\">\n <groups/>\n "
                       "<connections><connection id='{c}'><Caption><![CDATA[x]]></Caption>"
                       "<!-- c --><Port> 6000 </Port></connection></connections>\n"
                       "</address_book>\n");
}

void screenItems()
{
    const QImage tile = TTestHostScreen::testPattern(16, 16, 1);
    QImage shape(8, 8, QImage::Format_ARGB32);
    shape.fill(qRgba(255, 0, 0, 255));
    // Seven items: two plain image items with different arguments, a JPEG item, a copy-rect, a
    // cursor shape, a cursor position and a tiled set.
    const QByteArray items[] = {
        TTestHostScreen::imageItem(tile, 8, 8, 64, 48),
        TTestHostScreen::imageItem(tile, 0, 0, 64, 48, 6),
        TTestHostScreen::jpegItem(tile, 16, 16, 64, 48),
        TTestHostScreen::copyRectItem(QRect(10, 10, 20, 10), QPoint(0, 0)),
        TTestHostScreen::cursorItem(shape, 5, 5, 1, 1),
        TTestHostScreen::cursorPositionItem(7, 9, 8),
        TTestHostScreen::tiledItems(TTestHostScreen::testPattern(32, 32, 2), 16, 32, 32),
    };
    QByteArray all;
    for (const QByteArray& item : items) {
        // Each item becomes a seed of its own, and all seven concatenated become one more seed
        // under a different two-byte prefix.
        seed("screen_items", QByteArray("\x01\x01", 2) + item);
        all += item;
    }
    seed("screen_items", QByteArray("\x16\x00", 2) + all);
}

void imageDecoders()
{
    const QImage picture = TTestHostScreen::testPattern(12, 10, 3);
    const QByteArray bmp = TTestHostScreen::bmp32(picture);
    QByteArray zlib;
    TMyZLibCompressor::gzipCompress(bmp, zlib, 6);
    // The first byte: the decoder (its value modulo 7) and the bound (bits 3 to 6).
    seed("image_decoders", QByteArray(1, char(105)) + zlib); // 0, bound 2^13
    // Trace: 105 is 0b1101001, so 105 mod 7 = 0 and bits 3 to 6 read 1101 = 13; 106 changes only
    // the modulo, to 1; for 54 (0b110110), 54 mod 7 = 5 and bits 3 to 6 read 0110 = 6.
    seed("image_decoders", QByteArray(1, char(106)) + zlib); // 1, bound 2^13
    // Decoders 2 to 4 keep the bound bits at zero, and 3 and 4 get the raw BMP rather than the
    // gzipped one.
    seed("image_decoders", QByteArray(1, 2) + zlib);
    seed("image_decoders", QByteArray(1, 3) + bmp);
    seed("image_decoders", QByteArray(1, 4) + bmp);
    seed("image_decoders", QByteArray(1, char(54)) + jpeg(picture)); // 5, bound 2^6
    // 6: an item as the screen reader hands it to its decoder.
    seed("image_decoders", QByteArray(1, 6) + TTestHostScreen::imageItem(picture, 4, 4, 64, 48));
}

void decryption()
{
    // A temporary key registered for this run and removed at the end; the seeds below are
    // encrypted with it.
    const unsigned key = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x5a'));
    QByteArray blob("a screen block");
    TMyEncryption::encryptData(key, blob);
    seed("decryption", QByteArray(1, 0) + blob);
    QByteArray phrase;
    TMyEncryption::encryptStrUtf16(key, QStringLiteral("phrase"), phrase);
    seed("decryption", QByteArray(1, 1) + phrase);
    QByteArray password;
    TMyEncryption::encryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), QStringLiteral("pw"),
                                   password);
    // The password seed uses the handle from simpleEncKeyHandle instead of the temporary key.
    seed("decryption", QByteArray(1, 2) + password);
    QByteArray blowfish;
    TMyEncryption::encryptBlowfishDef(QByteArray("secret"), blowfish);
    seed("decryption", QByteArray(1, 3) + blowfish);
    // Prefix 4 gets plain UTF-16 text, not ciphertext.
    seed("decryption",
         QByteArray(1, 4) + TCommonUtils::stringToUtf16ByteArray(QStringLiteral("any text")));
    TMyEncryption::removeOpenSSLKey(key);
}

void idServerReplies()
{
    // The same UTF-16 list is seeded twice: inside a code-10 message under prefix 0, and on its
    // own under prefix 1.
    const QByteArray list = TCommonUtils::saveTextAsStringListUtf16(
        {QStringLiteral("123456789=1"), QStringLiteral("987654321=0")});
    TMyMessage state;
    state.code = 10;
    state.data = list;
    seed("id_server_replies", QByteArray(1, 0) + textOf(state));
    TMyMessage redirect;
    redirect.code = 3;
    redirect.string_param = QStringLiteral("other.example");
    seed("id_server_replies", QByteArray(1, 0) + textOf(redirect));
    seed("id_server_replies", QByteArray(1, 1) + list);
}

void framedTransport()
{
    QByteArray records;
    QByteArray data("payload");
    // Two messages are appended to one buffer, so the seed holds consecutive records.
    TMsgTransportThread::writeMessage(10, &data, records);
    TMyMessage message;
    fillMessage(message);
    QByteArray text = textOf(message);
    TMsgTransportThread::writeMessage(1, &text, records);
    // Prefixes 2 and 3 carry the records after a two-byte length; prefix 0 carries two big-endian
    // 64-bit fields, zero and the gzip size, before the compressed records.
    seed("framed_transport", QByteArray(1, 2) + u16(records.size()) + records);
    seed("framed_transport", QByteArray(1, 3) + u16(records.size()) + records);
    QByteArray frame;
    TMyZLibCompressor::gzipCompress(records, frame, 6);
    seed("framed_transport", QByteArray(1, 0) + int64BE(0) + int64BE(frame.size()) + frame);
}

void tlsTransport()
{
    TMyMessage message;
    fillMessage(message);
    const QByteArray text = textOf(message);
    // A batch of two messages, then nothing, then closing.
    seed("tls_transport", QByteArray(1, 1) + QByteArray(1, char(2 << 2)) + u16(text.size()) + text +
                              u16(3) + "one" + QByteArray(1, 1) + QByteArray(1, 2));
    // Here lengths are 64-bit little-endian: int64LE(3) is the length of the three bytes "two"
    // that follow it.
    seed("tls_transport", QByteArray(1, 0) + int32LE(70250) + int32LE(10) + int64LE(3) + "two" +
                              int64LE(0) + int32LE(20) + int32LE(30));
}

void screenStream()
{
    // An image item and a copy-rect item, sent together as one payload.
    const QByteArray items =
        TTestHostScreen::imageItem(TTestHostScreen::testPattern(16, 16, 4), 0, 0, 32, 32) +
        TTestHostScreen::copyRectItem(QRect(0, 0, 8, 8), QPoint(8, 8));
    TXmlMonitorInfoList monitors;
    const QByteArray monitorText = textOf(monitors);
    const QByteArray channel = TTestHostScreen::messageXml(21, 1, QByteArray("x"));
    // The same stream is seeded once for each version byte 0, 1 and 2; each of the first three
    // payloads follows a one-byte value and its two-byte length, while the last three values carry
    // nothing.
    for (char version : {0, 1, 2}) {
        seed("screen_stream", QByteArray(1, version) + QByteArray(1, 2) + u16(items.size()) +
                                  items + QByteArray(1, 11) + u16(monitorText.size()) +
                                  monitorText + QByteArray(1, 13) + u16(channel.size()) + channel +
                                  QByteArray(1, 12) + QByteArray(1, 7) + QByteArray(1, 5));
    }
}

void regressions()
{
    // A root and 50 000 unclosed elements overflowed the stack in the DOM parser.
    const QByteArray deep =
        QByteArray("<?xml version='1.0'?><qorm_message>") + QByteArray("<a>").repeated(50000);
    // The same deep text goes to the options reader, without the prefix byte that the record
    // target takes.
    regression("xml_records", "nesting-50000-unclosed", QByteArray(1, 0) + deep);
    regression("options_file", "nesting-50000-unclosed", deep);
    // Copy-rect and image items with INT_MIN corners: right - 1 overflowed.
    constexpr qint32 Min = std::numeric_limits<qint32>::min();
    const QImage tile = TTestHostScreen::testPattern(4, 4, 1);
    QByteArray image = TTestHostScreen::imageItem(tile, 0, 0, 64, 48);
    // The first header is replaced by one with INT_MIN corners; as many bytes are removed as the
    // new header has, so the item keeps its length and pixel data.
    image.replace(
        0, TTestHostScreen::itemHeader(0, image.size() - 36, Min, Min, Min, Min, 64, 48).size(),
        TTestHostScreen::itemHeader(0, image.size() - 36, Min, Min, Min, Min, 64, 48));
    // A copy-rect header with no body comes first, then the patched image item, both in one seed.
    regression(
        "screen_items", "int-min-corners",
        QByteArray("\x01\x01", 2) +
            TTestHostScreen::itemHeader(TSendRecord::KindCopyRect, 0, Min, Min, Min, Min, 0, 0) +
            image);
    // Every item announcing another screen size: each one rescaled the whole buffer.
    QByteArray sizes;
    // Twenty image items whose widths alternate between 2048 and 2049 from item 0, so every item
    // after the first announces a size different from the one before.
    for (int i = 0; i < 20; ++i)
        sizes += TTestHostScreen::imageItem(tile, 0, 0, i % 2 ? 2049 : 2048, 2048);
    regression("screen_items", "alternating-screen-sizes", QByteArray("\x01\x01", 2) + sizes);
    // A host that sends its batch, nothing and closing and hangs up at once lost the batch.
    regression("tls_transport", "batch-then-close-at-once",
               QByteArray(1, 0) + int32LE(70250) + int32LE(10) + int64LE(3) + "one" + int64LE(3) +
                   "two" + int64LE(0) + int32LE(20) + int32LE(30));
    // Frames a peer sent just before it closed were dropped, with the records in them.
    QByteArray answer, lastWords;
    QByteArray answerData("answer"), lastData("last words");
    // Two messages, each written into its own buffer and each seeded after its own two-byte length
    // under prefix 2.
    TMsgTransportThread::writeMessage(10, &answerData, answer);
    TMsgTransportThread::writeMessage(11, &lastData, lastWords);
    regression("framed_transport", "frames-then-close-at-once",
               QByteArray(1, 2) + u16(answer.size()) + answer + u16(lastWords.size()) + lastWords);
    // White-space-only text fields read back as "".
    regression("xml_records", "white-space-only-fields",
               QByteArray(1, 0) + "<?xml version='1.0'?>\n<qorm_message version=\"70250\">\n"
                                  " <string_param> </string_param>\n <string_param_2>\t"
                                  "</string_param_2>\n <string_param_3>\n</string_param_3>\n"
                                  "</qorm_message>\n");
}

void bookserverMessages()
{
    TMyABList list;
    auto* book = new TMyABEntity();
    book->caption = QStringLiteral("Team book");
    list.books.append(book);
    TMyMessage books;
    books.code = SyncServerCode::BookList;
    books.data = textOf(list);
    seed("bookserver_messages", QByteArray(1, 3) + textOf(books));
    TMyMessage signIn;
    signIn.code = SyncServerCode::SignIn;
    signIn.int_param = SyncServerCode::SignInAccepted;
    signIn.string_param = QStringLiteral("sid");
    seed("bookserver_messages", QByteArray(1, 1) + textOf(signIn));
    TMyMessage access;
    access.code = SyncServerCode::AccessRequest;
    seed("bookserver_messages", QByteArray(1, 4) + textOf(access));
    TMyMessage notice;
    notice.code = SyncServerCode::ChangeNotify;
    notice.string_param = QStringLiteral("{book}");
    seed("bookserver_messages", QByteArray(1, 3) + textOf(notice));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before any writer runs, because saving images needs its
    // plugins.
    qorFuzzInit();
    // Without arguments, both roots default to folders under the source directory given at build
    // time.
    fRoot =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QOR_FUZZ_SOURCE_DIR "/corpus");
    fRegressionRoot = argc > 2 ? QString::fromLocal8Bit(argv[2])
                               : QStringLiteral(QOR_FUZZ_SOURCE_DIR "/regressions");
    regressions();
    xmlRecords();
    optionsFile();
    bookFiles();
    screenItems();
    imageDecoders();
    decryption();
    idServerReplies();
    framedTransport();
    tlsTransport();
    screenStream();
    bookserverMessages();
    std::printf("seeds written under %s\n", qPrintable(fRoot));
    return 0;
}
