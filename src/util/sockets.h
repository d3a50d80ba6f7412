// SPDX-License-Identifier: Apache-2.0
// The system's socket and address headers (inet_pton, inet_ntop, getaddrinfo), the same names
// on every platform; on Windows initProcess starts the socket library.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif
