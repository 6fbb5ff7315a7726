/*
 * Reads and writes the address-book server's XML records: connections, folders, books, book lists
 * and move requests. Each serializeToNode writes the base fields first (for the id-bearing
 * records) and then named child nodes, and each unSerializeFromNode reads the same names back,
 * using a default wherever a node is absent. A book owns its connection and folder lists, and a
 * list owns its books: reading frees the old children before loading new ones, and so do the
 * destructors. Options flow downward: a list stamps its options on its books, and a book writes
 * its own child lists only when its option2 is nonzero.
 */
#include "bookserver/my_ab_list.h"

#include <algorithm>

#include <QMutexLocker>

#include "catalogue/connection_manager.h"
#include "catalogue/sync_book_file.h"
#include "foundations/common_utils.h"

namespace {

// Stamps every child with the owner's options before saving the list under containerName. A book
// inside a list therefore decides from the list's option2 whether to write its connections and
// folders; without the stamp, each child would write with whatever options it last held. T must
// have a serializeOptions field.
template <class T>
void writeChildren(const QString& containerName, QList<T*>& list, QDomElement& element,
                   const TMySerializeOptions& options)
{
    for (T* item : list)
        item->serializeOptions = options;
    TMyXmlBase::saveList(containerName, list, element);
}

} // namespace

// --- TMyABConnectionEntity ------------------------------------------------

TMyABConnectionEntity::TMyABConnectionEntity()
{
    XmlRootName = QStringLiteral("qor_ab_connection");
}

TMyABConnectionEntity::~TMyABConnectionEntity() = default;

void TMyABConnectionEntity::serializeToNode(QDomElement& element)
{
    TMyXmlBaseWithId::serializeToNode(element);
    // parent_id is an attribute rather than a child node. It goes through xmlSafeText when written
    // but is read back with element.attribute, which yields an empty string when the attribute is
    // absent.
    element.setAttribute(QStringLiteral("parent_id"), xmlSafeText(parent_id));
    writeStringNodeValue(element, QStringLiteral("ab_id"), ab_id);
    writeStringNodeValue(element, QStringLiteral("caption"), caption);
    writeBoolNodeValue(element, QStringLiteral("read_only"), read_only);
    writeBoolNodeValue(element, QStringLiteral("sync_disabled"), sync_disabled);
    writeStringNodeValue(element, QStringLiteral("comment"), comment);
    writeInt32NodeValue(element, QStringLiteral("sort_order"), sort_order);
    writeStringNodeValue(element, QStringLiteral("peer_host"), peer_host);
    writeInt32NodeValue(element, QStringLiteral("port"), port);
    writeBoolNodeValue(element, QStringLiteral("use_ip_v6"), use_ip_v6);
    writeBoolNodeValue(element, QStringLiteral("use_cascade_connect"), use_cascade_connect);
    writeStringNodeValue(element, QStringLiteral("cascade_host"), cascade_host);
    writeBoolNodeValue(element, QStringLiteral("allow_callback"), allow_callback);
    writeBoolNodeValue(element, QStringLiteral("use_internet_id"), use_internet_id);
    writeStringNodeValue(element, QStringLiteral("peer_id"), peer_id);
    writeBoolNodeValue(element, QStringLiteral("use_custom_server"), use_custom_server);
    writeStringNodeValue(element, QStringLiteral("custom_server_address"), custom_server_address);
    writeInt32NodeValue(element, QStringLiteral("custom_server_port"), custom_server_port);
    writeBoolNodeValue(element, QStringLiteral("use_inet_id_ip_v6"), use_inet_id_ip_v6);
    writeBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), inet_id_use_pin);
    writeStringNodeValue(element, QStringLiteral("inet_id_pin"), inet_id_pin);
    writeStringNodeValue(element, QStringLiteral("proxy_settings"), proxy_settings);
    writeBoolNodeValue(element, QStringLiteral("auto_logon"), auto_logon);
    writeBoolNodeValue(element, QStringLiteral("save_password"), save_password);
    // The password is written as a data node holding its UTF-16 code units, and
    // unSerializeFromNode turns it back into a string with utf16ByteArrayToString;
    // my_user_password below takes the same path.
    QByteArray pwd = TCommonUtils::stringToUtf16ByteArray(enc_pwd);
    writeDataNodeValue(element, QStringLiteral("enc_pwd"), pwd);
    writeBoolNodeValue(element, QStringLiteral("need_my_user_name"), need_my_user_name);
    writeStringNodeValue(element, QStringLiteral("my_user_name"), my_user_name);
    QByteArray userPwd = TCommonUtils::stringToUtf16ByteArray(my_user_password);
    writeDataNodeValue(element, QStringLiteral("my_user_password"), userPwd);
    writeBoolNodeValue(element, QStringLiteral("my_user_save_password"), my_user_save_password);
}

// Every field is assigned, falling back to its default when its node is missing. A record reread
// from a shorter element therefore resets those fields rather than keeping their earlier values.
void TMyABConnectionEntity::unSerializeFromNode(QDomElement& element)
{
    TMyXmlBaseWithId::unSerializeFromNode(element);
    parent_id = element.attribute(QStringLiteral("parent_id"));
    ab_id = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    read_only = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    sync_disabled = readBoolNodeValue(element, QStringLiteral("sync_disabled"), false);
    comment = readStringNodeValue(element, QStringLiteral("comment"), QString());
    sort_order = readInt32NodeValue(element, QStringLiteral("sort_order"), 0);
    peer_host = readStringNodeValue(element, QStringLiteral("peer_host"), QString());
    port = readInt32NodeValue(element, QStringLiteral("port"), 0);
    use_ip_v6 = readBoolNodeValue(element, QStringLiteral("use_ip_v6"), false);
    use_cascade_connect = readBoolNodeValue(element, QStringLiteral("use_cascade_connect"), false);
    cascade_host = readStringNodeValue(element, QStringLiteral("cascade_host"), QString());
    allow_callback = readBoolNodeValue(element, QStringLiteral("allow_callback"), false);
    use_internet_id = readBoolNodeValue(element, QStringLiteral("use_internet_id"), false);
    peer_id = readStringNodeValue(element, QStringLiteral("peer_id"), QString());
    use_custom_server = readBoolNodeValue(element, QStringLiteral("use_custom_server"), false);
    custom_server_address =
        readStringNodeValue(element, QStringLiteral("custom_server_address"), QString());
    custom_server_port = readInt32NodeValue(element, QStringLiteral("custom_server_port"), 0);
    use_inet_id_ip_v6 = readBoolNodeValue(element, QStringLiteral("use_inet_id_ip_v6"), false);
    inet_id_use_pin = readBoolNodeValue(element, QStringLiteral("inet_id_use_pin"), false);
    inet_id_pin = readStringNodeValue(element, QStringLiteral("inet_id_pin"), QString());
    proxy_settings = readStringNodeValue(element, QStringLiteral("proxy_settings"), QString());
    auto_logon = readBoolNodeValue(element, QStringLiteral("auto_logon"), false);
    save_password = readBoolNodeValue(element, QStringLiteral("save_password"), false);
    enc_pwd =
        TCommonUtils::utf16ByteArrayToString(readDataNodeValue(element, QStringLiteral("enc_pwd")));
    need_my_user_name = readBoolNodeValue(element, QStringLiteral("need_my_user_name"), false);
    my_user_name = readStringNodeValue(element, QStringLiteral("my_user_name"), QString());
    my_user_password = TCommonUtils::utf16ByteArrayToString(
        readDataNodeValue(element, QStringLiteral("my_user_password")));
    my_user_save_password =
        readBoolNodeValue(element, QStringLiteral("my_user_save_password"), false);
}

// --- TMyABGroupEntity -----------------------------------------------------

TMyABGroupEntity::TMyABGroupEntity()
{
    XmlRootName = QStringLiteral("qor_ab_group");
}

TMyABGroupEntity::~TMyABGroupEntity() = default;

void TMyABGroupEntity::serializeToNode(QDomElement& element)
{
    TMyXmlBaseWithId::serializeToNode(element);
    element.setAttribute(QStringLiteral("parent_id"), xmlSafeText(parent_id));
    writeStringNodeValue(element, QStringLiteral("ab_id"), ab_id);
    writeStringNodeValue(element, QStringLiteral("caption"), caption);
    writeBoolNodeValue(element, QStringLiteral("read_only"), read_only);
    writeUInt32NodeValue(element, QStringLiteral("flags"), flags);
}

void TMyABGroupEntity::unSerializeFromNode(QDomElement& element)
{
    TMyXmlBaseWithId::unSerializeFromNode(element);
    parent_id = element.attribute(QStringLiteral("parent_id"));
    ab_id = readStringNodeValue(element, QStringLiteral("ab_id"), QString());
    caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    read_only = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    flags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
}

// --- TMyABEntity ----------------------------------------------------------

TMyABEntity::TMyABEntity()
{
    XmlRootName = QStringLiteral("ab_entity");
}

// Frees the connections and folders the book owns; pointers handed out to them become invalid
// here.
TMyABEntity::~TMyABEntity()
{
    clearLists();
}

void TMyABEntity::clearConnections()
{
    // clearLists locks recordLock and then calls this method, which locks it again on the same
    // thread. This works only if recordLock can be relocked by the thread that already holds it.
    QMutexLocker locker(recordLock);
    clearList(connections);
}

void TMyABEntity::clearGroups()
{
    QMutexLocker locker(recordLock);
    clearList(groups);
}

void TMyABEntity::clearLists()
{
    QMutexLocker locker(recordLock);
    clearConnections();
    clearGroups();
}

void TMyABEntity::serializeToNode(QDomElement& element)
{
    TMyXmlBaseWithId::serializeToNode(element);
    writeStringNodeValue(element, QStringLiteral("caption"), caption);
    writeStringNodeValue(element, QStringLiteral("description"), description);
    writeBoolNodeValue(element, QStringLiteral("read_only"), read_only);
    writeUInt32NodeValue(element, QStringLiteral("flags"), flags);
    // With option2 zero, the book writes only its own fields, so the child containers are left out
    // entirely.
    if (serializeOptions.option2 == 0)
        return;
    writeChildren(QStringLiteral("qor_ab_connections"), connections, element, serializeOptions);
    writeChildren(QStringLiteral("qor_ab_groups"), groups, element, serializeOptions);
}

void TMyABEntity::unSerializeFromNode(QDomElement& element)
{
    TMyXmlBaseWithId::unSerializeFromNode(element);
    caption = readStringNodeValue(element, QStringLiteral("caption"), QString());
    description = readStringNodeValue(element, QStringLiteral("description"), QString());
    read_only = readBoolNodeValue(element, QStringLiteral("read_only"), false);
    flags = readUInt32NodeValue(element, QStringLiteral("flags"), 0);
    // The old children are freed before loading, so rereading a book replaces its contents instead
    // of leaking them.
    clearLists();
    loadList(QStringLiteral("qor_ab_connections"), connections, element);
    loadList(QStringLiteral("qor_ab_groups"), groups, element);
    // Each child's ab_id is overwritten with the book's id, whatever its own ab_id node said. For
    // example, a connection reading ab_id "X" inside book "B1" ends up with "B1".
    for (TMyABConnectionEntity* connection : connections)
        connection->ab_id = id;
    for (TMyABGroupEntity* group : groups)
        group->ab_id = id;
}

// --- TMyABList ------------------------------------------------------------

TMyABList::TMyABList()
{
    XmlRootName = QStringLiteral("ab_list");
}

TMyABList::~TMyABList()
{
    clearAddressBookList();
}

void TMyABList::clearAddressBookList()
{
    QMutexLocker locker(recordLock);
    clearList(books);
}

void TMyABList::sortByCaption()
{
    // A stable, case-insensitive sort that reorders books in place. For example, "beta", "Alpha",
    // "alpha" becomes "Alpha", "alpha", "beta", and the two alphas keep their relative order.
    std::stable_sort(books.begin(), books.end(), [](const TMyABEntity* a, const TMyABEntity* b) {
        return QString::compare(a->caption, b->caption, Qt::CaseInsensitive) < 0;
    });
}

// Sorts books in place first, so the list's own order changes as a side effect. The returned
// pointers stay owned by the list and are valid only until it is cleared or reread. A null manager
// skips the check for books already held.
QList<TMyABEntity*> TMyABList::booksToOffer(TConnectionManager* manager)
{
    sortByCaption();
    QList<TMyABEntity*> offered;
    for (TMyABEntity* book : qAsConst(books)) {
        // Skips a book the viewer already holds under the same id.
        if (manager && manager->getAddressBookById(book->id))
            continue;
        // A book whose id cannot name its file could not be added.
        if (!TSyncBookFile::isSafeBookId(book->id))
            continue;
        offered.append(book);
    }
    return offered;
}

TMyABEntity* TMyABList::getAddressBookById(QString id)
{
    // A blank or whitespace-only id returns null before the lock is taken.
    if (id.trimmed().isEmpty())
        return nullptr;
    QMutexLocker locker(recordLock);
    const QString key = id.toLower();
    TMyABEntity* found = nullptr;
    // Both sides are lowercased, and the loop never breaks, so the last match wins. For example,
    // with books "Ab" and "aB", the key "AB" returns the "aB" book.
    for (TMyABEntity* book : books) {
        if (book->id.toLower() == key)
            found = book;
    }
    return found;
}

void TMyABList::serializeToNode(QDomElement& element)
{
    TMyXmlBaseWithId::serializeToNode(element);
    // Each book is written with the list's options, so the list's option2 decides whether the
    // books' contents go out.
    writeChildren(QStringLiteral("ab_entities"), books, element, serializeOptions);
}

void TMyABList::unSerializeFromNode(QDomElement& element)
{
    TMyXmlBaseWithId::unSerializeFromNode(element);
    // Frees the current books before loading, so a reread list holds only what the element names.
    clearAddressBookList();
    loadList(QStringLiteral("ab_entities"), books, element);
}

// --- TMyABOperationInfo ---------------------------------------------------

TMyABOperationInfo::TMyABOperationInfo()
{
    XmlRootName = QStringLiteral("qor_ab_operation_info");
}

TMyABOperationInfo::~TMyABOperationInfo() = default;

// This record has no id base, so only its six child nodes are written. data_1 and data_2 go out as
// data nodes, and their bytes are kept unchanged in both directions.
void TMyABOperationInfo::serializeToNode(QDomElement& element)
{
    writeStringNodeValue(element, QStringLiteral("source_address_book_id"), source_address_book_id);
    writeStringNodeValue(element, QStringLiteral("dest_address_book_id"), dest_address_book_id);
    writeStringNodeValue(element, QStringLiteral("source_group_id"), source_group_id);
    writeStringNodeValue(element, QStringLiteral("dest_group_id"), dest_group_id);
    writeDataNodeValue(element, QStringLiteral("data_1"), data_1);
    writeDataNodeValue(element, QStringLiteral("data_2"), data_2);
}

void TMyABOperationInfo::unSerializeFromNode(QDomElement& element)
{
    source_address_book_id =
        readStringNodeValue(element, QStringLiteral("source_address_book_id"), QString());
    dest_address_book_id =
        readStringNodeValue(element, QStringLiteral("dest_address_book_id"), QString());
    source_group_id = readStringNodeValue(element, QStringLiteral("source_group_id"), QString());
    dest_group_id = readStringNodeValue(element, QStringLiteral("dest_group_id"), QString());
    data_1 = readDataNodeValue(element, QStringLiteral("data_1"));
    data_2 = readDataNodeValue(element, QStringLiteral("data_2"));
}
