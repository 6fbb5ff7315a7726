/*
 * Builds the warning box that asks the operator what to do when a peer's key differs from the
 * cached one. The title, the untranslated warning line and the Yes, No and Cancel buttons are
 * fixed in the constructor. Only the explanatory paragraph changes with the kind of peer. The
 * caller reads which button was chosen.
 */
#include "hostlink/key_question_box.h"

namespace {

// Shown as is: the warning line of the key question is not translated.
const char WarningText[] = "Certificate warning. Potential security breach.";

} // namespace

TKeyQuestionBox::TKeyQuestionBox(TPeer peer, QWidget* parent, const QString& fingerprint)
    : QMessageBox(QMessageBox::Warning, tr("Security alert"), QString::fromLatin1(WarningText),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent)
{
    // Whole sentences per kind of peer, so that each translates as one text.
    if (peer == Host)
        setInformativeText(tr(
            "The host's key does not match the one Viewer has cached in the settings. This means "
            "that either the host administrator has changed the key, or you have actually "
            "connected to another computer pretending to be the host.\n\nIf you were expecting "
            "this change and trust the new key, hit \"Yes\" to update Viewer's cache and continue "
            "connecting.\n\nIf you want to carry on connecting but without updating the cache, hit "
            "\"No\".\n\nIf you want to abandon the connection completely, hit \"Cancel\". Hitting "
            "\"Cancel\" is the ONLY guaranteed safe choice.\n\nSave the new key?"));
    else
        setInformativeText(
            tr("The server's key does not match the one Viewer has cached in the settings. This "
               "means that either the server administrator has changed the key, or you have "
               "actually connected to another computer pretending to be the server.\n\n"
               "If you were expecting this change and trust the new key, hit \"Yes\" to update "
               "Viewer's cache and continue connecting.\n\n"
               "If you want to carry on connecting but without updating the cache, hit \"No\".\n\n"
               "If you want to abandon the connection completely, hit \"Cancel\". Hitting "
               "\"Cancel\" is the ONLY guaranteed safe choice.\n\n"
               "Save the new key?"));
    // The SHA-1 fingerprint goes into the expandable details only when the peer is Server, so a
    // Host question shows no details.
    if (peer == Server)
        setDetailedText(QStringLiteral("Fingerprint SHA-1: %1").arg(fingerprint));
    // Cancel is both the default and the Escape button, so pressing Return or Escape picks Cancel,
    // the choice the text calls the only safe one, rather than Yes or No.
    setDefaultButton(QMessageBox::Cancel);
    setEscapeButton(QMessageBox::Cancel);
}
