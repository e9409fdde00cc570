#include "net/http_client.h" // the publisher knows no network
