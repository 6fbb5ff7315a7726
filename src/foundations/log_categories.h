#pragma once

#include <QLoggingCategory>

// The program's diagnostic lines, one category per subsystem. Their debug lines are
// off by default, so that a plain run keeps standard error quiet; an operator who
// wants them sets, for example,
//   QT_LOGGING_RULES="qor.*.debug=true"            every subsystem
//   QT_LOGGING_RULES="qor.session.debug=true"      the remote session only
// Warnings stay on. Nothing secret (passwords, keys, typed text) is ever written to
// any of them.
Q_DECLARE_LOGGING_CATEGORY(lcFoundations)
Q_DECLARE_LOGGING_CATEGORY(lcHostLink)
Q_DECLARE_LOGGING_CATEGORY(lcCatalogue)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcBookServer)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
