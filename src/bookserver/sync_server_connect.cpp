#include "bookserver/sync_server_connect.h"

#include <QMutexLocker>

#include "bookserver/sync_server_connect_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"

TSyncServerConnect::TSyncServerConnect()
{
    XmlRootName = QStringLiteral("server_connect");
}

TSyncServerConnect::~TSyncServerConnect()
{
    stopThreadAndWait();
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
    // The session id lives only as long as the session: never written.
    writeStringNodeValue(element, QStringLiteral("sid"), QString());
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

bool TSyncServerConnect::connectToServer(QString aLogin, QString aPassword)
{
    if (connectThread)
        return false;
    clearMsgInputQueues();
    login = aLogin;
    setPassword(aPassword);
    lastError = ErrorNone;
    keyAccepted = false;
    loggedOn = false;
    keyAcceptedAtEnd = false;
    loggedOnAtEnd = false;
    stopRequestedAtEnd = false;
    stopAsked = false;
    connectClock.start();

    auto* thread = new TSyncServerConnectThread(*this);
    // The thread object lives on the GUI thread, so the handler runs queued there
    // once run() has returned; deleting the object drops a call still pending.
    QObject::connect(thread, &QThread::finished, thread, [this]() { threadEnded(); });
    {
        QMutexLocker locker(recordLock);
        connectThread = thread;
    }
    thread->start(QThread::InheritPriority);
    return true;
}

void TSyncServerConnect::disconnectAsync()
{
    stopAsked = true;
    if (connectThread)
        connectThread->requestInterruption();
}

bool TSyncServerConnect::disconnectRequested()
{
    return stopAsked;
}

void TSyncServerConnect::finishedHandler(TSyncServerConnectThread& thread)
{
    Q_UNUSED(thread);
    threadFinished = true;
    // Whether the viewer asked the connection to stop is our own record, not the
    // ended thread's interruption flag, which reads false once the thread finished.
    stopRequestedAtEnd = stopAsked;
    keyAcceptedAtEnd = keyAccepted;
    loggedOnAtEnd = loggedOn;
    keyAccepted = false;
    loggedOn = false;
}

void TSyncServerConnect::threadEnded()
{
    TSyncServerConnectThread* thread = connectThread;
    if (!thread)
        return;
    finishedHandler(*thread);
    thread->deleteLater();
    {
        QMutexLocker locker(recordLock);
        connectThread = nullptr;
        // What was queued for the ended connection never goes out on a later one.
        clearList(outQueue);
    }
    if (freeWhenFinished)
        delete this;
}

void TSyncServerConnect::releaseWhenFinished()
{
    if (!connectThread) {
        delete this;
        return;
    }
    freeWhenFinished = true;
    disconnectAsync();
}

void TSyncServerConnect::stopThreadAndWait()
{
    TSyncServerConnectThread* thread = connectThread;
    if (!thread)
        return;
    thread->requestInterruption();
    thread->wait();
    {
        QMutexLocker locker(recordLock);
        connectThread = nullptr;
    }
    // The queued finished handling dies with the object.
    delete thread;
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
    return TMyEncryption::decodeStoredSecret(field);
}

void TSyncServerConnect::setPassword(QString value)
{
    const QString field = TMyEncryption::encodeStoredSecret(value);
    QMutexLocker locker(recordLock);
    pwd = field;
}
