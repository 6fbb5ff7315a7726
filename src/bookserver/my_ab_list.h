#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

class TConnectionManager;

// The address-book server's wire records: books, their folders and connections,
// and move requests. One format serves both directions: the viewer reads what the
// server writes with the same rules it uses for its own posts.
//
// Threads: GUI thread only; each record's recordLock is held by the base around
// its reading and writing, and owners hold their children's locks while writing them.

// Two one-byte flags carried by the records that hold or are children. The second
// makes a book write its child lists; the first is only passed along.
struct TMySerializeOptions
{
    unsigned char option1 = 0;
    unsigned char option2 = 0;
};

// One connection of a server book ("qor_ab_connection").
class TMyABConnectionEntity : public TMyXmlBaseWithId
{
public:
    TMyABConnectionEntity();
    ~TMyABConnectionEntity() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    TMySerializeOptions serializeOptions;
    QString parent_id;
    QString ab_id;
    QString caption;
    bool read_only = false;
    bool sync_disabled = false;
    QString comment;
    int sort_order = 0;
    QString peer_host;
    int port = 0;
    bool use_ip_v6 = false;
    bool use_cascade_connect = false;
    QString cascade_host;
    bool allow_callback = false;
    bool use_internet_id = false;
    QString peer_id;
    bool use_custom_server = false;
    QString custom_server_address;
    int custom_server_port = 0;
    bool use_inet_id_ip_v6 = false;
    bool inet_id_use_pin = false;
    QString inet_id_pin;
    QString proxy_settings;
    bool auto_logon = false;
    bool save_password = false;
    // Plain text in memory; on the wire Base64 of the UTF-16LE code units (the
    // exchange runs inside TLS, so no key is involved).
    QString enc_pwd;
    bool need_my_user_name = false;
    QString my_user_name;
    QString my_user_password;
    bool my_user_save_password = false;
};

// One folder of a server book ("qor_ab_group").
class TMyABGroupEntity : public TMyXmlBaseWithId
{
public:
    TMyABGroupEntity();
    ~TMyABGroupEntity() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    TMySerializeOptions serializeOptions;
    QString parent_id;
    QString ab_id;
    QString caption;
    bool read_only = false;
    unsigned int flags = 0;
};

// One server book with its contents ("ab_entity"); owns its children.
class TMyABEntity : public TMyXmlBaseWithId
{
public:
    TMyABEntity();
    ~TMyABEntity() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    void clearConnections();
    void clearGroups();
    void clearLists();

    TMySerializeOptions serializeOptions;
    QString caption;
    QString description;
    bool read_only = false;
    unsigned int flags = 0;
    QList<TMyABConnectionEntity*> connections;
    QList<TMyABGroupEntity*> groups;
};

// The books a server offers, or the contents of books ("ab_list"); owns its books.
class TMyABList : public TMyXmlBaseWithId
{
public:
    TMyABList();
    ~TMyABList() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    void clearAddressBookList();
    // The last book whose id equals id ignoring case; null for a blank key.
    TMyABEntity* getAddressBookById(QString id);
    // Orders the books by caption, ignoring case, as the book choosers list them; books
    // whose captions compare equal keep their order.
    void sortByCaption();
    // The books a chooser may offer for adding, ordered by caption: those the viewer
    // does not hold yet (by manager) and whose ids can name a book file.
    QList<TMyABEntity*> booksToOffer(TConnectionManager* manager);

    TMySerializeOptions serializeOptions;
    QList<TMyABEntity*> books;
};

// A request to move connections and folders between two books of one server
// ("qor_ab_operation_info").
class TMyABOperationInfo : public TMyXmlBase
{
public:
    TMyABOperationInfo();
    ~TMyABOperationInfo() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    QString source_address_book_id;
    QString dest_address_book_id;
    QString source_group_id;
    QString dest_group_id;
    // Stored ids of the moved connections / folders as UTF-16 line lists.
    QByteArray data_1;
    QByteArray data_2;
};
