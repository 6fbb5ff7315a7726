/*
 * Answers modal windows from inside their own event loops by polling with a timer. whenShown
 * checks the active modal widget every 10 ms and runs the action on a visible one. It restarts the
 * poll when the action declines, and after 20 s it stops with answered left false.
 * answerMessageBox and answerFileDialog build on the typed overload: they copy the dialog's
 * settings into a shared record that the test reads after the modal call returns, and then close
 * the dialog with the chosen answer.
 */
#include "ui/support_modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

std::shared_ptr<TModalAnswer::TResult>
TModalAnswer::whenShown(std::function<bool(QWidget*)> action)
{
    // The result is shared between the caller and the lambda, so the caller can still read
    // answered after the timer is gone.
    auto result = std::make_shared<TResult>();
    // Timer and clock have no parent; the lambda frees both once it answers or gives up. The clock
    // is deleted directly, and the timer through deleteLater because its own timeout is running.
    auto* timer = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action, result]() {
        QWidget* top = QApplication::activeModalWidget();
        // Expiry bypasses the visibility check, so a dialog that never shows still ends the poll,
        // with answered false.
        const bool expired = clock->elapsed() > 20000;
        if (!expired && !(top && top->isVisible()))
            return;
        // Stopped before the action runs: the action may open nested event loops in
        // which this timer must not fire again.
        timer->stop();
        // A declining action, for example the typed overload seeing a widget of another class,
        // restarts the poll instead of ending it.
        if (!expired && !action(top)) {
            timer->start();
            return;
        }
        result->answered = !expired;
        timer->deleteLater();
        delete clock;
    });
    timer->start();
    return result;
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
        // When the box lacks the requested button, it is rejected instead, so it still closes.
        if (QAbstractButton* answer = box->button(button))
            answer->click();
        else
            box->reject();
    });
    return seen;
}

std::shared_ptr<TSeenFileDialog> answerFileDialog(const QString& path)
{
    auto seen = std::make_shared<TSeenFileDialog>();
    TModalAnswer::whenShown<QFileDialog>([seen, path](QFileDialog* dialog) {
        seen->shown = true;
        seen->fileMode = dialog->fileMode();
        seen->acceptMode = dialog->acceptMode();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->nameFilters = dialog->nameFilters();
        seen->preselected = dialog->selectedFiles();
        seen->parent = dialog->parentWidget();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // QFileDialog::accept() is protected; its slot is not.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    return seen;
}
