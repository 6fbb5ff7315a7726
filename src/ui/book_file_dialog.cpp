#include "ui/book_file_dialog.h"

#include <QFileInfo>
#include <QLineEdit>

TBookFileDialog::TBookFileDialog(QWidget* parent)
    : QFileDialog(parent, QString(), QString(), QString())
{
    setNameFilter(QStringLiteral("XML (*.xml)"));
    setDefaultSuffix(QLatin1String(Suffix));
}

QString TBookFileDialog::withSuffix(const QString& path)
{
    // The toolkit's own rule, applied to the file's name instead of the whole path.
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('.')) || info.isDir())
        return path;
    return path + QLatin1Char('.') + QLatin1String(Suffix);
}

void TBookFileDialog::accept()
{
    if (acceptMode() == QFileDialog::AcceptSave) {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QString chosen = withSuffix(files.first());
            // Chosen again with its suffix, so that the toolkit's own checks (a file that
            // exists is confirmed first) see the name that will be used.
            if (chosen != files.first()) {
                selectFile(chosen);
                // selectFile leaves the name field alone while it has the keyboard focus,
                // as it has when a name is typed and confirmed with Enter; the field is
                // what the choice is read from, so it gets the whole path itself.
                auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (field && selectedFiles().value(0) != chosen)
                    field->setText(chosen);
            }
        }
    }
    QFileDialog::accept();
}
