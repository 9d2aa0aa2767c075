// mime.h - content types by file extension.
#ifndef KX_RUNTIME_MIME_H
#define KX_RUNTIME_MIME_H

namespace kxcore {

// Content type for the extension of path (case ignored), or nullptr.
const char* mimeTypeFor(const char* path);

}  // namespace kxcore

#endif
