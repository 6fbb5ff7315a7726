// The tests' answers to modal windows: the file-dialog answer types the given file and
// confirms it, and the dialog takes it whatever its list selected and wherever its
// focus was; no answer leaves a window open for exec() to wait on.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <string>
#include <tuple>

#include "support/support_modal.h"
#include "support/support_wait.h"
#include "ui/support_ui.h"

namespace {

struct TFileCase
{
    const char* name;
    QFileDialog::FileMode fileMode;
    QFileDialog::AcceptMode acceptMode;
    const char* chosen;
    // A row the list selected before the answer (nullptr: none).
    const char* selectedRow;
    // Where the keyboard focus is: the file-name field or the list.
    bool focusInField;
    const char* expected;
};

class FileDialogAnswerTest
    : public ::testing::TestWithParam<std::tuple<TFileCase, TFileDialogConfirm>>
{
};

TEST_P(FileDialogAnswerTest, TakesTheChosenFileAndCloses)
{
    const TFileCase c = std::get<0>(GetParam());
    const TFileDialogConfirm confirm = std::get<1>(GetParam());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"old.xml", "other.xml"})
        ASSERT_TRUE(writeUiTextFile(dir.filePath(name), "<x/>\n"));
    QFileDialog dialog(nullptr, QString(), dir.path(), QStringLiteral("XML (*.xml)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setFileMode(c.fileMode);
    dialog.setAcceptMode(c.acceptMode);
    dialog.show();
    dialog.activateWindow();
    // The focus decides what selectFile() does; it needs an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto* list = child<QListView>(dialog, "listView");
    // The model has read the folder: what it selects from now on is in place.
    ASSERT_TRUE(
        processEventsUntil([list]() { return list->model()->rowCount(list->rootIndex()) == 2; }));
    if (c.selectedRow) {
        const QModelIndexList rows =
            list->model()->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole,
                                 QString::fromLatin1(c.selectedRow), 1, Qt::MatchExactly);
        ASSERT_EQ(rows.size(), 1);
        list->selectionModel()->select(rows.first(), QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    }
    if (c.focusInField)
        child<QLineEdit>(dialog, "fileNameEdit")->setFocus();
    else
        list->setFocus();

    acceptFileDialog(dialog, dir.filePath(c.chosen), confirm);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedFiles(), QStringList{dir.filePath(c.expected)});
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FileDialogAnswerTest,
    ::testing::Combine(
        ::testing::Values(TFileCase{"OpenWithAnotherRowSelected", QFileDialog::ExistingFile,
                                    QFileDialog::AcceptOpen, "old.xml", "other.xml", true,
                                    "old.xml"},
                          TFileCase{"OpenWithFocusInTheList", QFileDialog::ExistingFile,
                                    QFileDialog::AcceptOpen, "old.xml", nullptr, false, "old.xml"},
                          TFileCase{"SaveNewNameWithAnotherRowSelected", QFileDialog::AnyFile,
                                    QFileDialog::AcceptSave, "team", "other.xml", true, "team.xml"},
                          TFileCase{"SaveNewNameWithFocusInTheList", QFileDialog::AnyFile,
                                    QFileDialog::AcceptSave, "team", nullptr, false, "team.xml"}),
        ::testing::Values(TFileDialogConfirm::ReturnInTheField, TFileDialogConfirm::AcceptButton)),
    [](const ::testing::TestParamInfo<std::tuple<TFileCase, TFileDialogConfirm>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == TFileDialogConfirm::ReturnInTheField ? "ByReturn"
                                                                                : "ByButton");
    });

// The results of the dialogs run inside EXPECT_NONFATAL_FAILURE, which admits no
// local variables of the test.
int outerResult = -1;
int innerResult = -1;

TEST(ModalAnswer, AnExpiredAnswerFailsAndClosesEveryWindowLeftOpen)
{
    outerResult = innerResult = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            QDialog outer;
            QDialog inner(&outer);
            // Waits for a window that never comes, over two that nobody answers.
            TModalAnswer::whenShown<QFileDialog>([](QFileDialog*) {}, 300);
            QTimer::singleShot(0, &outer, [&inner]() { innerResult = inner.exec(); });
            outerResult = outer.exec();
        },
        "no modal window was answered within 300 ms");
    EXPECT_EQ(innerResult, QDialog::Rejected);
    EXPECT_EQ(outerResult, QDialog::Rejected);
}

TEST(ModalAnswer, AnAnswerThatLeavesItsWindowOpenFailsAndClosesIt)
{
    outerResult = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            QDialog dialog;
            TModalAnswer::whenShown<QDialog>([](QDialog*) {});
            outerResult = dialog.exec();
        },
        "the answer left its QDialog open");
    EXPECT_EQ(outerResult, QDialog::Rejected);
}

TEST(ModalAnswer, AnAnswerArmedInsideAnotherWaitsForTheNextWindow)
{
    QDialog outer;
    QDialog inner(&outer);
    QWidget* innerAnswered = nullptr;
    int innerExec = -1;
    TModalAnswer::whenShown<QDialog>([&](QDialog* shown) {
        // Armed while outer is on top: it must not take outer.
        TModalAnswer::whenShown<QDialog>([&](QDialog* next) {
            innerAnswered = next;
            next->accept();
        });
        // Outer is still on top while the event loop runs here.
        QTest::qWait(50);
        innerExec = inner.exec();
        shown->accept();
    });
    EXPECT_EQ(outer.exec(), QDialog::Accepted);
    EXPECT_EQ(innerAnswered, &inner);
    EXPECT_EQ(innerExec, QDialog::Accepted);
}

} // namespace
