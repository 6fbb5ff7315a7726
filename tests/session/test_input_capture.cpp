/*
 * Checks how TRenderFrame turns Qt mouse, wheel and key events into TMyInputEvent records, and how
 * it queues, bounds and releases them. Tests feed events either through QApplication::sendEvent or
 * straight into the frame's key handlers, then drain both event buffers with takeAll and compare
 * the records in order. A table of InputCase entries runs twice, once with fullControl set and
 * once without, where only refresh requests may appear. Further groups cover the 20-byte wire
 * layout, Tab and focus handling, releasing held keys on focus loss, keeping typed text out of
 * debug output, the double buffer under concurrent producers, boundInputQueue's dropping rules and
 * press/release pairing.
 */
#include "session/fr_render_frame.h"
#include "session/input_event.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

// How gtest shows a record in a failure.
void PrintTo(const TMyInputEvent& e, std::ostream* os)
{
    *os << "{" << e.type << ", " << e.code << ", " << e.x << ", " << e.y << ", 0x" << std::hex
        << e.value << std::dec << "}";
}

namespace {

using Records = std::vector<TMyInputEvent>;

// Everything queued so far, oldest first, taken out the way the stream writer does.
Records takeAll(TRenderFrame& frame)
{
    // Two swaps, each copying out the block it takes. The second swap frees the block taken by the
    // first and collects anything added in between. Records are copied by value because the swap
    // that follows frees the block they live in.
    Records out;
    for (int round = 0; round < 2; ++round) {
        const quint8 taken = frame.swapEventBuffers();
        for (TMyInputEvent* e : *frame.getInputEvents(taken))
            out.push_back(*e);
    }
    return out;
}

void sendMouse(TRenderFrame& frame, QEvent::Type type, QPointF pos, Qt::MouseButton button)
{
    // Qt's held-buttons state includes the button only on a press. A release or move reports no
    // button held, which is what the frame sees after a real click.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent event(type, pos, pos, pos, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&frame, &event);
}

void click(TRenderFrame& frame, QPointF pos, Qt::MouseButton button)
{
    sendMouse(frame, QEvent::MouseButtonPress, pos, button);
    sendMouse(frame, QEvent::MouseButtonRelease, pos, button);
}

void wheel(TRenderFrame& frame, int delta)
{
    // The angle delta's vertical part is the only value set. The expected Wheel record carries it
    // unchanged as its value, so 120 gives 120 and -240 gives -240.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&frame, &event);
}

// Press and release through the frame's public handlers, as the session window does.
bool key(TRenderFrame& frame, bool press, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString& text = QString())
{
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, text);
    // Starts unaccepted, so the return value shows only whether the frame's own handler accepted
    // the event.
    event.setAccepted(false);
    if (press)
        frame.keyPressEvent(&event);
    else
        frame.keyReleaseEvent(&event);
    return event.isAccepted();
}

void tap(TRenderFrame& frame, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString& text = QString())
{
    // A press then a release with identical key, modifiers and text. Cases that need the release
    // to differ call key directly.
    key(frame, true, qtKey, mods, text);
    key(frame, false, qtKey, mods, text);
}

// Short aliases so the expected records in the table stay on one line.
constexpr qint32 M = TMyInputEvent::Mouse;
constexpr qint32 K = TMyInputEvent::Key;
constexpr qint32 U = TMyInputEvent::UnicodeChar;

// One row of the input table: a widget setup, actions on the frame, and the exact records those
// actions must queue when the frame has full control.
struct InputCase
{
    const char* name;
    // Passed unchanged to setRenderMode. The expected coordinates show how each mode maps
    // positions: 2 scales to the widget, 1 scales to the host screen, and 0 reports zero.
    int mode;
    QSize widgetSize;
    QSize hostSize; // the back buffer's size; empty keeps the initial 1024 x 768
    // Runs against a frame already sized and set to the case's mode.
    std::function<void(TRenderFrame&)> act;
    Records expected;
};

const std::vector<InputCase>& inputCases()
{
    // Built once on first use. INSTANTIATE_TEST_SUITE_P reads the size and names before any test
    // runs, so the table must not depend on test state.
    static const std::vector<InputCase> cases = {
        {"left click stretched",
         2,
         {1000, 500},
         {},
         [](TRenderFrame& f) {
             // Widget 1000 x 500, point (100, 50): 100 * 65535 / 1000 = 6553.5 and 50 * 65535 /
             // 500 = 6553.5, both truncated to 6553. Press carries 0x8002 and release 0x8004, with
             // the 0x8000 flag on both.
             click(f, {100, 50}, Qt::LeftButton);
         },
         {{M, 0, 6553, 6553, 0x8002}, {M, 0, 6553, 6553, 0x8004}}},
        {"left click one-to-one",
         1,
         {1920, 1080},
         {1920, 1080},
         [](TRenderFrame& f) {
             // Host 1920 x 1080: 100 * 65535 / 1920 = 3413.3 gives 3413, and 50 * 65535 / 1080 =
             // 3034.0 gives 3034. The widget has the same size, so its pixels are the host's.
             click(f, {100, 50}, Qt::LeftButton);
         },
         {{M, 0, 3413, 3034, 0x8002}, {M, 0, 3413, 3034, 0x8004}}},
        {"right and middle click",
         2,
         {1000, 500},
         {},
         [](TRenderFrame& f) {
             // Right button gives 0x8008 down and 0x8010 up, middle gives 0x8020 and 0x8040. Each
             // up flag is its down flag shifted left by one, a rule hostStateAfter also uses.
             click(f, {0, 0}, Qt::RightButton);
             click(f, {0, 0}, Qt::MiddleButton);
         },
         {{M, 0, 0, 0, 0x8008}, {M, 0, 0, 0, 0x8010}, {M, 0, 0, 0, 0x8020}, {M, 0, 0, 0, 0x8040}}},
        {"other button carries only the absolute flag",
         2,
         {1000, 500},
         {},
         [](TRenderFrame& f) {
             // A button with no flag of its own still queues one record per press and per release,
             // with only 0x8000 set.
             click(f, {0, 0}, Qt::BackButton);
         },
         {{M, 0, 0, 0, 0x8000}, {M, 0, 0, 0, 0x8000}}},
        {"move in mode 0",
         0,
         {1000, 500},
         {},
         [](TRenderFrame& f) {
             // In mode 0 the position is not mapped. Both coordinates come out zero with the move
             // flag 0x8001.
             sendMouse(f, QEvent::MouseMove, {300, 200}, Qt::NoButton);
         },
         {{M, 0, 0, 0, 0x8001}}},
        {"move at the right edge one-to-one",
         1,
         {1920, 1080},
         {1920, 1080},
         [](TRenderFrame& f) {
             // The last pixel column, 1919, gives 1919 * 65535 / 1920 = 65500.9, truncated to
             // 65500. The coordinate never reaches 65535.
             sendMouse(f, QEvent::MouseMove, {1919, 0}, Qt::NoButton);
         },
         {{M, 0, 65500, 0, 0x8001}}},
        {"move rounds to whole pixels",
         1,
         {1920, 1080},
         {1920, 1080},
         [](TRenderFrame& f) {
             // Rounded to the nearest pixel before scaling: 99.6 becomes 100 and 49.6 becomes 50.
             // The result matches the click at (100, 50).
             sendMouse(f, QEvent::MouseMove, {99.6, 49.6}, Qt::NoButton);
         },
         {{M, 0, 3413, 3034, 0x8001}}},
        {"drag beyond the screen is clamped to it",
         1,
         {1920, 1080},
         {1920, 1080},
         [](TRenderFrame& f) {
             // Clamped to the host screen before scaling. -40 becomes 0, and 5000 becomes row
             // 1079, which gives 1079 * 65535 / 1080 = 65474. Values as large as 1e12 clamp the
             // same way, to 65500 and 0.
             sendMouse(f, QEvent::MouseMove, {-40, 5000}, Qt::NoButton);
             sendMouse(f, QEvent::MouseMove, {1e12, -1e12}, Qt::NoButton);
         },
         {{M, 0, 0, 65474, 0x8001}, {M, 0, 65500, 0, 0x8001}}},
        {"pointer on an empty widget",
         2,
         {0, 0},
         {},
         [](TRenderFrame& f) {
             // A zero-sized widget must still give a record, at (0, 0), rather than dividing by
             // its size.
             sendMouse(f, QEvent::MouseMove, {10, 10}, Qt::NoButton);
         },
         {{M, 0, 0, 0, 0x8001}}},
        {"wheel",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // Each wheel event queues one record, with no position.
             wheel(f, 120);
             wheel(f, -240);
         },
         {{TMyInputEvent::Wheel, 0, 0, 0, 120}, {TMyInputEvent::Wheel, 0, 0, 0, -240}}},
        {"letter a as a character",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) { tap(f, Qt::Key_A, Qt::NoModifier, "a"); },
         {{U, 97, 0, 0, 4}, {U, 97, 0, 0, 6}}},
        {"character outside the basic plane",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) { tap(f, 0, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80")); },
         {{U, 0xD83D, 0, 0, 4}, {U, 0xDE00, 0, 0, 4}, {U, 0xD83D, 0, 0, 6}, {U, 0xDE00, 0, 0, 6}}},
        {"Ctrl+C as virtual keys",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // With Ctrl held the text is control code 3, so the keys go as virtual codes: Ctrl
             // 0x11, C 0x43. Releases carry value 2.
             key(f, true, Qt::Key_Control, Qt::ControlModifier);
             key(f, true, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
             key(f, false, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
             key(f, false, Qt::Key_Control, Qt::NoModifier);
         },
         {{K, 0x11, 0, 0, 0}, {K, 0x43, 0, 0, 0}, {K, 0x43, 0, 0, 2}, {K, 0x11, 0, 0, 2}}},
        {"Alt+a as a virtual key",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) { tap(f, Qt::Key_A, Qt::AltModifier, "a"); },
         {{K, 0x41, 0, 0, 0}, {K, 0x41, 0, 0, 2}}},
        {"keypad Enter is extended",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) { tap(f, Qt::Key_Enter, Qt::KeypadModifier, "\r"); },
         {{K, 13, 0, 0, 1}, {K, 13, 0, 0, 3}}},
        {"Return is not",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) { tap(f, Qt::Key_Return, Qt::NoModifier, "\r"); },
         {{K, 13, 0, 0, 0}, {K, 13, 0, 0, 2}}},
        {"arrows and the editing block are extended",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // Each of these is extended even without the keypad modifier. Delete is too, although
             // Qt gives it text 0x7F.
             for (int k : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert,
                           Qt::Key_Home, Qt::Key_End})
                 tap(f, k);
             tap(f, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
         },
         {{K, 0x25, 0, 0, 1},
          {K, 0x25, 0, 0, 3},
          {K, 0x26, 0, 0, 1},
          {K, 0x26, 0, 0, 3},
          {K, 0x27, 0, 0, 1},
          {K, 0x27, 0, 0, 3},
          {K, 0x28, 0, 0, 1},
          {K, 0x28, 0, 0, 3},
          {K, 0x2D, 0, 0, 1},
          {K, 0x2D, 0, 0, 3},
          {K, 0x24, 0, 0, 1},
          {K, 0x24, 0, 0, 3},
          {K, 0x23, 0, 0, 1},
          {K, 0x23, 0, 0, 3},
          {K, 0x2E, 0, 0, 1},
          {K, 0x2E, 0, 0, 3}}},
        {"Backspace and Tab go as virtual keys despite their text",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // Both carry printable-looking text, yet they go as virtual keys 8 and 9, not as
             // characters.
             tap(f, Qt::Key_Backspace, Qt::NoModifier, "\b");
             tap(f, Qt::Key_Tab, Qt::NoModifier, "\t");
         },
         {{K, 8, 0, 0, 0}, {K, 8, 0, 0, 2}, {K, 9, 0, 0, 0}, {K, 9, 0, 0, 2}}},
        {"keys without a code send nothing",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // Key 0, Key_unknown and a key with no host code must queue nothing, on press or
             // release.
             tap(f, 0);
             tap(f, Qt::Key_unknown);
             tap(f, Qt::Key_Launch9);
             tap(f, Qt::Key_Enter); // Enter without the keypad has no code
         },
         {}},
        {"Ctrl-Alt-Del and refresh",
         1,
         {100, 100},
         {},
         [](TRenderFrame& f) {
             // Each request queues one record with all other fields zero.
             f.sendSasSequence();
             f.updateRemoteScreen();
         },
         {{TMyInputEvent::CtrlAltDel, 0, 0, 0, 0}, {TMyInputEvent::RefreshScreen, 0, 0, 0, 0}}},
    };
    return cases;
}

class InputCaseTest : public ::testing::TestWithParam<size_t>
{
protected:
    // Applies the widget size, then the host size if one is given, then the render mode last.
    // Without changeHostDesktopSettings the new host dimensions would not be applied.
    void prepare(TRenderFrame& frame, const InputCase& c)
    {
        frame.resize(c.widgetSize);
        if (!c.hostSize.isEmpty()) {
            frame.hostScreenWidth = c.hostSize.width();
            frame.hostScreenHeight = c.hostSize.height();
            frame.changeHostDesktopSettings();
        }
        frame.setRenderMode(c.mode);
    }
};

TEST_P(InputCaseTest, QueuesTheRecordsWithFullControl)
{
    // Each parameter is an index into the table, so the row is looked up again inside the test.
    const InputCase& c = inputCases()[GetParam()];
    SCOPED_TRACE(c.name);
    TRenderFrame frame;
    prepare(frame, c);
    // Set before any action, so every event in the case is forwarded.
    frame.fullControl = true;
    c.act(frame);
    // The count is checked first so the element loop never reads past either vector.
    const Records got = takeAll(frame);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], c.expected[i]) << "record " << i;
}

TEST_P(InputCaseTest, SendsNothingWithoutFullControl)
{
    const InputCase& c = inputCases()[GetParam()];
    SCOPED_TRACE(c.name);
    TRenderFrame frame;
    prepare(frame, c);
    // Relies on a new frame starting without full control. Every input event must be dropped, not
    // queued.
    c.act(frame);
    Records got = takeAll(frame);
    // The refresh request is not input; it is queued in any mode.
    got.erase(std::remove_if(
                  got.begin(), got.end(),
                  [](const TMyInputEvent& e) { return e.type == TMyInputEvent::RefreshScreen; }),
              got.end());
    // After removing refresh requests, nothing may remain, not even the Ctrl-Alt-Del request.
    EXPECT_TRUE(got.empty());
}

// One test per table row. The name generator turns each case name into a valid gtest name by
// replacing every non-alphanumeric byte with an underscore, so "Ctrl+C as virtual keys" becomes
// "Ctrl_C_as_virtual_keys".
INSTANTIATE_TEST_SUITE_P(Table, InputCaseTest, ::testing::Range<size_t>(0, inputCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char* p = inputCases()[info.param].name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(InputEventRecord, IsTwentyLittleEndianBytes)
{
    // Fields in wire order are type, code, x, y and value, each a little-endian 32-bit integer.
    // 6553 is 0x1999 (bytes 99 19) and -1 is all ff.
    const TMyInputEvent e(1, 0, 6553, -1, 0x8002);
    // struct.pack('<5i', 1, 0, 6553, -1, 0x8002) in Python.
    EXPECT_EQ(e.toBytes().toHex(' '), QByteArray("01 00 00 00 00 00 00 00 99 19 00 00 ff ff ff ff "
                                                 "02 80 00 00"));
    TMyInputEvent back;
    // A round trip must restore an equal record.
    ASSERT_TRUE(TMyInputEvent::fromBytes(e.toBytes(), back));
    EXPECT_EQ(back, e);
    // One byte short is rejected.
    EXPECT_FALSE(TMyInputEvent::fromBytes(QByteArray(19, 0), back));
    // The in-memory struct has no padding, so its size equals the wire size.
    EXPECT_EQ(sizeof(TMyInputEvent), 20u);
}

TEST(InputKeys, TabEndsItsEventAndOtherKeysGoOn)
{
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    // The frame accepts Tab so the event stops there and focus handling never moves on to the next
    // widget.
    EXPECT_TRUE(key(frame, true, Qt::Key_Tab, Qt::NoModifier, "\t"));
    // Any other key continues to the default handling, which leaves it unaccepted.
    EXPECT_FALSE(key(frame, true, Qt::Key_Left));
    QKeyEvent* none = nullptr;
    // A null event is reported as handled rather than dereferenced.
    EXPECT_TRUE(frame.processKeyEvent(none, true));
}

// The session window hands Tab to the frame's key handlers from its event filter;
// the focus must stay on the frame and the host gets the key.
class TabForwarder : public QObject
{
public:
    explicit TabForwarder(TRenderFrame& frame) : fFrame(frame) {}
    // Forwards only Tab presses and releases; every other event passes on. Returning true stops
    // the event before the frame's own event handling, where Qt would move the focus to the next
    // widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() != Qt::Key_Tab)
            return false;
        // Marked accepted before the handlers run, so the state seen after forwarding does not
        // depend on them.
        k->accept();
        if (event->type() == QEvent::KeyPress)
            fFrame.keyPressEvent(k);
        else
            fFrame.keyReleaseEvent(k);
        return true;
    }

private:
    TRenderFrame& fFrame;
};

TEST(InputKeys, TabKeepsTheFocus)
{
    // The line edit gives Tab a next widget to move the focus to, so a focus change would show.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* frame = new TRenderFrame(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(frame);
    layout->addWidget(other);
    TabForwarder forwarder(*frame);
    frame->installEventFilter(&forwarder);
    frame->setRenderMode(TRenderFrame::ModeNormal);
    frame->fullControl = true;
    window.show();
    QApplication::setActiveWindow(&window);
    // The key click needs an active window with a focused frame. Otherwise the events would not
    // reach the frame.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    frame->setFocus();
    ASSERT_TRUE(frame->hasFocus());

    // Goes through the installed filter, not straight to the handlers, as in a session.
    QTest::keyClick(frame, Qt::Key_Tab);
    EXPECT_TRUE(frame->hasFocus());
    const Records got = takeAll(*frame);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], TMyInputEvent(K, 9, 0, 0, 0));
    EXPECT_EQ(got[1], TMyInputEvent(K, 9, 0, 0, 2));
}

void focusOut(TRenderFrame& frame)
{
    // A plain focus-out event, enough to trigger the frame's release of held keys.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&frame, &out);
}

TEST(InputKeys, KeysHeldWhenTheFocusGoesAreReleased)
{
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    // Held: Ctrl, Alt, Left (twice through auto-repeat) and the character x. B was pressed and let
    // go, so it is not held.
    key(frame, true, Qt::Key_Control, Qt::ControlModifier);
    tap(frame, Qt::Key_B, Qt::ControlModifier, QString(QChar(2))); // pressed and let go
    key(frame, true, Qt::Key_Alt, Qt::AltModifier | Qt::ControlModifier);
    key(frame, true, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier);
    key(frame, true, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier); // auto-repeat
    key(frame, true, Qt::Key_X, Qt::NoModifier, "x");
    // Drains the presses so the next drain holds only what focus loss produced.
    takeAll(frame);

    focusOut(frame);
    const Records released = takeAll(frame);
    // Released newest first: x as a character, Left extended (value 3), then Alt and Ctrl. Left
    // appears once despite its repeat, and B not at all.
    const Records expected = {
        {U, 'x', 0, 0, 6}, {K, 0x25, 0, 0, 3}, {K, 0x12, 0, 0, 2}, {K, 0x11, 0, 0, 2}};
    ASSERT_EQ(released.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(released[i], expected[i]) << "record " << i;

    // Released once only.
    focusOut(frame);
    // The held set is emptied by the first release, so a second focus loss queues nothing.
    EXPECT_TRUE(takeAll(frame).empty());
}

TEST(InputKeys, NothingIsReleasedWithoutFullControl)
{
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    key(frame, true, Qt::Key_Alt, Qt::AltModifier);
    takeAll(frame);
    // Control lost while Alt is still held on the host.
    frame.fullControl = false;
    focusOut(frame);
    // Without full control, focus loss queues no release.
    EXPECT_TRUE(takeAll(frame).empty());
    // And the key is forgotten, not released later.
    frame.fullControl = true;
    // The held set was cleared on that focus loss, so regaining control does not bring the release
    // back.
    focusOut(frame);
    EXPECT_TRUE(takeAll(frame).empty());
}

// --- no typed text in any debug output -------------------------------------

QStringList* gCaptured = nullptr;

// Qt message handlers are plain functions with no context, so the capture target is a global. It
// is null outside the test so other messages are ignored.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (gCaptured)
        gCaptured->append(message);
}

TEST(InputKeys, TypedCharactersNeverReachTheDebugStream)
{
    QStringList captured;
    gCaptured = &captured;
    // The previous handler is kept so it can be restored before any assertion runs.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);

    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    const QString secret = QStringLiteral("Zq7#xP");
    for (QChar ch : secret) {
        // Letters map to Key_A onward by their uppercase offset. Anything else gets key 0, which
        // the frame matches by its text.
        const int qtKey = ch.isLetter() ? Qt::Key_A + (ch.toUpper().unicode() - 'A') : 0;
        tap(frame, qtKey, Qt::NoModifier, QString(ch));
    }
    tap(frame, Qt::Key_Return, Qt::NoModifier, "\r");
    // The same text a second time, this time through Qt's event delivery rather than the public
    // handlers.
    QTest::keyClicks(&frame, secret);

    // Restored before the checks, so gtest's own output is not captured.
    qInstallMessageHandler(previous);
    gCaptured = nullptr;

    // Six characters, typed two ways, each a press and a release (24 records), plus Return's 2
    // gives 26. The count shows the keys were queued, so an empty log is not from nothing being
    // handled.
    EXPECT_EQ(takeAll(frame).size(), size_t(secret.size() * 2 * 2 + 2));
    for (const QString& line : captured) {
        // Neither the text nor any character's decimal code may appear in any captured line.
        EXPECT_FALSE(line.contains("Zq7")) << line.toStdString();
        for (QChar ch : secret)
            EXPECT_FALSE(line.contains(QString::number(ch.unicode()))) << line.toStdString();
    }
    // Toolkit lines (the style sheet parser's, for one) may come; none of ours about keys.
    for (const QString& line : captured)
        EXPECT_FALSE(line.contains("vk", Qt::CaseInsensitive)) << line.toStdString();
}

// --- the double buffer -----------------------------------------------------

TEST(EventBuffers, IndexOutOfRange)
{
    TRenderFrame frame;
    // Only buffers 0 and 1 exist; any other index gives null instead of a vector.
    EXPECT_EQ(frame.getInputEvents(2), nullptr);
    EXPECT_NE(frame.getInputEvents(0), nullptr);
    // Clearing an index out of range must do nothing.
    frame.clearEventBuffer(7); // nothing to do, nothing to break
}

TEST(EventBuffers, ARecordAddedDuringSendingGoesInTheNextBlock)
{
    TRenderFrame frame;
    // The test hands the frame a heap record and never deletes it. Clearing the buffer takes care
    // of it.
    frame.addEvent(*new TMyInputEvent(1, 0, 0, 0, 1));
    const quint8 first = frame.swapEventBuffers();
    // Goes into the buffer made current by the swap, not the one just taken.
    frame.addEvent(*new TMyInputEvent(1, 0, 0, 0, 2)); // while the writer sends "first"
    ASSERT_EQ(frame.getInputEvents(first)->size(), 1u);
    EXPECT_EQ(frame.getInputEvents(first)->at(0)->value, 1);
    // Returns the buffer holding the second record and clears the other one, freeing the first
    // record.
    const quint8 second = frame.swapEventBuffers();
    EXPECT_NE(first, second);
    ASSERT_EQ(frame.getInputEvents(second)->size(), 1u);
    EXPECT_EQ(frame.getInputEvents(second)->at(0)->value, 2);
    // The first block was freed by that swap; its buffer is the current one again.
    EXPECT_TRUE(frame.getInputEvents(first)->empty());
}

TEST(EventBuffers, TwoProducersAndAConsumer)
{
    constexpr int PerProducer = 10000;
    TRenderFrame frame;
    // A writer is attached, as in a session: it takes every record.
    frame.eventAddedHook = []() {};
    // Each producer decrements this after its last add. The consumer loops until both are done.
    std::atomic<int> running{2};
    auto produce = [&frame, &running](int id) {
        for (int i = 0; i < PerProducer; ++i)
            frame.addEvent(*new TMyInputEvent(TMyInputEvent::Mouse, id, i, 0, 0));
        --running;
    };
    std::vector<int> next(2, 0);
    bool inOrder = true;
    size_t total = 0;
    auto consume = [&]() {
        // The writer's swap, done by hand: lock, switch, free the previous block.
        quint8 taken;
        {
            // The lock keeps the switch and the clear atomic with respect to addEvent. The taken
            // block is read afterwards, outside the lock, while producers append only to the new
            // current buffer.
            QMutexLocker lock(&frame.eventsLock);
            taken = frame.currentEventBuffer;
            frame.currentEventBuffer = quint8(1 - taken);
            frame.clearEventBuffer(frame.currentEventBuffer);
        }
        for (TMyInputEvent* e : *frame.getInputEvents(taken)) {
            // Each producer's records must arrive with x counting up from 0 with no gap. A code
            // other than 0 or 1 also counts as out of order.
            if (e->code < 0 || e->code > 1 || e->x != next[size_t(e->code)])
                inOrder = false;
            else
                ++next[size_t(e->code)];
            ++total;
        }
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1);
    while (running > 0)
        consume();
    a.join();
    b.join();
    // Two more rounds, as in takeAll, collect what the producers added after the loop's last swap.
    consume();
    consume();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next[0], PerProducer);
    EXPECT_EQ(next[1], PerProducer);
    // Exactly 20000 means no record was lost or read twice across the swaps.
    EXPECT_EQ(total, size_t(2 * PerProducer));
}

// --- the queue while no writer runs -----------------------------------------------

// Which keys and buttons a host holds down after a sequence of records, and where
// its pointer is: what a dropped record must not change.
struct THostState
{
    // Keyed by (type, code) for keys and characters and by (0, down flag) for mouse buttons. The
    // value records whether that key or button is down.
    std::map<std::pair<qint32, qint32>, bool> down;
    QPoint pointer{-1, -1};
    // Only entries that are down are compared, so a key recorded as released equals one never
    // seen.
    bool operator==(const THostState& o) const
    {
        std::set<std::pair<qint32, qint32>> a, b;
        for (const auto& [key, isDown] : down)
            if (isDown)
                a.insert(key);
        for (const auto& [key, isDown] : o.down)
            if (isDown)
                b.insert(key);
        return a == b && pointer == o.pointer;
    }
};

// Replays records the way a host would. Wheel turns, refreshes and colour-depth requests change
// nothing here, so dropping them never changes the result.
THostState hostStateAfter(const Records& records)
{
    THostState state;
    for (const TMyInputEvent& e : records) {
        if (e.type == TMyInputEvent::Key || e.type == TMyInputEvent::UnicodeChar) {
            // The release bit alone decides, for virtual keys and characters alike.
            state.down[{e.type, e.code}] = !(e.value & TMyInputEvent::KeyUp);
        } else if (e.type == TMyInputEvent::Mouse) {
            // Every mouse record, click or move, sets the pointer.
            state.pointer = QPoint(e.x, e.y);
            for (qint32 flag : {TMyInputEvent::MouseLeftDown, TMyInputEvent::MouseRightDown,
                                TMyInputEvent::MouseMiddleDown}) {
                // Within one record the down flag is checked before its up flag, so a record with
                // both leaves the button up.
                if (e.value & flag)
                    state.down[{0, flag}] = true;
                if (e.value & (flag << 1))
                    state.down[{0, flag}] = false;
            }
        }
    }
    return state;
}

TMyInputEvent move(int x)
{
    // x and y are equal so a kept move is easy to identify by its number.
    return {TMyInputEvent::Mouse, 0, x, x, 0x8001};
}
TMyInputEvent keyDown(int vk)
{
    return {TMyInputEvent::Key, vk, 0, 0, 0};
}
TMyInputEvent keyUp(int vk)
{
    return {TMyInputEvent::Key, vk, 0, 0, 2};
}
TMyInputEvent charDown(int c)
{
    return {TMyInputEvent::UnicodeChar, c, 0, 0, 4};
}
TMyInputEvent charUp(int c)
{
    return {TMyInputEvent::UnicodeChar, c, 0, 0, 6};
}
TMyInputEvent leftDown(int x)
{
    return {TMyInputEvent::Mouse, 0, x, x, 0x8002};
}
TMyInputEvent leftUp(int x)
{
    return {TMyInputEvent::Mouse, 0, x, x, 0x8004};
}
TMyInputEvent wheelTurn()
{
    return {TMyInputEvent::Wheel, 0, 0, 0, 120};
}
TMyInputEvent refresh()
{
    return {TMyInputEvent::RefreshScreen, 0, 0, 0, 0};
}
TMyInputEvent depth(int bits)
{
    return {TMyInputEvent::ColorDepth, 0, 0, 0, bits};
}

// One bounding scenario: the queue before trimming, the limit passed in, and the exact records
// left afterwards.
struct TBoundCase
{
    const char* name;
    Records queue;
    size_t limit;
    Records expected; // what stays, in order
};

Records bounded(const Records& records, size_t limit)
{
    // Heap copies, because boundInputQueue works on the pointer queue the frame keeps.
    std::vector<TMyInputEvent*> queue;
    for (const TMyInputEvent& e : records)
        queue.push_back(new TMyInputEvent(e));
    // Returns how many records it removed from the queue.
    const size_t dropped = boundInputQueue(queue, limit);
    Records out;
    for (TMyInputEvent* e : queue) {
        out.push_back(*e);
        delete e;
    }
    // Every record is either kept or counted as dropped.
    EXPECT_EQ(dropped + out.size(), records.size());
    return out;
}

class InputQueueBoundTest : public ::testing::TestWithParam<TBoundCase>
{
};

TEST_P(InputQueueBoundTest, DropsWhatChangesNothingOnTheHost)
{
    const TBoundCase& c = GetParam();
    // Both the exact survivors and the host's resulting state are checked, so an acceptable drop
    // with a wrong order still fails.
    const Records kept = bounded(c.queue, c.limit);
    EXPECT_EQ(kept, c.expected);
    EXPECT_TRUE(hostStateAfter(kept) == hostStateAfter(c.queue));
}

// Limit 8: a queue of 9 or more is trimmed to 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputQueueBoundTest,
    ::testing::Values(
        TBoundCase{"AtTheLimitNothingGoes",
                   {move(1), move(2), move(3), move(4), move(5), move(6), move(7), move(8)},
                   8,
                   {move(1), move(2), move(3), move(4), move(5), move(6), move(7), move(8)}},
        TBoundCase{"OldestMovesFirst",
                   {move(1), keyDown(0x41), move(2), keyUp(0x41), move(3), move(4), move(5),
                    move(6), move(7)},
                   8,
                   {keyDown(0x41), keyUp(0x41), move(4), move(5), move(6), move(7)}},
        TBoundCase{"TheNewestMoveStaysThenPairsGoOldestFirst",
                   {keyDown(0x41), keyUp(0x41), charDown('b'), move(1), charUp('b'), leftDown(2),
                    leftUp(2), charDown('c'), charUp('c'), move(9)},
                   8,
                   {leftDown(2), leftUp(2), charDown('c'), charUp('c'), move(9)}},
        TBoundCase{"UnpairedPressesAndReleasesStay",
                   {keyUp(0x10), keyDown(0x11), charDown('a'), charUp('a'), charDown('b'),
                    charUp('b'), charDown('c'), charUp('c'), leftDown(5)},
                   8,
                   {keyUp(0x10), keyDown(0x11), charDown('c'), charUp('c'), leftDown(5)}},
        TBoundCase{"HeldKeysAreNeverDropped",
                   {keyDown(0x41), keyDown(0x42), keyDown(0x43), keyDown(0x44), keyDown(0x45),
                    keyDown(0x46), keyDown(0x47), keyDown(0x48), keyDown(0x49)},
                   8,
                   {keyDown(0x41), keyDown(0x42), keyDown(0x43), keyDown(0x44), keyDown(0x45),
                    keyDown(0x46), keyDown(0x47), keyDown(0x48), keyDown(0x49)}},
        TBoundCase{"ARepeatedPressKeepsItsWholeChain",
                   {keyDown(0x41), keyDown(0x41), keyUp(0x41), keyDown(0x42), keyUp(0x42),
                    keyDown(0x43), keyUp(0x43), keyDown(0x44), keyUp(0x44)},
                   8,
                   {keyDown(0x41), keyDown(0x41), keyUp(0x41), keyDown(0x44), keyUp(0x44)}},
        TBoundCase{"WheelTurnsAndRepeatedRequestsOldestFirst",
                   {depth(8), wheelTurn(), refresh(), wheelTurn(), depth(24), refresh(),
                    keyDown(0x41), keyUp(0x41), wheelTurn()},
                   8,
                   {wheelTurn(), depth(24), refresh(), keyDown(0x41), keyUp(0x41), wheelTurn()}}),
    [](const ::testing::TestParamInfo<TBoundCase>& info) { return info.param.name; });

// With no hook set, no writer is attached, so the frame bounds its queue itself while moves pour
// in.
TEST(EventBuffers, WithoutAWriterMouseMovesCannotFillTheBuffer)
{
    TRenderFrame frame;
    frame.resize(100, 100);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    frame.fullControl = true;
    // Keys typed during the reconnect, among a long stream of moves.
    for (int i = 0; i < 20000; ++i) {
        sendMouse(frame, QEvent::MouseMove, QPointF(i % 100, 50), Qt::NoButton);
        if (i % 1000 == 0) {
            // Taps through Qt's event delivery. For i from 0 to 19999, i % 1000 == 0 holds 20
            // times.
            QTest::keyPress(&frame, Qt::Key_Shift);
            QTest::keyRelease(&frame, Qt::Key_Shift);
        }
    }
    QTest::keyPress(&frame, Qt::Key_Control); // still held
    Records queued;
    // Read in place, without swapping, because the bounding works on the current buffer.
    for (const TMyInputEvent* e : *frame.getInputEvents(frame.currentEventBuffer))
        queued.push_back(*e);
    EXPECT_LE(queued.size(), TRenderFrame::MaxQueuedInputEvents);
    int shiftPresses = 0;
    int shiftReleases = 0;
    for (const TMyInputEvent& e : queued)
        if (e.type == TMyInputEvent::Key && e.code == 0x10)
            ++(e.value & TMyInputEvent::KeyUp ? shiftReleases : shiftPresses);
    // All 20 Shift taps survive as pairs among the dropped moves.
    EXPECT_EQ(shiftPresses, 20);
    EXPECT_EQ(shiftReleases, 20);
    ASSERT_FALSE(queued.empty());
    // A held key at the end is never dropped.
    EXPECT_EQ(queued.back(), keyDown(0x11));
    // The pointer's last place is the last move.
    const TMyInputEvent lastMove = *std::find_if(
        queued.rbegin(), queued.rend(), [](auto& e) { return e.type == TMyInputEvent::Mouse; });
    // The newest move stays. The last i is 19999, at column 99 of a stretched 100-pixel widget: 99
    // * 65535 / 100 = 64879.
    EXPECT_EQ(lastMove.x, 99 * 65535 / 100);

    // With a writer attached nothing is dropped.
    frame.swapEventBuffers();
    frame.swapEventBuffers();
    frame.eventAddedHook = []() {};
    for (int i = 0; i < 3000; ++i)
        sendMouse(frame, QEvent::MouseMove, QPointF(1, 1), Qt::NoButton);
    // With the hook set, all 3000 moves stay, well past where the frame bounded them without a
    // writer.
    EXPECT_EQ(frame.getInputEvents(frame.currentEventBuffer)->size(), 3000u);
}

// --- a release goes to the host only after its press -----------------------------

// An auto-repeated press or release, as X11 delivers a held key.
void repeated(TRenderFrame& frame, bool press, int qtKey, Qt::KeyboardModifiers mods,
              const QString& text)
{
    // The last argument marks the event as auto-repeated. A held key on X11 shows up as repeated
    // release/press pairs.
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, text, true);
    if (press)
        frame.keyPressEvent(&event);
    else
        frame.keyReleaseEvent(&event);
}

// One pairing scenario: the events delivered to the frame and every record the host must receive.
struct TPairingCase
{
    const char* name;
    std::function<void(TRenderFrame&)> act; // what reaches the frame
    Records expected;                       // exactly what goes to the host
};

class KeyPairingTest : public ::testing::TestWithParam<TPairingCase>
{
};

TEST_P(KeyPairingTest, TheHostGetsAReleaseOnlyForAPressItGot)
{
    const TPairingCase& c = GetParam();
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    c.act(frame);
    // Focus loss releases anything still held, so each expected list ends with those releases and
    // shows no key left down or released twice.
    focusOut(frame); // and nothing is left held on the host, nor released twice
    EXPECT_EQ(takeAll(frame), c.expected);
}

// Shared text for Return presses and releases in the cases.
const QString Cr = QStringLiteral("\r");

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPairingTest,
    ::testing::Values(
        TPairingCase{"PressAndReleaseInside",
                     [](TRenderFrame& f) { tap(f, Qt::Key_Return, Qt::NoModifier, Cr); },
                     {keyDown(13), keyUp(13)}},
        // Return pressed in the settings dialog closes it; its release reaches the frame.
        TPairingCase{"PressElsewhereReleaseInside",
                     [](TRenderFrame& f) { key(f, false, Qt::Key_Return, Qt::NoModifier, Cr); },
                     {}},
        TPairingCase{"CharacterPressedElsewhere",
                     [](TRenderFrame& f) { key(f, false, Qt::Key_A, Qt::NoModifier, "a"); },
                     {}},
        TPairingCase{"ModifierPressedElsewhereKeyInside",
                     [](TRenderFrame& f) {
                         // The Ctrl press happened elsewhere, so its release is dropped. C still
                         // goes as virtual key 0x43 because the Ctrl modifier is set.
                         key(f, true, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
                         key(f, false, Qt::Key_C, Qt::ControlModifier, QString(QChar(3)));
                         key(f, false, Qt::Key_Control, Qt::NoModifier);
                     },
                     {keyDown(0x43), keyUp(0x43)}},
        TPairingCase{"AutoRepeatInside",
                     [](TRenderFrame& f) {
                         // A repeated release of a held key is forwarded, and so is each repeated
                         // press. The final release closes the last press.
                         key(f, true, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, false, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, true, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, true, Qt::Key_Return, Qt::NoModifier, Cr);
                         key(f, false, Qt::Key_Return, Qt::NoModifier, Cr);
                     },
                     {keyDown(13), keyUp(13), keyDown(13), keyDown(13), keyUp(13)}},
        // Held in the dialog, the key goes on repeating in the frame once the dialog
        // is gone: the repeats after the first release are presses the host got.
        TPairingCase{"AutoRepeatOfAKeyPressedElsewhere",
                     [](TRenderFrame& f) {
                         // The first repeated release has no press behind it and is dropped. The
                         // repeated press that follows opens a pair, and the rest pair up from
                         // there.
                         repeated(f, false, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, true, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, false, Qt::Key_Return, Qt::NoModifier, Cr);
                         repeated(f, true, Qt::Key_Return, Qt::NoModifier, Cr);
                         key(f, false, Qt::Key_Return, Qt::NoModifier, Cr);
                     },
                     {keyDown(13), keyUp(13), keyDown(13), keyUp(13)}},
        TPairingCase{"ReleasedAsThePressedCharacter",
                     [](TRenderFrame& f) {
                         // Released with Shift down, the key reports "A", but the host gets the
                         // release of the character it pressed, 'a'.
                         key(f, true, Qt::Key_A, Qt::NoModifier, "a");
                         key(f, true, Qt::Key_Shift, Qt::ShiftModifier);
                         key(f, false, Qt::Key_A, Qt::ShiftModifier, "A");
                         key(f, false, Qt::Key_Shift, Qt::NoModifier);
                     },
                     {charDown('a'), keyDown(0x10), charUp('a'), keyUp(0x10)}},
        TPairingCase{
            "RepeatAfterShiftReleasesBothCharacters",
            [](TRenderFrame& f) {
                // The repeat under Shift presses 'A' as a new character. The key's release then
                // lets go of every character it pressed, newest first. Focus loss later releases
                // Shift.
                key(f, true, Qt::Key_A, Qt::NoModifier, "a");
                key(f, true, Qt::Key_Shift, Qt::ShiftModifier);
                repeated(f, true, Qt::Key_A, Qt::ShiftModifier, "A");
                key(f, false, Qt::Key_A, Qt::ShiftModifier, "A");
            },
            {charDown('a'), keyDown(0x10), charDown('A'), charUp('A'), charUp('a'), keyUp(0x10)}},
        TPairingCase{"CharacterWithoutAKeyIsMatchedByItsText",
                     [](TRenderFrame& f) {
                         // With key 0, presses and releases are matched by text. Releases of é
                         // before its press, and of an è never pressed, are dropped.
                         key(f, false, 0, Qt::NoModifier, QStringLiteral("\u00e9"));
                         key(f, true, 0, Qt::NoModifier, QStringLiteral("\u00e9"));
                         key(f, false, 0, Qt::NoModifier, QStringLiteral("\u00e8"));
                         key(f, false, 0, Qt::NoModifier, QStringLiteral("\u00e9"));
                     },
                     {charDown(0xE9), charUp(0xE9)}},
        TPairingCase{"ReleaseAfterTheFocusCameBack",
                     [](TRenderFrame& f) {
                         // Focus loss already sent Alt's release, so the real release that follows
                         // is dropped instead of sent twice.
                         key(f, true, Qt::Key_Alt, Qt::AltModifier);
                         focusOut(f);
                         key(f, false, Qt::Key_Alt, Qt::NoModifier);
                     },
                     {keyDown(0x12), keyUp(0x12)}},
        TPairingCase{"PressedBeforeFullControl",
                     [](TRenderFrame& f) {
                         // A press made without full control is never recorded, so its release
                         // later finds no press and nothing is sent.
                         f.fullControl = false;
                         key(f, true, Qt::Key_Shift, Qt::ShiftModifier);
                         f.fullControl = true;
                         key(f, false, Qt::Key_Shift, Qt::NoModifier);
                     },
                     {}}),
    [](const ::testing::TestParamInfo<TPairingCase>& info) { return info.param.name; });

TEST(InputKeys, AnUnpairedTabReleaseStillEndsItsEvent)
{
    TRenderFrame frame;
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.fullControl = true;
    // A Tab release with no matching press queues nothing but is still accepted, so it cannot move
    // the focus either.
    EXPECT_TRUE(key(frame, false, Qt::Key_Tab, Qt::NoModifier, "\t"));
    // Other unpaired releases stay unaccepted and go on to default handling.
    EXPECT_FALSE(key(frame, false, Qt::Key_Left));
    EXPECT_TRUE(takeAll(frame).empty());
}

} // namespace
