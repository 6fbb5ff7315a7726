// Replays fuzz inputs through the targets' own entry points, without libFuzzer:
//   fuzz_replay                     every target's seeds and regression inputs
//   fuzz_replay TARGET              that target's seeds and regression inputs
//   fuzz_replay TARGET FILE...      those files through that target
// A crash, a sanitizer report or a leak ends the program with an error, which fails
// the ctest entry; a target without a single input fails it too.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

#include "fuzz_registry.h"

namespace {

int replayFile(const TFuzzTargetEntry& target, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return -1;
    }
    const QByteArray bytes = file.readAll();
    target.entry(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return 1;
}

int replayFolder(const TFuzzTargetEntry& target, const QString& path)
{
    int count = 0;
    const QFileInfoList files =
        QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : files) {
        const int result = replayFile(target, info.filePath());
        if (result < 0)
            return -1;
        count += result;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    qorFuzzInit();
    const QString fuzzDir = QString::fromLocal8Bit(qgetenv("QOR_FUZZ_DIR")).isEmpty()
                                ? QStringLiteral(QOR_FUZZ_DIR)
                                : QString::fromLocal8Bit(qgetenv("QOR_FUZZ_DIR"));
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    bool failed = false;
    bool found = false;
    for (const TFuzzTargetEntry& target : fuzzTargets()) {
        const QString name = QString::fromLatin1(target.name);
        if (!only.isEmpty() && name != only)
            continue;
        found = true;
        if (argc > 2) {
            for (int i = 2; i < argc; ++i)
                failed |= replayFile(target, QString::fromLocal8Bit(argv[i])) < 0;
            continue;
        }
        const int seeds = replayFolder(target, fuzzDir + QStringLiteral("/corpus/") + name);
        const int regressions =
            replayFolder(target, fuzzDir + QStringLiteral("/regressions/") + name);
        std::printf("%-20s %5d seeds %4d regression inputs\n", target.name, seeds,
                    regressions > 0 ? regressions : 0);
        std::fflush(stdout);
        if (seeds <= 0 || regressions < 0)
            failed = true;
    }
    if (!found) {
        std::fprintf(stderr, "no target %s\n", qPrintable(only));
        return 2;
    }
    return failed ? 1 : 0;
}
