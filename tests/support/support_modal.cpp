#include "support/support_modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

constexpr int PollMs = 10;
// How long a dialog may take to become the active window and focus its field: only a
// bound for a fault, never waited out when things work.
constexpr int FocusWaitMs = 10000;
// More windows than any test stacks; a window that refuses to close ends the loop too.
constexpr int MaxModalsClosed = 16;

const char* className(const QWidget* widget)
{
    return widget ? widget->metaObject()->className() : "no window";
}

// Ends a modal window the way its own close paths do: a dialog is rejected (exec
// returns), any other window is closed, and hidden if it refuses (showModal returns).
void closeModal(QWidget& window)
{
    if (auto* dialog = qobject_cast<QDialog*>(&window)) {
        dialog->done(QDialog::Rejected);
        return;
    }
    window.close();
    if (window.isVisible())
        window.hide();
}

// The one name QFileDialog accepts as chosen, given path: path itself, or path with
// the dialog's default suffix when path names no suffix.
bool isChoiceOf(const QStringList& selected, const QString& path, const QString& suffix)
{
    if (selected.size() != 1)
        return false;
    return selected.first() == path ||
           (!suffix.isEmpty() && selected.first() == path + QLatin1Char('.') + suffix);
}

} // namespace

// Chooses path in a (non-native) file dialog as a person does: with the keyboard focus
// in the file-name field (a click into it where the dialog did not put it there), Ctrl+A
// and the whole path typed replace the field's text, and Return or a click on the
// accept button confirms. Keys are typed into the focused field; Return (and the Escape
// that first closes a completion list the typing opened) goes to the dialog's window,
// so that the application routes it as it routes a real key. selectedFiles() is checked
// before confirming and the dialog's result after it: QFileDialog takes the rows
// selected in its list before the text of its file-name field, and a choice it did not
// take would otherwise surface as a puzzling result far from here.
void acceptFileDialog(QFileDialog& dialog, const QString& path, TFileDialogConfirm confirm)
{
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!field || !buttons || !dialog.windowHandle()) {
        ADD_FAILURE() << "the file dialog has no file-name field or buttons (native dialog?)";
        dialog.reject();
        return;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const bool mustExist = dialog.fileMode() == QFileDialog::ExistingFile ||
                           dialog.fileMode() == QFileDialog::ExistingFiles;
    if (mustExist && !QFileInfo(absolute).isFile()) {
        // accept() would open its own "File not found" box that nobody answers.
        ADD_FAILURE() << "the file dialog wants an existing file; " << absolute.toStdString()
                      << " is none";
        dialog.reject();
        return;
    }
    // Keys reach the active window only: the person waits for the dialog to come up.
    if (!QTest::qWaitFor([&dialog]() { return dialog.isActiveWindow(); }, FocusWaitMs)) {
        ADD_FAILURE() << "the file dialog did not become the active window";
        dialog.reject();
        return;
    }
    const auto fieldHasFocus = [field]() { return QApplication::focusWidget() == field; };
    if (!fieldHasFocus())
        QTest::mouseClick(field, Qt::LeftButton);
    if (!QTest::qWaitFor(fieldHasFocus, FocusWaitMs)) {
        ADD_FAILURE() << "the file dialog's name field does not take the keyboard focus";
        dialog.reject();
        return;
    }
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, absolute);
    const QStringList selected = dialog.selectedFiles();
    if (!isChoiceOf(selected, absolute, dialog.defaultSuffix())) {
        ADD_FAILURE() << "the file dialog took "
                      << selected.join(QStringLiteral(", ")).toStdString() << " instead of "
                      << absolute.toStdString();
        dialog.reject();
        return;
    }
    if (confirm == TFileDialogConfirm::ReturnInTheField) {
        if (QApplication::activePopupWidget())
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    } else {
        QPushButton* accept = buttons->button(dialog.acceptMode() == QFileDialog::AcceptSave
                                                  ? QDialogButtonBox::Save
                                                  : QDialogButtonBox::Open);
        if (!accept) {
            ADD_FAILURE() << "the file dialog has no Save or Open button";
            dialog.reject();
            return;
        }
        QTest::mouseClick(accept, Qt::LeftButton);
    }
    if (dialog.isVisible() || dialog.result() != QDialog::Accepted) {
        ADD_FAILURE() << "the file dialog did not accept " << absolute.toStdString();
        dialog.reject();
    }
}

std::shared_ptr<TModalAnswer::TResult> TModalAnswer::whenShown(std::function<bool(QWidget*)> action,
                                                               int timeoutMs, Expiry expiry)
{
    auto result = std::make_shared<TResult>();
    const ::testing::TestInfo* armedIn = ::testing::UnitTest::GetInstance()->current_test_info();
    // Skipped while it stays on top; a QPointer, so that a new window at the address
    // of a deleted one is not taken for it.
    auto skipped = std::make_shared<QPointer<QWidget>>(QApplication::activeModalWidget());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto* timer = new QTimer();
    timer->setInterval(PollMs);
    QObject::connect(timer, &QTimer::timeout, [=]() {
        auto finish = [&]() {
            timer->stop();
            timer->deleteLater();
        };
        if (::testing::UnitTest::GetInstance()->current_test_info() != armedIn) {
            qWarning("an answer to a modal window was armed in a test that has ended");
            result->expired = true;
            finish();
            return;
        }
        QWidget* top = QApplication::activeModalWidget();
        if (top != *skipped)
            skipped->clear();
        if (clock->elapsed() > timeoutMs) {
            result->expired = true;
            finish();
            if (expiry == Expiry::FailsTheTest) {
                ADD_FAILURE() << "no modal window was answered within " << timeoutMs
                              << " ms; on top: " << className(top);
                closeOpenModals();
            }
            return;
        }
        if (!top || top == *skipped || !top->isVisible())
            return;
        // Stopped before the action runs: the action may open nested event loops in
        // which this timer must not fire again.
        timer->stop();
        QPointer<QWidget> answered(top);
        if (!action(top)) {
            timer->start();
            return;
        }
        result->answered = true;
        finish();
        if (answered && answered->isVisible()) {
            ADD_FAILURE() << "the answer left its " << className(answered) << " open";
            closeModal(*answered);
        }
    });
    timer->start();
    return result;
}

int TModalAnswer::closeOpenModals()
{
    int closed = 0;
    while (closed < MaxModalsClosed) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top)
            break;
        closeModal(*top);
        if (QApplication::activeModalWidget() == top)
            break;
        ++closed;
    }
    return closed;
}

std::shared_ptr<TSeenMessageBox> answerMessageBox(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<TSeenMessageBox>();
    TModalAnswer::whenShown<QMessageBox>([seen, button](QMessageBox* box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->textFormat = box->textFormat();
        seen->buttons = box->standardButtons();
        seen->defaultButton = box->standardButton(box->defaultButton());
        seen->parent = box->parentWidget();
        if (QAbstractButton* answer = box->button(button))
            answer->click();
        else
            box->reject();
    });
    return seen;
}

std::shared_ptr<TSeenFileDialog> answerFileDialog(const QString& path, TFileDialogConfirm confirm)
{
    auto seen = std::make_shared<TSeenFileDialog>();
    TModalAnswer::whenShown<QFileDialog>([seen, path, confirm](QFileDialog* dialog) {
        seen->shown = true;
        seen->fileMode = dialog->fileMode();
        seen->acceptMode = dialog->acceptMode();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->nameFilters = dialog->nameFilters();
        seen->preselected = dialog->selectedFiles();
        seen->parent = dialog->parentWidget();
        if (path.isEmpty())
            dialog->reject();
        else
            acceptFileDialog(*dialog, path, confirm);
    });
    return seen;
}
