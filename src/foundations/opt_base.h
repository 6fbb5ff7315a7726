#pragma once

#include <QString>

#include "foundations/my_xml_base.h"

// A record that lives in a file of its own (the options file). It loads the whole
// record from the file and saves it either at once or, in deferred mode, by
// marking a save pending for the periodic flush of the main window.
//
// Threads: load, save and internalSave run under the record's recordLock; all
// callers run on the GUI thread, and the flush reads deferredSave and savePending
// there without the lock.
class TOptBase : public TMyXmlBase
{
public:
    // fileName, or fDefaultFileName as it is at this moment when fileName is empty.
    explicit TOptBase(QString aFileName = QString());
    ~TOptBase() override;

    // Reads the record from its file; a missing or unreadable file gives every
    // field its default. Always true.
    virtual bool load();
    // In deferred mode without force only marks a save pending; otherwise writes.
    virtual bool save(bool force);
    // Writes the file now: the whole record text replaces the file atomically.
    virtual bool internalSave();

    // Where an options file that could not be read is kept before the first save
    // replaces it (fileName + ".unreadable", numbered when that name is taken).
    QString unreadableKeepName() const;

    QString fileName;
    bool deferredSave = true;
    bool savePending = false;

    static QString fDefaultFileName;

private:
    bool keepUnreadableFile();

    // load found a file it could not open or parse; it is kept aside before the
    // next save, so that a save never overwrites it with less.
    bool fUnreadableFileFound = false;
};
