#pragma once

// Numbers of the ID server protocol: its ports and the message codes of the
// rendezvous and of the Internet ID state check.
namespace IdServerCode {

constexpr int Port = 5655;
// Tried once more when the server does not answer on Port: networks that pass
// little but HTTPS still reach it there.
constexpr int FallbackPort = 443;

// Viewer to server, the first message of both exchanges: the rendezvous request
// (string_param the peer's Internet ID) and the state check's hello.
constexpr int Request = 1;
// int_param of the state check's hello.
constexpr int HelloStateCheck = 2;
// Server to viewer, the rendezvous's second reply: go to another ID server.
constexpr int RedirectReply = 7;
// Both ways, in a framed record: the state request and its answer.
constexpr int StateRecord = 10;

} // namespace IdServerCode
