/*
 * Table-driven tests of text, byte, path and Internet ID helpers in TCommonUtils. Each test loops
 * over input and expected output, and streams the input into the failure message so a failing row
 * can be identified. The UTF-16 line-list tests pair writing with reading, so the two formats must
 * stay compatible. The locale test changes the process-wide default locale and restores it, and
 * the thread test calls the comparison from four threads at once.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include "foundations/common_utils.h"

namespace {

// Turns a hex literal into bytes so cases can state binary input compactly.
QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

// ---- raw UTF-16 bytes --------------------------------------------------------

struct Utf16Case
{
    QString text;
    const char* hex;
};

TEST(CommonUtilsUtf16, TextBecomesLittleEndianCodeUnitsWithoutMarkOrTerminator)
{
    // Each case is checked in both directions: the bytes must equal the hex, and reading them back
    // must give the original text.
    const Utf16Case cases[] = {
        {QString(), ""},
        {QStringLiteral("AB"), "41004200"},
        {QString::fromUtf8("\xC3\xA9\xE2\x82\xAC"), "e900ac20"}, // e-acute, euro sign
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "3dd800de"},     // one surrogate pair
        {QString(QChar(0)) + QStringLiteral("z"), "00007a00"},   // an embedded NUL stays
    };
    for (const Utf16Case& c : cases) {
        const QByteArray bytes = TCommonUtils::stringToUtf16ByteArray(c.text);
        EXPECT_EQ(bytes.toHex(), QByteArray(c.hex)) << c.text.toStdString();
        EXPECT_EQ(TCommonUtils::utf16ByteArrayToString(bytes), c.text);
    }
}

TEST(CommonUtilsUtf16, ReadingIgnoresAnOddLastByte)
{
    // An odd final byte cannot form a code unit, so "410042" yields only the first unit and a
    // single byte yields empty text.
    EXPECT_EQ(TCommonUtils::utf16ByteArrayToString(hexBytes("410042")), QStringLiteral("A"));
    EXPECT_EQ(TCommonUtils::utf16ByteArrayToString(hexBytes("41")), QString());
    EXPECT_EQ(TCommonUtils::utf16ByteArrayToString(QByteArray()), QString());
}

TEST(CommonUtilsBytes, EqualMeansSameLengthAndSameBytes)
{
    // A null array and an empty array count as equal. Arrays that differ only after an embedded
    // NUL, or by a trailing NUL, do not, so the comparison goes by stored length rather than
    // C-string length.
    struct Case
    {
        QByteArray a, b;
        bool equal;
    } cases[] = {
        {QByteArray(), QByteArray(), true},
        {QByteArray(), QByteArray(""), true},
        {QByteArray("abc"), QByteArray("abc"), true},
        {QByteArray("abc"), QByteArray("abd"), false},
        {QByteArray("abc"), QByteArray("ab"), false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
        {QByteArray("a\0", 2), QByteArray("a"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCommonUtils::isByteArrayEqual(c.a, c.b), c.equal) << c.a.toHex().constData();
}

TEST(CommonUtilsPixelFormat, CodesGiveBitsPerPixelAndUnknownCodesFifteen)
{
    const struct
    {
        int code;
        int bits;
    } cases[] = {{0, 15}, {1, 1},  {2, 4},  {3, 8},  {4, 15},
                 {5, 16}, {6, 24}, {7, 15}, {8, 15}, {255, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::pixelFormatToInt(TCommonUtils::TVclPixelFormat(c.code)), c.bits)
            << c.code;
}

// ---- UTF-16 line lists -------------------------------------------------------

TEST(CommonUtilsLineList, WritesMarkThenEachItemWithCrLf)
{
    const struct
    {
        QStringList items;
        const char* hex;
    } cases[] = {
        {{"a", "b"}, "fffe61000d000a0062000d000a00"},
        {{}, ""},
        {{""}, "fffe0d000a00"},
        {{"a", "", "b"}, "fffe61000d000a000d000a0062000d000a00"},
        {{QString::fromUtf8("\xD0\x96")}, "fffe16040d000a00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::saveTextAsStringListUtf16(c.items).toHex(), QByteArray(c.hex))
            << c.items.join('|').toStdString();
}

TEST(CommonUtilsLineList, WrittenListsReadBackUnchanged)
{
    // The round trips include empty items and a carriage return inside an item. These survive
    // because reading drops only a CR that directly precedes an LF.
    const QStringList lists[] = {
        {"a", "b"},
        {"a", "", "b"},
        {""},
        {"", ""},
        {"{5c3a0a4e-0000-4000-8000-000000000001}", QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8")},
        {"with\rcarriage return", "tab\there"},
    };
    for (const QStringList& list : lists) {
        EXPECT_EQ(TCommonUtils::parseStringListUtf16(TCommonUtils::saveTextAsStringListUtf16(list)),
                  list)
            << list.join('|').toStdString();
    }
    // Empty input reads as an empty list, not as a list with one empty item.
    EXPECT_TRUE(TCommonUtils::parseStringListUtf16(QByteArray()).isEmpty());
}

TEST(CommonUtilsLineList, ReadingDecodesByMarkAndSplitsAtLineFeeds)
{
    const struct
    {
        const char* hex;
        QStringList items;
    } cases[] = {
        // UTF-16LE without a final line end: the remainder is the last line.
        {"fffe61000a006200", {"a", "b"}},
        // Only a CR directly before the LF is dropped.
        {"fffe61000d0062000d000a00", {"a\rb"}},
        {"fffe61000d000d000a00", {"a\r"}},
        {"fffe0a000a00", {"", ""}},
        // An item holding a line feed comes back as two items.
        {"fffe61000a0062000d000a00", {"a", "b"}},
        // Other byte-order marks.
        {"feff0061000a0062", {"a", "b"}},
        {"efbbbf780a79", {"x", "y"}},
        {"fffe000061000000", {"a"}},
        {"0000feff000000610000000a", {"a"}},
        // No mark: the locale's encoding (UTF-8 here).
        {"780d0a79", {"x", "y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::parseStringListUtf16(hexBytes(c.hex)), c.items) << c.hex;
}

TEST(CommonUtilsLineList, Utf16WithoutMarkIsNotReadAsUtf16)
{
    // Dropping the first two bytes removes the mark. The rest is then decoded with the locale's
    // encoding, so the zero bytes of each UTF-16 unit appear as NUL characters in the first item.
    const QByteArray withoutMark = TCommonUtils::saveTextAsStringListUtf16({"a", "b"}).mid(2);
    const QStringList read = TCommonUtils::parseStringListUtf16(withoutMark);
    EXPECT_NE(read, QStringList({"a", "b"}));
    ASSERT_FALSE(read.isEmpty());
    EXPECT_TRUE(read.first().contains(QChar(0)));
}

// ---- paths and comparison ----------------------------------------------------

TEST(CommonUtilsPaths, TrailingDelimiterIsAddedOnceAndRemovedEntirely)
{
    const struct
    {
        // A delimiter is added only when the path does not already end in one, so "///" stays as
        // it is. Removing strips every trailing delimiter, so "/" becomes empty, while an empty
        // path gains "/".
        QString path, included, excluded;
    } cases[] = {
        {"", "/", ""},
        {"/", "/", ""},
        {"/home/a", "/home/a/", "/home/a"},
        {"/home/a/", "/home/a/", "/home/a"},
        {"/home/a///", "/home/a///", "/home/a"},
        {"rel", "rel/", "rel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TCommonUtils::includeTrailingPathDelimiter(c.path), c.included)
            << c.path.toStdString();
        EXPECT_EQ(TCommonUtils::excludeTrailingPathDelimiter(c.path), c.excluded)
            << c.path.toStdString();
    }
}

// Reduces a comparison result to -1, 0 or 1, because these tests fix only the sign of
// strLogicalCompare.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(CommonUtilsCompare, NumbersByValueLettersWithoutCase)
{
    const struct
    {
        QString a, b;
        int expected;
    } cases[] = {
        {"item2", "Item10", -1},    {"Item10", "item2", 1}, {"a9", "a10", -1}, {"abc", "ABC", 0},
        {"Host 100", "host 20", 1}, {"", "a", -1},          {"b", "A", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign(TCommonUtils::strLogicalCompare(c.a, c.b)), c.expected)
            << c.a.toStdString() << " vs " << c.b.toStdString();
}

TEST(CommonUtilsCompare, NaturalOrderHoldsUnderTheCLocaleToo)
{
    // QLocale::setDefault is process-wide. Saving the default first and restoring it afterwards
    // keeps later tests from running under the C or German locale.
    const QLocale saved;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        EXPECT_LT(TCommonUtils::strLogicalCompare("item2", "Item10"), 0)
            << locale.name().toStdString();
        EXPECT_EQ(TCommonUtils::strLogicalCompare("abc", "ABC"), 0) << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

TEST(CommonUtilsCompare, ThreadsCompareAtTheSameTime)
{
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads each run 500 comparisons in which the left side must sort first; for example, i
    // = 5 compares "item5" with "Item15". Any non-negative result is counted, so calls that
    // disturbed each other would leave a nonzero count.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&wrong] {
            for (int i = 0; i < 500; ++i) {
                if (TCommonUtils::strLogicalCompare(QStringLiteral("item%1").arg(i),
                                                    QStringLiteral("Item%1").arg(i + 10)) >= 0)
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CommonUtilsCompare, DigitStringNeedsOnlyDecimalDigitsAsGiven)
{
    const struct
    {
        QString text;
        bool digits;
    } cases[] = {
        {"123", true},
        {" 123", false},
        {"123 ", false},
        {"", false},
        {"   ", false},
        {"12a", false},
        {"-1", false},
        {QString::fromUtf8("\xD9\xA1\xD9\xA2\xD9\xA3"), true}, // Arabic-Indic 1 2 3
        {QString::fromUtf8("\xC2\xB2"), false}, // superscript two is no decimal digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::isDigitString(c.text), c.digits) << c.text.toStdString();
}

// ---- Internet IDs --------------------------------------------------------------

TEST(CommonUtilsInternetId, NormalFormDropsSeparatorsAndQuotesAndUppercases)
{
    const struct
    {
        // Normalising removes blanks, line breaks, '-', ';', ':' and both quote kinds, and
        // uppercases the rest. A tab between characters is kept, but leading and trailing tabs and
        // newlines are removed.
        QString text, normal;
    } cases[] = {
        {" 123-456 789;", "123456789"},
        {"s12345678901234567", "S12345678901234567"},
        {"12\t34", "12\t34"},
        {"\t123 456\n", "123456"},
        {"'123':\"456\"", "123456"},
        {"", ""},
        {" - ; : ", ""},
        {"ab-cd", "ABCD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::normalizeInternetId(c.text), c.normal) << c.text.toStdString();
}

TEST(CommonUtilsInternetId, ValidIsSeventeenStartingWithSOrNineOrTwelveDigits)
{
    const struct
    {
        QString text;
        bool valid;
    } cases[] = {
        {"123456789", true},
        {"123 456 789", true},
        {"123-456-789", true},
        {" 123-456-789 ", true},
        {"123456789012", true},
        {"12345678", false},
        {"1234567890", false},
        {"12345678901", false},
        {"1234567890123", false},
        {"S0000000000000000", true},
        {"s-abc:def ghi;jkl'mno\"p", true}, // normalises to 17 characters with S first
        {"S!!!!!!!!!!!!!!!!", true},
        {"A0000000000000000", false},
        {"S000000000000000", false},
        {"12345678a", false},
        {"123\t456789", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::isStringInternetId(c.text), c.valid) << c.text.toStdString();
}

TEST(CommonUtilsInternetId, NumericIdsAreGroupedOthersComeBackAsPassed)
{
    const struct
    {
        // Only nine- or twelve-digit ids are rewritten, as groups of three joined by '-' taken
        // from the normal form. Anything else, including valid S ids and digit strings of other
        // lengths, comes back unchanged with its surrounding blanks.
        QString text, decorated;
    } cases[] = {
        {"123456789", "123-456-789"},
        {" 123456789012 ", "123-456-789-012"},
        {"123 456-789", "123-456-789"},
        {" S0000000000000000 ", " S0000000000000000 "},
        {"12345", "12345"},
        {" 12345 ", " 12345 "},
        {"", ""},
        {"abcdefghi", "abcdefghi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::decorateInternetId(c.text), c.decorated) << c.text.toStdString();
}

TEST(CommonUtilsInternetId, ViewerIdIsVAndEighteenDigitsOfTheMachineIdDigest)
{
    const struct
    {
        // The id is "V-" followed by the first 18 hex digits, in upper case, of a digest of the
        // machine id. The empty case matches the start of the MD5 of no input in the hash tests.
        QByteArray machineId;
        QString id;
    } cases[] = {
        {QByteArray(), "V-D41D8CD98F00B204E9"},
        {QByteArray("abc"), "V-900150983CD24FB0D6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCommonUtils::generateViewerInternetId(c.machineId), c.id);
}

TEST(CommonUtilsInternetId, OwnViewerIdComesFromThisMachineAndIsStable)
{
    // Without an argument, the id is built from QSysInfo::machineUniqueId, and a second call gives
    // the same string.
    const QString id = TCommonUtils::generateViewerInternetId();
    EXPECT_TRUE(QRegularExpression("^V-[0-9A-F]{18}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id, TCommonUtils::generateViewerInternetId(QSysInfo::machineUniqueId()));
    EXPECT_EQ(id, TCommonUtils::generateViewerInternetId());
}

} // namespace
