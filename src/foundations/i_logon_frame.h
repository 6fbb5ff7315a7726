#pragma once

// What the authentication dialog needs of a credential frame. A frame derives
// from QWidget first and from this interface second; the dialog reaches the
// interface from the frame widget by a dynamic cast. GUI thread only.
class ILogonFrame
{
public:
    virtual ~ILogonFrame() {}

    // When the frame is visible, gives the keyboard focus to its first input
    // widget; otherwise does nothing.
    virtual void displayIt() = 0;

    // true disables the frame's input widgets, false enables them again.
    virtual void lockUI(bool lock) = 0;
};
