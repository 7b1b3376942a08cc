// Status values of the media framework: the data sources, the HTTP source and the player driver
// return these (32-bit signed; 0 is success).
#pragma once

#include <stdint.h>

namespace vorna::media {

enum MediaStatus : int32_t {
    kStatusOk = 0,
    // data not available yet (a wait for data ran out, or the source was disconnected)
    kStatusWouldBlock = -1,
    // no connection: the socket is closed, or a read or write on it failed
    kStatusNoConnection = -3,
    kStatusNoMemory = -12,
    // not initialised: no open file, no buffer, unknown length
    kStatusNoInit = -19,
    kStatusBadValue = -22,
    // a read with no buffer or with size 0
    kStatusInvalidOperation = -38,
    // the call is not allowed in the player's current state
    kStatusNotAllowed = -88,
    kStatusUnknownError = INT32_MIN,
    kStatusTlsHandshakeFailed = INT32_MIN + 1,
};

}  // namespace vorna::media
