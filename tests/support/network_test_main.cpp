/*
 * Runs the tests after the global HTTP set-up and `clear_proxy_variables`.
 */
#include <gtest/gtest.h>

#include "support/test_server.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    http_global_init();
    clear_proxy_variables();
    return RUN_ALL_TESTS();
}
