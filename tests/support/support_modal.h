#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

// Answers modal windows the code under test opens with exec() or showModal(), from
// inside their own event loop, as a person would. Each call arms one answer that
// looks at the top modal window every 10 ms and runs once, on the first one shown
// after the call that the action accepts (the window on top when the answer is armed
// is skipped while it stays on top, so that an answer armed inside another answer
// waits for the window that comes next).
//
// Nothing waits forever on an answer:
// - an answer whose action leaves its window open fails the test and closes it;
// - an answer not given within timeoutMs fails the test (unless its expiry is what
//   the test expects) and closes every modal window still open, so that the exec()
//   the test is blocked in returns;
// - an answer still armed when its test has ended stops without acting, so that it
//   never acts on a later test's window or touches a fixture that is gone.
//
// Threads: GUI thread only.
class TModalAnswer
{
public:
    static constexpr int DefaultTimeoutMs = 30000;

    enum class Expiry {
        FailsTheTest,
        // For a watcher that guards against a window that must not come.
        IsExpected,
    };

    struct TResult
    {
        bool answered = false;
        bool expired = false;
    };

    // action gets the top modal widget; it returns false to keep waiting for another.
    static std::shared_ptr<TResult> whenShown(std::function<bool(QWidget*)> action,
                                              int timeoutMs = DefaultTimeoutMs,
                                              Expiry expiry = Expiry::FailsTheTest);

    // action runs on the first top modal widget that is a T.
    template <class T>
    static std::shared_ptr<TResult> whenShown(std::function<void(T*)> action,
                                              int timeoutMs = DefaultTimeoutMs,
                                              Expiry expiry = Expiry::FailsTheTest)
    {
        return whenShown(
            [action](QWidget* widget) {
                T* typed = qobject_cast<T*>(widget);
                if (!typed)
                    return false;
                action(typed);
                return true;
            },
            timeoutMs, expiry);
    }

    // Closes every modal window open now, the top one first; the number closed.
    static int closeOpenModals();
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

// What a file dialog was set to before the answer.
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

// How a person confirms the name typed into a file dialog.
enum class TFileDialogConfirm {
    ReturnInTheField, // Return, the keyboard focus still in the name field
    AcceptButton,     // a click on Save (or Open), which takes the focus
};

// Chooses path in a file dialog that is shown, as a person does: the whole path typed
// into its focused name field, then confirmed; what answerFileDialog does once its
// dialog is on top.
void acceptFileDialog(QFileDialog& dialog, const QString& path,
                      TFileDialogConfirm confirm = TFileDialogConfirm::ReturnInTheField);

// Answers the next file dialog: types path (an absolute path; the dialog may add its
// default suffix) and confirms, or rejects when path is empty. The choice is checked
// before and after confirming; a dialog that would not take it fails the test and is
// rejected.
std::shared_ptr<TSeenFileDialog>
answerFileDialog(const QString& path,
                 TFileDialogConfirm confirm = TFileDialogConfirm::ReturnInTheField);
