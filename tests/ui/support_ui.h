#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

#include "support/support_wait.h"

class TOpts;

class QAbstractItemModel;
class QWidget;
class QModelIndex;

// A data folder of its own for one test: the toolkit's application data folder is
// pointed at it (XDG_DATA_HOME), so the main window's config.xml and books land there.
class TUiDataFolder
{
public:
    explicit TUiDataFolder(const QString& root);
    ~TUiDataFolder();

    // The folder the main window uses (its ConfigPath), with a trailing "/".
    QString configPath() const;
    QString booksPath() const { return configPath() + QStringLiteral("address_books/"); }

private:
    QByteArray fOldXdgDataHome;
    bool fHadXdgDataHome = false;
};

// Writes text to path, creating its folder. False on any failure.
bool writeUiTextFile(const QString& path, const QByteArray& text);

// The built-in book of the fixture: folders Office > Servers and Office > Desks,
// connections PC2 and PC10 at the top, Web inside Servers.
QByteArray generalBookFixture();
// A second book "Lab": folder Bench with the connection Rig.
QByteArray labBookFixture();
// Writes the options file at path naming the second book "Lab" (id "lab-book") at
// labFile; tweak may set further fields first. False when the file was not written.
bool writeOptionsFixture(const QString& path, const QString& labFile,
                         const std::function<void(TOpts&)>& tweak = {});

// A widget of a form by its object name; a missing one fails the test.
template <class T>
T* part(QObject* form, const char* name)
{
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A dialog's widget by its object name; fails the test when there is none.
template <class T>
T* child(QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The display texts of column 0 of the top-level rows of a model, in row order.
QStringList topLevelTexts(const QAbstractItemModel& model, const QModelIndex& parent);
