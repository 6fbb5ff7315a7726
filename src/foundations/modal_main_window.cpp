#include "foundations/modal_main_window.h"

#include <QEventLoop>
#include <QHideEvent>

void TModalMainWindow::showModal()
{
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_ShowModal, true);
    show();
    // A window that could not be shown would never be hidden to end the loop.
    if (!isVisible())
        return;
    QEventLoop loop;
    modalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop = nullptr;
}

void TModalMainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (modalLoop)
        modalLoop->quit();
}
