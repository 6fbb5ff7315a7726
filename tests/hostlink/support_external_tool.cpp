/*
 * Starts a program, pipes the given bytes to its standard input, and gathers standard output,
 * standard error and exit status, giving up after 30 s to start or 60 s to finish.
 */
#include "support_external_tool.h"

#include <QProcess>

TExternalToolResult runExternalTool(const QString& program, const QStringList& arguments,
                                    const QByteArray& input)
{
    TExternalToolResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return result;
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    // Closing stdin gives the tool end of file, so a program reading all of its input does not
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    // A crash reports -1, so it never looks like a passing exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}
