#pragma once

#include <QList>
#include <QString>

#include "foundations/my_xml_base.h"

class TConnection;
class TGroup;

// A set of connections and folders handled as one unit ("ab_fragment"): the
// selection that the catalogue copies or moves, and the drag-and-drop payload of
// the address-book views. Objects whose root mark ("fragment_root") is set are the
// picked ones; the others lie below a picked folder.
//
// The fragment either refers to live objects of the catalogue (ownsObjects false)
// or owns its objects (copies read from a payload, sub-fragments of a copy).
//
// The record text never carries secrets: the stored passwords and the ID-server PIN
// are written empty, because a drag payload can reach any program that accepts the
// drop. syncIdsWithLists takes them back from the matched live connection, so a
// copy inside this program keeps them.
//
// Threads: GUI thread only. recordLock guards the lists during the operations
// below; each connection is written under its own recordLock because host-link
// threads may be using a live connection's session fields meanwhile.
class TAbFragment : public TMyXmlBase
{
public:
    TAbFragment();
    ~TAbFragment() override;

    void serializeToNode(QDomElement& element) override;
    void unSerializeFromNode(QDomElement& element) override;

    // Deletes the objects when ownsObjects is set; empties both lists in any case.
    void clearLists();

    QList<TConnection*> getRootConnections();
    QList<TGroup*> getRootGroups();
    // Stored ids of the root objects in list order, each id once.
    QList<QString> getRootConnectionXmlIds();
    QList<QString> getRootGroupsXmlIds();

    // Gives each object the run-time id and run-time parent id of the live object
    // with the same stored id and "ab_id" (the last match wins) and, for a
    // connection, that object's secrets. Always true.
    bool syncIdsWithLists(QList<TConnection*>& connections, QList<TGroup*>& groups);

    QString connectionsTag;
    QString groupsTag;
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    bool ownsObjects = false;
    // When set, the record text holds only each object's identity (stored id, stored
    // parent id, book id, root mark): the drag payload of the address-book views,
    // which can reach any program that accepts the drop. Reading such a text gives
    // objects with those fields and defaults elsewhere.
    bool identitiesOnly = false;
};
