#pragma once

#include <QIcon>
#include <QMap>
#include <QString>

// The registry of the address-book icons: one process-wide instance
// (GlobalViewer::IconLib), created once and never deleted. The icons are SVG
// images compiled into the program and drawn by the toolkit's SVG icon engine.
// GUI thread only.
class TIconLib
{
public:
    // A fixed underlying type, so that any int converted to a name is a valid
    // value and getIcon can answer it with the empty icon.
    enum IconName : int {
        AbFolder = 0,
        AbConnectionOnline = 1,
        AbConnectionOffline = 2,
        AbConnectionAvailable = 3,
        AbSandclock = 4,
        AbArrowUp = 5
    };

    TIconLib();
    virtual ~TIconLib();

    TIconLib(const TIconLib&) = delete;
    TIconLib& operator=(const TIconLib&) = delete;

    // The icon of that name, or the empty icon for a name without one; never
    // null. The registry keeps ownership.
    QIcon* getIcon(IconName name);

protected:
    void initIcons();
    void clearIcons();

    QMap<IconName, QString> iconPaths;
    QMap<IconName, QIcon*> icons;
    QIcon emptyIcon;
};
