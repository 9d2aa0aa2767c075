// messages.h - the library's message table and the "code:text" form of exception messages.
#ifndef ORVEL_MESSAGES_H
#define ORVEL_MESSAGES_H

#include <string>

namespace orvel {

// One enumerator per row of messages.def.
enum class Msg : int {
#define ORVEL_MSG(name, text) name,
#include "messages.def"
#undef ORVEL_MSG
    Count
};

// The text of a message row.
const char* MsgText(Msg msg);

// Codes the natives use where no NSPR call supplies one.
constexpr int kCodeBadArgument = -5994;  // PR_UNKNOWN_ERROR: absent handle, bad offsets or lengths
constexpr int kCodeTimedOut = -5990;     // PR_IO_TIMEOUT_ERROR

// A new text "code:text" (the exception message form, "%d:%s").
std::string CreateNewErrorMessage(int code, const char* text);

}  // namespace orvel

#endif
