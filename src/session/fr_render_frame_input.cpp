// The frame's input side: what the operator does with keyboard and mouse over the
// frame, turned into input records for the session's writer.

#include "session/fr_render_frame.h"

#include "foundations/key_mapper.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// One axis of a pointer position: the pixel under the pointer, clamped to the
// host screen, scaled to 0..65535. 64-bit, so no size the host announces overflows.
qint32 scaleAxis(double pos, qint64 extent)
{
    if (extent <= 0 || !std::isfinite(pos))
        return 0;
    const double clamped = std::clamp(pos, -1.0, double(extent));
    const qint64 px = std::clamp<qint64>(qRound64(clamped), 0, extent - 1);
    return qint32(px * TMyInputEvent::AbsoluteRange / extent);
}

bool isExtendedKey(int key)
{
    switch (key) {
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

// Keys whose text is not sent as a character even when they carry one.
bool isKeyWithoutCharacter(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Event buffers

void TRenderFrame::addEvent(TMyInputEvent& event)
{
    QMutexLocker lock(&eventsLock);
    std::vector<TMyInputEvent*>& buffer = fEventBuffers[currentEventBuffer & 1];
    buffer.push_back(&event);
    // A running writer (it sets the hook) takes everything; without one, nothing
    // empties the buffer until the next session starts.
    if (!eventAddedHook)
        boundInputQueue(buffer, MaxQueuedInputEvents);
    if (eventAddedHook)
        eventAddedHook();
}

std::vector<TMyInputEvent*>* TRenderFrame::getInputEvents(quint8 index)
{
    return index > 1 ? nullptr : &fEventBuffers[index];
}

void TRenderFrame::clearEventBuffer(quint8 index)
{
    if (index > 1)
        return;
    for (TMyInputEvent* event : fEventBuffers[index])
        delete event;
    fEventBuffers[index].clear();
}

quint8 TRenderFrame::swapEventBuffers()
{
    QMutexLocker lock(&eventsLock);
    const quint8 taken = currentEventBuffer & 1;
    currentEventBuffer = quint8(1 - taken);
    clearEventBuffer(currentEventBuffer);
    return taken;
}

void TRenderFrame::sendSasSequence()
{
    if (!fullControl)
        return;
    addEvent(*new TMyInputEvent(TMyInputEvent::CtrlAltDel, 0, 0, 0, 0));
}

// ---------------------------------------------------------------------------
// Mouse and wheel

QPoint TRenderFrame::hostPointerPosition(const QPointF& localPos) const
{
    qint64 w = 0;
    qint64 h = 0;
    switch (fRenderMode.load()) {
    case ModeNormal:
        w = fBufferWidth;
        h = fBufferHeight;
        break;
    case ModeStretch:
        w = width();
        h = height();
        break;
    default:
        return QPoint(0, 0);
    }
    return QPoint(scaleAxis(localPos.x(), w), scaleAxis(localPos.y(), h));
}

void TRenderFrame::queueMouseEvent(const QPointF& localPos, qint32 flags)
{
    const QPoint pos = hostPointerPosition(localPos);
    addEvent(*new TMyInputEvent(TMyInputEvent::Mouse, 0, pos.x(), pos.y(),
                                TMyInputEvent::MouseAbsolute | flags));
}

void TRenderFrame::mousePressEvent(QMouseEvent* event)
{
    if (fullControl) {
        qint32 flags = 0;
        switch (event->button()) {
        case Qt::LeftButton:
            flags = TMyInputEvent::MouseLeftDown;
            break;
        case Qt::RightButton:
            flags = TMyInputEvent::MouseRightDown;
            break;
        case Qt::MiddleButton:
            flags = TMyInputEvent::MouseMiddleDown;
            break;
        default:
            break;
        }
        queueMouseEvent(event->localPos(), flags);
    }
    QWidget::mousePressEvent(event);
}

void TRenderFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (fullControl) {
        qint32 flags = 0;
        switch (event->button()) {
        case Qt::LeftButton:
            flags = TMyInputEvent::MouseLeftUp;
            break;
        case Qt::RightButton:
            flags = TMyInputEvent::MouseRightUp;
            break;
        case Qt::MiddleButton:
            flags = TMyInputEvent::MouseMiddleUp;
            break;
        default:
            break;
        }
        queueMouseEvent(event->localPos(), flags);
    }
    QWidget::mouseReleaseEvent(event);
}

void TRenderFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (fullControl)
        queueMouseEvent(event->localPos(), TMyInputEvent::MouseMove);
    QWidget::mouseMoveEvent(event);
}

void TRenderFrame::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (fullControl)
        addEvent(*new TMyInputEvent(TMyInputEvent::Wheel, 0, 0, 0, event->angleDelta().y()));
    QWidget::wheelEvent(event);
}

// ---------------------------------------------------------------------------
// Keys

void TRenderFrame::keyPressEvent(QKeyEvent* event)
{
    if (fullControl && !processKeyEvent(event, true)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TRenderFrame::keyReleaseEvent(QKeyEvent* event)
{
    if (fullControl && !processKeyEvent(event, false)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

bool TRenderFrame::processKeyEvent(QKeyEvent* event, bool pressed)
{
    if (!event)
        return true;
    const int key = event->key();
    const QString text = event->text();
    // Tab stays with the host: its event ends here, so the focus does not move.
    const bool result = key != Qt::Key_Tab;
    if (!pressed) {
        // The host gets a release only for a press it got: a key pressed while another
        // window had the focus (Return closing a dialog over the session) would
        // otherwise leave the host with a release it never saw pressed.
        releaseHeldKey(key, text);
        return result;
    }
    const std::vector<TMyInputEvent> records = keyPressRecords(*event);
    if (!records.empty()) {
        queueKeyRecords(records);
        rememberHeldKey(key, text, records);
    }
    return result;
}

std::vector<TMyInputEvent> TRenderFrame::keyPressRecords(const QKeyEvent& event)
{
    // Typed text is never written to any log or debug stream: it may be a password.
    const QString text = event.text();
    const int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    std::vector<TMyInputEvent> records;

    if (!text.isEmpty() && !(modifiers & (Qt::ControlModifier | Qt::AltModifier)) &&
        !isKeyWithoutCharacter(key)) {
        // A character outside the basic plane is two code units; the host gets
        // one record for each.
        int units = 1;
        if (text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
            units = 2;
        for (int i = 0; i < units; ++i)
            records.emplace_back(TMyInputEvent::UnicodeChar, text.at(i).unicode(), 0, 0,
                                 TMyInputEvent::KeyUnicode);
        return records;
    }

    if (key == Qt::Key_Enter && (modifiers & Qt::KeypadModifier)) {
        records.emplace_back(TMyInputEvent::Key, 0x0D, 0, 0, TMyInputEvent::KeyExtended);
        return records;
    }
    // Key code 0 would find the table's empty slots; it means "no key".
    if (key == 0)
        return records;
    const int vk = TKeyMapper::qtKeyToWinVirtualKey(unsigned(key));
    if (vk == 0)
        return records;
    records.emplace_back(TMyInputEvent::Key, vk, 0, 0,
                         isExtendedKey(key) ? TMyInputEvent::KeyExtended : 0);
    return records;
}

void TRenderFrame::queueKeyRecords(const std::vector<TMyInputEvent>& records)
{
    for (const TMyInputEvent& record : records)
        addEvent(*new TMyInputEvent(record));
}

bool TRenderFrame::THeldKey::is(int aQtKey, const QString& aText) const
{
    return qtKey == aQtKey && (aQtKey != 0 || text == aText);
}

void TRenderFrame::rememberHeldKey(int qtKey, const QString& text,
                                   const std::vector<TMyInputEvent>& pressRecords)
{
    std::vector<TMyInputEvent> releases;
    for (TMyInputEvent release : pressRecords) {
        release.value |= TMyInputEvent::KeyUp;
        releases.push_back(release);
    }
    const auto held = std::find_if(fHeldKeys.begin(), fHeldKeys.end(),
                                   [&](const THeldKey& k) { return k.is(qtKey, text); });
    if (held != fHeldKeys.end()) {
        // Auto-repeat presses the same key again; should its character have changed
        // meanwhile (Shift pressed), the host holds both and gets both releases.
        for (const TMyInputEvent& earlier : held->releases)
            if (std::find(releases.begin(), releases.end(), earlier) == releases.end())
                releases.push_back(earlier);
        fHeldKeys.erase(held);
    }
    THeldKey entry;
    entry.qtKey = qtKey;
    entry.text = qtKey == 0 ? text : QString();
    entry.releases = std::move(releases);
    fHeldKeys.push_back(std::move(entry));
}

void TRenderFrame::releaseHeldKey(int qtKey, const QString& text)
{
    const auto held = std::find_if(fHeldKeys.begin(), fHeldKeys.end(),
                                   [&](const THeldKey& k) { return k.is(qtKey, text); });
    if (held == fHeldKeys.end())
        return;
    // The release the host expects is the one of what it got pressed, whatever the
    // modifiers have made of the key's text since.
    const std::vector<TMyInputEvent> releases = std::move(held->releases);
    fHeldKeys.erase(held);
    queueKeyRecords(releases);
}

void TRenderFrame::releaseHeldKeys()
{
    // Latest first, as fingers would let go: a modifier outlives the keys pressed with it.
    for (auto it = fHeldKeys.rbegin(); it != fHeldKeys.rend(); ++it)
        queueKeyRecords(it->releases);
    fHeldKeys.clear();
}

void TRenderFrame::focusOutEvent(QFocusEvent* event)
{
    // Keys still down when the focus goes (Alt+Tab away) would stay down on the
    // host, because their releases go to another window.
    if (fullControl)
        releaseHeldKeys();
    else
        fHeldKeys.clear();
    QWidget::focusOutEvent(event);
}
