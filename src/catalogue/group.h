#pragma once

#include <QString>
#include <QVariant>

#include "foundations/my_xml_base.h"

class TMyABGroupEntity;

// One folder of an address book. The same class serves the root folder of a book
// (kind 3, built at run time from the book list) and the catalogue's single
// up-one-level marker (kind 8); only ordinary folders (kind 0) are ever written.
//
// Threads: folders are created, changed and deleted on the GUI thread only.
class TGroup : public TMyXmlBase
{
    struct TForReading
    {
    };
    explicit TGroup(TForReading);

public:
    enum Kind { KindNormal = 0, KindRoot = 3, KindUpMarker = 8 };

    TGroup();
    ~TGroup() override;
    // A folder about to be read from a book: the text gives both its ids, so none
    // is drawn.
    static TGroup* newForReading();

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;
    // Field text goes through the thread's active TRecordFieldStream when there is
    // one (book files), otherwise through the DOM element as usual.
    void writeStringNodeValue(QDomElement& parent, QString name, QString value) override;
    QString readStringNodeValue(QDomElement& parent, QString name, QString defaultValue) override;

    // Copy into / from the address-book server's folder record, under recordLock.
    void assignToGroupEntity(TMyABGroupEntity& entity);
    void syncWithGroupEntity(TMyABGroupEntity& entity);

    static TGroup* toGroup(void* pointer);
    static TGroup* toGroup(const QVariant& value);

    // Run-time id: key of look-ups and of the views' row ids; never written.
    QString runtimeId;
    // Run-time id of the parent folder, or the book id at the top level of a book.
    QString runtimeParentId;
    // The folder's id in its book file and on the address-book server ("id").
    QString storedId;
    // Stored id of the parent folder, "" at the top level ("parent_group_id").
    QString storedParentId;
    QString ab_id;
    QString caption;
    QString description;
    int kind = KindNormal;
    bool readOnly = false;
    bool fragment_root = false;
    // A word the address-book server sends with the folder; carried, not interpreted.
    unsigned int serverFlags = 0;
    // For a book root: the 1-based position of its book in the book list.
    int rootIndex = 0;
};
