#pragma once

// Numbers of the screen session's streams. Every command starts with an int32
// big-endian command number.

// Commands the host sends on the session socket.
namespace HostCommand {

constexpr int ScreenUpdate = 2; // length, then an encrypted screen-update block
constexpr int EndSession = 5;   // no payload: the host ends the session
constexpr int Discarded = 7;    // length, then bytes we read and drop
constexpr int MonitorList = 11; // length, then the monitor list
constexpr int EchoRequest = 12; // no payload: answered with ViewerCommand::EchoAnswer
constexpr int Channel13 = 13;   // length, then one channel-13 message
constexpr int Channel14 = 14;   // length, then one channel-14 message

} // namespace HostCommand

// Commands the viewer sends on the session socket.
namespace ViewerCommand {

constexpr int KeepAlive = 3;
constexpr int InputEvents = 4; // byte count, then the compressed, encrypted event block
// Answers HostCommand::EchoRequest, and acknowledges a screen-update block to old hosts.
constexpr int EchoAnswer = 12;
constexpr int Channel13 = 13;
constexpr int Channel14 = 14;

} // namespace ViewerCommand

// The opening exchange: the host's first value, then its status.
namespace ScreenOpening {

constexpr int FirstValue = 1;

} // namespace ScreenOpening

// Codes of the channel-13 messages ("qorm_message" code field).
namespace ChannelMessage {

constexpr int BandwidthProbe = 1;      // ours, echoed back with the same data
constexpr int TerminalSessionList = 4; // from the host

} // namespace ChannelMessage

// How a screen session ended (TRenderThread::resultCode, and the reader's and the
// writer's errorCode). The host's status values 1 and 2 are taken over as they are.
namespace SessionResult {

constexpr int None = 0;
constexpr int HostStatus1 = 1;
constexpr int AuthenticationNeeded = 2;
constexpr int BadData = 3;      // a message or an image did not (de)compress, a handler refused one
constexpr int EmptyImage = 4;   // an image item without payload
constexpr int LinkFailed = 6;   // connecting, or a read or write on the session socket, failed
constexpr int CryptoFailed = 8; // a block did not decrypt or encrypt

} // namespace SessionResult
