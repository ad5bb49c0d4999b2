// The relay-server requests as the sockets and the stream table call them:
// the request timer that every receive call drives and the STOP request sent
// when the transport closes (relay_request.h).
#pragma once

#include "Transport/sockets/relay_request.h"
