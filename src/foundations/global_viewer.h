#pragma once

#include <QString>

class TUniversalLog;
class TIconLib;
class TTransportContextManager;
class TConnectionManager;
class TSyncServerConnectContextOfViewer;
class TOpts;
class TAddressBookUiController;
class TInstanceLock;
class MainWindow;
class QWidget;

// Holder of the process-wide singletons. The pointers are written once on the GUI
// thread before any worker thread starts and read afterwards from any thread
// without a lock; AppMainForm and AddressBookUiController are GUI-thread only.
class GlobalViewer
{
public:
    static inline TUniversalLog* Log = nullptr;
    static inline TIconLib* IconLib = nullptr;
    static inline TTransportContextManager* ContextManager = nullptr;
    static inline TConnectionManager* ConnectionManager = nullptr;
    static inline TSyncServerConnectContextOfViewer* ServerConnectContext = nullptr;
    static inline TOpts* Opt = nullptr;
    static inline TAddressBookUiController* AddressBookUiController = nullptr;
    static inline MainWindow* AppMainForm = nullptr;
    // The data folder's lock (GUI thread only), held by main while the main window
    // lives; null where none is held (tests that make main windows of their own).
    static inline TInstanceLock* InstanceLock = nullptr;
    static QString ConfigPath;

    // AppMainForm as the parent of the windows other folders open over it. Defined
    // beside MainWindow, so that those folders need not include the main window's
    // header only to convert the pointer.
    static QWidget* appMainWidget();

    // Creates the singletons once, in the order the rest of the program relies on:
    // the log first, so that it exists while the others are constructed.
    static void initGlobalViewer();

    // Called before the application object exists. The viewer paints with QPainter only,
    // so the X11 platform's GL integration, which loads the machine's GL driver when the
    // first window appears, is switched off unless the environment already chose one:
    // the driver would cost start-up time and memory and bring its own faults for nothing.
    static void prepareWindowSystem();
};
