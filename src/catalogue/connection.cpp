/*
 * Holds one connection record of an address book and moves it between XML, the address-book
 * server's entity and the Internet ID settings. Records come from the default constructor, which
 * draws a stored id, or from newForReading, which leaves storedId for unSerializeFromNode to fill.
 * serializeToNode and unSerializeFromNode go through the class's own string field helpers, which
 * try TRecordFieldStream first and use the DOM element only when the stream does not take the
 * field. The stored passwords are kept encoded in pwd_v2 and my_user_password_v2 and changed under
 * recordLock. The record is copied to and from TMyABConnectionEntity when it is synchronised with
 * a server.
 */
#include "catalogue/connection.h"

#include <QMutexLocker>

#include "bookserver/my_ab_list.h"
#include "catalogue/record_field_stream.h"
#include "foundations/version.h"
#include "hostlink/internet_id_settings.h"
#include "hostlink/my_encryption.h"
#include "hostlink/pinned_key.h"

// Delegates to the reading constructor for the root name, runtime id and version object, then
// draws the stored id that a new record needs and a record about to be read does not.
TConnection::TConnection() : TConnection(TForReading{})
{
    storedId = TMyXmlBaseWithId::newId();
}

TConnection::TConnection(TForReading)
{
    XmlRootName = QStringLiteral("connection");
    // The runtime id is drawn on every construction; only storedId is written to the file, as "id"
    // and "InternalID".
    runtimeId = TMyXmlBaseWithId::newId();
    hostVersion = new TVersion();
}

TConnection* TConnection::newForReading()
{
    // The record readers call this to get a blank record before filling it from the stored fields.
    return new TConnection(TForReading{});
}

TConnection::~TConnection()
{
    // hostVersion is created in the reading constructor and owned by the record, so every
    // construction path has one to delete.
    delete hostVersion;
}

void TConnection::serializeToNode(QDomElement& element)
{
    // Attributes go through TRecordFieldStream::setAttribute so that the file writer can collect
    // them while the record writes to an empty element.
    TRecordFieldStream::setAttribute(element, QStringLiteral("parent_group_id"),
                                     xmlSafeText(storedParentId));
    writeStringNodeValue(element, QStringLiteral("InternalID"), internalId());
    // The id is written both as the "InternalID" field and as the "id" attribute, and the reader
    // prefers the attribute.
    TRecordFieldStream::setAttribute(element, QStringLiteral("id"), xmlSafeText(internalId()));
    writeStringNodeValue(element, QStringLiteral("ab_id"), ab_id);
    writeStringNodeValue(element, QStringLiteral("Caption"), Caption);
    writeStringNodeValue(element, QStringLiteral("PeerHost"), PeerHost);
    writeStringNodeValue(element, QStringLiteral("PeerIP"), PeerIP);
    writeStringNodeValue(element, QStringLiteral("mac"), mac);
    writeInt32NodeValue(element, QStringLiteral("Port"), Port);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v_6"), use_ip_v_6);
    writeBoolNodeValue(element, QStringLiteral("UseCascadeConnect"), UseCascadeConnect);
    writeStringNodeValue(element, QStringLiteral("CascadeHost"), CascadeHost);
    writeInt32NodeValue(element, QStringLiteral("RenderMode"), RenderMode);
    // The pixel format is written as its unsigned byte value, 0 to 255, which the reader masks
    // back into a byte.
    writeInt32NodeValue(element, QStringLiteral("ColorDepth"), int(quint8(ColorDepth)));
    writeInt32NodeValue(element, QStringLiteral("CPUUsage"), CPUUsage);
    writeInt32NodeValue(element, QStringLiteral("fps"), fps);
    writeUInt32NodeValue(element, QStringLiteral("Flags"), Flags);
    writeBoolNodeValue(element, QStringLiteral("ConstProportions"), ConstProportions);
    writeBoolNodeValue(element, QStringLiteral("AdvMouseSroll"), AdvMouseSroll);
    writeInt32NodeValue(element, QStringLiteral("sort_order"), sort_order);
    writeStringNodeValue(element, QStringLiteral("comment"), comment);
    writeBoolNodeValue(element, QStringLiteral("logoff_on_disconnect"), logoff_on_disconnect);
    writeInt32NodeValue(element, QStringLiteral("LocalCursorMode"), LocalCursorMode);
    writeInt32NodeValue(element, QStringLiteral("RemoteCursorMode"), RemoteCursorMode);
    writeInt32NodeValue(element, QStringLiteral("keyboard_input_model"), keyboard_input_model);
    writeInt32NodeValue(element, QStringLiteral("last_version"), last_version);
    writeInt32NodeValue(element, QStringLiteral("last_beta_version"), last_beta_version);
    writeStringNodeValue(element, QStringLiteral("last_text_version"), last_text_version);
    writeBoolNodeValue(element, QStringLiteral("use_ping"), use_ping);
    writeInt32NodeValue(element, QStringLiteral("ping_interval"), ping_interval);
    writeBoolNodeValue(element, QStringLiteral("AutoLogin"), AutoLogin);
    writeBoolNodeValue(element, QStringLiteral("auto_status_check"), auto_status_check);
    writeInt32NodeValue(element, QStringLiteral("priority_auth_kind"), priority_auth_kind);
    writeBoolNodeValue(element, QStringLiteral("SavePass"), SavePass);
    writeStringNodeValue(element, QStringLiteral("pwd_v2"), pwd_v2);
    writeStringNodeValue(element, QStringLiteral("my_user_name"), my_user_name);
    writeStringNodeValue(element, QStringLiteral("my_user_password_v2"), my_user_password_v2);
    writeBoolNodeValue(element, QStringLiteral("my_user_save_password"), my_user_save_password);
    writeBoolNodeValue(element, QStringLiteral("use_internet_id"), use_internet_id);
    writeStringNodeValue(element, QStringLiteral("peer_id"), peer_id);
    writeBoolNodeValue(element, QStringLiteral("use_custom_inet_server"), use_custom_inet_server);
    writeStringNodeValue(element, QStringLiteral("inet_server"), inet_server);
    writeInt32NodeValue(element, QStringLiteral("inet_id_port"), inet_id_port);
    writeBoolNodeValue(element, QStringLiteral("use_inet_id_ip_v_6"), use_inet_id_ip_v_6);
    writeBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), inet_id_use_pin);
    writeStringNodeValue(element, QStringLiteral("inet_id_pin"), inet_id_pin);
    writeDataNodeValue(element, QStringLiteral("certificate"), certificate);
    writeBoolNodeValue(element, QStringLiteral("sync_disable"), sync_disable);
    writeBoolNodeValue(element, QStringLiteral("fragment_root"), fragment_root);
}

void TConnection::unSerializeFromNode(QDomElement& element)
{
    // runtimeParentId starts equal to the stored parent, so the record begins in the group the
    // file names.
    storedParentId = TRecordFieldStream::attribute(element, QStringLiteral("parent_group_id"));
    runtimeParentId = storedParentId;
    const QString attributeId = TRecordFieldStream::attribute(element, QStringLiteral("id"));
    // An empty or missing "id" attribute falls back to the "InternalID" field, and then to an
    // empty id when that is also absent.
    storedId = !attributeId.isEmpty()
                   ? attributeId
                   : readStringNodeValue(element, QStringLiteral("InternalID"), QString());
    ab_id = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    Caption = readStringNodeValue(element, QStringLiteral("Caption"), QString());
    PeerHost = readStringNodeValue(element, QStringLiteral("PeerHost"), QString());
    PeerIP = readStringNodeValue(element, QStringLiteral("PeerIP"), QString());
    mac = readStringNodeValue(element, QStringLiteral("mac"), QString());
    // Missing fields get these defaults, not zero in every case: Port takes DefaultPort,
    // RenderMode and CPUUsage take 1, and ConstProportions and AdvMouseSroll take true.
    Port = readInt32NodeValue(element, QStringLiteral("Port"), DefaultPort);
    use_ip_v_6 = readBoolNodeValue(element, QStringLiteral("use_ip_v_6"), false);
    UseCascadeConnect = readBoolNodeValue(element, QStringLiteral("UseCascadeConnect"), false);
    CascadeHost = readStringNodeValue(element, QStringLiteral("CascadeHost"), QString());
    RenderMode = readInt32NodeValue(element, QStringLiteral("RenderMode"), 1);
    // Only the low byte is kept, so a stored 258 reads as pixel format 2, and a negative number
    // keeps its low byte as well.
    ColorDepth = TCommonUtils::TVclPixelFormat(
        quint8(readInt32NodeValue(element, QStringLiteral("ColorDepth"), 0) & 0xff));
    CPUUsage = readInt32NodeValue(element, QStringLiteral("CPUUsage"), 1);
    fps = readInt32NodeValue(element, QStringLiteral("fps"), 0);
    Flags = readUInt32NodeValue(element, QStringLiteral("Flags"), 0);
    ConstProportions = readBoolNodeValue(element, QStringLiteral("ConstProportions"), true);
    AdvMouseSroll = readBoolNodeValue(element, QStringLiteral("AdvMouseSroll"), true);
    sort_order = readInt32NodeValue(element, QStringLiteral("sort_order"), 0);
    comment = readStringNodeValue(element, QStringLiteral("comment"), QString());
    logoff_on_disconnect =
        readBoolNodeValue(element, QStringLiteral("logoff_on_disconnect"), false);
    LocalCursorMode = readInt32NodeValue(element, QStringLiteral("LocalCursorMode"), 0);
    RemoteCursorMode = readInt32NodeValue(element, QStringLiteral("RemoteCursorMode"), 0);
    keyboard_input_model = readInt32NodeValue(element, QStringLiteral("keyboard_input_model"), 0);
    last_version = readInt32NodeValue(element, QStringLiteral("last_version"), 0);
    last_beta_version = readInt32NodeValue(element, QStringLiteral("last_beta_version"), 0);
    last_text_version =
        readStringNodeValue(element, QStringLiteral("last_text_version"), QString());
    use_ping = readBoolNodeValue(element, QStringLiteral("use_ping"), false);
    ping_interval = readInt32NodeValue(element, QStringLiteral("ping_interval"), 0);
    AutoLogin = readBoolNodeValue(element, QStringLiteral("AutoLogin"), false);
    auto_status_check = readBoolNodeValue(element, QStringLiteral("auto_status_check"), false);
    priority_auth_kind = readInt32NodeValue(element, QStringLiteral("priority_auth_kind"), 0);
    SavePass = readBoolNodeValue(element, QStringLiteral("SavePass"), false);
    pwd_v2 = readStringNodeValue(element, QStringLiteral("pwd_v2"), QString());
    my_user_name = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    my_user_password_v2 =
        readStringNodeValue(element, QStringLiteral("my_user_password_v2"), QString());
    my_user_save_password =
        readBoolNodeValue(element, QStringLiteral("my_user_save_password"), false);
    use_internet_id = readBoolNodeValue(element, QStringLiteral("use_internet_id"), false);
    peer_id = readStringNodeValue(element, QStringLiteral("peer_id"), QString());
    use_custom_inet_server =
        readBoolNodeValue(element, QStringLiteral("use_custom_inet_server"), false);
    inet_server = readStringNodeValue(element, QStringLiteral("inet_server"), QString());
    // A missing port for the Internet ID server reads as DefaultIdServerPort.
    inet_id_port = readInt32NodeValue(element, QStringLiteral("inet_id_port"), DefaultIdServerPort);
    use_inet_id_ip_v_6 = readBoolNodeValue(element, QStringLiteral("use_inet_id_ip_v_6"), false);
    inet_id_use_pin = readBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), false);
    inet_id_pin = readStringNodeValue(element, QStringLiteral("inet_id_pin"), QString());
    certificate = readDataNodeValue(element, QStringLiteral("certificate"));
    sync_disable = readBoolNodeValue(element, QStringLiteral("sync_disable"), false);
    fragment_root = readBoolNodeValue(element, QStringLiteral("fragment_root"), false);
}

// --- stored passwords -----------------------------------------------------

QString TConnection::password()
{
    // The encoded field is copied under recordLock and decoded after the lock is released, so
    // decoding runs without holding the record.
    QString field;
    {
        QMutexLocker locker(recordLock);
        field = pwd_v2;
    }
    return TMyEncryption::decodeStoredSecret(field);
}

void TConnection::setPassword(QString value)
{
    // Encoding happens before the lock is taken; only the assignment of the encoded text runs
    // under recordLock.
    const QString field = TMyEncryption::encodeStoredSecret(value);
    QMutexLocker locker(recordLock);
    pwd_v2 = field;
}

QString TConnection::myUserPassword()
{
    QString field;
    {
        QMutexLocker locker(recordLock);
        field = my_user_password_v2;
    }
    return TMyEncryption::decodeStoredSecret(field);
}

void TConnection::setMyUserPassword(QString value)
{
    const QString field = TMyEncryption::encodeStoredSecret(value);
    QMutexLocker locker(recordLock);
    my_user_password_v2 = field;
}

bool TConnection::pinOrMatchHostKey(const QByteArray& presented)
{
    // Returns true for every outcome of TPinnedKey::pinOrMatch other than Differs; only a
    // presented key that differs from the one kept in certificate gives false.
    return TPinnedKey::pinOrMatch(recordLock, certificate, presented) != TPinnedKey::Differs;
}

void TConnection::replaceHostKey(const QByteArray& presented)
{
    // Overwrites the key kept in certificate with the presented one, through TPinnedKey under
    // recordLock.
    TPinnedKey::replace(recordLock, certificate, presented);
}

void TConnection::clearHostOwnFields()
{
    // Clears the stored secrets, the pinned key, the MAC address and the last seen host versions.
    // The address, port, caption and ids stay as they are.
    QMutexLocker locker(recordLock);
    pwd_v2.clear();
    my_user_password_v2.clear();
    inet_id_pin.clear();
    certificate.clear();
    mac.clear();
    last_version = 0;
    last_beta_version = 0;
    last_text_version.clear();
}

// --- Internet ID settings -------------------------------------------------

void TConnection::readIdSettings(TInternetIdSettings& settings)
{
    // Copies the eight Internet ID fields into settings, field by field, under their names in the
    // settings structure.
    settings.internet_id = peer_id;
    settings.use_inet_connection = use_internet_id;
    settings.use_custom_inet_server = use_custom_inet_server;
    settings.inet_server = inet_server;
    settings.inet_id_port = inet_id_port;
    settings.use_inet_id_ipv6 = use_inet_id_ip_v_6;
    settings.inet_id_use_pin = inet_id_use_pin;
    settings.inet_id_pin = inet_id_pin;
}

void TConnection::applyIdSettings(const TInternetIdSettings& settings, bool withInternetId)
{
    // With withInternetId false, peer_id keeps its value and only the connection and server
    // options are taken.
    if (withInternetId)
        peer_id = settings.internet_id;
    use_internet_id = settings.use_inet_connection;
    use_custom_inet_server = settings.use_custom_inet_server;
    inet_server = settings.inet_server;
    inet_id_port = settings.inet_id_port;
    use_inet_id_ip_v_6 = settings.use_inet_id_ipv6;
    inet_id_use_pin = settings.inet_id_use_pin;
    inet_id_pin = settings.inet_id_pin;
}

// --- address-book server record -------------------------------------------

void TConnection::assignToConnectionEntity(TMyABConnectionEntity& entity)
{
    // Fills every entity field from the record under recordLock. enc_pwd and my_user_password
    // receive the decoded text that password() and myUserPassword() return.
    QMutexLocker locker(recordLock);
    entity.id = storedId;
    entity.parent_id = storedParentId;
    entity.ab_id = ab_id;
    entity.caption = Caption;
    entity.read_only = readOnly;
    entity.comment = comment;
    entity.sort_order = sort_order;
    entity.peer_host = PeerHost;
    entity.port = Port;
    entity.use_ip_v6 = use_ip_v_6;
    entity.use_cascade_connect = UseCascadeConnect;
    entity.cascade_host = CascadeHost;
    entity.use_internet_id = use_internet_id;
    entity.peer_id = peer_id;
    entity.use_custom_server = use_custom_inet_server;
    entity.custom_server_address = inet_server;
    entity.custom_server_port = inet_id_port;
    entity.use_inet_id_ip_v6 = use_inet_id_ip_v_6;
    entity.inet_id_pin = inet_id_pin;
    entity.inet_id_use_pin = inet_id_use_pin;
    entity.proxy_settings = proxySettings;
    entity.auto_logon = AutoLogin;
    entity.save_password = SavePass;
    entity.enc_pwd = password();
    entity.my_user_name = my_user_name;
    entity.my_user_password = myUserPassword();
    entity.my_user_save_password = my_user_save_password;
}

void TConnection::syncWithConnectionEntity(TMyABConnectionEntity& entity)
{
    QMutexLocker locker(recordLock);
    // The id, the parent, ab_id, the caption and readOnly are taken from the server even when
    // sync_disable is set.
    storedId = entity.id;
    storedParentId = entity.parent_id;
    ab_id = entity.ab_id;
    Caption = entity.caption;
    readOnly = entity.read_only;
    // A connection the operator keeps local takes only its place and name from the server.
    if (sync_disable)
        return;
    comment = entity.comment;
    sort_order = entity.sort_order;
    PeerHost = entity.peer_host;
    Port = entity.port;
    use_ip_v_6 = entity.use_ip_v6;
    UseCascadeConnect = entity.use_cascade_connect;
    CascadeHost = entity.cascade_host;
    use_internet_id = entity.use_internet_id;
    peer_id = entity.peer_id;
    use_custom_inet_server = entity.use_custom_server;
    inet_server = entity.custom_server_address;
    inet_id_port = entity.custom_server_port;
    use_inet_id_ip_v_6 = entity.use_inet_id_ip_v6;
    inet_id_pin = entity.inet_id_pin;
    inet_id_use_pin = entity.inet_id_use_pin;
    proxySettings = entity.proxy_settings;
    AutoLogin = entity.auto_logon;
    SavePass = entity.save_password;
    // The password text from the entity goes through setPassword, so it is stored encoded in
    // pwd_v2 like any other password the record sets.
    setPassword(entity.enc_pwd);
    my_user_name = entity.my_user_name;
    setMyUserPassword(entity.my_user_password);
    my_user_save_password = entity.my_user_save_password;
}

// --- helpers --------------------------------------------------------------

int TConnection::authMethodToAuthKind(int method)
{
    // Maps methods 1 to 4 to the single-bit kinds 1, 2, 4 and 8. For example, method 3 gives 4,
    // and any other method, 0 included, gives 0.
    switch (method) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        return 0;
    }
}

TConnection* TConnection::toConnection(void* pointer)
{
    // A null pointer gives null without a cast. Any other pointer is taken to point to a
    // TMyXmlBase, and the dynamic_cast gives null for records that are not connections.
    if (!pointer)
        return nullptr;
    return dynamic_cast<TConnection*>(static_cast<TMyXmlBase*>(pointer));
}

TConnection* TConnection::toConnection(const QVariant& value)
{
    // An invalid or empty value cannot convert, so it gives null as well.
    return value.canConvert<void*>() ? toConnection(value.value<void*>()) : nullptr;
}

void TConnection::writeStringNodeValue(QDomElement& parent, QString name, QString value)
{
    // When TRecordFieldStream::writeField takes the field, as it does while the file writer
    // collects a record, the DOM element is not touched.
    if (!TRecordFieldStream::writeField(name, value))
        TMyXmlBase::writeStringNodeValue(parent, name, value);
}

QString TConnection::readStringNodeValue(QDomElement& parent, QString name, QString defaultValue)
{
    QString text;
    // When TRecordFieldStream::readField serves the field, its text, or the default it applies, is
    // returned. Otherwise the value is read from the DOM element with the same default.
    if (TRecordFieldStream::readField(name, defaultValue, text))
        return text;
    return TMyXmlBase::readStringNodeValue(parent, name, defaultValue);
}
