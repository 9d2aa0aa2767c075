// The TLS listener against curl, tstclnt and openssl s_client.
#include <gtest/gtest.h>
