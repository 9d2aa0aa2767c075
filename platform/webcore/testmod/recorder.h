// recorder.h - appends event lines to a file (test modules' start-up log).
#ifndef KX_TESTMOD_RECORDER_H
#define KX_TESTMOD_RECORDER_H

#include <string>

// Appends line and a line feed to path in one write.
void recordLine(const std::string& path, const std::string& line);

#endif
