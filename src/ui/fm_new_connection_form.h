#pragma once

#include <QDialog>
#include <QString>

class QKeyEvent;
class Ui_TNewConnectionForm;

// The small modal dialog in which the operator names a new connection and gives its
// address (IP address, Internet ID or DNS name). It creates nothing itself: the
// caller reads the two texts, exactly as typed, and the "Advanced" choice once it
// was accepted. The name follows the address until the operator edits the name.
// GUI thread only.
class TNewConnectionForm : public QDialog
{
    Q_OBJECT

public:
    explicit TNewConnectionForm(QWidget* parent = nullptr);
    ~TNewConnectionForm() override;
    TNewConnectionForm(const TNewConnectionForm&) = delete;
    TNewConnectionForm& operator=(const TNewConnectionForm&) = delete;

    QString connectionTitle() const;
    QString connectionAddress() const;
    bool showAdvanced() const;

    Ui_TNewConnectionForm* ui; // owned

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_pbOk_clicked();
    void on_pbCancel_clicked();
    void on_leAddress_textEdited(const QString& arg1);
    void on_leName_textEdited(const QString& arg1);
    void on_lbAddress_linkActivated(const QString& link);

private:
    void updateUi();
    bool inputComplete() const;
};
