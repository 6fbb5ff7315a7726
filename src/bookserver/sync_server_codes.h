#pragma once

// Message codes of the address-book server protocol ("qorm_message" code field).
namespace SyncServerCode {

// Plain stage, both ways: the version exchange.
constexpr int Version = 1;
// Server to viewer: the server ends the session.
constexpr int SessionEnd10 = 10;
constexpr int SessionEnd20 = 20;
constexpr int SessionEnd30 = 30;
constexpr int SessionEnd40 = 40;
// Both ways: the access request and the server's answer to it.
constexpr int AccessRequest = 45;
// Both ways: the sign-in request and its answer (int_param 1 accepted).
constexpr int SignIn = 50;
constexpr int SignInAccepted = 1;
// Both ways: the request for, and the list of, the books offered to the user.
constexpr int BookList = 100;
// Server to viewer: a book (string_param) or the list of books changed.
constexpr int ChangeNotify = 110;
// Server to viewer: session check.
constexpr int SessionCheck = 150;
// Server to viewer: book contents.
constexpr int BookContent = 500;
// Viewer to server: content request, add or edit, deletions, move.
constexpr int ContentRequest = 510;
constexpr int AddEdit = 530;
constexpr int DeleteConnections = 540;
constexpr int DeleteFolders = 550;
constexpr int Move = 560;

} // namespace SyncServerCode
