#pragma once

#include <QFileDialog>

// The file dialog in which the operator picks an address-book file: XML files, and
// in save mode a name typed without suffix gets ".xml".
//
// The toolkit's own default suffix is added only when the whole path has no dot, so
// in a folder such as /home/john.smith a new book would be created without one; this
// dialog adds it wherever the file's own name has none, however the name is
// confirmed (Enter in the name field, the Save button, a double-click), before the
// toolkit's checks (an existing file is still confirmed before it is chosen).
//
// Threads: GUI thread only.
class TBookFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    static constexpr const char* Suffix = "xml";

    explicit TBookFileDialog(QWidget* parent);

    // What a path becomes when chosen in save mode: unchanged when its file name has a
    // dot (or it names a folder), else with "." and Suffix added.
    static QString withSuffix(const QString& path);

public slots:
    void accept() override;
};
