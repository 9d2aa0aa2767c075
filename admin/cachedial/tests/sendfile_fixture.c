/* The one symbol the file-cache page probes for. */
__attribute__((visibility("default"))) int sendfilev(void) { return 0; }
