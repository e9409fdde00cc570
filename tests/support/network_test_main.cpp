/*
 * Runs the GoogleTest tests after setting up HTTP and clearing proxy variables.
 */
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/test_server.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    http_global_init();
    clear_proxy_variables();
    return RUN_ALL_TESTS();
}
