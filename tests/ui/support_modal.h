#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QWidget;

// A widget of a form by its object name; a missing one fails the test.
template <class T>
T* part(QObject* form, const char* name)
{
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Answers modal windows the code under test opens with exec() or showModal(), from
// inside their own event loop, as a person would: each call arms one answer that
// polls the top modal window every 10 ms and runs once, on the first one the action
// accepts (returns true for). An answer not given within 20 s gives up, so that a
// dialog that never comes makes the test fail instead of hang.
class TModalAnswer
{
public:
    struct TResult
    {
        bool answered = false;
    };

    // action gets the top modal widget; it returns false to keep waiting.
    static std::shared_ptr<TResult> whenShown(std::function<bool(QWidget*)> action);

    template <class T>
    static std::shared_ptr<TResult> whenShown(std::function<void(T*)> action)
    {
        return whenShown([action](QWidget* widget) {
            T* typed = qobject_cast<T*>(widget);
            if (!typed)
                return false;
            action(typed);
            return true;
        });
    }
};

// What a message box showed, and the button that answered it.
struct TSeenMessageBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// Answers the next message box with button and records what it showed.
std::shared_ptr<TSeenMessageBox> answerMessageBox(QMessageBox::StandardButton button);

// Answers the next file dialog: selects path and accepts, or rejects when path is empty.
// seen (optional) receives the dialog's settings before the answer.
struct TSeenFileDialog
{
    bool shown = false;
    int fileMode = -1;
    int acceptMode = -1;
    QString defaultSuffix;
    QStringList nameFilters;
    QStringList preselected;
    QWidget* parent = nullptr;
};
std::shared_ptr<TSeenFileDialog> answerFileDialog(const QString& path);
