#include "session/input_event.h"

#include <QtEndian>

#include <map>

void TMyInputEvent::appendTo(QByteArray& out) const
{
    uchar buf[RecordSize];
    qToLittleEndian<qint32>(type, buf);
    qToLittleEndian<qint32>(code, buf + 4);
    qToLittleEndian<qint32>(x, buf + 8);
    qToLittleEndian<qint32>(y, buf + 12);
    qToLittleEndian<qint32>(value, buf + 16);
    out.append(reinterpret_cast<const char*>(buf), RecordSize);
}

QByteArray TMyInputEvent::toBytes() const
{
    QByteArray out;
    out.reserve(RecordSize);
    appendTo(out);
    return out;
}

bool TMyInputEvent::fromBytes(const QByteArray& bytes, TMyInputEvent& out)
{
    if (bytes.size() != RecordSize)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    out.type = qFromLittleEndian<qint32>(p);
    out.code = qFromLittleEndian<qint32>(p + 4);
    out.x = qFromLittleEndian<qint32>(p + 8);
    out.y = qFromLittleEndian<qint32>(p + 12);
    out.value = qFromLittleEndian<qint32>(p + 16);
    return true;
}

namespace {

bool isPureMove(const TMyInputEvent& e)
{
    return e.type == TMyInputEvent::Mouse &&
           e.value == (TMyInputEvent::MouseAbsolute | TMyInputEvent::MouseMove);
}

constexpr qint32 ButtonDownFlags =
    TMyInputEvent::MouseLeftDown | TMyInputEvent::MouseRightDown | TMyInputEvent::MouseMiddleDown;
constexpr qint32 ButtonUpFlags =
    TMyInputEvent::MouseLeftUp | TMyInputEvent::MouseRightUp | TMyInputEvent::MouseMiddleUp;

// What a record does to the host's state of keys and buttons.
enum class TRole { Free, Control, Press, Release };

TRole roleOf(const TMyInputEvent& e)
{
    switch (e.type) {
    case TMyInputEvent::Key:
    case TMyInputEvent::UnicodeChar:
        return (e.value & TMyInputEvent::KeyUp) ? TRole::Release : TRole::Press;
    case TMyInputEvent::Mouse:
        if (e.value & ButtonDownFlags)
            return TRole::Press;
        if (e.value & ButtonUpFlags)
            return TRole::Release;
        return TRole::Free;
    case TMyInputEvent::ColorDepth:
    case TMyInputEvent::RefreshScreen:
    case TMyInputEvent::SessionOptions:
    case TMyInputEvent::CtrlAltDel:
    case TMyInputEvent::SlowLink:
        return TRole::Control;
    default:
        return TRole::Free;
    }
}

// The key or button a press or release belongs to: a left-button down and up
// share one, as do a key's press and release.
quint64 partnerKey(const TMyInputEvent& e)
{
    if (e.type == TMyInputEvent::Mouse) {
        // Down flags are the up flags shifted right by one.
        const qint32 down = (e.value & ButtonDownFlags) | ((e.value & ButtonUpFlags) >> 1);
        return (quint64(quint32(e.type)) << 32) | quint32(down);
    }
    return (quint64(quint32(e.type)) << 32) | quint32(e.code);
}

} // namespace

size_t boundInputQueue(std::vector<TMyInputEvent*>& queue, size_t limit)
{
    if (queue.size() <= limit)
        return 0;
    const size_t target = limit - limit / 4;
    size_t excess = queue.size() - target;
    std::vector<bool> drop(queue.size(), false);

    // Oldest moves first; the newest one is where the pointer is now.
    size_t lastMove = queue.size();
    for (size_t i = queue.size(); i-- > 0;)
        if (isPureMove(*queue[i])) {
            lastMove = i;
            break;
        }
    for (size_t i = 0; i < lastMove && excess > 0; ++i)
        if (isPureMove(*queue[i])) {
            drop[i] = true;
            --excess;
        }

    if (excess > 0) {
        // Pair each press with the release that directly follows it for the same key
        // or button, and find the control requests that a later one of their kind repeats.
        std::vector<size_t> partner(queue.size(), queue.size());
        std::vector<bool> superseded(queue.size(), false);
        std::map<quint64, size_t> openPress;
        std::map<qint32, size_t> lastControl;
        for (size_t i = 0; i < queue.size(); ++i) {
            const TMyInputEvent& e = *queue[i];
            const TRole role = roleOf(e);
            if (role == TRole::Press || role == TRole::Release) {
                const quint64 key = partnerKey(e);
                const auto open = openPress.find(key);
                if (role == TRole::Release && open != openPress.end()) {
                    partner[open->second] = i;
                    partner[i] = open->second;
                }
                if (open != openPress.end())
                    openPress.erase(open);
                else if (role == TRole::Press)
                    openPress[key] = i;
                // A press that repeats an open one pairs with nothing: dropping the
                // later press and its release would leave the first one down.
            } else if (role == TRole::Control) {
                const auto last = lastControl.find(e.type);
                if (last != lastControl.end())
                    superseded[last->second] = true;
                lastControl[e.type] = i;
            }
        }
        for (size_t i = 0; i < queue.size() && excess > 0; ++i) {
            if (drop[i])
                continue;
            const TMyInputEvent& e = *queue[i];
            switch (roleOf(e)) {
            case TRole::Free:
                if (i != lastMove) {
                    drop[i] = true;
                    --excess;
                }
                break;
            case TRole::Control:
                if (superseded[i]) {
                    drop[i] = true;
                    --excess;
                }
                break;
            case TRole::Press:
                if (partner[i] < queue.size()) {
                    drop[i] = true;
                    drop[partner[i]] = true;
                    excess = excess > 2 ? excess - 2 : 0;
                }
                break;
            case TRole::Release:
                break; // its press, if queued, was seen first
            }
        }
    }

    size_t kept = 0;
    size_t dropped = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        if (drop[i]) {
            delete queue[i];
            ++dropped;
        } else {
            queue[kept++] = queue[i];
        }
    }
    queue.resize(kept);
    return dropped;
}
