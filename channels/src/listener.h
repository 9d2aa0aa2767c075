// listener.h - listening sockets shared by the server-channel modules.
#ifndef ORVEL_LISTENER_H
#define ORVEL_LISTENER_H

#include "jni_support.h"

namespace orvel {

// The message rows a server channel's create native raises.
struct ListenerMessages {
    Msg address;   // GetNetAddr failed (TCPNativeException)
    Msg socket;    // NewTCPSocket failed (TCPNativeException)
    Msg bind;      // PR_Bind failed (BindNativeException)
    Msg sockName;  // chosen-port query failed (BindNativeException)
    Msg listen;    // PR_Listen failed (TCPNativeException)
};

// Parses ip and port, opens a socket (NSPR non-blocking option as given), binds it, writes the
// chosen port to the object's sPort (looked up on its run-time class) when port is 0, listens
// with backlog and stores the listening descriptor's registry id in fdField. Each failure
// closes the socket and raises its row.
void CreateListener(JNIEnv* env, jobject self, jstring ip, jint port, jint backlog, jfieldID fdField,
                    const ListenerMessages& msgs, bool nonBlocking);

// Closes the listening descriptor named by fdField: raises TCPNativeException -5994 with noFd
// when the id names no open listener; otherwise marks it closing and shuts it down (a blocked
// accept ends) and, when no other call holds it, closes it, raising closeFailed with NSPR's code
// when PR_Close fails. The field keeps its value.
void CloseListener(JNIEnv* env, jobject self, jfieldID fdField, Msg noFd, Msg closeFailed);

}  // namespace orvel

#endif
