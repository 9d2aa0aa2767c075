// cmdline.h - the server's command line.
#ifndef KX_RUNTIME_CMDLINE_H
#define KX_RUNTIME_CMDLINE_H

#include <cstdio>
#include <string>

namespace kxcore {

struct CmdLine {
    std::string program = "tesvadd";
    std::string configDir;
    bool help = false;
};

// Parses argv: "-d <instance>/config", "-h"/"--help". False with err.
bool parseCmdLine(int argc, char** argv, CmdLine& out, std::string& err);
void printHelp(std::FILE* to, const std::string& program);

}  // namespace kxcore

#endif
