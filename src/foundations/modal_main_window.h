#pragma once

#include <QMainWindow>

class QEventLoop;
class QHideEvent;

// A window built as a main window (the managers' Designer forms are) that the caller
// runs modally, as QDialog::exec runs a dialog: showModal() shows it application-modal
// and returns once it is hidden again, by its buttons or by its frame alike.
//
// Threads: GUI thread only.
class TModalMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    using QMainWindow::QMainWindow;

    // Shows the window application-modal and returns once it is hidden again.
    void showModal();

protected:
    // A subclass that overrides it calls this one, which ends showModal's loop.
    void hideEvent(QHideEvent* event) override;

private:
    QEventLoop* modalLoop = nullptr;
};
