#include "bookserver/sync_server_connect.h"

#include <QMutexLocker>

#include "foundations/hash_utils.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"

TSyncServerConnect::TSyncServerConnect()
{
    XmlRootName = QStringLiteral("server_connect");
}

TSyncServerConnect::~TSyncServerConnect()
{
    clearMsgInputQueues();
}

void TSyncServerConnect::assign(TMyXmlBase& other)
{
    auto* source = dynamic_cast<TSyncServerConnect*>(&other);
    if (!source)
        return;
    // The record text may leave the password out (storeSecrets), so it is carried
    // across explicitly; the session id travels with the text when it is kept.
    TMyXmlBaseWithId::assign(other);
    QString sourceSid;
    {
        QMutexLocker locker(source->recordLock);
        sourceSid = source->sid;
    }
    {
        QMutexLocker locker(recordLock);
        sid = sourceSid;
    }
    login = source->login;
    setPassword(source->password());
}

void TSyncServerConnect::serializeToNode(QDomElement& element)
{
    TMyXmlBaseWithId::serializeToNode(element);
    writeStringNodeValue(element, QStringLiteral("caption"), caption);
    writeStringNodeValue(element, QStringLiteral("host"), host);
    writeInt32NodeValue(element, QStringLiteral("port"), port);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v_6"), use_ip_v_6);
    writeStringNodeValue(element, QStringLiteral("pwd"), storeSecrets ? pwd : QString());
    writeStringNodeValue(element, QStringLiteral("sid"), storeSecrets ? sid : QString());
    writeDataNodeValue(element, QStringLiteral("certificate"), certificate);
}

void TSyncServerConnect::unSerializeFromNode(QDomElement& element)
{
    TMyXmlBaseWithId::unSerializeFromNode(element);
    caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    host = readStringNodeValue(element, QStringLiteral("host"), QString());
    port = readInt32NodeValue(element, QStringLiteral("port"), DefaultPort);
    use_ip_v_6 = readBoolNodeValue(element, QStringLiteral("use_ip_v_6"), false);
    pwd = readStringNodeValue(element, QStringLiteral("pwd"), QString());
    sid = readStringNodeValue(element, QStringLiteral("sid"), QString());
    certificate = readDataNodeValue(element, QStringLiteral("certificate"));
}

bool TSyncServerConnect::getConnected()
{
    QMutexLocker locker(recordLock);
    return connectThread != nullptr;
}

void TSyncServerConnect::send(TMyMessage* message)
{
    if (!message)
        return;
    auto* copy = new TMyMessage();
    copy->assign(*message);
    QMutexLocker locker(recordLock);
    outQueue.append(copy);
}

bool TSyncServerConnect::read(TMyMessage*& message)
{
    message = nullptr;
    QMutexLocker locker(recordLock);
    if (inQueue.isEmpty())
        return false;
    message = inQueue.takeFirst();
    return true;
}

void TSyncServerConnect::clearMsgInputQueues()
{
    QMutexLocker locker(recordLock);
    clearList(inQueue);
    clearList(outQueue);
}

QString TSyncServerConnect::password()
{
    QString field;
    {
        QMutexLocker locker(recordLock);
        field = pwd;
    }
    if (field.isEmpty())
        return QString();
    QByteArray blob = THashUtils::Base64ToData(field);
    QString text;
    if (!TMyEncryption::decryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), blob, text))
        return QString();
    return text;
}

void TSyncServerConnect::setPassword(QString value)
{
    QString field;
    if (!value.isEmpty()) {
        QByteArray blob;
        // A cipher failure keeps nothing rather than the password in clear.
        if (TMyEncryption::encryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), value, blob))
            field = THashUtils::DataToBase64(blob);
    }
    QMutexLocker locker(recordLock);
    pwd = field;
}
