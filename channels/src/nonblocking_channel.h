// nonblocking_channel.h - what the non-blocking channel module shares with the other modules.
#ifndef ORVEL_NONBLOCKING_CHANNEL_H
#define ORVEL_NONBLOCKING_CHANNEL_H

#include "jni_support.h"

namespace orvel {

// Field IDs cached by TCPNonBlockingChannel.initNative; the non-blocking accept fills new
// channels with them.
const ChannelFieldIds& NonBlockingChannelFieldIds();

}  // namespace orvel

#endif
