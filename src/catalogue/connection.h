#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <atomic>

#include "foundations/common_utils.h"
#include "foundations/my_xml_base.h"
#include "foundations/system_information.h"
#include "hostlink/id_server_codes.h"

class TVersion;
class TInternetIdSettings;
class TMyABConnectionEntity;

// One remote computer of an address book ("connection"): how the host is reached,
// the session settings, the encrypted stored passwords and the run-time state of
// logins and sessions. Run-time fields are never written.
//
// Threads: the connection manager owns every connection and deletes it only on the
// GUI thread. Worker threads must not keep a bare pointer across a wait: they hold
// a TConnectionManager::TConnectionRef (shared ownership) obtained with
// getConnectionRef, so that a deletion or reload meanwhile cannot free the object
// under them. The host link reads and writes the address, session and key fields
// (PeerHost, Port, use_internet_id, peer_id, the ID-server fields, keyHandle,
// directAddress, redirectServer, lastProbeTick, hostVersion, mac, last_*) under
// recordLock. The logging-in, logged-on, logged-off-on-request, available and ping
// flags are GUI-thread only; missedKeepAlives is counted up by the GUI thread's
// keep-alive round and set back to 0 by a successful login's thread as well, so it
// is atomic.
class TConnection : public TMyXmlBase
{
    struct TForReading
    {
    };
    explicit TConnection(TForReading);

public:
    static constexpr int DefaultPort = 5650;
    static constexpr int DefaultIdServerPort = IdServerCode::Port;

    TConnection();
    ~TConnection() override;
    // A connection about to be read from a book: the text gives its stored id, so
    // only the run-time id is drawn.
    static TConnection* newForReading();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;
    // Field text goes through the thread's active TRecordFieldStream when there is
    // one (book files), otherwise through the DOM element as usual.
    void writeStringNodeValue(QDomElement& parent, QString name, QString value) override;
    QString readStringNodeValue(QDomElement& parent, QString name, QString defaultValue) override;

    // The stored id. No lock.
    QString internalId() const { return storedId; }

    // The passwords, decrypted from / encrypted into pwd_v2 and my_user_password_v2
    // with the built-in key. "" for an empty field or one that does not decrypt.
    QString password();
    void setPassword(QString value);
    QString myUserPassword();
    void setMyUserPassword(QString value);
    // Clears what belongs to one host alone: its stored passwords and PIN, its pinned
    // certificate, its hardware address and the version it reported. The default
    // connection, which every new connection starts from, never carries them.
    void clearHostOwnFields();
    // The host-key rule of every login, silent or in the authentication window, on
    // "certificate" (the pin rule of TPinnedKey, shared with the address-book server):
    // true when presented was pinned now or equals the pinned one; false, the pinned
    // one kept, when it differs. Takes recordLock; the comparison runs outside it.
    bool pinOrMatchHostKey(const QByteArray& presented);
    // The operator trusts a changed key: it replaces the pinned one. Takes recordLock.
    void replaceHostKey(const QByteArray& presented);

    void readIdSettings(TInternetIdSettings& settings);
    void applyIdSettings(const TInternetIdSettings& settings, bool withInternetId);

    // Copy into / from the address-book server's connection record, under recordLock.
    void assignToConnectionEntity(TMyABConnectionEntity& entity);
    void syncWithConnectionEntity(TMyABConnectionEntity& entity);

    static int authMethodToAuthKind(int method);
    static TConnection* toConnection(void* pointer);
    static TConnection* toConnection(const QVariant& value);

    // Identities. The run-time id keys every look-up, signal, thread and session and
    // is never written; the stored id is the "id" attribute (and "InternalID").
    QString runtimeId;
    QString storedId;
    // Run-time id of the parent folder, or the book id at the top level of a book.
    QString runtimeParentId;
    // Stored id of the parent folder, "" at the top level ("parent_group_id").
    QString storedParentId;

    // Stored fields, in writing order.
    QString ab_id;
    QString Caption;
    QString PeerHost;
    QString PeerIP;
    QString mac;
    int Port = DefaultPort;
    bool use_ip_v_6 = false;
    bool UseCascadeConnect = false;
    QString CascadeHost;
    int RenderMode = 1;
    TCommonUtils::TVclPixelFormat ColorDepth = TCommonUtils::pf16bit;
    int CPUUsage = 0;
    int fps = 0;
    unsigned int Flags = 0;
    bool ConstProportions = true;
    bool AdvMouseSroll = true;
    int sort_order = 0;
    QString comment;
    bool logoff_on_disconnect = false;
    int LocalCursorMode = 0;
    int RemoteCursorMode = 0;
    int keyboard_input_model = 0;
    int last_version = 0;
    int last_beta_version = 0;
    QString last_text_version;
    bool use_ping = false;
    int ping_interval = 0;
    bool AutoLogin = false;
    bool auto_status_check = false;
    int priority_auth_kind = 0;
    bool SavePass = false;
    QString pwd_v2;
    QString my_user_name;
    QString my_user_password_v2;
    bool my_user_save_password = false;
    bool use_internet_id = false;
    QString peer_id;
    bool use_custom_inet_server = false;
    QString inet_server;
    int inet_id_port = DefaultIdServerPort;
    bool use_inet_id_ip_v_6 = false;
    bool inet_id_use_pin = false;
    QString inet_id_pin;
    QByteArray certificate;
    bool sync_disable = false;
    bool fragment_root = false;

    // Run-time fields (never written; assign and reading keep the target's).
    unsigned int keyHandle = 0;
    bool loggingIn = false;
    bool loggedOn = false;
    bool available = false;
    bool pingFlag = false;
    // Set when the connection was logged off on request (logoffConnection), cleared
    // when a login starts or succeeds: a session that ends meanwhile must not log it
    // on again. The keep-alive round's mark and a failed login leave it as it was.
    bool loggedOffOnRequest = false;
    std::atomic<int> missedKeepAlives{0};
    long long lastProbeTick = 0;
    QString directAddress;
    QString redirectServer;
    QString proxySettings;
    bool readOnly = false;
    // Owned; the host's version record from the last authentication.
    TVersion* hostVersion = nullptr;
    TSystemInformation systemInformation;
};
