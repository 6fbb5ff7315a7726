/*
 * Describes the running program and its machine in the version record that peers exchange, and
 * holds the process-wide instance. current() fills that instance once through setCurrent, which
 * combines fixed product and version constants with machine facts from the replaceable
 * fMachineFacts provider and a SHA-256 system hash of those facts. Serialisation writes every
 * field and then the owned operating-system record inside the same element; reading marks the
 * record filled only when a real element was read.
 */
#include "foundations/version.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QSysInfo>

#include "foundations/geo_id.h"
#include "foundations/global_const.h"
#include "foundations/my_os_info.h"

// Created during static initialisation and never deleted, so current() can return it for the whole
// life of the process.
TVersion* TVersion::fCurrentVersion = new TVersion;
TVersion::TMachineFactsProvider TVersion::fMachineFacts = &TVersion::systemMachineFacts;

TVersion::TMachineFacts TVersion::systemMachineFacts()
{
    TMachineFacts facts;
    facts.machineUniqueId = QSysInfo::machineUniqueId();
    facts.hostName = QSysInfo::machineHostName();
    facts.productVersion = QSysInfo::productVersion();
    facts.country = static_cast<int>(QLocale().country());
    return facts;
}

// The operating-system record is created here and deleted in the destructor, so my_os_info is not
// null while the record lives.
TVersion::TVersion() : my_os_info(new TMyOSInfo)
{
    XmlRootName = QStringLiteral("r_version");
}

TVersion::~TVersion()
{
    delete my_os_info;
}

void TVersion::serializeToNode(QDomElement& element)
{
    writeStringNodeValue(element, QStringLiteral("product"), product);
    writeInt32NodeValue(element, QStringLiteral("version"), version);
    writeStringNodeValue(element, QStringLiteral("text_version"), text_version);
    writeInt32NodeValue(element, QStringLiteral("beta_version"), beta_version);
    writeInt32NodeValue(element, QStringLiteral("protocol_version"), protocol_version);
    writeInt32NodeValue(element, QStringLiteral("kind"), kind);
    writeInt32NodeValue(element, QStringLiteral("module"), module);
    writeStringNodeValue(element, QStringLiteral("id"), id);
    writeStringNodeValue(element, QStringLiteral("device_name"), device_name);
    writeInt32NodeValue(element, QStringLiteral("country_code"), country_code);
    writeStringNodeValue(element, QStringLiteral("user_data"), user_data);
    writeStringNodeValue(element, QStringLiteral("system_hash"), system_hash);
    writeBoolNodeValue(element, QStringLiteral("is_agent"), is_agent);
    writeBoolNodeValue(element, QStringLiteral("is_admin"), is_admin);
    // bph_version goes out as 1 or 0 and is read back as nonzero, so any nonzero number a peer
    // sends reads as true.
    writeInt32NodeValue(element, QStringLiteral("bph_version"), bph_version ? 1 : 0);
    my_os_info->serializeToParentNode(element);
}

void TVersion::unSerializeFromNode(QDomElement& element)
{
    product = readStringNodeValue(element, QStringLiteral("product"), QString());
    version = readInt32NodeValue(element, QStringLiteral("version"), 0);
    text_version = readStringNodeValue(element, QStringLiteral("text_version"), QString());
    beta_version = readInt32NodeValue(element, QStringLiteral("beta_version"), 0);
    protocol_version = readInt32NodeValue(element, QStringLiteral("protocol_version"), 0);
    kind = readInt32NodeValue(element, QStringLiteral("kind"), 0);
    module = readInt32NodeValue(element, QStringLiteral("module"), 0);
    id = readStringNodeValue(element, QStringLiteral("id"), QString());
    device_name = readStringNodeValue(element, QStringLiteral("device_name"), QString());
    country_code = readInt32NodeValue(element, QStringLiteral("country_code"), 0);
    user_data = readStringNodeValue(element, QStringLiteral("user_data"), QString());
    system_hash = readStringNodeValue(element, QStringLiteral("system_hash"), QString());
    is_agent = readBoolNodeValue(element, QStringLiteral("is_agent"), false);
    is_admin = readBoolNodeValue(element, QStringLiteral("is_admin"), false);
    bph_version = readInt32NodeValue(element, QStringLiteral("bph_version"), 0) != 0;
    my_os_info->unSerializeFromParentNode(element);
    // resetDefault passes no element; only reading a record text fills the record.
    if (!element.isNull())
        filled = true;
}

TVersion* TVersion::current()
{
    TVersion* record = fCurrentVersion;
    // The check and the fill happen under one lock, so two first callers fill the record once; a
    // record already filled by reading a text is returned as it is, and setCurrent takes the same
    // lock again inside this one.
    QMutexLocker locker(record->recordLock);
    if (!record->filled)
        record->setCurrent();
    return record;
}

void TVersion::setCurrent()
{
    // The facts are gathered before the lock is taken; a null provider falls back to the system's
    // answers.
    const TMachineFacts facts = fMachineFacts ? fMachineFacts() : systemMachineFacts();

    QMutexLocker locker(recordLock);
    product = QLatin1String(GlobalConst::VerAbbr);
    version = RecordVersion;
    text_version = QLatin1String(GlobalConst::VersionText);
    beta_version = BetaVersion;
    protocol_version = ProtocolVersion;
    device_name = facts.hostName;
    // The locale's country is turned into the GEOID that country_code carries.
    country_code = TGeoId::countryToGeoId(facts.country);
    my_os_info->getInfo();
    system_hash = systemHash(facts);
    filled = true;
}

QString TVersion::systemHash(const TMachineFacts& facts)
{
    QByteArray machineId = facts.machineUniqueId;
    // Only the bytes before the first zero byte count, so an id padded with zeros hashes like the
    // same id without the padding.
    const int zero = machineId.indexOf('\0');
    if (zero >= 0)
        machineId.truncate(zero);
    const QString joined = QString::fromUtf8(machineId) + facts.hostName + facts.productVersion;
    // toHex gives lower-case digits, so the 32-byte digest becomes 64 characters.
    return QString::fromLatin1(
        QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex());
}
