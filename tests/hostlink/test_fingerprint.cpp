/*
 * Checks TMyOpenSSLRSA::getCertificateFingerprint against the openssl command-line tool. The
 * fixture makes a new self-signed P-256 certificate in a temporary directory, reads its PEM text,
 * and asks the tool for its SHA-1 fingerprint as 40 lower-case hex digits. Each test passes PEM
 * text or a parsed X509 object to the function. It compares the result with that expectation, or
 * expects an empty string when the input holds no readable certificate. A failed assertion in
 * SetUp skips the test body, so every test can rely on fPem, fExpected and the files left in the
 * directory.
 */
#include <gtest/gtest.h>

#include "hostlink/my_openssl_rsa.h"

#include "support_external_tool.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one. The private-key case below reads key.pem, which SetUp wrote.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh self-signed certificate made by the openssl command.
class CertificateFingerprint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir removes itself, with cert.pem and key.pem, when the fixture is destroyed;
        // an invalid one leaves nowhere to write them.
        ASSERT_TRUE(fDirectory.isValid());
        fCertPath = fDirectory.filePath(QStringLiteral("cert.pem"));
        // Makes a P-256 key and a self-signed certificate valid for 2 days; -nodes leaves the key
        // unencrypted, so key.pem is plain PEM.
        const TExternalToolResult made = runExternalTool(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), fDirectory.filePath(QStringLiteral("key.pem")),
             QStringLiteral("-out"), fCertPath, QStringLiteral("-subj"),
             QStringLiteral("/CN=qor-test"), QStringLiteral("-days"), QStringLiteral("2")});
        ASSERT_TRUE(made.started);
        // The tool's error text is printed on failure, so a missing or failing openssl shows why.
        ASSERT_EQ(made.exitCode, 0) << made.errors.constData();
        fPem = readFile(fCertPath);
        ASSERT_TRUE(fPem.startsWith("-----BEGIN CERTIFICATE-----"));

        // "SHA1 Fingerprint=AB:CD:..." from the tool, as lower-case digits only.
        const TExternalToolResult printed = runExternalTool(
            QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-in"), fCertPath,
             QStringLiteral("-fingerprint"), QStringLiteral("-sha1"), QStringLiteral("-noout")});
        ASSERT_EQ(printed.exitCode, 0);
        const QString line = QString::fromLatin1(printed.output).trimmed();
        // Takes everything after the first '=', drops the colons and lower-cases the rest, so
        // "SHA1 Fingerprint=AB:CD:..." becomes "abcd...". With no '=', indexOf returns -1 and
        // mid(0) keeps the whole line, which the size check then rejects.
        fExpected = line.mid(line.indexOf(QLatin1Char('=')) + 1).remove(QLatin1Char(':')).toLower();
        // SHA-1 gives 20 bytes, so 40 hex digits; the tool's line is printed when the count
        // differs.
        ASSERT_EQ(fExpected.size(), 40) << line.toStdString();
    }

    QTemporaryDir fDirectory;
    QString fCertPath;
    // The PEM text and the expected digits are shared by every test; fPem is also the source of
    // the truncated and damaged cases.
    QByteArray fPem;
    QString fExpected;
};

} // namespace

TEST_F(CertificateFingerprint, EqualsTheOpensslCommand)
{
    EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(fPem), fExpected);
}

TEST_F(CertificateFingerprint, FirstCertificateOfThePemTextCounts)
{
    // Text before the block is skipped; a second certificate after it does not count.
    const TExternalToolResult other =
        runExternalTool(QStringLiteral("openssl"),
                        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                         QStringLiteral("-keyout"), fDirectory.filePath(QStringLiteral("key2.pem")),
                         QStringLiteral("-subj"), QStringLiteral("/CN=other"),
                         QStringLiteral("-days"), QStringLiteral("2")});
    ASSERT_EQ(other.exitCode, 0);
    // Without -out, the second req writes its certificate to standard output, so other.output is a
    // PEM block. Here it follows the fixture's block, behind a leading line of plain text.
    QByteArray pem = "Subject: qor-test\n" + fPem + other.output;
    EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(pem), fExpected);
    QByteArray swapped = other.output + fPem;
    // With the order swapped, the first block is the other certificate. The result must still be a
    // full 40-digit fingerprint, but not the fixture's.
    const QString otherFingerprint = TMyOpenSSLRSA::getCertificateFingerprint(swapped);
    EXPECT_EQ(otherFingerprint.size(), 40);
    EXPECT_NE(otherFingerprint, fExpected);
}

TEST_F(CertificateFingerprint, CertificateObjectGivesTheSameDigits)
{
    // A read-only memory BIO over fPem's bytes. The parsed X509 does not need the BIO afterwards,
    // so the BIO is freed at once.
    BIO* reader = BIO_new_mem_buf(fPem.constData(), fPem.size());
    X509* cert = PEM_read_bio_X509(reader, nullptr, nullptr, nullptr);
    BIO_free(reader);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(cert), fExpected);
    X509_free(cert);
    // The cast makes the X509* overload explicit; a null certificate must give an empty string.
    EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(static_cast<X509*>(nullptr)), QString());
}

TEST_F(CertificateFingerprint, UnreadableTextGivesEmpty)
{
    // A DER copy of the same certificate: valid certificate bytes that are not PEM text.
    const TExternalToolResult der = runExternalTool(
        QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), fCertPath,
                                    QStringLiteral("-outform"), QStringLiteral("DER")});
    ASSERT_EQ(der.exitCode, 0);
    QByteArray damaged = fPem;
    // Bytes 40 and 41 lie past the 27-character BEGIN line and its line break, inside the Base64
    // body; '!' is not a Base64 character.
    damaged[40] = '!';
    damaged[41] = '!';

    // Each case carries a name, so SCOPED_TRACE shows which input failed. "null" and "empty"
    // differ only in QByteArray's null flag, and "truncated" loses the END line along with half
    // the body.
    struct
    {
        const char* name;
        QByteArray text;
    } const cases[] = {
        {"null", QByteArray()},
        {"empty", QByteArray("")},
        {"not PEM", QByteArray("hello, certificate")},
        {"DER, not PEM", der.output},
        {"truncated", fPem.left(fPem.size() / 2)},
        {"damaged Base64", damaged},
        {"private key only", readFile(fDirectory.filePath(QStringLiteral("key.pem")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text = c.text;
        EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(text), QString());
    }
    // A failed read leaves the sound path working.
    EXPECT_EQ(TMyOpenSSLRSA::getCertificateFingerprint(fPem), fExpected);
}
