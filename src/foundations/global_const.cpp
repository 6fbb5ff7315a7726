#include "foundations/global_const.h"

#include <cstdlib>

namespace {

// Reads the environment with the C library so that it also works during static
// initialisation, before Qt has set anything up.
QString settingOr(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0')
        return QString::fromUtf8(value);
    return QString::fromLatin1(fallback);
}

} // namespace

QString GlobalConst::simpleCryptKey()
{
    return settingOr(StorageKeyVariable, SimpleCryptKey);
}

QString GlobalConst::idServerAddress()
{
    return settingOr(IdServerVariable, IdServerAddress);
}
