#include "foundations/key_mapper.h"

const std::array<quint32, 256> TKeyMapper::KeyTbl = {};

int TKeyMapper::qtKeyToWinVirtualKey(unsigned key)
{
    for (int i = 0; i < int(KeyTbl.size()); ++i) {
        if (KeyTbl[i] == key)
            return i;
    }
    return 0;
}
