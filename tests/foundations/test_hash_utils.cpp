/*
 * Tests THashUtils base64 conversion and text digests against fixed values. The base64 tests check
 * that encoding uses the standard alphabet with padding and no line breaks, and that decoding
 * tolerates foreign characters and missing padding. The digest tests hash a string's UTF-16 bytes
 * rather than UTF-8, so the expected values differ from digests of the same text encoded as UTF-8;
 * the results are given as lower-case hex.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "foundations/hash_utils.h"

namespace {

// Expected values computed with Python's base64 and hashlib modules.

TEST(HashUtilsBase64, EncodesStandardAlphabetWithPaddingAndNoLineBreaks)
{
    // Each case is checked in both directions. The 100-byte case gives 33 full groups plus one
    // final group with two padding signs, and shows that no line break is inserted at that length.
    const struct
    {
        QByteArray data;
        QString text;
    } cases[] = {
        {QByteArray(), ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {QByteArray::fromHex("fffefd0001"), "//79AAE="},
        {QByteArray(100, 'x'), QString("eHh4").repeated(33) + "eA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(THashUtils::DataToBase64(c.data), c.text);
        EXPECT_EQ(THashUtils::Base64ToData(c.text), c.data);
    }
}

// Decoding skips characters outside the alphabet, such as blanks, line breaks, '*' and a non-ASCII
// letter, instead of failing, and it accepts missing padding, so "Zg" decodes to "f".
TEST(HashUtilsBase64, DecodingSkipsCharactersOutsideTheAlphabet)
{
    const struct
    {
        QString text;
        QByteArray data;
    } cases[] = {
        {"", QByteArray()},
        {"Zm9v\nYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {" Zm 9v ", "foo"},
        {"Zm*9v", "foo"},
        {QString::fromUtf8("Zm\xC3\xA9"
                           "9v"),
         "foo"},
        {"Zg", "f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THashUtils::Base64ToData(c.text), c.data) << c.text.toStdString();
}

TEST(HashUtilsDigest, DigestsTheUtf16BytesInLowerCaseHex)
{
    // Because the text is hashed as UTF-16, "a" gives the digest of two bytes, not one, while the
    // empty string still digests no bytes at all.
    const struct
    {
        QString text;
        QCryptographicHash::Algorithm algorithm;
        const char* hex;
    } cases[] = {
        {"", QCryptographicHash::Md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", QCryptographicHash::Md5, "4144e195f46de78a3623da7364d04f11"},
        {"abc", QCryptographicHash::Sha1, "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"abc", QCryptographicHash::Sha256,
         "13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf"},
        {QString::fromUtf8("\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"),
         QCryptographicHash::Md5, "a7e4daa38b6bdc82cdcf200771e68253"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THashUtils::hashAsUtf16(c.text, c.algorithm), QString(c.hex))
            << c.text.toStdString();
}

TEST(HashUtilsDigest, Sha512GivesOneHundredTwentyEightLowerCaseDigits)
{
    const struct
    {
        QString text;
        const char* hex;
    } cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff831"
             "8d287"
             "7eec2f63b931bd47417a81a538327af927da3e"},
        {"abc",
         "add8b8154df7a734d2947a981f4e61c5366710d610040e5b54894d1006e89283cba082287ed5dd4c25cdaa5a"
         "f56d24ab9fbedc56897130b0b5f3e50c7f9ee6df"},
        {QString::fromUtf8("\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"),
         "b2d2187602dc60d5f672e6e49ffe6067fecbed35b80cf606827a19750c997b43e509e174f3bb5e38b4c3c12b4"
         "0d2"
         "b53a7c6d48601973633ea0b23c8b2adffbd3"},
    };
    for (const auto& c : cases) {
        const QString digest = THashUtils::sha512(c.text);
        // A SHA-512 digest is 64 bytes, so 128 hex characters. The size check catches truncated or
        // padded output separately from the value comparison.
        EXPECT_EQ(digest.size(), 128);
        EXPECT_EQ(digest, QString(c.hex)) << c.text.toStdString();
    }
}

} // namespace
