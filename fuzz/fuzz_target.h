#pragma once

// One fuzz target per file under fuzz/targets/. Each file defines its entry with
// QOR_FUZZ_TARGET(name) { ... }, which becomes
// - libFuzzer's LLVMFuzzerTestOneInput when built for fuzzing (QOR_FUZZ_LIBFUZZER, one
//   executable per target, built with clang), and
// - a function registered under its name when built into the replay program of the
//   normal test build, which runs every target's seeds and regression inputs.
// So the replay and the fuzzer run exactly the same code on the same bytes.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using TFuzzEntry = int (*)(const uint8_t* data, size_t size);

// Registers a target for the replay program; returns nothing useful.
struct TFuzzRegistrar
{
    TFuzzRegistrar(const char* name, TFuzzEntry entry);
};

// Creates the process-wide state every target may use, once: the application object
// (offscreen) that widgets, sockets and image plugins need. Called by libFuzzer's
// initialiser and by the replay program.
void qorFuzzInit();

// The input as a QByteArray that owns its bytes (raw data views would outlive nothing,
// but Qt's parsers may keep references).
inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// Takes bytes off the front of an input, for targets that build structured input
// from it. Reads past the end give zeros and an empty tail.
class TFuzzInput
{
public:
    TFuzzInput(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    bool atEnd() const { return fPos >= fSize; }
    uint8_t byte() { return fPos < fSize ? fData[fPos++] : 0; }
    uint16_t u16()
    {
        const uint16_t high = byte();
        return uint16_t((high << 8) | byte());
    }
    QByteArray take(size_t count)
    {
        const size_t n = count < fSize - fPos ? count : fSize - fPos;
        QByteArray out(reinterpret_cast<const char*>(fData + fPos), int(n));
        fPos += n;
        return out;
    }
    QByteArray rest() { return take(fSize - fPos); }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

#ifdef QOR_FUZZ_LIBFUZZER
// The initialiser is defined here, in the target's own object: in the support library
// nothing would pull it into the executable.
#define QOR_FUZZ_TARGET(name)                                                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                             \
    {                                                                                              \
        qorFuzzInit();                                                                             \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define QOR_FUZZ_TARGET(name)                                                                      \
    static int qorFuzz_##name(const uint8_t* data, size_t size);                                   \
    static const TFuzzRegistrar qorFuzzRegistrar_##name(#name, &qorFuzz_##name);                   \
    static int qorFuzz_##name(const uint8_t* data, size_t size)
#endif
