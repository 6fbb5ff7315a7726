#pragma once

#include <QMainWindow>

// The program's main window and the composition root of the process: its
// constructor creates the singletons, its destructor saves everything.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
};
