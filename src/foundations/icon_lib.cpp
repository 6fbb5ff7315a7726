/*
 * Maps each icon name to a resource path, then builds one heap QIcon per path, which the registry
 * owns and deletes; a lookup for a name without an icon falls back to a member empty icon.
 */
#include "foundations/icon_lib.h"

TIconLib::TIconLib()
{
    iconPaths.insert(AbFolder, QStringLiteral(":/il/icon_lib/ab-folder.svg"));
    iconPaths.insert(AbConnectionOnline, QStringLiteral(":/il/icon_lib/ab-connection-online.svg"));
    iconPaths.insert(AbConnectionOffline,
                     QStringLiteral(":/il/icon_lib/ab-connection-offline.svg"));
    iconPaths.insert(AbConnectionAvailable,
                     QStringLiteral(":/il/icon_lib/ab-connection-available.svg"));
    iconPaths.insert(AbSandclock, QStringLiteral(":/il/icon_lib/ab-sandclock.svg"));
    iconPaths.insert(AbArrowUp, QStringLiteral(":/il/icon_lib/ab-arrow-up.svg"));
    // Runs after every path is inserted, because initIcons builds icons only for the names present
    // in iconPaths.
    initIcons();
}

TIconLib::~TIconLib()
{
    clearIcons();
}

void TIconLib::initIcons()
{
    // Deleting first means a repeated initIcons replaces the icons instead of leaking them.
    clearIcons();
    // QMap iterates its keys in ascending order.
    for (auto it = iconPaths.constBegin(); it != iconPaths.constEnd(); ++it)
        icons.insert(it.key(), new QIcon(it.value()));
}

void TIconLib::clearIcons()
{
    qDeleteAll(icons);
    icons.clear();
}

QIcon* TIconLib::getIcon(IconName name)
{
    QIcon* icon = icons.value(name, nullptr);
    return icon ? icon : &emptyIcon;
}
