// MemoryMux, the codec memory lock that start-up creates and the transport,
// the decoder and the settings take. Alone in its file: a program or test
// that needs only the lock links nothing else of the transport's state.
#include "Transport/transport_state.h"

namespace zorl::receiver {

CRITICAL_SECTION MemoryMux = nullptr;

}  // namespace zorl::receiver
