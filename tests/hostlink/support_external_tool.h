#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a tool nobody here wrote (openssl, python3) to check our formats against it.
struct TExternalToolResult
{
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs program with arguments, feeds input to its standard input and waits at most
// 60 s. started is false when the program could not be run.
TExternalToolResult runExternalTool(const QString& program, const QStringList& arguments,
                                    const QByteArray& input = QByteArray());
