#pragma once

#include <QString>

// Program-wide constants. They are character data fixed at compile time (constant
// initialisation), so a static initialiser in any translation unit may read them
// without depending on the order in which translation units are initialised.
namespace GlobalConst {

inline constexpr char VersionText[] = "1.0.17.q";
inline constexpr char sTrue[] = "true";
inline constexpr char sFalse[] = "false";
inline constexpr char VerAbbr[] = "QOR";
inline constexpr char ProductName[] = "QOR";
inline constexpr char AppNameViewer[] = "QOR Viewer";
inline constexpr char AppNameHost[] = "QOR Host";
inline constexpr char EulaResPath[] = ":/other/other/eula_qor.txt";
inline constexpr char InternetIdHelpUrl[] = "https://www.qor.example/help/internet-id";
inline constexpr char LinkOnlineHelp[] = "https://www.qor.example/help";
inline constexpr char MainSiteUrl[] = "https://www.qor.example";
inline constexpr char SiteUrlTitle[] = "www.qor.example";

// The phrase every session connection proves it knows the session key with;
// hosts use the same text.
inline constexpr char R_AUTH_TEST_PHRASE[] = "QorViewerAuth";

// Defaults of the values an installation may override through the environment
// (a built-in key must not be the only way to set one).
inline constexpr char SimpleCryptKey[] = "wx4FuoAjwL9tv2XFmYbcQxag/bffXA/++VkGVtdn6OI=";
inline constexpr char IdServerAddress[] = "id.qor.example";

inline constexpr char StorageKeyVariable[] = "QOR_STORAGE_KEY";
inline constexpr char IdServerVariable[] = "QOR_ID_SERVER";

// The key that protects stored passwords: QOR_STORAGE_KEY when set, else SimpleCryptKey.
QString simpleCryptKey();
// The default ID server's host name: QOR_ID_SERVER when set, else IdServerAddress.
QString idServerAddress();

} // namespace GlobalConst
