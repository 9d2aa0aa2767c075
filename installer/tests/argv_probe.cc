// Probe program of the runCommand tests.
//   argv_probe --out FILE ARGS...   writes ARGS NUL-separated to FILE, exits 0
//   argv_probe --exit N [--sleep-ms M]   sleeps M ms, then exits with N
//   argv_probe --kill-self          dies of SIGKILL
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "--out")) {
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
        return out ? 0 : 99;
    }
    if (argc >= 3 && !std::strcmp(argv[1], "--exit")) {
        if (argc >= 5 && !std::strcmp(argv[3], "--sleep-ms")) usleep(static_cast<useconds_t>(std::atoi(argv[4])) * 1000);
        return std::atoi(argv[2]);
    }
    if (argc >= 2 && !std::strcmp(argv[1], "--kill-self")) raise(SIGKILL);
    return 98;
}
