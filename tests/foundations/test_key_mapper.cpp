/*
 * Tests check TKeyMapper in both directions. KeyTbl is a 256-row table indexed by virtual key
 * code, and each row holds a toolkit key code. qtKeyToWinVirtualKey searches that table for a
 * toolkit key and answers with the lowest row that holds it. A key held by several rows therefore
 * comes back as its first row: Key_Shift sits at 0xA0 and 0xA1 but maps to 0x10. A key held by no
 * row gives 0.
 */
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include "foundations/key_mapper.h"

namespace {

// Each entry pairs a key with the row expected back. The 0x7FFFFFFF entry shows that a value
// beyond any toolkit key still ends at 0.
TEST(KeyMapper, ToolkitKeysGiveTheLowestVirtualKeyCode)
{
    const struct
    {
        unsigned key;
        int virtualKey;
    } cases[] = {
        {Qt::Key_Shift, 0x10},
        {Qt::Key_Control, 0x11},
        {Qt::Key_Alt, 0x12},
        {Qt::Key_Meta, 0x5B},
        {Qt::Key_Clear, 0x0C},
        {Qt::Key_5, 0x35},
        {Qt::Key_0, 0x30},
        {Qt::Key_9, 0x39},
        {Qt::Key_A, 0x41},
        {Qt::Key_Z, 0x5A},
        {Qt::Key_F1, 0x70},
        {Qt::Key_F24, 0x87},
        {Qt::Key_Cancel, 0x03},
        {Qt::Key_Backspace, 0x08},
        {Qt::Key_Tab, 0x09},
        {Qt::Key_Return, 0x0D},
        {Qt::Key_Pause, 0x13},
        {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Escape, 0x1B},
        {Qt::Key_Mode_switch, 0x1F},
        {Qt::Key_Space, 0x20},
        {Qt::Key_PageUp, 0x21},
        {Qt::Key_End, 0x23},
        {Qt::Key_Down, 0x28},
        {Qt::Key_Select, 0x29},
        {Qt::Key_Print, 0x2C},
        {Qt::Key_Delete, 0x2E},
        {Qt::Key_Help, 0x2F},
        {Qt::Key_Menu, 0x5D},
        {Qt::Key_Sleep, 0x5F},
        {Qt::Key_Asterisk, 0x6A},
        {Qt::Key_Plus, 0x6B},
        {Qt::Key_Minus, 0x6D},
        {Qt::Key_Slash, 0x6F},
        {Qt::Key_NumLock, 0x90},
        {Qt::Key_ScrollLock, 0x91},
        {Qt::Key_Massyo, 0x93},
        {Qt::Key_Touroku, 0x94},
        {Qt::Key_Back, 0xA6},
        {Qt::Key_Stop, 0xA9},
        {Qt::Key_Search, 0xAA},
        {Qt::Key_HomePage, 0xAC},
        {Qt::Key_VolumeMute, 0xAD},
        {Qt::Key_VolumeUp, 0xAF},
        {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPlay, 0xB3},
        {Qt::Key_LaunchMail, 0xB4},
        {Qt::Key_Launch1, 0xB7},
        {Qt::Key_Play, 0xFA},
        {Qt::Key_Zoom, 0xFB},
        // Code 0 is held first by 0x92; unknown and unlisted keys give 0.
        {0, 0x92},
        {Qt::Key_unknown, 0},
        {Qt::Key_Enter, 0},
        {Qt::Key_Semicolon, 0},
        {Qt::Key_Period, 0},
        {0x7FFFFFFF, 0},
    };
    // The key is printed in hex so that a failing entry can be found in the list above.
    for (const auto& c : cases)
        EXPECT_EQ(TKeyMapper::qtKeyToWinVirtualKey(c.key), c.virtualKey) << std::hex << c.key;
}

// Reads rows of the table directly. The list includes rows holding Key_unknown and rows holding 0;
// the search treats 0 as an ordinary key whose first row is 0x92.
TEST(KeyMapper, TableRowsHoldTheirKeys)
{
    const struct
    {
        int virtualKey;
        quint32 key;
    } cases[] = {
        {0x00, Qt::Key_unknown},
        {0x01, Qt::Key_unknown},
        {0x5E, Qt::Key_unknown},
        {0x60, Qt::Key_0},
        {0x65, Qt::Key_5},
        {0x69, Qt::Key_9},
        {0x6C, Qt::Key_unknown},
        {0x6E, Qt::Key_unknown},
        {0x88, Qt::Key_unknown},
        {0x92, 0},
        {0x95, 0},
        {0x96, 0},
        {0xA0, Qt::Key_Shift},
        {0xA1, Qt::Key_Shift},
        {0xA3, Qt::Key_Control},
        {0xA5, Qt::Key_Alt},
        {0x5C, Qt::Key_Meta},
        {0xBA, 0},
        {0xC0, 0},
        {0xC1, Qt::Key_unknown},
        {0xDB, 0},
        {0xDF, 0},
        {0xE0, Qt::Key_unknown},
        {0xFE, Qt::Key_Clear},
        {0xFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKeyMapper::KeyTbl[c.virtualKey], c.key) << std::hex << c.virtualKey;
}

// Mapping a key back from any row finds a row that holds the same key, never a later one.
TEST(KeyMapper, EveryRowMapsBackToTheFirstRowWithItsKey)
{
    // Every one of the 256 rows is visited. Only rows holding Key_unknown are skipped.
    for (int vk = 0; vk < 256; ++vk) {
        const quint32 key = TKeyMapper::KeyTbl[vk];
        if (key == quint32(Qt::Key_unknown))
            continue;
        const int found = TKeyMapper::qtKeyToWinVirtualKey(key);
        // Duplicates make this a real check: row 0xA1 holds Key_Shift, the search stops at 0x10,
        // and 0x10 must be no later than 0xA1 and must hold the same key.
        EXPECT_LE(found, vk);
        EXPECT_EQ(TKeyMapper::KeyTbl[found], key);
    }
}

} // namespace
