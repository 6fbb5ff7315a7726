#pragma once

#include <QtGlobal>

#include <array>

// Toolkit key codes as the Windows virtual-key codes that a host expects.
// Static constant data only, reentrant.
class TKeyMapper
{
public:
    TKeyMapper() = delete;

    // Toolkit key code (Qt::Key) per virtual-key code 0..255; Qt::Key_unknown
    // where the host has no matching key.
    static const std::array<quint32, 256> KeyTbl;

    // The lowest virtual-key code whose entry equals the key; 0 when none does.
    static int qtKeyToWinVirtualKey(unsigned key);
};
