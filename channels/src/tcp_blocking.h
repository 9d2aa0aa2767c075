// tcp_blocking.h - what the blocking channel module shares with the other modules.
#ifndef ORVEL_TCP_BLOCKING_H
#define ORVEL_TCP_BLOCKING_H

#include "jni_support.h"

namespace orvel {

// Field IDs cached by TCPBlockingChannel.initNative; the blocking accept fills new channels
// with them.
const ChannelFieldIds& BlockingChannelFieldIds();

}  // namespace orvel

#endif
