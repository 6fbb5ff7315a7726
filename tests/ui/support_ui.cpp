/*
 * Fixtures for UI tests: a scoped XDG_DATA_HOME override that gives each test its own application
 * data folder, writers for text and options files, two address book documents, and a reader of a
 * model's row texts. A test creates TUiDataFolder first and writes books and options under
 * configPath() or booksPath(). Only then does it build the window that reads them.
 */
#include "ui/support_ui.h"

#include <QAbstractItemModel>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "catalogue/address_book.h"
#include "catalogue/opts.h"
#include "foundations/common_utils.h"

TUiDataFolder::TUiDataFolder(const QString& root)
{
    // Whether the variable was set and its value are kept apart, because an unset variable and one
    // set to empty must be restored differently.
    fHadXdgDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    fOldXdgDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", root.toLocal8Bit());
}

TUiDataFolder::~TUiDataFolder()
{
    if (fHadXdgDataHome)
        qputenv("XDG_DATA_HOME", fOldXdgDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TUiDataFolder::configPath() const
{
    // The path is derived from the toolkit's data location, so it reflects the temporary folder
    // only while this object lives.
    return TCommonUtils::includeTrailingPathDelimiter(
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

bool writeUiTextFile(const QString& path, const QByteArray& text)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure; for example, writing 10 of 12 bytes returns false.
    return file.write(text) == text.size();
}

QByteArray generalBookFixture()
{
    return R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{office}" parent_group_id=""><caption>Office</caption></group>
  <group id="{servers}" parent_group_id="{office}"><caption>Servers</caption></group>
  <group id="{desks}" parent_group_id="{office}"><caption>Desks</caption></group>
 </groups>
 <connections>
  <connection id="{pc10}" parent_group_id=""><Caption>PC10</Caption><PeerHost>10.0.0.10</PeerHost></connection>
  <connection id="{pc2}" parent_group_id=""><Caption>PC2</Caption><PeerHost>10.0.0.2</PeerHost></connection>
  <connection id="{web}" parent_group_id="{servers}"><Caption>Web</Caption><PeerHost>web.example</PeerHost></connection>
 </connections>
</address_book>
)";
}

QByteArray labBookFixture()
{
    return R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{bench}" parent_group_id=""><caption>Bench</caption></group>
 </groups>
 <connections>
  <connection id="{rig}" parent_group_id="{bench}"><Caption>Rig</Caption></connection>
 </connections>
</address_book>
)";
}

bool writeOptionsFixture(const QString& path, const QString& labFile,
                         const std::function<void(TOpts&)>& tweak)
{
    TOpts options(path);
    auto* lab = new TAddressBook();
    lab->id = QStringLiteral("lab-book");
    lab->active = true;
    lab->caption = QStringLiteral("Lab");
    lab->file_name = labFile;
    options.address_book_list.books.append(lab);
    // tweak runs after the lab book is appended, so it can change that entry as well as other
    // options.
    if (tweak)
        tweak(options);
    // The result of mkpath is not checked; the existence check after save decides the return
    // value.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return options.save(true) && QFileInfo::exists(path);
}

QStringList topLevelTexts(const QAbstractItemModel& model, const QModelIndex& parent)
{
    QStringList texts;
    // Only rows directly under parent are read, and only column 0, so nested rows never appear; a
    // parent with no rows gives an empty list.
    for (int row = 0; row < model.rowCount(parent); ++row)
        texts << model.index(row, 0, parent).data(Qt::DisplayRole).toString();
    return texts;
}
