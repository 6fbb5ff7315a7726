#pragma once

// The numbers that open every session connection to a host: int32 big-endian
// Marker, then the route, then the session kind (then the connection line).
namespace HostPreamble {

constexpr int Marker = 7;
// Route: straight to the host's address, or through the ID server.
constexpr int RouteDirect = 2;
constexpr int RouteIdServer = 3;

} // namespace HostPreamble

// The session kind a connection is opened for; the host answers each differently.
namespace SessionKind {

constexpr int Screen = 1;
constexpr int Command = 2;
// Authentication only: the host expects no security check after the connection line.
constexpr int Authentication = 3;
// The direct-address probe, on a connection of its own.
constexpr int DirectProbe = 22;

} // namespace SessionKind
