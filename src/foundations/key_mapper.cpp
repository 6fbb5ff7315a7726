/*
 * Builds a 256-entry table at compile time, mapping each virtual-key code to a toolkit key, and
 * answers the reverse lookup by scanning that table. Several codes share a key, such as both Shift
 * codes or the main and keypad digits, so the reverse answer is always the lowest matching code.
 */
#include "foundations/key_mapper.h"

#include <QtCore/qnamespace.h>

namespace {

// Built at compile time, so the table is complete before any code runs and is
// never written afterwards.
constexpr std::array<quint32, 256> buildKeyTable()
{
    std::array<quint32, 256> t{};
    // Every entry starts as Key_unknown, so any code not assigned below reads as having no key.
    for (quint32& entry : t)
        entry = Qt::Key_unknown;

    t[0x03] = Qt::Key_Cancel;
    t[0x08] = Qt::Key_Backspace;
    t[0x09] = Qt::Key_Tab;
    t[0x0C] = Qt::Key_Clear;
    t[0x0D] = Qt::Key_Return;
    t[0x10] = Qt::Key_Shift;
    t[0x11] = Qt::Key_Control;
    t[0x12] = Qt::Key_Alt;
    t[0x13] = Qt::Key_Pause;
    t[0x14] = Qt::Key_CapsLock;
    t[0x1B] = Qt::Key_Escape;
    t[0x1F] = Qt::Key_Mode_switch;
    t[0x20] = Qt::Key_Space;
    t[0x21] = Qt::Key_PageUp;
    t[0x22] = Qt::Key_PageDown;
    t[0x23] = Qt::Key_End;
    t[0x24] = Qt::Key_Home;
    t[0x25] = Qt::Key_Left;
    t[0x26] = Qt::Key_Up;
    t[0x27] = Qt::Key_Right;
    t[0x28] = Qt::Key_Down;
    t[0x29] = Qt::Key_Select;
    t[0x2A] = Qt::Key_Printer;
    t[0x2B] = Qt::Key_Execute;
    t[0x2C] = Qt::Key_Print;
    t[0x2D] = Qt::Key_Insert;
    t[0x2E] = Qt::Key_Delete;
    t[0x2F] = Qt::Key_Help;
    // Example: i = 5 sets both 0x35 and 0x65 to Key_5, so qtKeyToWinVirtualKey(Key_5) answers
    // 0x35.
    for (int i = 0; i <= 9; ++i) {
        t[0x30 + i] = Qt::Key_0 + i;
        // The keypad digits send the same keys as the main digits.
        t[0x60 + i] = Qt::Key_0 + i;
    }
    for (int i = 0; i < 26; ++i)
        t[0x41 + i] = Qt::Key_A + i;
    t[0x5B] = Qt::Key_Meta;
    t[0x5C] = Qt::Key_Meta;
    t[0x5D] = Qt::Key_Menu;
    t[0x5F] = Qt::Key_Sleep;
    t[0x6A] = Qt::Key_Asterisk;
    t[0x6B] = Qt::Key_Plus;
    t[0x6D] = Qt::Key_Minus;
    t[0x6F] = Qt::Key_Slash;
    // Codes 0x70 to 0x87 become F1 to F24, since those toolkit keys are consecutive.
    for (int i = 0; i < 24; ++i)
        t[0x70 + i] = Qt::Key_F1 + i;
    t[0x90] = Qt::Key_NumLock;
    t[0x91] = Qt::Key_ScrollLock;
    // These entries hold 0 rather than Key_unknown, so a lookup of Key_unknown never matches them
    // and still finds code 0.
    t[0x92] = 0;
    t[0x93] = Qt::Key_Massyo;
    t[0x94] = Qt::Key_Touroku;
    t[0x95] = 0;
    t[0x96] = 0;
    t[0xA0] = Qt::Key_Shift;
    t[0xA1] = Qt::Key_Shift;
    t[0xA2] = Qt::Key_Control;
    t[0xA3] = Qt::Key_Control;
    t[0xA4] = Qt::Key_Alt;
    t[0xA5] = Qt::Key_Alt;
    t[0xA6] = Qt::Key_Back;
    t[0xA7] = Qt::Key_Forward;
    t[0xA8] = Qt::Key_Refresh;
    t[0xA9] = Qt::Key_Stop;
    t[0xAA] = Qt::Key_Search;
    t[0xAB] = Qt::Key_Favorites;
    t[0xAC] = Qt::Key_HomePage;
    t[0xAD] = Qt::Key_VolumeMute;
    t[0xAE] = Qt::Key_VolumeDown;
    t[0xAF] = Qt::Key_VolumeUp;
    t[0xB0] = Qt::Key_MediaNext;
    t[0xB1] = Qt::Key_MediaPrevious;
    t[0xB2] = Qt::Key_MediaStop;
    t[0xB3] = Qt::Key_MediaPlay;
    t[0xB4] = Qt::Key_LaunchMail;
    t[0xB5] = Qt::Key_LaunchMedia;
    t[0xB6] = Qt::Key_Launch0;
    t[0xB7] = Qt::Key_Launch1;
    for (int i = 0xBA; i <= 0xC0; ++i)
        t[i] = 0;
    for (int i = 0xDB; i <= 0xDF; ++i)
        t[i] = 0;
    t[0xFA] = Qt::Key_Play;
    t[0xFB] = Qt::Key_Zoom;
    t[0xFE] = Qt::Key_Clear;
    t[0xFF] = 0;
    return t;
}

} // namespace

const std::array<quint32, 256> TKeyMapper::KeyTbl = buildKeyTable();

int TKeyMapper::qtKeyToWinVirtualKey(unsigned key)
{
    // A linear scan over all 256 entries. A key found nowhere answers 0, the same as Key_unknown,
    // whose lowest entry is code 0. A key of 0 answers 0x92, the first entry cleared to 0.
    for (int i = 0; i < int(KeyTbl.size()); ++i) {
        if (KeyTbl[i] == key)
            return i;
    }
    return 0;
}
