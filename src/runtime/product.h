// How this program names itself to servers.
#pragma once

// Sent as the user agent of every HTTP request and WebSocket handshake.
inline constexpr const char* kUserAgent = "Orvane Shell/7.0.5";
