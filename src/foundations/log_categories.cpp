#include "foundations/log_categories.h"

// Info and above are shown unless a rule says otherwise; debug only on request.
Q_LOGGING_CATEGORY(lcFoundations, "qor.foundations", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHostLink, "qor.hostlink", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCatalogue, "qor.catalogue", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "qor.session", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBookServer, "qor.bookserver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "qor.ui", QtInfoMsg)
