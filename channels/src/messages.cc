// messages.cc - the message table and the exception message form.
#include "messages.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace orvel {

namespace {
const char* const kTexts[] = {
#define ORVEL_MSG(name, text) text,
#include "messages.def"
#undef ORVEL_MSG
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(Msg::Count),
              "one text per message row");
}  // namespace

const char* MsgText(Msg msg) {
    const int i = static_cast<int>(msg);
    return i >= 0 && i < static_cast<int>(Msg::Count) ? kTexts[i] : "";
}

std::string CreateNewErrorMessage(int code, const char* text) {
    if (text == nullptr) text = "";
    // The text's length plus room for the code and the colon.
    std::vector<char> buf(std::strlen(text) + 20);
    const int n = std::snprintf(buf.data(), buf.size(), "%d:%s", code, text);
    return std::string(buf.data(), n < 0 ? 0 : static_cast<size_t>(n) < buf.size() ? n : buf.size() - 1);
}

}  // namespace orvel
